// The two sources of host messages: the client socket that device processes
// save to, and one firmware trace reader per served device.
#ifndef ZTRACE_SERVER_TRACE_RECEIVERS_H
#define ZTRACE_SERVER_TRACE_RECEIVERS_H

#include <cstdint>

#include "trace_types.h"

constexpr uint32_t kTraceMaxDevNum = 64;
constexpr const char *kTraceSocketGroup = "VlmKoAiUser";

// Client socket receiver.
TraStatus TraceGetSocketPath(int32_t devId, char *buf, uint32_t len);
int TraceCreateSocketByFile(const char *path, const char *groupName, uint32_t permission);
TraStatus TraceServerCreateSocketRecv(int32_t devId);
// Clears the run flag; the thread leaves within one poll period.
void TraceServerDestroySocketRecv(void);
// Clears the run flag and waits for the thread (socket closed and unlinked).
void TraceServerJoinSocketRecv(void);
// One datagram: checked, converted and queued on its host session.
void TraceServerDataProcess(const char *buffer, uint32_t len);

// Firmware trace readers.
TraStatus KtraceTsCreateThread(uint32_t devNum, const int32_t *devIdArray);
void KtraceTsDestroyThread(void);
// One delivered block of device `localDevId` (physical id `phyDevId`).
void KtraceDataProcess(const char *buffer, uint32_t len, uint32_t localDevId, uint32_t phyDevId);

#endif
