/*
 * Collects small helpers: zeroed memory, number parsing, clocks, the tick rate of the CPU counter,
 * and forwarding wrappers around the mm layer. The one shared state is the cached rate in
 * g_cpuFreq, which GetCpuFrequency fills on first use by timing the counter against the raw
 * monotonic clock.
 */
#include "zdiag_utils.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "boundsafe.h"
#include "portos.h"
#include "seam/sleep.h"
#include "trace_log.h"

namespace {

// A separate marker for "not measured yet", so that a failed measurement can be cached as 0.
constexpr uint64_t kRateUnknown = ~0ULL;
constexpr uint64_t kNsPerSec = 1000000000ULL;
constexpr uint32_t kRateProbeUs = 1000;

std::atomic<uint64_t> g_cpuFreq{kRateUnknown};

uint64_t ClockNs(clockid_t id)
{
    struct timespec ts {};
    (void)clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerSec + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

void *ZdiagMalloc(size_t size)
{
    if (size == 0) {
        TRACE_LOGE("size is 0.");
        return nullptr;
    }
    // calloc is needed for its zeroes: a new ring buffer relies on them to mark its slots as free
    // and unwritten.
    void *p = std::calloc(1, size);
    if (p == nullptr) {
        TRACE_LOGE("malloc failed, size=%zu bytes.", size);
    }
    return p;
}

void ZdiagFree(void *p)
{
    if (p != nullptr) {
        std::free(p);
    }
}

int ZdiagGetErrorCode(void)
{
    return mmGetErrorCode();
}

ZdiagStatus ZdiagStrToInt(const char *str, int32_t *num)
{
    if (str == nullptr || num == nullptr) {
        return -1;
    }
    // strtol sets errno on overflow but does not clear it, so an old ERANGE could reject a genuine
    // LONG_MAX.
    errno = 0;
    char *end = nullptr;
    long value = std::strtol(str, &end, 10);
    // Rejects text without digits and trailing characters such as "12a"; strtol itself skips
    // leading white space.
    if (end == str || *end != '\0') {
        return -1;
    }
    if ((value == LONG_MIN || value == LONG_MAX) && errno == ERANGE) {
        return -1;
    }
    // Callers should preset *num, since an out-of-range value returns 0 without storing anything.
    if (value >= INT32_MIN && value <= INT32_MAX) {
        *num = static_cast<int32_t>(value);
    }
    return 0;
}

uint64_t GetCpuCycleCounter(void)
{
#if defined(__aarch64__)
    uint64_t v;
    // volatile keeps the compiler from merging two reads in a row, which InitTimeBase depends on.
    __asm__ volatile("mrs %0, cntvct_el0" : "=r"(v));
    return v;
#elif defined(__x86_64__)
    return __rdtsc();
#else
#error "no cycle counter for this architecture"
#endif
}

uint64_t GetRealTime(void)
{
    return ClockNs(CLOCK_REALTIME);
}

uint64_t GetMonotonicTime(void)
{
    // The raw clock is not slewed by time synchronization, so the measured rate is not skewed by
    // it.
    return ClockNs(CLOCK_MONOTONIC_RAW);
}

// The first call sleeps for about a millisecond. Threads that arrive together may each measure,
// and the last store stays.
uint64_t GetCpuFrequency(void)
{
    uint64_t cached = g_cpuFreq.load();
    if (cached != kRateUnknown) {
        return cached;
    }
    uint64_t t0 = GetMonotonicTime();
    uint64_t c0 = GetCpuCycleCounter();
    zentra_sleep_us(kRateProbeUs);
    uint64_t c1 = GetCpuCycleCounter();
    uint64_t t1 = GetMonotonicTime();
    // Dividing by the measured time, not the requested one, makes oversleeping harmless: 50000
    // ticks in 2000000 ns give 25000 ticks per millisecond.
    uint64_t rate = (t1 == t0) ? 0 : (c1 - c0) * 1000000ULL / (t1 - t0);
    g_cpuFreq.store(rate);
    return rate;
}

// Rounds up, not to the closest power: 100 becomes 99, the shifts fill it to 127, and the result
// is 128. Subtracting 1 first keeps 64 at 64. Above 2^31 the sum wraps to 0.
uint32_t GetNearestPowerOfTwo(uint32_t n)
{
    if (n == 0) {
        return 0;
    }
    uint32_t v = n - 1;
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return v + 1;
}

void *TraceDlopen(const char *path, int mode)
{
    return mmDlopen(path, mode);
}

void *TraceDlsym(void *handle, const char *name)
{
    return mmDlsym(handle, name);
}

int TraceDlclose(void *handle)
{
    return mmDlclose(handle);
}

int32_t TraceGetPid(void)
{
    return static_cast<int32_t>(mmGetPid());
}

int TraceRaise(int signo)
{
    return raise(signo);
}

void TraceClose(int *fd)
{
    if (fd != nullptr && *fd >= 0) {
        (void)close(*fd);
        *fd = -1;
    }
}

int32_t TraceRealPath(const char *path, char *buf, int32_t len)
{
    return mmRealPath(path, buf, len);
}

int32_t TraceGetTimeOfDay(mmTimeval *tv, mmTimezone *tz)
{
    return mmGetTimeOfDay(tv, tz);
}

int32_t TraceLocalTimeR(const time_t *t, mmDateTime *tm)
{
    return mmLocalTimeR(t, tm);
}

int TraceSocket(int family, int type, int protocol)
{
    return mmSocket(family, type, protocol);
}

int32_t TraceCloseSocket(int fd)
{
    return mmCloseSocket(fd);
}

int32_t TraceConnect(int fd, const struct sockaddr *addr, socklen_t len)
{
    return mmConnect(fd, reinterpret_cast<const mmSockAddr *>(addr), len);
}

TraStatus TraceGetEnvString(const char *name, char *buf, uint32_t len)
{
    if (name == nullptr) {
        TRACE_LOG_NULL("envName");
        return -1;
    }
    if (buf == nullptr) {
        TRACE_LOG_NULL("buf");
        return -1;
    }
    const char *value = std::getenv(name);
    // Unset, empty and overlong values are all reported as -1; the terminator has to fit too, so
    // the longest value delivered has len - 1 characters.
    if (value == nullptr || value[0] == '\0' || std::strlen(value) > len) {
        TRACE_LOGW("env %s is null.", name);
        return -1;
    }
    int ret = strcpy_s(buf, len, value);
    if (ret != 0) {
        TRACE_LOGE("strcpy env string failed, ret=%d, strerr=%s.", ret, strerror(ZdiagGetErrorCode()));
        return -1;
    }
    return 0;
}
