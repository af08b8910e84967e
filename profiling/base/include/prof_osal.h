// The profiling library's exported OS calls: each Osal function hands its
// arguments unchanged to the OS layer's function of the same purpose and
// returns its result unchanged (0, -1 failed call, -2 bad argument). The
// library's own code reaches the OS through these names.
#ifndef DEVPROF_PROF_OSAL_H
#define DEVPROF_PROF_OSAL_H

#include "portos.h"

#ifdef __cplusplus
extern "C" {
#endif

int32_t OsalSleep(uint32_t milliSecond);
pid_t OsalGetPid(void);
pid_t OsalGetTid(void);
mmSockHandle OsalSocket(int32_t family, int32_t type, int32_t protocol);
int32_t OsalBind(mmSockHandle sock, const mmSockAddr *addr, mmSocklen_t addrLen);
int32_t OsalListen(mmSockHandle sock, int32_t backlog);
mmSockHandle OsalAccept(mmSockHandle sock, mmSockAddr *addr, mmSocklen_t *addrLen);
int32_t OsalConnect(mmSockHandle sock, const mmSockAddr *addr, mmSocklen_t addrLen);
// The count sent may be less than len, so callers loop over the rest; len is signed, and a size
// above 2147483647 would arrive negative.
ssize_t OsalSocketSend(mmSockHandle sock, const void *buf, int32_t len, int32_t flags);
ssize_t OsalSocketRecv(mmSockHandle sock, void *buf, int32_t len, int32_t flags);
// Read it right after the failing call: a later call can overwrite the code before
// OsalGetErrorFormatMessage turns it into text.
int OsalGetErrorCode(void);
// The pid stored in id goes to OsalWaitPid later; an ended child stays a zombie until it is waited
// for.
int32_t OsalCreateProcess(const char *fileName, const mmArgvEnv *env, const char *stdoutRedirectFile, pid_t *id);
int32_t OsalCreateTaskWithThreadAttr(mmThread *threadHandle, const mmUserBlock_t *funcBlock,
                                     const mmThreadAttr *threadAttr);
int32_t OsalWaitPid(pid_t pid, int32_t *status, int32_t options);
int32_t OsalJoinTask(mmThread *threadHandle);
mmTickTime OsalGetTickCount(void);
int32_t OsalGetFileSize(const char *fileName, unsigned long long *length);
int32_t OsalGetDiskFreeSpace(const char *path, mmDiskSize *diskSize);
int32_t OsalIsDir(const char *path);
// C linkage rules out overloads, so the form with a mode needs its own name beside OsalAccess.
int32_t OsalAccess2(const char *path, int32_t mode);
int32_t OsalAccess(const char *path);
// path is not const: like POSIX dirname and basename, this call and the next may write into it, so
// pass a copy when the path is needed again.
char *OsalDirName(char *path);
char *OsalBaseName(char *path);
int32_t OsalGetCwd(char *buffer, int32_t maxLen);
int32_t OsalMkdir(const char *path, mmMode_t mode);
int32_t OsalChmod(const char *path, int32_t mode);
int32_t OsalChdir(const char *path);
// The result is the number of entries; keep it, since OsalScandirFree needs it with the list to
// release them.
int32_t OsalScandir(const char *path, mmDirent ***entryList, mmFilter filterFunc, mmSort sort);
void OsalScandirFree(mmDirent **entryList, int32_t count);
int32_t OsalRmdir(const char *path);
int32_t OsalUnlink(const char *path);
int32_t OsalRealPath(const char *path, char *realPath, int32_t realPathLen);
char *OsalGetErrorFormatMessage(int32_t errnum, char *buf, size_t size);
int32_t OsalStatGet(const char *path, struct stat *buffer);
int32_t OsalGetEnv(const char *name, char *value, uint32_t len);
int32_t OsalOpen(const char *pathName, int32_t flags, mmMode_t mode);
int32_t OsalClose(int32_t fd);
ssize_t OsalWrite(int32_t fd, const void *buf, uint32_t bufLen);
int32_t OsalSetCurrentThreadName(const char *name);
// getopt keeps its position and argument in process-wide variables, so read both right after
// OsalGetOptLong and parse from one thread.
int32_t OsalGetOptInd(void);
char *OsalGetOptArg(void);
int32_t OsalGetOsName(char *name, int32_t nameSize);
void *OsalDlopen(const char *fileName, int32_t mode);
void *OsalDlsym(void *handle, const char *funcName);
int32_t OsalDlclose(void *handle);
// Reading the error clears it, so fetch the text once per failed OsalDlopen or OsalDlsym and keep
// it.
char *OsalDlerror(void);
int32_t OsalGetOptLong(int32_t argc, char *const *argv, const char *opts, const mmStructOption *longOpts,
                       int32_t *longIndex);
int32_t OsalGetOsVersion(char *versionInfo, int32_t versionLength);
int32_t OsalGetCpuInfo(mmCpuInfoEntry **cpuInfo, int32_t *count);
int32_t OsalCpuInfoFree(mmCpuInfoEntry *cpuInfo, int32_t count);
int32_t OsalGetLocalTime(mmDateTime *sysTime);
int32_t OsalGetTimeOfDay(mmTimeval *timeVal, mmTimezone *timeZone);

#ifdef __cplusplus
}
#endif

#endif
