// The trace server's calls into the host-device framework, one wrapper each.
// They go through a table so the session tests can stand in for the
// framework; the server's start installs the framework's own functions.
#ifndef ZTRACE_SERVER_TRACE_ZDX_H
#define ZTRACE_SERVER_TRACE_ZDX_H

#include <cstdint>

#include "trace_types.h"

// The framework's connection handle, passed on as an opaque pointer.
typedef void *TraceCommHandle;

// Driver session attributes read through a handle.
constexpr int kZdxAttrDevId = 0;
constexpr int kZdxAttrPeerPid = 5;
constexpr int kZdxAttrStatus = 6;
constexpr int32_t kZdxSessionClosed = 2;

// What a send answers when the host took nothing within kTraceSendWaitMs:
// the host is treated as gone.
constexpr int kTraceZdxSendTimedOut = 16;
constexpr uint32_t kTraceSendWaitMs = 3000;

struct TraceZdxOps {
    int (*isValid)(TraceCommHandle handle);
    void (*destroy)(TraceCommHandle handle);
    int (*sendMsg)(TraceCommHandle handle, const char *data, uint32_t len);
    int (*recvMsg)(TraceCommHandle handle, char **buf, uint32_t *len, uint32_t timeoutMs);
    int (*getAttr)(TraceCommHandle handle, int attr, int32_t *value);
};

// Replaces the table (null restores the one installed before).
void TraceZdxSetOps(const TraceZdxOps *ops);

int TraceZdxIsCommHandleValid(TraceCommHandle handle);
void TraceZdxDestroyCommHandle(TraceCommHandle handle);
// 0, kTraceZdxSendTimedOut, or another non-zero failure.
int TraceZdxSendMsg(TraceCommHandle handle, const char *data, uint32_t len);
int TraceZdxRecvMsg(TraceCommHandle handle, char **buf, uint32_t *len, uint32_t timeoutMs);
int TraceZdxGetAttrByCommHandle(TraceCommHandle handle, int attr, int32_t *value);

#endif
