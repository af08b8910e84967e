// The trace server's face towards the host: the trace component's request
// handling (hello, long-link start, end) and the send thread that streams
// every session's queue over its long link.
#ifndef ZTRACE_SERVER_TRACE_HOST_H
#define ZTRACE_SERVER_TRACE_HOST_H

#include <cstdint>

#include "trace_session.h"
#include "trace_types.h"
#include "trace_zdx.h"

constexpr uint32_t kTraceStartWaitMs = 3000;
constexpr uint32_t kTraceRecvBufSize = 0x80000;

int32_t TraceDeviceInit(void);
int32_t TraceDeviceExit(void);
// One request of the framework's worker: the whole framework message. The
// handle is the callback's from then on.
int32_t TraceDeviceProcess(TraceCommHandle handle, const void *value, uint32_t len);

void TraceServerSendNodeToClient(SessionNode *session, int8_t listFlag);
TraStatus TraceServerSendEndMsg(TraceCommHandle handle);
TraStatus TraceServerCreateSendThread(void);
// Registers the trace component for HDC service type 7 and starts the
// framework server (mode 0 for device id -1, else 1 for that device).
TraStatus TraceServiceInit(int32_t devId);
// Stops the framework server of type 7, waiting for its workers.
void TraceServiceExit(void);
// The stop's first step: no further pass, and the sends under way drop
// what they have not begun; the thread is joined by the call below.
void TraceServerStopSending(void);
void TraceServerDestroySendThread(void);

#endif
