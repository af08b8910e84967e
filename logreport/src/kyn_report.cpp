// The one-shot export: one thread per device OS fetches the device's labels
// into the export tree, the register export and the black-box dump run
// beside them, the host driver log is added, then everything is joined.
#include "kyn_report.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "boundsafe.h"
#include "kyn_config.h"
#include "kyn_device_files.h"
#include "kyn_log.h"
#include "kyn_report_permanent.h"
#include "kyn_utils.h"
#include "tool_wrappers.h"
#include "zentra_hal.h"
#include "zentra_hal_hdc.h"

const KynpureportFileDumpTable KYNPUREPORT_FILE_DUMP_INFO[KYN_FILE_DUMP_ROWS] = {
    {"pixa", "module_info", "/var/pixa_proc_collect.sh", 10000, 3},
    {"hal", "module_info", "/var/hal_proc_collect.sh", 12000, 34},
    {"tee", "module_info", "/var/tee_log_collect.sh", 12000, 3},
};

// Folders made before an export, one row per report type, so the row order must follow the type
// numbers. CreateLogDirectory stops at the first null, so names come first in a row. An all-null
// row makes no folder, and a full row is ended by the array bound.
const char *const KYN_LOG_DIRS[MAX_TYPE_NUM][KYN_LOG_DIR_SLOTS] = {
    {"ylog", "stackcore", "message", "system_info"},
    {"ylog", "message", "system_info", nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {"stackcore", nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {"system_info", nullptr, nullptr, nullptr},
};

namespace {

constexpr uint32_t KYN_LABEL_TIMEOUT_MS = 10000;
constexpr uint32_t KYN_SCRIPT_TIMEOUT_MS = 20000;
constexpr const char *KYN_YLOG_SINGLE = "ylog_single";
constexpr const char *KYN_EVENT_SCHED = "event_sched";
constexpr const char *KYN_SYSTEM_INFO = "system_info";
constexpr size_t KYN_THREAD_NAME_LEN = 16;

// What the label fetches of one run came to: a run where every fetch
// failed exported nothing, whatever the rest did. Each device thread writes
// only its own slot; the main thread reads them after the joins.
std::atomic<uint32_t> g_labelsFetched{0};
std::atomic<uint32_t> g_labelsFailed{0};
std::string g_failedLabels[KYN_MAX_DEV_NUM];

// Has to run before the fetch threads start, since g_failedLabels has no lock.
void ResetLabelCounts()
{
    g_labelsFetched = 0;
    g_labelsFailed = 0;
    for (auto &labels : g_failedLabels) {
        labels.clear();
    }
}

// Records one fetch result. The totals are atomic because device threads add to them at the same
// time, while names go to the slot of the thread's own device. After ylog and message fail on one
// device, its slot reads "ylog, message".
void CountLabel(const ThreadArgInfo *arg, const char *label, bool fetched)
{
    if (fetched) {
        ++g_labelsFetched;
        return;
    }
    ++g_labelsFailed;
    // A device number outside the slots still counts as a failure but leaves no name, since the
    // index would fall outside the array.
    if (arg->devOsId >= 0 && arg->devOsId < KYN_MAX_DEV_NUM) {
        std::string &labels = g_failedLabels[arg->devOsId];
        labels += labels.empty() ? label : std::string(", ") + label;
    }
}

// True (after telling what failed) when labels were asked for and none
// arrived.
bool NothingExported()
{
    // One label that arrived is enough: 1 fetched and 11 failed gives false. With both counts at 0
    // the answer is false too, so a report type that asks for no label does not fail here.
    if (g_labelsFailed == 0 || g_labelsFetched != 0) {
        return false;
    }
    for (uint32_t slot = 0; slot < KYN_MAX_DEV_NUM; ++slot) {
        if (!g_failedLabels[slot].empty()) {
            KynConsoleLine("Nothing exported from device os %u: %s failed.", slot, g_failedLabels[slot].c_str());
        }
    }
    KYN_LOG_ERR("every label of every device failed, nothing exported.");
    return true;
}

// Joins every slot that holds a thread; a failed join is logged and the
// slot cleared all the same.
void JoinThreads(ThreadInfo (&threads)[KYN_MAX_DEV_NUM])
{
    for (uint32_t slot = 0; slot < KYN_MAX_DEV_NUM; ++slot) {
        // A zero tid marks an empty slot, so callers must zero the array before creating threads.
        if (threads[slot].tid == 0) {
            continue;
        }
        if (mmJoinTask(&threads[slot].tid) != 0) {
            KYN_LOG_ERR("pthread join failed, dev_id=%u, strerr=%s.", slot, std::strerror(errno));
        }
        threads[slot].tid = 0;
    }
}

int32_t CreateLogDirectory(int32_t logType)
{
    // logType indexes the table directly, and SyncDeviceLog has checked its range before this
    // call.
    for (const char *name : KYN_LOG_DIRS[logType]) {
        if (name == nullptr) {
            break;
        }
        if (CreateSubPath(g_logPath, name) != 0) {
            return -1;
        }
    }
    return 0;
}

// One label of a device into its folder of the export tree. filter: the
// report type the label belongs to.
int32_t GetSpecificLogs(const ThreadArgInfo *arg, char *fullPath, uint32_t logicId, int32_t filter, const char *label)
{
    // A label outside the requested type returns 0 without being counted, so it weighs neither for
    // nor against the run in NothingExported.
    if (arg->logType != ALL_LOG && arg->logType != filter) {
        return 0;
    }
    (void)memset_s(fullPath, KYN_PATH_MAX + 1, 0, KYN_PATH_MAX + 1);
    uint32_t timeout = KYN_LABEL_TIMEOUT_MS;
    const char *hostDir = label;
    char subDir[KYN_THREAD_NAME_LEN] = {0};
    // label is what the device is asked for and hostDir is where the result lands; they differ for
    // scripts, ylog_single and event_sched. For event_sched of device os 1 the folder becomes
    // system_info/dev-os-1/event_sched under g_logPath.
    if (IsScriptDumpLabel(label)) {
        hostDir = KYN_SYSTEM_INFO;
        timeout = KYN_SCRIPT_TIMEOUT_MS;
    } else if (std::strcmp(label, KYN_YLOG_SINGLE) == 0) {
        hostDir = "ylog";
    } else if (std::strcmp(label, KYN_EVENT_SCHED) == 0) {
        hostDir = KYN_SYSTEM_INFO;
        // "/event_sched" takes 12 characters and a terminator, which fits the 16 bytes of subDir.
        if (snprintf_s(subDir, sizeof(subDir), sizeof(subDir) - 1, "/%s", KYN_EVENT_SCHED) < 0) {
            KYN_LOG_ERR("snprintf_s failed for %s, strerr=%s.", KYN_EVENT_SCHED, std::strerror(errno));
            CountLabel(arg, label, false);
            return -1;
        }
    }
    // A label whose folder can not be had was asked for and failed all the
    // same: it counts, so a run where no folder could be made ends in failure.
    if (snprintf_s(fullPath, KYN_PATH_MAX + 1, KYN_PATH_MAX, "%s/%s/dev-os-%ld%s", g_logPath, hostDir,
                   static_cast<long>(arg->devOsId), subDir) < 0) {
        KYN_LOG_ERR("copy path failed, dev_id=%u, strerr=%s.", logicId, std::strerror(errno));
        CountLabel(arg, label, false);
        return -1;
    }
    if (MkdirIfNotExist(fullPath) != 0) {
        CountLabel(arg, label, false);
        return -1;
    }
    uint16_t phyId = static_cast<uint16_t>(arg->phyId);
    // ylog_single has its own call to the log service, which is given no timeout here. The other
    // labels use the timeout chosen above. The physical id addresses the device, while devOsId
    // names the folder.
    int32_t ret = std::strcmp(label, KYN_YLOG_SINGLE) == 0
                      ? ZdxGetSpecifiedFile(phyId, fullPath, KYN_YLOG_SINGLE, HDC_SERVICE_TYPE_LOG, COMPONENT_SYS_GET)
                      : ZdxGetDeviceFileTimeout(phyId, fullPath, label, timeout);
    CountLabel(arg, label, ret == 0);
    if (ret == 0) {
        KYN_LOG_INFO("Export logs to dir succeed: %s/dev-os-%ld", hostDir, static_cast<long>(arg->devOsId));
        return 0;
    }
    // Only the log text differs for a container; both cases were counted as failed and return -1.
    if (ret == KYN_FETCH_CONTAINER) {
        KYN_LOG_ERR("export files failed, can not export files in docker.");
    } else {
        KYN_LOG_ERR("get device files failed by zdx, dev_id=%ld.", static_cast<long>(arg->devOsId));
    }
    return -1;
}

// The device's collection scripts; the first failure skips the rest.
int32_t GetSystemInfoLogs(const ThreadArgInfo *arg, char *fullPath)
{
    for (const auto &row : KYNPUREPORT_FILE_DUMP_INFO) {
        // The type of a row is a bit mask of report types: 34 is binary 100010 and matches types 1
        // and 5. The range test comes first because shifting by a negative or too large count is
        // undefined.
        if (arg->logType < 0 || arg->logType >= MAX_TYPE_NUM || (row.type & (1U << arg->logType)) == 0) {
            continue;
        }
        // The mask has already made the choice, so the thread's own logType is passed as the
        // filter and the type test in GetSpecificLogs lets the label through.
        if (GetSpecificLogs(arg, fullPath, arg->logicId, arg->logType, row.label) != 0) {
            return -1;
        }
    }
    return 0;
}

// Body of a fetch thread, running the label steps in order for one device OS. It returns null in
// every case; results reach the main thread through the label counters.
void *YlogSyncThread(void *argp)
{
    if (argp == nullptr) {
        KYN_LOG_ERR("arg of YlogSyncThread is null.");
        return nullptr;
    }
    const auto *arg = static_cast<const ThreadArgInfo *>(argp);
    long os = static_cast<long>(arg->devOsId);
    char name[KYN_THREAD_NAME_LEN] = {0};
    // Linux thread names hold 15 characters and a terminator, so the 10-character prefix leaves
    // room for a device number of five digits.
    if (sprintf_s(name, sizeof(name), "KynLogRecv%ld", os) < 0) {
        KYN_LOG_ERR("Call sprintf_s failed for thread name %ld.", os);
        return nullptr;
    }
    // The name does not affect the fetch, so failing to set it is only a warning.
    if (ToolSetThreadName(name) != 0) {
        KYN_LOG_WARN("can not set thread name %s.", name);
    }
    KynBuf path(static_cast<char *>(KynMalloc(KYN_PATH_MAX + 1)));
    if (path == nullptr) {
        KYN_LOG_ERR("calloc failed, dev_id=%ld, strerr=%s.", os, std::strerror(errno));
        return nullptr;
    }
    struct Step {
        const char *label;  // null: the script dumps
        int32_t filter;
        const char *failure;
    };
    // event_sched lands one level below the device's system_info folder and comes after the script
    // dumps that use that folder. Each failure text serves as a printf format and must take
    // exactly one long.
    static const Step steps[] = {
        {"ylog", YLOG_LOG, "export device app failed, device os %ld"},
        {KYN_YLOG_SINGLE, YLOG_LOG, "export ylog failed, device os %ld"},
        {"stackcore", STACKCORE_LOG, "export stackcore failed, device os %ld"},
        {"message", YLOG_LOG, "export message failed, device os %ld"},
        {nullptr, 0, "export system_info failed, device os %ld"},
        {KYN_EVENT_SCHED, YLOG_LOG, "export event_sched failed, device os %ld"},
    };
    // A failed step is logged and the next one still runs, so one missing label does not cost the
    // device its other logs.
    for (const auto &step : steps) {
        int32_t ret = step.label == nullptr ? GetSystemInfoLogs(arg, path.get())
                                            : GetSpecificLogs(arg, path.get(), arg->logicId, step.filter, step.label);
        if (ret != 0) {
            KYN_LOG_ERR(step.failure, os);
        }
    }
    return nullptr;
}

// Starts the fetch threads without waiting for them; KynReportStop joins them later. The thread
// arguments are in the global g_threadArgInfo, so they outlive this call.
int32_t YlogStartSyncFile(int32_t logType)
{
    // A tid left from an earlier run would look like a live thread to JoinThreads.
    if (memset_s(g_ylogdThread, sizeof(g_ylogdThread), 0, sizeof(g_ylogdThread)) != EOK) {
        KYN_LOG_ERR("Memset for g_ylogdThread failed, ret:%d", -1);
        return -1;
    }
    if (KynReportInitDevInfo(KYN_ALL_DEVICES) == 0 &&
        KynReportCreateThreadForAllDevice(g_ylogdThread, g_threadArgInfo, YlogSyncThread, true, logType) == 0) {
        return 0;
    }
    if (KynIsDockerEnv()) {
        KYN_LOG_ERR("export files failed, can not export files in docker.");
    } else {
        KYN_LOG_ERR("export files failed, please check error message.");
    }
    return -1;
}

// Reuses the configuration path for the register export: it fills an ArgInfo by hand as a REPORT
// request for the device's logical id and passes it to KynConfig. The print mode comes from the
// running log settings.
void *ExportRegisterThread(void *argp)
{
    if (argp == nullptr) {
        KYN_LOG_ERR("arg is null.");
        return nullptr;
    }
    const auto *arg = static_cast<const ThreadArgInfo *>(argp);
    ArgInfo info{};
    info.cmdType = REPORT;
    info.subCmd = 0;
    info.deviceId = static_cast<uint16_t>(arg->logicId);
    info.valueLen = 0;
    info.coreSwitch = -1;
    info.reportType = arg->logType;
    info.printMode = KynGetLogPrintMode();
    info.selfLogLevel = 0;
    // The reboot notice appears only after success and goes through KynPrintOut, so the log
    // threshold cannot hide it.
    if (KynConfig(&info) == 0) {
        KynPrintOut(KYN_LEVEL_WARNING, "Need reboot after export register.");
    }
    return nullptr;
}

// Runs the register exports in threads of their own. It returns nothing, so a failure here leaves
// the result of the run unchanged.
void ExportAllDeviceRegister()
{
    ThreadInfo threads[KYN_MAX_DEV_NUM] = {};
    ThreadArgInfo args[KYN_MAX_DEV_NUM];
    for (auto &a : args) {
        a.logType = 0;
        a.logicId = 0;
        a.devOsId = 0;
        a.phyId = 0;
        a.isThreadExit = false;
    }
    if (KynReportCreateThreadForAllDevice(threads, args, ExportRegisterThread, false, 0) != 0) {
        return;
    }
    JoinThreads(threads);
}

int32_t BboxStartSyncFile(const BboxDumpOpt *opt, int32_t logType)
{
    // The register step comes before the dump is started, and its JoinThreads call blocks until
    // those threads have ended.
    if (logType == VOSKLOGS_LOG) {
        ExportAllDeviceRegister();
    }
    if (KynBboxStartDump(-1, g_logPath, static_cast<int32_t>(std::strlen(g_logPath)), opt) != 0) {
        KYN_LOG_ERR("start bbox dump failed.");
        return -1;
    }
    return 0;
}

// Decides both the start and the stop of the dump, so a report type added here gets both.
bool HasBboxDump(int32_t logType)
{
    return logType == ALL_LOG || logType == VOSKLOGS_LOG || logType == VMCORE_FILE;
}

int32_t StartSyncDeviceLog(const BboxDumpOpt *opt, int32_t logType)
{
    // The dump is tried even when the fetch threads could not be started, and a failure of either
    // makes the result -1.
    int32_t ret = YlogStartSyncFile(logType);
    if (HasBboxDump(logType) && BboxStartSyncFile(opt, logType) != 0) {
        KYN_LOG_ERR("start to sync bbox dump failed.");
        ret = -1;
    }
    return ret;
}

// Adds the host driver log under ylog/host. Failures are only logged and do not change the result
// of the run.
void GetHostDrvLog()
{
    KynBuf path(static_cast<char *>(KynMalloc(KYN_PATH_MAX + 1)));
    if (path == nullptr) {
        KYN_LOG_ERR("calloc failed for host drv, strerr=%s.", std::strerror(errno));
        return;
    }
    if (snprintf_s(path.get(), KYN_PATH_MAX + 1, KYN_PATH_MAX, "%s/%s/host", g_logPath, "ylog") < 0) {
        KYN_LOG_ERR("copy path failed, strerr=%s.", std::strerror(errno));
        return;
    }
    if (MkdirIfNotExist(path.get()) != 0) {
        return;
    }
    // The buffer carries the folder path into the driver call, with its length counted without the
    // terminator.
    int32_t len = static_cast<int32_t>(std::strlen(path.get()));
    int ret = halGetDeviceInfoByBuff(0, HAL_MODULE_TYPE_HOST_LOG, HAL_INFO_TYPE_HOST_KERNEL_LOG, path.get(), &len);
    if (ret == DRV_ERROR_NOT_SUPPORT) {
        KYN_LOG_WARN("Current environment not support export host driver log.");
    } else if (ret != 0) {
        KYN_LOG_ERR("get host driver log failed, return: %d", ret);
    }
}

// Waits for the label fetches and only then stops the dump, so the dump can go on while devices
// are still being read.
void KynReportStop(int32_t logType)
{
    JoinThreads(g_ylogdThread);
    if (HasBboxDump(logType)) {
        KynBboxStopDump();
    }
}

}  // namespace

// A true result gives the label the system_info folder and the 20000 ms timeout in
// GetSpecificLogs.
bool IsScriptDumpLabel(const char *label)
{
    if (label == nullptr) {
        return false;
    }
    for (const auto &row : KYNPUREPORT_FILE_DUMP_INFO) {
        if (std::strcmp(row.label, label) == 0) {
            return true;
        }
    }
    return false;
}

// Runs one export from checks to verdict. Permission and folders come first, so a refusal there
// leaves no thread to clean up. After the start, errors are held in ret until everything has been
// stopped.
int32_t SyncDeviceLog(const BboxDumpOpt *opt, int32_t logType)
{
    if (opt == nullptr || logType < 0 || logType >= MAX_TYPE_NUM) {
        return -1;
    }
    if (!IsHaveExecPermission()) {
        KYN_LOG_ERR("Not have permission to export files.");
        return -1;
    }
    if (CreateLogRootPath() != 0 || CreateLogDirectory(logType) != 0) {
        return -1;
    }
    ResetLabelCounts();
    int32_t ret = StartSyncDeviceLog(opt, logType);
    if (logType == ALL_LOG) {
        GetHostDrvLog();
    }
    // This runs even after a failed start, since some threads may already be working. It must also
    // come before the label counts are read, which are final only after the joins.
    KynReportStop(logType);
    if (ret != 0) {
        return ret;
    }
    if (NothingExported()) {
        return -1;
    }
    KynConsoleLine("Export finished.");
    return 0;
}

// The continuous export takes its ageing settings from the record's value bytes and returns
// directly. Other requests become a BboxDumpOpt and a report type for SyncDeviceLog.
int32_t KynReport(ArgInfo *argInfo)
{
    if (argInfo == nullptr) {
        return -1;
    }
    if (argInfo->cmdType == REPORT_PERMANENT) {
        FileAgeingParam param = KynGetAgeingParam(argInfo);
        return KynReportPermanent(argInfo->deviceId, &param);
    }
    BboxDumpOpt opt{};
    // KynOptions has replaced the not-given markers by now. Cast to unsigned, a print mode of -1
    // would become 4294967295.
    opt.printMode = static_cast<uint32_t>(argInfo->printMode);
    opt.logLevel = static_cast<uint32_t>(argInfo->selfLogLevel);
    // At most one of all, force and vmcore is set, with REPORT_ALL taking precedence. Report type
    // 2 chosen through REPORT_TYPE is treated like REPORT_FORCE, and a type that matches no branch
    // leaves all three unset.
    if (argInfo->subCmd == REPORT_ALL) {
        opt.all = true;
    } else if (argInfo->subCmd == REPORT_FORCE || (argInfo->subCmd == REPORT_TYPE && argInfo->reportType == 2)) {
        opt.force = true;
    } else if (argInfo->reportType == VMCORE_FILE) {
        opt.vmcore = true;
    }
    return SyncDeviceLog(&opt, argInfo->reportType);
}
