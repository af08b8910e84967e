// Zeroed allocation, the strict decimal parser, clocks and the counter rate,
// power-of-two rounding and thin OS wrappers of the trace client and server.
#ifndef ZTRACE_ZDIAG_UTILS_H
#define ZTRACE_ZDIAG_UTILS_H

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "mm_sys.h"
#include "trace_types.h"

void *ZdiagMalloc(size_t size);
void ZdiagFree(void *p);
int ZdiagGetErrorCode(void);
// Strict base-10 parse: 0 and *num set when the whole text is a number within
// 32 bits; 0 with *num untouched for a 64-bit value outside that range; -1
// otherwise.
ZdiagStatus ZdiagStrToInt(const char *str, int32_t *num);

// The message time base: one register read, never a system call.
uint64_t GetCpuCycleCounter(void);
uint64_t GetRealTime(void);
uint64_t GetMonotonicTime(void);
// Counter ticks per millisecond, measured once and cached (0 when the
// measurement failed).
uint64_t GetCpuFrequency(void);
uint32_t GetNearestPowerOfTwo(uint32_t n);

void *TraceDlopen(const char *path, int mode);
void *TraceDlsym(void *handle, const char *name);
int TraceDlclose(void *handle);
int32_t TraceGetPid(void);
int TraceRaise(int signo);
void TraceClose(int *fd);
int32_t TraceRealPath(const char *path, char *buf, int32_t len);
int32_t TraceGetTimeOfDay(mmTimeval *tv, mmTimezone *tz);
int32_t TraceLocalTimeR(const time_t *t, mmDateTime *tm);
int TraceSocket(int family, int type, int protocol);
int32_t TraceCloseSocket(int fd);
int32_t TraceConnect(int fd, const struct sockaddr *addr, socklen_t len);
TraStatus TraceGetEnvString(const char *name, char *buf, uint32_t len);

#endif
