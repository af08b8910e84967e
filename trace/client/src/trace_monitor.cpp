/*
 * Keeps two copies of a module table and lets a background thread rebuild the unused one on
 * request. A request only sets a flag; the thread finds it on its next poll, walks the loaded
 * modules, switches the current index and marks the update done. One mutex, shared by the refresh
 * and the fork handlers, keeps a fork from catching a half-built table. The thread status drives
 * the loop: starting sets it to running, and stopping changes it before joining.
 */
#include "trace_monitor.h"

#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "boundsafe.h"
#include "mm_thread.h"
#include "seam/sleep.h"
#include "trace_log.h"

namespace {

constexpr unsigned int kMonitorPeriodMs = 100;
constexpr uint32_t kMonitorStack = 131072;
constexpr const char *kMonitorName = "ZtraceMonitor";

std::atomic<int> g_threadStatus{kMonitorIdle};
std::atomic<int> g_updateStatus{kUpdateIdle};
std::atomic<long> g_monitorTid{0};
mmThread g_monitorThread{};  // written by the starter and the stopper only
bool g_monitorThreadValid = false;
// Serialises a module refresh against fork: the prepare handler always takes
// it, parent and child always release it.
pthread_mutex_t g_forkMutex = PTHREAD_MUTEX_INITIALIZER;

// One table is current while the other is filled; g_currentLibs holds the index of the current
// one.
ShareLibInfo g_shareLibs[2];
std::atomic<int> g_currentLibs{0};

int RecordModule(struct dl_phdr_info *info, size_t size, void *data)
{
    auto *table = static_cast<ShareLibInfo *>(data);
    // A non-zero return ends dl_iterate_phdr, so modules past kShareLibMax are left out. The size
    // test makes sure that the loader supplies every field this build knows.
    if (size < sizeof(struct dl_phdr_info) || table->shareLibNum >= kShareLibMax) {
        return 1;
    }
    TraceUnwindMapInfo &m = table->unwindMapInfo[table->shareLibNum++];
    (void)memset_s(&m, sizeof m, 0, sizeof m);
    m.loadBase = info->dlpi_addr;
    // The loader reports the main program with an empty name, so the short program name stands in
    // for it.
    const char *name =
        (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') ? info->dlpi_name : program_invocation_short_name;
    (void)snprintf_truncated_s(m.objName, sizeof m.objName, "%s", name);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && m.codeListNum < kCodeSegMax) {
            // Program headers hold addresses relative to the load base: base 0x7f0000 with p_vaddr
            // 0x1000 gives 0x7f1000.
            m.codeList[m.codeListNum].loadProgSegAddr = info->dlpi_addr + ph.p_vaddr;
            m.codeList[m.codeListNum].segSize = static_cast<uint32_t>(ph.p_memsz);
            m.codeListNum++;
        } else if (ph.p_type == PT_GNU_EH_FRAME) {
            m.unwindSegStart = info->dlpi_addr + ph.p_vaddr;
            m.size = ph.p_memsz;
            // Counts 8-byte units of the section, so 0x800 bytes give 256.
            m.count = ph.p_memsz / 8;
        }
    }
    // Without an unwind header the start stays 0 and size falls back to that of the first program
    // header, so readers must test unwindSegStart before using size.
    if (m.unwindSegStart == 0 && info->dlpi_phnum > 0) {
        m.size = info->dlpi_phdr[0].p_memsz;
    }
    return 0;
}

void RefreshModules()
{
    // Flips between 0 and 1. The new index is stored only after the walk ends, so a reader asking
    // during the walk still gets the previous table.
    const int next = 1 - g_currentLibs.load();
    ShareLibInfo *table = &g_shareLibs[next];
    table->shareLibNum = 0;
    (void)dl_iterate_phdr(RecordModule, table);
    g_currentLibs.store(next);
}

void *MonitorMain(void *)
{
    g_monitorTid.store(static_cast<long>(syscall(SYS_gettid)));
    (void)mmSetCurrentThreadName(kMonitorName);
    while (g_threadStatus.load() == kMonitorRunning) {
        // Sleeps before looking at the flags, so a request or a stop can wait about 100 ms to be
        // noticed.
        zentra_sleep_ms(kMonitorPeriodMs);
        if (g_updateStatus.load() == kUpdateRequested) {
            (void)pthread_mutex_lock(&g_forkMutex);
            RefreshModules();
            (void)pthread_mutex_unlock(&g_forkMutex);
            g_updateStatus.store(kUpdateDone);
        }
    }
    return nullptr;
}

void StartMonitorThread()
{
    // Must come before the thread is created, because MonitorMain leaves at once if it does not
    // find the running status.
    g_threadStatus.store(kMonitorRunning);
    g_updateStatus.store(kUpdateIdle);
    mmUserBlock_t block{MonitorMain, nullptr};
    mmThreadAttr attr{};
    attr.stackSize = kMonitorStack;  // its flag stays off: the default stack
    if (mmCreateTaskWithThreadAttr(&g_monitorThread, &block, &attr) != 0) {
        TRACE_LOGE("create task failed, strerr=%s.", strerror(errno));
        TRACE_LOGE("Create monitor thread failed");
        g_monitorThreadValid = false;
        g_threadStatus.store(kMonitorIdle);
        return;
    }
    g_monitorThreadValid = true;
}

void ForkPrepare()
{
    (void)pthread_mutex_lock(&g_forkMutex);
}

void ForkParent()
{
    (void)pthread_mutex_unlock(&g_forkMutex);
}

void ForkChild()
{
    (void)pthread_mutex_unlock(&g_forkMutex);
    // The parent's monitor does not exist here: the child runs its own.
    const bool parentRanOne = g_threadStatus.load() == kMonitorRunning;
    // Only the forking thread survives in the child, so the inherited handle must not be joined.
    // StartMonitorThread also drops a request that was pending in the parent.
    g_monitorThreadValid = false;
    g_monitorTid.store(0);
    g_threadStatus.store(kMonitorIdle);
    if (parentRanOne) {
        StartMonitorThread();
    }
}

}  // namespace

void StacktraceMonitorInit(void)
{
    int ret = pthread_atfork(ForkPrepare, ForkParent, ForkChild);
    if (ret != 0) {
        TRACE_LOGW("can not call pthread_atfork, ret=%d", ret);
    }
    StartMonitorThread();
}

void StacktraceMonitorExit(void)
{
    int running = kMonitorRunning;
    // Only one caller can win this exchange, so the thread is joined once, and a call without a
    // running monitor does nothing. The status stays at stopping, which keeps later forked
    // children from starting a monitor.
    if (!g_threadStatus.compare_exchange_strong(running, kMonitorStopping)) {
        return;
    }
    if (g_monitorThreadValid) {
        (void)mmJoinTask(&g_monitorThread);
        g_monitorThreadValid = false;
        g_monitorTid.store(0);
    }
}

void StacktraceMonitorStartUpdate(void)
{
    // Returns at once. Without a running monitor the status stays at requested, so a waiting
    // caller should also check StacktraceMonitorRunning or limit its wait.
    g_updateStatus.store(kUpdateRequested);
}

int StacktraceMonitorUpdateStatus(void)
{
    return g_updateStatus.load();
}

bool StacktraceMonitorRunning(void)
{
    return g_threadStatus.load() == kMonitorRunning;
}

const ShareLibInfo *StacktraceMonitorTable(void)
{
    return &g_shareLibs[g_currentLibs.load()];
}
