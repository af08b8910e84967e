// Thin wrappers of the system library's file, time and user calls used by
// the export code: each refuses null or out-of-range arguments with -2
// before any system call.
#ifndef LOGREPORT_TOOL_WRAPPERS_H
#define LOGREPORT_TOOL_WRAPPERS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

constexpr int32_t TOOL_INVALID_PARAM = -2;
constexpr uint32_t TOOL_MAX_REALPATH_LEN = 4098;

struct ToolTimeval {
    int64_t tvSec;
    int64_t tvUsec;
};

struct ToolTimezone {
    int32_t tzMinuteswest;
    int32_t tzDsttime;
};

using ToolStat = struct stat;

int32_t ToolSetThreadName(const char *name);
int32_t ToolOpenWithMode(const char *path, int32_t flags, mode_t mode);
int32_t ToolClose(int32_t fd);
int64_t ToolWrite(int32_t fd, const void *buf, uint32_t len);
int32_t ToolMkdir(const char *path, mode_t mode);
int32_t ToolAccessWithMode(const char *path, int32_t mode);
int32_t ToolAccess(const char *path);
int32_t ToolRealPath(const char *path, char *realPath, uint32_t realPathLen);
int32_t ToolUnlink(const char *path);
int32_t ToolChmod(const char *path, mode_t mode);
int32_t ToolStatGet(const char *path, ToolStat *buffer);
int32_t ToolGetErrorCode();
int32_t ToolGetTimeOfDay(ToolTimeval *timeVal, ToolTimezone *timeZone);
int32_t ToolLocalTimeR(const time_t *timep, struct tm *result);
int32_t ToolGetUserGroupId(uint32_t *uid, uint32_t *gid);
int32_t ToolFChownPath(int32_t fd);

#endif
