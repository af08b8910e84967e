// The continuous export. Each device OS gets two link threads that share one
// record: the log-daemon thread writes the packets it receives through the
// file manager, the file-reporter thread registers the files the device
// pushes and watches the device's heartbeat. Whichever ends first sets the
// record's exit flag and the other follows at its next turn; the
// file-reporter thread dumps the device's black box on its way out. Fault
// events of the management library arrive on the library's own thread.
#include "kyn_report_permanent.h"

#include <dlfcn.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "boundsafe.h"
#include "drvvsmi_host.h"
#include "kyn_bbox_hook.h"
#include "kyn_device.h"
#include "kyn_device_files.h"
#include "kyn_file_mgr.h"
#include "kyn_link_reply.h"
#include "kyn_log.h"
#include "kyn_utils.h"
#include "seam/sleep.h"
#include "tool_wrappers.h"
#include "zdx_client.h"
#include "zdx_msg_proto.h"
#include "zentra_hal.h"

void *g_drvVsmiLibHandle = nullptr;

namespace {

constexpr const char *KYN_VSMI_LIB = "libdrvvsmi_host.so";
constexpr const char *KYN_VSMI_SUBSCRIBE = "vsmi_subscribe_fault_event";
constexpr uint32_t KYN_LINK_TIMEOUT_MS = 1000;
constexpr uint32_t KYN_LINK_LOST_PAUSE_MS = 9000;
constexpr uint32_t KYN_RECV_FAIL_PAUSE_MS = 10;
constexpr uint32_t KYN_MAX_RETRY = 2;  // a third failed reconnect ends the thread
constexpr uint32_t KYN_TIMEOUTS_PER_CHECK = 5;
constexpr uint32_t KYN_SMP_DUMP_DELAY_MS = 10000;
constexpr uint32_t KYN_YLOG_RECV_LEN = 1048616;
constexpr uint32_t KYN_RECV_NAME_LEN = 4096;
constexpr uint32_t KYN_NAME_BUF_LEN = 16;
constexpr uint32_t KYN_DEV_OS_TEXT_LEN = 64;
constexpr uint32_t KYN_TIME_TEXT_LEN = 32;
constexpr uint32_t KYN_MESSAGE_TIMEOUT_MS = 10000;
// Pauses are cut into slices so that a stop request is seen within one.
constexpr uint32_t KYN_PAUSE_SLICE_MS = 100;
constexpr uint32_t KYN_MIN_RECV_WAIT_MS = 50;

// The library's symbol is found by name at run time, so its declaration gives
// the pointer's type: a call through any other type is undefined.
using KynVsmiSubscribeFn = decltype(&vsmi_subscribe_fault_event);
static_assert(sizeof(vsmi_event_filter) == 48);
static_assert(sizeof(vsmi_event) == KYN_FAULT_EVENT_LEN);

// Signal number of a stop request (SIGTERM, SIGINT), 0 while none.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The dump allows one start/stop pair at a time.
std::mutex g_dumpLock;

// Fault events reach the file manager only between its start and its
// release; the library's thread keeps calling after that.
std::mutex g_faultGateLock;
bool g_faultGateOpen = false;

bool StopRequested()
{
    return g_stopSignal.load() != 0;
}

void OnStopSignal(int signo)
{
    g_stopSignal.store(signo);
}

// A fixed pause of the protocol, shortened through the sleep seam and cut
// short by a stop request.
void Pause(uint32_t ms)
{
    for (uint32_t left = ms; left > 0 && !StopRequested();) {
        uint32_t slice = left < KYN_PAUSE_SLICE_MS ? left : KYN_PAUSE_SLICE_MS;
        zentra_sleep_ms(slice);
        left -= slice;
    }
}

// The receive wait of a link turn follows the sleep seam as well, so that
// the heartbeat check after five quiet turns comes soon in a simulation.
uint32_t RecvWaitMs()
{
    unsigned long long us = zentra_scaled_us(static_cast<unsigned long long>(KYN_LINK_TIMEOUT_MS) * 1000ULL);
    unsigned long long ms = us / 1000ULL;
    return ms < KYN_MIN_RECV_WAIT_MS ? KYN_MIN_RECV_WAIT_MS : static_cast<uint32_t>(ms);
}

struct StopSignals {
    struct sigaction oldTerm {};
    struct sigaction oldInt {};
};

void InstallStopSignals(StopSignals *saved)
{
    g_stopSignal.store(0);
    struct sigaction act {};
    act.sa_handler = OnStopSignal;
    sigemptyset(&act.sa_mask);
    (void)sigaction(SIGTERM, &act, &saved->oldTerm);
    (void)sigaction(SIGINT, &act, &saved->oldInt);
}

void RestoreStopSignals(const StopSignals &saved)
{
    (void)sigaction(SIGTERM, &saved.oldTerm, nullptr);
    (void)sigaction(SIGINT, &saved.oldInt, nullptr);
}

void SetFaultGate(bool open)
{
    std::lock_guard<std::mutex> g(g_faultGateLock);
    g_faultGateOpen = open;
}

// The two long links of a device OS, as the progress lines name them.
constexpr const char *KYN_LOG_LINK = "log";
constexpr const char *KYN_FILE_LINK = "file";

// One console line per change of a link: held, dropped, back. A run that
// otherwise prints nothing for hours says what it holds and when that moves.
void LinkHeld(const char *link, long os, uint32_t logicId)
{
    KynConsoleLine("Holding the %s link of device os %ld (device %u).", link, os, logicId);
}

void LinkDropped(const char *link, long os)
{
    KynConsoleLine("The %s link of device os %ld dropped, reconnecting.", link, os);
}

void LinkBack(const char *link, long os)
{
    KynConsoleLine("The %s link of device os %ld is reconnected.", link, os);
}

int32_t SetLinkThreadName(const char *format, long id)
{
    char name[KYN_NAME_BUF_LEN] = {0};
    if (sprintf_s(name, sizeof(name), format, id) < 0) {
        return -1;
    }
    if (ToolSetThreadName(name) != 0) {
        KYN_LOG_WARN("can not set thread name %s.", name);
    }
    return 0;
}

// Opens a long link and reads its first reply into a zeroed buffer of cap
// bytes; the new handle, or null after logging why.
ZdxCommHandle OpenLink(uint32_t devId, uint32_t timeout, drvHdcServiceType serverType, ComponentType compType,
                       char *reply, uint32_t *len, const char *recvFailure)
{
    ZdxCommHandle h = ZdxCreateCommHandle(serverType, static_cast<int32_t>(devId), compType);
    if (ZdxIsCommHandleValid(h) != 0) {
        KYN_LOG_ERR("Zdx create handle is invalid, devId=%u, ret=%d.", devId, -1);
        return nullptr;
    }
    int32_t ret = ZdxRecvMsg(h, &reply, len, static_cast<int32_t>(timeout));
    if (ret != 0 || *len == 0) {
        KYN_LOG_ERR(recvFailure, ret, *len);
        ZdxDestroyCommHandle(h);
        return nullptr;
    }
    return h;
}

void FetchFaultFile(uint32_t phyId, const char *dest, const char *label, uint32_t timeout)
{
    if (ZdxGetDeviceFileTimeout(static_cast<uint16_t>(phyId), dest, label, timeout) != 0) {
        KYN_LOG_WARN("Get %s failed.", label);
    }
}

// Creates every folder of the relative name below the export root.
int32_t MakeFaultFolder(const char *rel)
{
    std::string path = g_logPath;
    std::string name = rel;
    for (size_t at = 0; at <= name.size();) {
        size_t slash = name.find('/', at);
        size_t end = slash == std::string::npos ? name.size() : slash;
        path += '/';
        path.append(name, at, end - at);
        if (MkdirIfNotExist(path.c_str()) != 0) {
            return -1;
        }
        at = end + 1;
    }
    return 0;
}

// The device's script dumps, messages and scheduler events into one new
// folder of the export tree, registered with the file manager.
void SaveFaultEvent(uint32_t devId, uint32_t eventId)
{
    uint32_t phyId = 0;
    if (drvDeviceGetPhyIdByIndex(devId, &phyId) != 0) {
        KYN_LOG_ERR("Get physical id failed, logic id:%u", devId);
        return;
    }
    // The folder joins the lists of this device: one the manager has no
    // list for would never be aged, so it is not made.
    if (phyId >= KYN_MAX_DEV_NUM) {
        KYN_LOG_ERR("invalid device id: %u", phyId);
        return;
    }
    KynBuf rel(static_cast<char *>(KynMalloc(KYN_PATH_MAX)));
    KynBuf abs(static_cast<char *>(KynMalloc(KYN_PATH_MAX)));
    if (rel == nullptr || abs == nullptr) {
        KYN_LOG_ERR("Call sprintf_s failed.");
        return;
    }
    if (sprintf_s(rel.get(), KYN_PATH_MAX, "%s/device-%u/fault_event_0x%X_", "system_info", phyId, eventId) < 0) {
        KYN_LOG_ERR("Call sprintf_s failed.");
        return;
    }
    char timeText[KYN_TIME_TEXT_LEN] = {0};
    if (KynGetTimeStr(timeText, sizeof(timeText)) != 0) {
        KYN_LOG_ERR("Get time stamp failed.");
        return;
    }
    if (strcat_s(rel.get(), KYN_PATH_MAX, timeText) != EOK) {
        KYN_LOG_ERR("Call sprintf_s failed.");
        return;
    }
    if (sprintf_s(abs.get(), KYN_PATH_MAX, "%s/%s", g_logPath, rel.get()) < 0) {
        KYN_LOG_ERR("Call sprintf_s failed.");
        return;
    }
    // The folder exists even when the device has nothing to give.
    if (MakeFaultFolder(rel.get()) != 0) {
        return;
    }
    for (const auto &row : KYNPUREPORT_FILE_DUMP_INFO) {
        FetchFaultFile(phyId, abs.get(), row.label, row.timeout);
    }
    struct Sub {
        const char *label;
        const char *formatFailure;
    };
    static const Sub subs[] = {
        {"message", "Call sprintf_s for message failed."},
        {"event_sched", "Call sprintf_s for event_sched failed."},
    };
    for (const auto &sub : subs) {
        if (sprintf_s(abs.get(), KYN_PATH_MAX, "%s/%s/%s", g_logPath, rel.get(), sub.label) < 0) {
            KYN_LOG_ERR("%s", sub.formatFailure);
            return;
        }
        if (MkdirIfNotExist(abs.get()) == 0) {
            FetchFaultFile(phyId, abs.get(), sub.label, KYN_MESSAGE_TIMEOUT_MS);
        }
    }
    (void)KynFileMgrSaveFile(rel.get(), KYN_PATH_MAX, phyId);
}

// Starts the file-reporter thread of every device OS the log-daemon pass
// prepared, on the records it filled.
int32_t CreateLogDaemonThreads(const bool (&prepared)[KYN_MAX_DEV_NUM])
{
    mmThreadAttr attr{};
    attr.stackFlag = 1;
    attr.stackSize = KYN_THREAD_STACK_SIZE;
    bool any = false;
    for (uint32_t slot = 0; slot < KYN_MAX_DEV_NUM; ++slot) {
        if (!prepared[slot]) {
            continue;
        }
        ThreadInfo &t = g_logDaemonThread[slot];
        t.block.procFunc = KynReportRecvLogDaemon;
        t.block.pulArg = &g_threadArgInfo[slot];
        if (mmCreateTaskWithThreadAttr(&t.tid, &t.block, &attr) != 0) {
            t.tid = 0;
            KYN_LOG_ERR("Create Report Thread failed, dev_id=%u, strerr=%s.", g_threadArgInfo[slot].logicId,
                        std::strerror(errno));
            continue;
        }
        any = true;
    }
    return any ? 0 : -1;
}

// With one device selected, only events of the logical devices of its
// device OS count; an id the driver did not list counts for none.
bool ServedBySelectedOs(uint32_t devId)
{
    for (uint32_t i = 0; i < g_kynDeviceInfo.devNum && i < KYN_MAX_DEV_NUM; ++i) {
        if (g_kynDeviceInfo.devIds[i] == devId) {
            return devId < KYN_MAX_DEV_NUM && g_kynDeviceInfo.masterIds[devId] == g_kynDeviceInfo.masterId;
        }
    }
    return false;
}

// Ends and joins whatever started when the start-up did not finish.
void AbandonThreads()
{
    for (auto &arg : g_threadArgInfo) {
        arg.isThreadExit = true;
    }
    KynReportPermanentStop();
}

}  // namespace

int32_t KynReportCreateLongLink(uint32_t devId, uint32_t timeout, ZdxCommHandle *handle, drvHdcServiceType serverType,
                                ComponentType compType)
{
    if (handle == nullptr) {
        return -1;
    }
    char reply[KYN_LINK_REPLY_LEN] = {0};
    uint32_t len = sizeof(reply);
    ZdxCommHandle h = OpenLink(devId, timeout, serverType, compType, reply, &len, "ZdxRecvMsg failed, ret=%d, bufLen=%u.");
    if (h == nullptr) {
        return -1;
    }
    switch (KynClassifyLinkReply(reply, sizeof(reply))) {
        case KynLinkReply::ACCEPTED:
            *handle = h;
            return 0;
        case KynLinkReply::OCCUPIED:
            KynConsoleLine("Another kynpureport process is exporting logs of device os %u.", devId);
            break;
        case KynLinkReply::CONTAINER:
            KynConsoleLine("Not support export device log in container environment.");
            break;
        case KynLinkReply::OTHER:
            KYN_LOG_ERR("Get start messages failed, devId=%u, serverType=%d.", devId, static_cast<int>(serverType));
            break;
    }
    ZdxDestroyCommHandle(h);
    return -1;
}

int32_t KynReportServerLongLink(uint32_t devId, uint32_t timeout, ZdxCommHandle *handle, drvHdcServiceType serverType,
                                ComponentType compType)
{
    if (handle == nullptr) {
        return -1;
    }
    char reply[KYN_SERVER_RESULT_LEN] = {0};
    uint32_t len = sizeof(reply);
    ZdxCommHandle h = OpenLink(devId, timeout, serverType, compType, reply, &len, "ZdxRecvMsg failed, ret=%d, length=%u.");
    if (h == nullptr) {
        return -1;
    }
    KynServerResult result{};
    if (!KynReadServerResult(reply, len, &result)) {
        KYN_LOG_ERR("ZdxRecvMsg failed, ret=%d, length=%u.", 0, len);
        ZdxDestroyCommHandle(h);
        return -1;
    }
    if (result.retCode != 0) {
        KYN_LOG_ERR("Get error message, devId=%u, ret=%d, errmsg=%s.", devId, result.retCode, result.retMsg.c_str());
        ZdxDestroyCommHandle(h);
        return -1;
    }
    *handle = h;
    return 0;
}

void KynReportReleaseHandle(ZdxCommHandle *handle)
{
    if (handle == nullptr || *handle == nullptr) {
        return;
    }
    ZdxDestroyCommHandle(*handle);
    *handle = nullptr;
}

void KynReportSaveYlog(uint32_t devId, uint32_t timeout, ZdxCommHandle *handle, ThreadArgInfo *arg)
{
    KynBuf buffer(static_cast<char *>(KynMalloc(KYN_YLOG_RECV_LEN)));
    if (buffer == nullptr) {
        KYN_LOG_ERR("Malloc ylog receive buffer failed, devId=%u, strerr=%s", devId, std::strerror(errno));
        return;
    }
    uint32_t devOsId = static_cast<uint32_t>(arg->devOsId);
    uint32_t retryTime = 0;
    bool held = *handle != nullptr;
    while (retryTime <= KYN_MAX_RETRY && !arg->isThreadExit && !StopRequested()) {
        if (*handle == nullptr || ZdxIsCommHandleValid(*handle) != 0) {
            if (held) {
                LinkDropped(KYN_LOG_LINK, static_cast<long>(arg->devOsId));
                held = false;
            }
            ++retryTime;
            if (KynReportCreateLongLink(devId, KYN_LINK_TIMEOUT_MS, handle, HDC_SERVICE_TYPE_LOG,
                                        COMPONENT_SYS_REPORT) == 0) {
                retryTime = 0;
                held = true;
                LinkBack(KYN_LOG_LINK, static_cast<long>(arg->devOsId));
            } else {
                Pause(KYN_LINK_LOST_PAUSE_MS);
            }
            continue;
        }
        uint32_t len = KYN_YLOG_RECV_LEN;
        char *p = buffer.get();
        int32_t ret = ZdxRecvMsg(*handle, &p, &len, static_cast<int32_t>(timeout));
        if (ret == IDE_DAEMON_NONE_ERROR && len > 0) {
            // Acknowledged first, so the device sends the next packet while
            // this one is written.
            if (ZdxSendMsg(*handle, FRAMEWORK_END_MSG, static_cast<uint32_t>(std::strlen(FRAMEWORK_END_MSG))) != 0) {
                KYN_LOG_WARN("Send response message failed");
            }
            (void)KynFileMgrWriteDeviceYlog(buffer.get(), len, devOsId);
            (void)memset_s(buffer.get(), KYN_YLOG_RECV_LEN, 0, len);
        } else if (ret == IDE_DAEMON_UNKNOW_ERROR) {
            KYN_LOG_WARN("Receive data failed, ylogd process exit, try to connect again.");
            KynReportReleaseHandle(handle);
            Pause(KYN_LINK_LOST_PAUSE_MS);
        } else {
            Pause(KYN_RECV_FAIL_PAUSE_MS);
        }
    }
}

void *KynReportRecvYlogd(void *argp)
{
    if (argp == nullptr) {
        KYN_LOG_ERR("args of KynReportRecvYlogd is null, thead exit.");
        return nullptr;
    }
    auto *arg = static_cast<ThreadArgInfo *>(argp);
    long os = static_cast<long>(arg->devOsId);
    if (SetLinkThreadName("KynRecvYlog%ld", os) != 0) {
        KYN_LOG_ERR("Call sprintf_s failed for ylogd thread name %ld.", os);
        arg->isThreadExit = true;
        return nullptr;
    }
    ZdxCommHandle handle = nullptr;
    if (KynReportCreateLongLink(arg->logicId, KYN_LINK_TIMEOUT_MS, &handle, HDC_SERVICE_TYPE_LOG,
                                COMPONENT_SYS_REPORT) != 0) {
        arg->isThreadExit = true;
        KYN_LOG_ERR("Create long link to ylogd failed, dev os %ld.", os);
        return nullptr;
    }
    KYN_LOG_INFO("start export log, dev os %ld", os);
    LinkHeld(KYN_LOG_LINK, os, arg->logicId);
    KynReportSaveYlog(arg->logicId, RecvWaitMs(), &handle, arg);
    KynReportReleaseHandle(&handle);
    arg->isThreadExit = true;
    KYN_LOG_WARN("Receive ylogd thread exited, dev os %ld, logic id %u.", os, arg->logicId);
    return nullptr;
}

int32_t KynReportConnectToLogDaemon(ZdxCommHandle *handle, uint32_t timeout, int32_t devMasterId, uint32_t logicId)
{
    if (SetLinkThreadName("KynRecvFile%d", devMasterId) != 0) {
        KYN_LOG_ERR("Call sprintf_s failed for log daemon thread name %d.", devMasterId);
        return -1;
    }
    if (KynReportServerLongLink(logicId, timeout, handle, HDC_SERVICE_TYPE_IDE_FILE_TRANS, COMPONENT_FILE_REPORT) !=
        0) {
        KYN_LOG_ERR("Create long link to log deamon failed, devId=%u.", logicId);
        return -1;
    }
    char devOs[KYN_DEV_OS_TEXT_LEN] = {0};
    if (sprintf_s(devOs, sizeof(devOs), "dev-os-%d", devMasterId) < 0) {
        KYN_LOG_ERR("Call sprintf_s failed for devOsId.");
        KynReportReleaseHandle(handle);
        return -1;
    }
    if (ZdxSendMsg(*handle, devOs, static_cast<uint32_t>(std::strlen(devOs))) != 0) {
        KYN_LOG_ERR("Send dev os id failed.");
        KynReportReleaseHandle(handle);
        return -1;
    }
    return 0;
}

bool KynReportCheckDeviceAlive(uint32_t logicId)
{
    drvStatus_t status{};
    if (drvDeviceStatus(logicId, &status) != 0) {
        KYN_LOG_ERR("Get device %u status failed.", logicId);
        return false;
    }
    if (status == DRV_STATUS_COMMUNICATION_LOST) {
        KYN_LOG_WARN("Device %u heart beat lost.", logicId);
        return false;
    }
    return true;
}

void KynReportBboxHBL(uint32_t logicId, const ThreadArgInfo *arg)
{
    BboxDumpOpt opt{};
    opt.heartBeatLost = true;
    opt.printMode = static_cast<uint32_t>(KynGetLogPrintMode());
    opt.logLevel = static_cast<uint32_t>(KynPrintGetLogLevel());
    int32_t pathLen = static_cast<int32_t>(std::strlen(g_logPath));
    if (!g_kynDeviceInfo.isSMPEnv) {
        std::lock_guard<std::mutex> g(g_dumpLock);
        KYN_LOG_INFO("Heart beat lost or link ended, dump device %u.", logicId);
        if (KynBboxStartDump(static_cast<int32_t>(logicId), g_logPath, pathLen, &opt) == 0) {
            KynBboxStopDump();
        } else {
            KYN_LOG_ERR("Start bbox dump device %u failed.", logicId);
        }
        return;
    }
    // Every logical device of the device OS, once the OS had time to settle.
    Pause(KYN_SMP_DUMP_DELAY_MS);
    for (uint32_t i = 0; i < g_kynDeviceInfo.devNum && i < KYN_MAX_DEV_NUM && !StopRequested(); ++i) {
        uint32_t id = g_kynDeviceInfo.devIds[i];
        if (id >= KYN_MAX_DEV_NUM || g_kynDeviceInfo.masterIds[id] != arg->devOsId) {
            continue;
        }
        std::lock_guard<std::mutex> g(g_dumpLock);
        KYN_LOG_INFO("Heart beat lost or link ended, dump device %u.", id);
        if (KynBboxStartDump(static_cast<int32_t>(id), g_logPath, pathLen, &opt) == 0) {
            KynBboxStopDump();
        } else {
            KYN_LOG_ERR("Start bbox dump failed.");
        }
    }
}

void *KynReportRecvLogDaemon(void *argp)
{
    if (argp == nullptr) {
        KYN_LOG_ERR("args of KynReportRecvLogDaemon is null, thead exit.");
        return nullptr;
    }
    auto *arg = static_cast<ThreadArgInfo *>(argp);
    auto os = static_cast<int32_t>(arg->devOsId);
    ZdxCommHandle handle = nullptr;
    if (KynReportConnectToLogDaemon(&handle, KYN_LINK_TIMEOUT_MS, os, arg->logicId) != 0) {
        KYN_LOG_ERR("Connect to log daemon failed");
        arg->isThreadExit = true;
        return nullptr;
    }
    LinkHeld(KYN_FILE_LINK, os, arg->logicId);
    KynBuf name(static_cast<char *>(KynMalloc(KYN_RECV_NAME_LEN)));
    uint32_t wait = RecvWaitMs();
    uint32_t retryTime = 0;
    uint32_t timeoutCount = 0;
    bool held = true;
    while (name != nullptr && retryTime <= KYN_MAX_RETRY && !arg->isThreadExit && !StopRequested()) {
        if (handle == nullptr || ZdxIsCommHandleValid(handle) != 0) {
            if (held) {
                LinkDropped(KYN_FILE_LINK, os);
                held = false;
            }
            ++retryTime;
            if (KynReportConnectToLogDaemon(&handle, KYN_LINK_TIMEOUT_MS, os, arg->logicId) == 0) {
                retryTime = 0;
                held = true;
                LinkBack(KYN_FILE_LINK, os);
            } else {
                Pause(KYN_LINK_LOST_PAUSE_MS);
            }
            continue;
        }
        (void)memset_s(name.get(), KYN_RECV_NAME_LEN, 0, KYN_RECV_NAME_LEN);
        int32_t ret = ZdxRecvDevFileTimeout(handle, g_logPath, wait, name.get(), KYN_RECV_NAME_LEN);
        if (ret == IDE_DAEMON_NONE_ERROR) {
            timeoutCount = 0;
            (void)KynFileMgrSaveFile(name.get(), KYN_RECV_NAME_LEN, arg->logicId);
        } else if (ret == IDE_DAEMON_UNKNOW_ERROR) {
            KYN_LOG_WARN("Receive data failed, log daemon process exit, try to connect again.");
            KynReportReleaseHandle(&handle);
            Pause(KYN_LINK_LOST_PAUSE_MS);
        } else if (ret == IDE_DAEMON_HDC_TIMEOUT) {
            Pause(KYN_RECV_FAIL_PAUSE_MS);
            if (timeoutCount == KYN_TIMEOUTS_PER_CHECK - 1 && !KynReportCheckDeviceAlive(arg->logicId)) {
                arg->isThreadExit = true;
            }
            timeoutCount = (timeoutCount + 1) % KYN_TIMEOUTS_PER_CHECK;
        } else {
            Pause(KYN_RECV_FAIL_PAUSE_MS);
        }
    }
    // A stop request is not a lost device: nothing to dump then.
    if (!StopRequested()) {
        KynReportBboxHBL(arg->logicId, arg);
    }
    arg->isThreadExit = true;
    KynReportReleaseHandle(&handle);
    KYN_LOG_WARN("Receive log daemon thread exited, device os %ld", static_cast<long>(arg->devOsId));
    return nullptr;
}

void KynReportFaultEventHandle(struct vsmi_event *event)
{
    KynFaultEvent e{};
    if (!KynReadFaultEvent(event, KYN_FAULT_EVENT_LEN, &e)) {
        return;
    }
    uint32_t devId = e.deviceId;
    KYN_LOG_INFO("Receive fault event, event_id:0x%X, device id:%u, assertion:%u", e.eventId, devId,
                 static_cast<uint32_t>(e.assertion));
    if (e.assertion == 0) {
        return;
    }
    if (g_kynDeviceInfo.devId != KYN_ALL_DEVICES && !ServedBySelectedOs(devId)) {
        return;
    }
    std::lock_guard<std::mutex> g(g_faultGateLock);
    if (!g_faultGateOpen) {
        return;
    }
    SaveFaultEvent(devId, e.eventId);
}

int32_t KynReportSubscribeFaultEvent()
{
    g_drvVsmiLibHandle = dlopen(KYN_VSMI_LIB, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (g_drvVsmiLibHandle == nullptr) {
        const char *why = dlerror();
        KYN_LOG_ERR("Dlopen api from %s failed, dlopen error: %s", KYN_VSMI_LIB, why == nullptr ? "" : why);
        return -1;
    }
    auto subscribe = reinterpret_cast<KynVsmiSubscribeFn>(dlsym(g_drvVsmiLibHandle, KYN_VSMI_SUBSCRIBE));
    if (subscribe == nullptr) {
        KYN_LOG_ERR("Dlsym api vsmi_read_fault_event failed.");
        return -1;
    }
    vsmi_event_filter filter{};
    int32_t ret = subscribe(VSMI_ALL_DEVICES, &filter, KynReportFaultEventHandle);
    if (ret != 0) {
        KYN_LOG_ERR("Call vsmi_subscribe_fault_event failed, ret:%d", ret);
        return -1;
    }
    return 0;
}

int32_t KynReportCreateThreadSingle(uint32_t devId, ThreadInfo *threadInfo, ThreadArgInfo *threadArgInfo,
                                    KynThreadFunc func)
{
    if (threadInfo == nullptr || threadArgInfo == nullptr || func == nullptr) {
        return -1;
    }
    uint32_t phyId = 0;
    int64_t masterId = 0;
    if (KynGetDevMasterId(devId, &phyId, &masterId) != 0) {
        return -1;
    }
    ThreadArgInfo &arg = threadArgInfo[0];
    // The second thread of the device shares the record the first one filled
    // and leaves its exit flag alone: the first may already have ended.
    if (arg.logicId != devId || arg.devOsId != masterId || arg.phyId != phyId) {
        arg.logType = 0;
        arg.logicId = devId;
        arg.devOsId = masterId;
        arg.phyId = phyId;
        arg.isThreadExit = false;
    }
    mmThreadAttr attr{};
    attr.stackFlag = 1;
    attr.stackSize = KYN_THREAD_STACK_SIZE;
    threadInfo[0].block.procFunc = func;
    threadInfo[0].block.pulArg = &arg;
    if (mmCreateTaskWithThreadAttr(&threadInfo[0].tid, &threadInfo[0].block, &attr) != 0) {
        threadInfo[0].tid = 0;
        KYN_LOG_ERR("Create Report Thread failed, dev_id=%u, strerr=%s.", devId, std::strerror(errno));
        return -1;
    }
    return 0;
}

int32_t KynReportCreateThread(uint32_t devId)
{
    for (uint32_t slot = 0; slot < KYN_MAX_DEV_NUM; ++slot) {
        g_ylogdThread[slot].tid = 0;
        g_logDaemonThread[slot].tid = 0;
        g_threadArgInfo[slot].logType = 0;
        g_threadArgInfo[slot].logicId = UINT32_MAX;
        g_threadArgInfo[slot].devOsId = -1;
        g_threadArgInfo[slot].phyId = UINT32_MAX;
        g_threadArgInfo[slot].isThreadExit = false;
    }
    if (devId != KYN_ALL_DEVICES) {
        if (KynReportCreateThreadSingle(devId, g_ylogdThread, g_threadArgInfo, KynReportRecvYlogd) != 0) {
            KYN_LOG_ERR("Create ylogd Thread failed.");
            return -1;
        }
        if (KynReportCreateThreadSingle(devId, g_logDaemonThread, g_threadArgInfo, KynReportRecvLogDaemon) != 0) {
            KYN_LOG_ERR("Create log daemon Thread failed.");
            AbandonThreads();
            return -1;
        }
        return 0;
    }
    if (KynReportCreateThreadForAllDevice(g_ylogdThread, g_threadArgInfo, KynReportRecvYlogd, true, 0) != 0) {
        KYN_LOG_ERR("Create ylogd Thread failed.");
        return -1;
    }
    // The first pass filled the record of every device OS it served; the
    // second thread of each joins it without clearing an exit flag its
    // first thread may already have set.
    bool prepared[KYN_MAX_DEV_NUM] = {false};
    for (uint32_t slot = 0; slot < KYN_MAX_DEV_NUM; ++slot) {
        prepared[slot] = g_threadArgInfo[slot].devOsId == static_cast<int64_t>(slot);
    }
    if (CreateLogDaemonThreads(prepared) != 0) {
        KYN_LOG_ERR("Create log daemon Thread failed.");
        AbandonThreads();
        return -1;
    }
    return 0;
}

void KynReportPermanentStop()
{
    for (uint32_t slot = 0; slot < KYN_MAX_DEV_NUM; ++slot) {
        if (g_ylogdThread[slot].tid != 0) {
            if (mmJoinTask(&g_ylogdThread[slot].tid) != 0) {
                KYN_LOG_ERR("Join ylogd thread failed, dev_id=%d, strerr=%s.", static_cast<int>(slot),
                            std::strerror(errno));
            }
            g_ylogdThread[slot].tid = 0;
        }
        if (g_logDaemonThread[slot].tid != 0) {
            if (mmJoinTask(&g_logDaemonThread[slot].tid) != 0) {
                KYN_LOG_ERR("Join log daemon thread failed, dev_id=%d, strerr=%s.", static_cast<int>(slot),
                            std::strerror(errno));
            }
            g_logDaemonThread[slot].tid = 0;
        }
    }
}

int32_t KynReportPermanent(uint32_t devId, const FileAgeingParam *param)
{
    if (!IsHaveExecPermission()) {
        KYN_LOG_ERR("Not have permission to export files.");
        return -1;
    }
    if (CreateLogRootPath() != 0 || KynReportInitDevInfo(devId) != 0 || KynFileMgrInit(param, g_logPath) != 0) {
        return -1;
    }
    StopSignals saved;
    InstallStopSignals(&saved);
    SetFaultGate(true);
    int32_t ret = KynReportSubscribeFaultEvent();
    if (ret == 0) {
        ret = KynReportCreateThread(devId);
    }
    if (ret == 0) {
        KynReportPermanentStop();
    }
    // The library keeps calling the handler; from here on it is turned away.
    SetFaultGate(false);
    if (g_drvVsmiLibHandle != nullptr) {
        (void)dlclose(g_drvVsmiLibHandle);
        g_drvVsmiLibHandle = nullptr;
    }
    KynFileMgrExit();
    int stopSignal = g_stopSignal.load();
    RestoreStopSignals(saved);
    if (stopSignal != 0 && ret == 0) {
        KynConsoleLine("Continuous export stopped by signal %d.", stopSignal);
        return 0;
    }
    KynConsoleLine("ERROR: Continuous export failed, check syslog for more information.");
    return ret;
}
