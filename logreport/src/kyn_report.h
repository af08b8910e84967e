// The report command: the one-shot export of every device's logs and files
// into a new time-stamped tree below the working directory, and the pieces
// the continuous export shares with it (export root, device table, device
// threads).
#ifndef LOGREPORT_KYN_REPORT_H
#define LOGREPORT_KYN_REPORT_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "kyn_args.h"
#include "kyn_bbox_hook.h"
#include "portos.h"

enum ReportLogType : int32_t {
    ALL_LOG = 0,
    YLOG_LOG = 1,
    VOSKLOGS_LOG = 2,
    STACKCORE_LOG = 3,
    VMCORE_FILE = 4,
    HAL_PROC = 5,
    MAX_TYPE_NUM = 6,
};

constexpr uint32_t KYN_PATH_MAX = 4096;
constexpr uint32_t KYN_ALL_DEVICES = 64;
constexpr uint32_t KYN_THREAD_STACK_SIZE = 131072;

struct KynDeviceInfo {
    uint32_t devId;
    uint32_t phyId;
    int64_t masterId;
    uint32_t devNum;
    bool isSMPEnv;
    uint32_t devIds[KYN_MAX_DEV_NUM];
    uint32_t phyIds[KYN_MAX_DEV_NUM];
    int64_t masterIds[KYN_MAX_DEV_NUM];
};

struct ThreadArgInfo {
    int32_t logType;
    uint32_t logicId;
    int64_t devOsId;
    uint32_t phyId;
    std::atomic<bool> isThreadExit;
};

struct ThreadInfo {
    mmUserBlock_t block;
    mmThread tid;  // 0: no thread in the slot
};

// The script dumps of the device.
struct KynpureportFileDumpTable {
    const char *label;
    const char *hostFilePath;
    const char *deviceScriptPath;
    uint32_t timeout;
    uint32_t type;  // bit n: report type n
};
constexpr uint32_t KYN_FILE_DUMP_ROWS = 3;
extern const KynpureportFileDumpTable KYNPUREPORT_FILE_DUMP_INFO[KYN_FILE_DUMP_ROWS];

// Top-level folders each report type creates (empty slots end a row).
constexpr uint32_t KYN_LOG_DIR_SLOTS = 4;
extern const char *const KYN_LOG_DIRS[MAX_TYPE_NUM][KYN_LOG_DIR_SLOTS];

// Written by the main thread before any device thread starts.
extern char g_logPath[KYN_PATH_MAX + 1];
extern KynDeviceInfo g_kynDeviceInfo;
extern ThreadInfo g_ylogdThread[KYN_MAX_DEV_NUM];
extern ThreadInfo g_logDaemonThread[KYN_MAX_DEV_NUM];
extern ThreadArgInfo g_threadArgInfo[KYN_MAX_DEV_NUM];

using KynThreadFunc = void *(*)(void *);

int32_t KynReport(ArgInfo *argInfo);
int32_t SyncDeviceLog(const BboxDumpOpt *opt, int32_t logType);
bool IsHaveExecPermission();
bool IsScriptDumpLabel(const char *label);

int32_t CreateLogRootPath();
int32_t KynReportInitDevInfo(uint32_t devId);
int32_t KynReportCreateThreadForAllDevice(ThreadInfo *threadInfo, ThreadArgInfo *threadArgInfo, KynThreadFunc func,
                                          bool isUseMasterId, int32_t logType);
constexpr mode_t KYN_EXPORT_DIR_MODE = 0700;
int32_t MkdirIfNotExist(const char *path);
// The export root g_logPath: made, or reused when it is a real folder owned
// by the effective user and not writable by group or others; 0 or -1.
int32_t KynMakeExportRoot(const char *path);
// True when path is g_logPath or lies below it.
bool KynBelowExportRoot(const char *path);
// The folder rel below the open folder baseFd: each component made (with
// mode) when missing and entered without following a link; a ".." is
// refused. A new descriptor, or -1 with errno set.
int KynOpenDirBelow(int baseFd, const std::string &rel, mode_t mode = KYN_EXPORT_DIR_MODE);
// The same without making anything: a missing component fails (ENOENT).
int KynEnterDirBelow(int baseFd, const std::string &rel);
// The same for a full path below the export root, walked from the root.
int KynOpenExportDir(const char *path, mode_t mode = KYN_EXPORT_DIR_MODE);
// A file below the export root, opened relative to its folder (walked as
// above) with O_NOFOLLOW and O_NONBLOCK added to flags; the descriptor of
// a plain file with one link, or -1.
int KynOpenExportFile(const char *path, int flags, mode_t mode);
int32_t CreateSubPath(const char *ppath, const char *subPath);
int32_t GetLocalTimeForPath(uint32_t bufLen, char *buf);

#endif
