// The descriptor and memory monitors: the process's open descriptors
// against WarnFdNums and MaxFdNums, its resident size against MaxMem.
#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "keyagent/ka_conf.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"
#include "seam/sysroot.h"

// Runs two background checks on the process itself: open descriptors, nominally every 300 seconds,
// and resident memory, every 10. Each start function registers a thread whose loop takes a reading
// from /proc, compares it with its limits, logs any excess and waits. A failed reading is not
// treated as an excess. The loops end through their exit flag or through the stop request that
// WaitForStopUs reports. The memory limits live in this global because the thread goes on using
// them after StartMemMonitor has returned.
MemMonitorParam g_memMonitorParam = {0, 0, nullptr};

namespace {

constexpr unsigned long long kFdPeriodUs = 300ULL * 1000 * 1000;
constexpr unsigned long long kMemPeriodUs = 10ULL * 1000 * 1000;
constexpr int kStatusLinesMax = 55;
constexpr size_t kStatusLineBuf = 512;

// The exit flag of one monitor and the mutex that guards it.
struct ExitFlag {
    std::mutex mutex;
    bool set = false;
    bool Get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return set;
    }
    // Does not wake a thread that is waiting: the flag is seen at the next turn of the loop, which
    // for descriptors can be 300 seconds away unless a stop is requested.
    void Set()
    {
        std::lock_guard<std::mutex> lock(mutex);
        set = true;
    }
};

ExitFlag g_fdMonExit;
ExitFlag g_memMonExit;

// Open descriptors of this process, not counting the directory stream
// that reads them; -1 when the list can not be read.
int CountOpenFds()
{
    char dir[64] = {0};
    if (snprintf(dir, sizeof(dir), "/proc/%i/fd/", static_cast<int>(getpid())) <= 0) {
        LogMsg(KA_LOG_ERROR, "Snprintf failed.");
        return -1;
    }
    DIR *d = opendir(zentra::SysPath(dir).c_str());
    if (d == nullptr) {
        LogMsg(KA_LOG_ERROR, "Opendir failed, errno = %d.", errno);
        return -1;
    }
    int count = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            ++count;
        }
    }
    closedir(d);
    // With descriptors 0, 1 and 2 open the listing has four entries, the fourth being the stream
    // opened above, so the result is 3. The zero case is kept apart because -1 would mean failure.
    return count == 0 ? 0 : count - 1;
}

// VmRSS of this process in kB; 0 when it can not be read.
unsigned long long ReadVmRssKb()
{
    FILE *f = fopen(zentra::SysPath("/proc/self/status").c_str(), "r");
    if (f == nullptr) {
        SecLogMsg(KA_LOG_ERROR, "Fopen status file failed, errno = %d", errno);
        return 0;
    }
    char line[kStatusLineBuf];
    unsigned long long kb = 0;
    // The bound ends the search when VmRSS does not turn up. A line longer than 511 characters
    // takes several reads, and each of them counts.
    for (int i = 0; i < kStatusLinesMax && fgets(line, sizeof(line), f) != nullptr; ++i) {
        if (strstr(line, "VmRSS") == nullptr) {
            continue;
        }
        const char *colon = strchr(line, ':');
        if (colon != nullptr) {
            // For "VmRSS:   5120 kB" strtoull skips the blanks and stops before the unit, giving
            // 5120.
            kb = strtoull(colon + 1, nullptr, 0);
        }
        break;
    }
    fclose(f);
    return kb;
}

}  // namespace

extern "C" {

void SetFdMonExit(void)
{
    g_fdMonExit.Set();
}

void SetMemMonitorExit(void)
{
    g_memMonExit.Set();
}

void *MonitorFds(void *argBlock)
{
    auto *block = static_cast<ThreadArgBlock *>(argBlock);
    keyagent::RegisteredThreadExit onEnd(block);
    // Element 0 is the alarm limit and element 1 the upper limit. They are read afresh in each
    // round, so the array must outlive the thread.
    const int32_t *limits = static_cast<const int32_t *>(block->arg);
    while (!g_fdMonExit.Get()) {
        int count = CountOpenFds();
        if (count >= 0) {
            // The upper limit is tested first so that a round logs one warning at most. With
            // limits of 1000 and 2000, a count of 2001 reports the limit, 1500 the alarm limit and
            // 1000 nothing.
            if (limits[1] < count) {
                SecLogMsg(KA_LOG_WARN, "The number of process's file handles is %d, has exceeded the limit.", count);
            } else if (limits[0] < count) {
                SecLogMsg(KA_LOG_WARN, "The number of process's file hanles is %d, has exceeded the alarm limit.",
                          count);
            }
        }
        if (WaitForStopUs(kFdPeriodUs)) {
            break;
        }
    }
    return nullptr;
}

void *MemMonitorThread(void *argBlock)
{
    auto *block = static_cast<ThreadArgBlock *>(argBlock);
    keyagent::RegisteredThreadExit onEnd(block);
    auto *param = static_cast<MemMonitorParam *>(block->arg);
    SecLogMsg(KA_LOG_INFO, "Memory monitor start, threshold: %llu KB",
              static_cast<unsigned long long>(param->thresholdKb));
    while (!g_memMonExit.Get()) {
        unsigned long long kb = ReadVmRssKb();
        if (kb == 0) {
            SecLogMsg(KA_LOG_ERROR, "Get self VmRSS failed");
        } else if (kb > param->thresholdKb) {
            // The peak is tracked only above the threshold, so it stays 0 until the first excess.
            if (kb > param->maxUsedKb) {
                param->maxUsedKb = kb;
            }
            SecLogMsg(KA_LOG_WARN, "Memory usage: %llu KB, threshold: %llu KB, Max memory ever used: %llu KB", kb,
                      static_cast<unsigned long long>(param->thresholdKb),
                      static_cast<unsigned long long>(param->maxUsedKb));
            if (param->exceededFlag != nullptr) {
                // The flag is raised here and not lowered again when usage falls. It is a plain
                // integer shared between threads, so code reading it meanwhile needs atomic access
                // as well.
                std::atomic_ref<uint32_t>(*param->exceededFlag).store(1);
            }
        }
        if (WaitForStopUs(kMemPeriodUs)) {
            break;
        }
    }
    return nullptr;
}

int StartFdMonitor(ThreadStatus **list, int32_t *limits)
{
    int ret = StartRegisteredThread(list, "FdMonitor", MonitorFds, limits, nullptr);
    if (ret == KA_ERR_ALLOC) {
        LogMsg(KA_LOG_ERROR, "Calloc failed.");
    } else if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Create thread failed, errno = %d.", errno);
    }
    return ret;
}

int StartMemMonitor(ThreadStatus **list, uint64_t maxMemMb, uint32_t *exceededFlag)
{
    if (maxMemMb == 0) {
        SecLogMsg(KA_LOG_INFO, "Memory monitoring is not required.");
        return 0;
    }
    if (maxMemMb > KA_MAX_MAX_MEM_MB) {
        SecLogMsg(KA_LOG_ERROR, "Memory threshold %llu MB is out of range.", static_cast<unsigned long long>(maxMemMb));
        return KA_ERR_PARAM;
    }
    // Filled before the thread starts, and in kB to match VmRSS: 40 MB becomes 40960. The block
    // serves one monitor at a time, since another start would replace the limits and peak a
    // running thread is using.
    g_memMonitorParam = MemMonitorParam{maxMemMb * 1024, 0, exceededFlag};
    int ret = StartRegisteredThread(list, "MemoryMonitor", MemMonitorThread, &g_memMonitorParam, nullptr);
    if (ret == KA_ERR_ALLOC) {
        LogMsg(KA_LOG_ERROR, "Calloc failed.");
    } else if (ret != 0) {
        SecLogMsg(KA_LOG_ERROR, "Create mem monitor thread failed, %d.", errno);
    }
    return ret;
}

}  // extern "C"
