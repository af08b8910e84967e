// One-line forwarders of the exported Osal functions to the OS layer.
#include "prof_osal.h"

extern "C" {

// The mm call's result goes back unchanged, here and in the forwarders below that return a value,
// so callers test the OS layer's own return codes. Arguments are passed on without any check.
int32_t OsalSleep(uint32_t milliSecond)
{
    return mmSleep(milliSecond);
}

pid_t OsalGetPid(void)
{
    return mmGetPid();
}

pid_t OsalGetTid(void)
{
    return mmGetTid();
}

mmSockHandle OsalSocket(int32_t family, int32_t type, int32_t protocol)
{
    return mmSocket(family, type, protocol);
}

int32_t OsalBind(mmSockHandle sock, const mmSockAddr *addr, mmSocklen_t addrLen)
{
    return mmBind(sock, addr, addrLen);
}

int32_t OsalListen(mmSockHandle sock, int32_t backlog)
{
    return mmListen(sock, backlog);
}

// addrLen is a pointer here but a plain value in OsalBind and OsalConnect. By the usual socket
// convention it carries the buffer size in and the size of the peer address out, so it has to be
// set before the call.
mmSockHandle OsalAccept(mmSockHandle sock, mmSockAddr *addr, mmSocklen_t *addrLen)
{
    return mmAccept(sock, addr, addrLen);
}

int32_t OsalConnect(mmSockHandle sock, const mmSockAddr *addr, mmSocklen_t addrLen)
{
    return mmConnect(sock, addr, addrLen);
}

// The length is a signed 32-bit count, so one call covers at most 2147483647 bytes and a larger
// buffer has to be sent in parts by the caller.
ssize_t OsalSocketSend(mmSockHandle sock, const void *buf, int32_t len, int32_t flags)
{
    return mmSocketSend(sock, buf, len, flags);
}

ssize_t OsalSocketRecv(mmSockHandle sock, void *buf, int32_t len, int32_t flags)
{
    return mmSocketRecv(sock, buf, len, flags);
}

// No forwarder stores an error code, so the value is whatever the OS layer reports at this moment.
// Read it directly after the call that failed, before another call can replace it.
int OsalGetErrorCode(void)
{
    return mmGetErrorCode();
}

int32_t OsalCreateProcess(const char *fileName, const mmArgvEnv *env, const char *stdoutRedirectFile, pid_t *id)
{
    return mmCreateProcess(fileName, env, stdoutRedirectFile, id);
}

// funcBlock and threadAttr are handed on as the same pointers with no copy made here, so keeping
// them alive as long as the OS layer needs them is up to the caller.
int32_t OsalCreateTaskWithThreadAttr(mmThread *threadHandle, const mmUserBlock_t *funcBlock, const mmThreadAttr *threadAttr)
{
    return mmCreateTaskWithThreadAttr(threadHandle, funcBlock, threadAttr);
}

int32_t OsalWaitPid(pid_t pid, int32_t *status, int32_t options)
{
    return mmWaitPid(pid, status, options);
}

int32_t OsalJoinTask(mmThread *threadHandle)
{
    return mmJoinTask(threadHandle);
}

mmTickTime OsalGetTickCount(void)
{
    return mmGetTickCount();
}

int32_t OsalGetFileSize(const char *fileName, unsigned long long *length)
{
    return mmGetFileSize(fileName, length);
}

int32_t OsalGetDiskFreeSpace(const char *path, mmDiskSize *diskSize)
{
    return mmGetDiskFreeSpace(path, diskSize);
}

int32_t OsalIsDir(const char *path)
{
    return mmIsDir(path);
}

int32_t OsalAccess2(const char *path, int32_t mode)
{
    return mmAccess2(path, mode);
}

int32_t OsalAccess(const char *path)
{
    return mmAccess(path);
}

// The path is not const because the OS layer receives the caller's own buffer. As with POSIX
// dirname, pass a copy if the full path is still needed afterwards; the same goes for
// OsalBaseName.
char * OsalDirName(char *path)
{
    return mmDirName(path);
}

char * OsalBaseName(char *path)
{
    return mmBaseName(path);
}

int32_t OsalGetCwd(char *buffer, int32_t maxLen)
{
    return mmGetCwd(buffer, maxLen);
}

int32_t OsalMkdir(const char *path, mmMode_t mode)
{
    return mmMkdir(path, mode);
}

int32_t OsalChmod(const char *path, int32_t mode)
{
    return mmChmod(path, mode);
}

int32_t OsalChdir(const char *path)
{
    return mmChdir(path);
}

// The entry array comes back through entryList and is released with OsalScandirFree, which needs
// the entry count as well because a bare pointer array carries no length.
int32_t OsalScandir(const char *path, mmDirent ***entryList, mmFilter filterFunc, mmSort sort)
{
    return mmScandir(path, entryList, filterFunc, sort);
}

void OsalScandirFree(mmDirent **entryList, int32_t count)
{
    mmScandirFree(entryList, count);
}

int32_t OsalRmdir(const char *path)
{
    return mmRmdir(path);
}

int32_t OsalUnlink(const char *path)
{
    return mmUnlink(path);
}

int32_t OsalRealPath(const char *path, char *realPath, int32_t realPathLen)
{
    return mmRealPath(path, realPath, realPathLen);
}

char * OsalGetErrorFormatMessage(int32_t errnum, char *buf, size_t size)
{
    return mmGetErrorFormatMessage(errnum, buf, size);
}

int32_t OsalStatGet(const char *path, struct stat *buffer)
{
    return mmStatGet(path, buffer);
}

int32_t OsalGetEnv(const char *name, char *value, uint32_t len)
{
    return mmGetEnv(name, value, len);
}

// Goes to mmOpen2, the form with a mode argument, so callers supply a mode even when the flags
// create no file.
int32_t OsalOpen(const char *pathName, int32_t flags, mmMode_t mode)
{
    return mmOpen2(pathName, flags, mode);
}

int32_t OsalClose(int32_t fd)
{
    return mmClose(fd);
}

ssize_t OsalWrite(int32_t fd, const void *buf, uint32_t bufLen)
{
    return mmWrite(fd, buf, bufLen);
}

int32_t OsalSetCurrentThreadName(const char *name)
{
    return mmSetCurrentThreadName(name);
}

// Belongs to a running OsalGetOptLong loop, as does OsalGetOptArg; this layer keeps no parsing
// state of its own.
int32_t OsalGetOptInd(void)
{
    return mmGetOptInd();
}

char * OsalGetOptArg(void)
{
    return mmGetOptArg();
}

int32_t OsalGetOsName(char *name, int32_t nameSize)
{
    return mmGetOsName(name, nameSize);
}

void * OsalDlopen(const char *fileName, int32_t mode)
{
    return mmDlopen(fileName, mode);
}

void * OsalDlsym(void *handle, const char *funcName)
{
    return mmDlsym(handle, funcName);
}

int32_t OsalDlclose(void *handle)
{
    return mmDlclose(handle);
}

char * OsalDlerror(void)
{
    return mmDlerror();
}

int32_t OsalGetOptLong(int32_t argc, char *const *argv, const char *opts, const mmStructOption *longOpts, int32_t *longIndex)
{
    return mmGetOptLong(argc, argv, opts, longOpts, longIndex);
}

int32_t OsalGetOsVersion(char *versionInfo, int32_t versionLength)
{
    return mmGetOsVersion(versionInfo, versionLength);
}

// The array and its length come back through the two pointers, and both are needed again for
// OsalCpuInfoFree.
int32_t OsalGetCpuInfo(mmCpuInfoEntry **cpuInfo, int32_t *count)
{
    return mmGetCpuInfo(cpuInfo, count);
}

int32_t OsalCpuInfoFree(mmCpuInfoEntry *cpuInfo, int32_t count)
{
    return mmCpuInfoFree(cpuInfo, count);
}

int32_t OsalGetLocalTime(mmDateTime *sysTime)
{
    return mmGetLocalTime(sysTime);
}

int32_t OsalGetTimeOfDay(mmTimeval *timeVal, mmTimezone *timeZone)
{
    return mmGetTimeOfDay(timeVal, timeZone);
}

}  // extern "C"
