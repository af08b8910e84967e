// The bridge to the host-device framework: the trace component registered
// for HDC service type 7, the framework server started in the server's
// device mode, and the framework calls behind the wrappers of trace_zdx.h.
#include "trace_host.h"
#include "trace_log.h"
#include "trace_zdx.h"
#include "zdx_client.h"
#include "zdx_component.h"
#include "zdx_msg_proto.h"
#include "zdx_server.h"

namespace {

constexpr int kTraceServiceType = 7;

ZdxCommHandle Handle(TraceCommHandle h)
{
    return static_cast<ZdxCommHandle>(h);
}

int FrameworkValid(TraceCommHandle h)
{
    return ZdxIsCommHandleValid(Handle(h));
}

void FrameworkDestroy(TraceCommHandle h)
{
    ZdxDestroyCommHandle(Handle(h));
}

// Every send to the host is timed: a host that stops reading cannot hold the
// sender (the send thread, or a worker answering a hello) for ever.
int FrameworkSend(TraceCommHandle h, const char *data, uint32_t len)
{
    ZdxCommHandle handle = Handle(h);
    if (handle == nullptr || data == nullptr) {
        return -1;
    }
    const cmd_class reqType = Zdx::GetReqTypeByComponentType(handle->comp);
    int ret = Zdx::ZdxMsgProto::SendMsgData(*handle, reqType, Zdx::MSG_STATUS_DATA_END, data, len,
                                            static_cast<int>(kTraceSendWaitMs));
    if (ret == IDE_DAEMON_HDC_TIMEOUT) {
        return kTraceZdxSendTimedOut;
    }
    return ret == 0 ? 0 : -1;
}

int FrameworkRecv(TraceCommHandle h, char **buf, uint32_t *len, uint32_t timeoutMs)
{
    return ZdxRecvMsg(Handle(h), buf, len, static_cast<int32_t>(timeoutMs));
}

int FrameworkAttr(TraceCommHandle h, int attr, int32_t *value)
{
    return ZdxGetAttrByCommHandle(Handle(h), attr, value);
}

const TraceZdxOps kFrameworkOps = {FrameworkValid, FrameworkDestroy, FrameworkSend, FrameworkRecv, FrameworkAttr};

int ProcessRequest(ZdxCommHandle handle, const void *req, uint32_t len)
{
    return TraceDeviceProcess(handle, req, len);
}

}  // namespace

// The trace server is the one framework user that runs on a virtual
// function: a one-device server here may serve ids 32 to 63.
extern "C" bool ZdxFrameworkServesVfDevices()
{
    return true;
}

TraStatus TraceServiceInit(int32_t devId)
{
    TraceZdxSetOps(&kFrameworkOps);
    int ret = ZdxRegisterService(kTraceServiceType, COMPONENT_TRACE, TraceDeviceInit, ProcessRequest, TraceDeviceExit);
    if (ret != 0) {
        TRACE_LOGE("register component function error, ret = %d.", ret);
        return -1;
    }
    ServerInitInfo info{};
    info.serverType = kTraceServiceType;
    info.mode = devId == -1 ? 0 : 1;
    info.deviceId = devId;
    ret = ZdxServiceStartup(info);
    if (ret != 0) {
        TRACE_LOGE("startup component server error, ret = %d.", ret);
        return -1;
    }
    return 0;
}

void TraceServiceExit(void)
{
    // Waits for the framework's workers, so no request reaches the sessions
    // once they are freed.
    (void)ZdxServiceCleanup(kTraceServiceType);
}
