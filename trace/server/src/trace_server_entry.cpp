// The server's entry: the three functions an outside device daemon calls.
#include <atomic>

#include "trace_host.h"
#include "trace_log.h"
#include "trace_receivers.h"
#include "trace_session.h"
#include "zentra_hal.h"

#define TRACE_SERVER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kPhysicalFunction = -1;
constexpr int32_t kVfMin = 32;
constexpr int32_t kVfMax = 63;

std::atomic<int32_t> g_devId{kPhysicalFunction};
// What a start brought up, so a stop after a partial start undoes just that.
bool g_sessionsUp = false;
bool g_serviceUp = false;

bool DevIdServed(int32_t devId)
{
    return devId == kPhysicalFunction || (devId >= kVfMin && devId <= kVfMax);
}

TraStatus GetDevNumIDs(uint32_t *deviceNum, int32_t *deviceIds)
{
    int ids[kTraceMaxDevNum] = {};
    int count = 0;
    int ret = log_get_device_id(ids, &count, static_cast<int>(kTraceMaxDevNum));
    if (ret != 0 || count < 0 || count > static_cast<int>(kTraceMaxDevNum)) {
        TRACE_LOGE("get device id failed, result=%d, device_number=%d.", ret, count);
        return -1;
    }
    *deviceNum = static_cast<uint32_t>(count);
    for (int i = 0; i < count; i++) {
        deviceIds[i] = (ids[i] >= 0 && ids[i] <= kVfMax) ? ids[i] : 0;
    }
    return 0;
}

TraStatus TraceServerMgrProcess(int32_t devId)
{
    if (TraceServerSessionInit() != 0) {
        TRACE_LOGE("trace server session init failed.");
        return -1;
    }
    g_sessionsUp = true;
    if (TraceServiceInit(devId) != 0) {
        TRACE_LOGE("trace server init failed.");
        return -1;
    }
    g_serviceUp = true;
    return 0;
}

TraStatus TraceServerRecvProcess(int32_t devId)
{
    int32_t ids[kTraceMaxDevNum] = {};
    uint32_t count = 1;
    if (devId == kPhysicalFunction) {
        if (GetDevNumIDs(&count, ids) != 0) {
            return -1;
        }
    } else {
        ids[0] = devId;
    }
    if (KtraceTsCreateThread(count, ids) != 0) {
        TRACE_LOGE("create trace ts thread failed.");
        return -1;
    }
    if (TraceServerCreateSocketRecv(devId) != 0) {
        TRACE_LOGE("create socket receive failed.");
        return -1;
    }
    return 0;
}

}  // namespace

TRACE_SERVER_EXPORT void TraceServerInit(int32_t devId)
{
    g_devId.store(devId);
}

TRACE_SERVER_EXPORT int32_t TraceServerProcess(void)
{
    const int32_t devId = g_devId.load();
    // Checked before anything starts: a refused id leaves nothing running.
    if (!DevIdServed(devId)) {
        TRACE_LOGE("invalid device id(%d).", devId);
        return -1;
    }
    if (TraceServerMgrProcess(devId) != 0) {
        return -1;
    }
    if (TraceServerCreateSendThread() != 0) {
        return -1;
    }
    return TraceServerRecvProcess(devId);
}

TRACE_SERVER_EXPORT void TraceServerExit(void)
{
    // Sends under way end while the rest stops: each within the one send it
    // is in, whatever the number of hosts.
    TraceServerStopSending();
    // Everything that reaches the sessions stops before they are freed.
    TraceServerJoinSocketRecv();
    KtraceTsDestroyThread();
    if (g_serviceUp) {
        TraceServiceExit();
        g_serviceUp = false;
    }
    TraceServerDestroySendThread();
    if (g_sessionsUp) {
        TraceServerSessionExit();
        g_sessionsUp = false;
    }
}
