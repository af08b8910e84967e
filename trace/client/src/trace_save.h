// A save: one object's sorted log copy turned into one datagram to the trace
// server of the device, over the process's client socket.
#ifndef ZTRACE_TRACE_SAVE_H
#define ZTRACE_TRACE_SAVE_H

#include <cstdint>

#include "trace_msg.h"
#include "trace_rb_log.h"
#include "trace_types.h"

void TracerScheduleSaveObjData(RbLog *copy, const char *timeStr, const char *eventName, const char *objName);
void TracerScheduleSaveObjBinData(RbLog *copy, const char *timeStr, const char *eventName, const char *objName);
TraStatus TracerGetMsgHead(ZtraceMsg *head, uint8_t saveType, const char *objName, const char *timeStr);

// Payload builders over `cap` bytes at `out`: the bytes written; the binary
// form gives -1 when its heads fail and 0 when no slot fitted.
uint32_t TraceBuildTextPayload(RbLog *copy, char *out, uint32_t cap);
int64_t TraceBuildBinPayload(RbLog *copy, char *out, uint32_t cap);

int ZtraceCreateSocket(uint32_t devId);
TraStatus ZtraceGetTraceSocketPath(uint32_t devId, char *buf, uint32_t len);
void ZtraceSetSocketFd(int fd);
int ZtraceGetSocketFd(void);
bool ZtraceIsSocketFdValid(void);
void ZtraceCloseSocket(void);
TraStatus TraceRecorderWrite(int fd, const void *buf, uint32_t len);

#endif
