/*
 * OS layer: time, environment, system information, option parsing and
 * dynamic loading. Result codes as in mm_base.h.
 */
#ifndef MM_SYS_H
#define MM_SYS_H

#include <dlfcn.h>
#include <getopt.h>
#include <time.h>

#include "mm_base.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int64_t tv_sec;
    int64_t tv_usec;
} mmTimeval;

typedef struct {
    int32_t tz_minuteswest;
    int32_t tz_dsttime;
} mmTimezone;

/* Broken-down time. The first nine fields follow the order of struct tm,
 * but the month counts from 1 and the year is the full year. */
typedef struct {
    int32_t wSecond;
    int32_t wMinute;
    int32_t wHour;
    int32_t wDay;       /* day of the month */
    int32_t wMonth;     /* 1-12 */
    int32_t wYear;      /* e.g. 2024 */
    int32_t wDayOfWeek; /* 0 Sunday */
    int32_t wDayOfYear; /* 0-365 */
    int32_t wIsDst;
    int64_t wMilliseconds;
} mmDateTime;

/* Raw monotonic clock. */
typedef struct {
    int64_t tv_sec;
    int64_t tv_nsec;
} mmTickTime;

typedef struct {
    uint64_t totalSize;
    uint64_t freeSize;
    uint64_t availSize; /* available to unprivileged users */
} mmDiskSize;

#define MM_MAC_TEXT_SIZE 18
/* "XX-XX-XX-XX-XX-XX" and its terminator. */
typedef struct {
    char addr[MM_MAC_TEXT_SIZE];
} mmMacAddrText;

#define MM_CPU_TEXT_SIZE 64
/* One CPU package. */
typedef struct {
    char arch[MM_CPU_TEXT_SIZE];
    char manufacturer[MM_CPU_TEXT_SIZE];
    char version[MM_CPU_TEXT_SIZE];
    int32_t frequency;    /* MHz */
    int32_t maxFrequency; /* MHz */
    int32_t ncores;
    int32_t nthreads;
    int32_t ncounts;      /* logical processors of the package */
} mmCpuInfoEntry;

typedef struct option mmStructOption;

typedef struct {
    const char *dli_fname;
    void *dli_fbase;
    const char *dli_sname;
    void *dli_saddr;
    size_t dli_size;
    int32_t dli_bind;
    int32_t dli_type;
} mmDlInfo;

/* Time */
int32_t mmGetTimeOfDay(mmTimeval *timeVal, mmTimezone *timeZone); /* zone may be null */
int32_t mmGetLocalTime(mmDateTime *sysTime);
int32_t mmGetSystemTime(mmDateTime *sysTime); /* UTC */
/* Fills only year, month, day, hour, minute and second; the caller's other
 * fields are kept. */
int32_t mmLocalTimeR(const time_t *timep, mmDateTime *result);
mmTickTime mmGetTickCount(void);
/* Sleeps at most 1000 ms per call: longer waits loop. 0 ms is refused. */
int32_t mmSleep(uint32_t milliSecond);

/* Environment and system */
int32_t mmGetEnv(const char *name, char *value, uint32_t len);
int32_t mmSetEnv(const char *name, const char *value, int32_t overwrite);
int32_t mmGetOsType(void);
int32_t mmGetOsName(char *name, int32_t nameSize);       /* host name, nameSize >= 64 */
int32_t mmGetOsVersion(char *versionInfo, int32_t versionLength); /* >= 128 */
int32_t mmGetMac(mmMacAddrText **list, int32_t *count);  /* free with mmGetMacFree */
int32_t mmGetMacFree(mmMacAddrText *list, int32_t count);
int32_t mmGetCpuInfo(mmCpuInfoEntry **cpuInfo, int32_t *count); /* one entry per package */
int32_t mmCpuInfoFree(mmCpuInfoEntry *cpuInfo, int32_t count);
int32_t mmGetPageSize(void);
int32_t mmGetDiskFreeSpace(const char *path, mmDiskSize *diskSize);
/* The text of an error number: buf, or a constant message. Null for a null
 * buffer or size 0. */
char *mmGetErrorFormatMessage(int32_t errnum, char *buf, size_t size);
char *mmStrTokR(char *str, const char *delim, char **saveptr);

/* The system library's option parser; its globals are process-wide. */
int32_t mmGetOpt(int32_t argc, char *const *argv, const char *opts);
int32_t mmGetOptLong(int32_t argc, char *const *argv, const char *opts,
                     const mmStructOption *longOpts, int32_t *longIndex);
char *mmGetOptArg(void);
void mmSetOptArg(char *str);
int32_t mmGetOptInd(void);
void mmSetOptInd(int32_t index);
int32_t mmGetOptErr(void);
void mmSetOptErr(int32_t value);
int32_t mmGetOptOpt(void);
void mmSetOpOpt(int32_t value);

/* Dynamic loading */
void *mmDlopen(const char *fileName, int32_t mode); /* mode as dlopen's */
void *mmDlsym(void *handle, const char *funcName);
int32_t mmDlclose(void *handle);                    /* 0, non-zero on failure */
char *mmDlerror(void);

#ifdef __cplusplus
}
#endif

#endif /* MM_SYS_H */
