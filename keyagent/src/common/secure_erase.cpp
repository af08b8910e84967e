// Overwrites a key store in place several times before removing it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "boundsafe.h"
#include "erase_hook.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_random.h"

namespace keyagent {
namespace {

// Overwrites the start of a file in numbered passes and removes it once all of them have
// succeeded. SecureEraseFile measures the file and lends one pattern buffer to each ErasePass
// call, then wipes that buffer. The first failed pass stops the work with the file still in place,
// so the erase can be started again. SecureEraseKsfFile applies this to the main store and then to
// the backup.
constexpr int kErasePasses = 7;
constexpr size_t kPatternSize = 4096;
ErasePassHook g_passHook = nullptr;

// Writes n bytes of the pass's pattern over the start of the file, in place
// (no truncation: truncating would hand the old blocks back to the file
// system instead of overwriting them), and syncs them.
int ErasePass(const char *path, int pass, size_t n, unsigned char *pattern)
{
    FILE *f = FopenWrapper(path, "rb+");
    if (f == nullptr) {
        return KA_ERR_OPEN;
    }
    int ret = 0;
    size_t done = 0;
    while (done < n && ret == 0) {
        // The last chunk is cut to what is left: n = 10000 is written as 4096, 4096 and 1808
        // bytes.
        size_t chunk = n - done < kPatternSize ? n - done : kPatternSize;
        // Pass 1 writes zeros, pass 2 ones, and passes 3 to 7 fresh random bytes for each chunk.
        if (pass == 1) {
            memset(pattern, 0x00, chunk);
        } else if (pass == 2) {
            memset(pattern, 0xFF, chunk);
        } else if (GetRandomNum(pattern, static_cast<uint32_t>(chunk)) != 0) {
            ret = KA_ERR_RANDOM;
            break;
        }
        if (fwrite(pattern, 1, chunk, f) != chunk) {
            ret = KA_ERR_WRITE;
        }
        done += chunk;
    }
    // fflush moves the bytes from the stream to the kernel and fsync sends them on to the device,
    // so the order counts. Without the sync, a later pass could replace this one in the page cache
    // before it was ever written out.
    if (ret == 0 && (fflush(f) != 0 || fsync(fileno(f)) != 0)) {
        ret = KA_ERR_WRITE;
    }
    if (ret == 0 && g_passHook != nullptr) {
        g_passHook(path, pass);
    }
    CloseFile(&f);
    return ret;
}

}  // namespace

void SetErasePassHook(ErasePassHook hook)
{
    g_passHook = hook;
}

}  // namespace keyagent

using namespace keyagent;

extern "C" {

int SecureEraseFile(const char *path, uint32_t maxLen)
{
    if (path == nullptr) {
        return KA_ERR_PARAM;
    }
    FILE *f = FopenWrapper(path, "r");
    if (f == nullptr) {
        return KA_ERR_OPEN;
    }
    if (fseek(f, 0, SEEK_END) != 0) {
        CloseFile(&f);
        return KA_ERR_SEEK;
    }
    long size = ftell(f);
    CloseFile(&f);
    if (size < 0) {
        return KA_ERR_SEEK;
    }
    // A maxLen of zero means no limit. For a file of 10000 bytes, 4096 gives n = 4096, while 0 or
    // 20000 gives 10000; an empty file gives 0 and is just removed.
    size_t n = (maxLen != 0 && static_cast<size_t>(maxLen) < static_cast<size_t>(size)) ? maxLen
                                                                                      : static_cast<size_t>(size);
    std::unique_ptr<unsigned char[]> pattern(new (std::nothrow) unsigned char[kPatternSize]);
    if (!pattern) {
        return KA_ERR_ALLOC;
    }
    for (int pass = 1; pass <= kErasePasses; ++pass) {
        int ret = ErasePass(path, pass, n, pattern.get());
        if (ret != 0) {
            explicit_bzero(pattern.get(), kPatternSize);
            return ret;
        }
    }
    explicit_bzero(pattern.get(), kPatternSize);
    if (remove(path) != 0) {
        LogMsg(KA_LOG_ERROR, "Remove file failed, errno = %d.", errno);
        return KA_ERR_REMOVE;
    }
    return 0;
}

int SecureEraseKsfFile(const char *mainPath, const char *backupPath)
{
    // A store that does not exist is skipped and counts as done, so the call can be repeated after
    // a partial failure. If the main store fails, the backup is not touched.
    if (mainPath != nullptr && access(mainPath, F_OK) == 0) {
        int ret = SecureEraseFile(mainPath, KA_KSF_ERASE_MAX_LEN);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Secure erase main ksf failed, ret = %d.", ret);
            return KA_ERR_KSF_ERASE;
        }
    }
    if (backupPath != nullptr && access(backupPath, F_OK) == 0) {
        if (SecureEraseFile(backupPath, KA_KSF_ERASE_MAX_LEN) != 0) {
            return KA_ERR_KSF_ERASE;
        }
    }
    return 0;
}

}  // extern "C"
