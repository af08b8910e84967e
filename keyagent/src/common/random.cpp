// Random numbers: OpenSSL's private generator, reseeded from the system's
// entropy source on the first call and every 2^23 calls after it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/rand.h>

#include "keyagent/ka_log.h"
#include "keyagent/ka_random.h"
#include "keyagent/ka_types.h"
#include "seam/sysroot.h"

namespace {

// Draws random bytes from OpenSSL and reads raw entropy from the system device. GetRandomNum
// counts its calls in an atomic counter shared by the threads; when a reseed is due it gets a
// buffer from GetEntropyCallback, mixes it in and gives it back to CleanupEntropyCallback. A
// caller that takes a buffer itself must return it with its original size, so that it is wiped
// whole before it is freed.
constexpr uint32_t kReseedMask = (1U << 23) - 1;
constexpr uint32_t kReseedBytes = 64;
std::atomic<uint32_t> g_reseedCounter{0};

}  // namespace

extern "C" {

bool GetEntropyCallback(void **buf, uint32_t size)
{
    if (buf == nullptr || size == 0) {
        return false;
    }
    unsigned char *mem = static_cast<unsigned char *>(malloc(size));
    if (mem == nullptr) {
        return false;
    }
    int fd = open(zentra::SysPath("/dev/random").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        free(mem);
        return false;
    }
    size_t got = 0;
    while (got < size) {
        // A read may deliver fewer bytes than asked for, so the next one continues at got. EINTR
        // is retried; end of file or another error leaves got short, and the part already read is
        // wiped below.
        ssize_t n = read(fd, mem + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != size) {
        explicit_bzero(mem, size);
        free(mem);
        return false;
    }
    *buf = mem;
    return true;
}

void CleanupEntropyCallback(void *buf, uint32_t size)
{
    if (buf == nullptr) {
        return;
    }
    explicit_bzero(buf, size);
    free(buf);
}

// A failed entropy read skips the reseed; the generator keeps its own seed,
// so the bytes are still drawn.
int GetRandomNum(unsigned char *buf, uint32_t len)
{
    // The upper limit is there because RAND_priv_bytes takes its length as an int.
    if (buf == nullptr || len == 0 || len > INT32_MAX) {
        LogMsg(KA_LOG_ERROR, "Get random num failed because invalid param.");
        return KA_ERR_PARAM;
    }
    uint32_t before = g_reseedCounter.fetch_add(1, std::memory_order_relaxed);
    // fetch_add gives each concurrent caller its own number, so one thread does a due reseed. It
    // is due at 0, then at 8388608; the counter's wrap at 2^32 also falls on a multiple of 2^23,
    // so the spacing holds across it.
    if ((before & kReseedMask) == 0) {
        void *entropy = nullptr;
        if (GetEntropyCallback(&entropy, kReseedBytes)) {
            RAND_seed(entropy, static_cast<int>(kReseedBytes));
            CleanupEntropyCallback(entropy, kReseedBytes);
        }
    }
    int ret = RAND_priv_bytes(buf, static_cast<int>(len));
    if (ret != 1) {
        LogMsg(KA_LOG_ERROR, "Call random bytes failed %d", ret);
        return KA_ERR_RANDOM;
    }
    return 0;
}

}  // extern "C"
