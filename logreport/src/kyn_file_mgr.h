// The file manager of the continuous export: log packets of each device go
// into rotating files (new file past the size limit, oldest deleted past
// the count), and files and folders the device reporter placed below the
// export root are aged by count per device and class. One mutex guards it.
#ifndef LOGREPORT_KYN_FILE_MGR_H
#define LOGREPORT_KYN_FILE_MGR_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "kyn_args.h"
#include "kyn_utils.h"

// One log packet of the device log daemon: a 40-byte header, then bufLen
// bytes of log text.
constexpr uint16_t KYN_LOG_MSG_MAGIC = 0xB87A;
constexpr uint32_t KYN_LOG_MSG_HEAD_LEN = 40;
constexpr uint16_t KYN_LOG_TYPE_MAX = 4;

struct LogReportMsgHead {
    uint16_t magic;
    uint16_t logType;
    uint32_t bufLen;
    uint8_t devId;
};

// Reads the header of `len` received bytes; false when it is short or
// claims more payload than arrived.
bool KynReadLogReportMsg(const void *msg, uint32_t len, LogReportMsgHead *head);

enum LogDaemonFileType : int32_t {
    STACKCORE_UDF = 0,
    STACKCORE = 1,
    YLOGDLOG = 2,
    DEVICE_APP_RUN_LOG = 3,
    DEVICE_APP_DEBUG_LOG = 4,
    FAULT_EVENT = 5,
    BBOX_EVENT = 6,
    LOG_DAEMON_FILE_TYPE_NUM = 7,
};

constexpr uint32_t KYN_YLOG_TYPE_NUM = 5;
constexpr uint32_t KYN_NOT_AGING_NUM = 2;
// Room of one list slot: a name of at most 274 characters.
constexpr uint32_t KYN_FILE_NAME_SLOT = 275;
// The longest absolute path below the export root that the manager can age
// or drop. A pushed file is stored only within it, so every file stored is
// either tracked or removed.
constexpr uint32_t KYN_ABS_PATH_MAX = 4095;
// How far below a folder entry (classes 3..6) its removal reaches: it
// enters folders down to KYN_REMOVE_DIR_MAX_LEVEL - 1 levels below the
// entry, so a file lies at most this many components below it. Entries of
// the file classes (0..2) are one file each, reached at no depth. A file is
// stored below a class only within that reach.
constexpr uint32_t KYN_FOLDER_ENTRY_REACH = static_cast<uint32_t>(KYN_REMOVE_DIR_MAX_LEVEL);

struct KynYlogTable {
    uint16_t flag;
    const char *path;
    const char *type;
};
extern const KynYlogTable KYNPUREPORT_YLOG_INFO[KYN_YLOG_TYPE_NUM];
extern const char *const g_logDaemonFileNameRegex[LOG_DAEMON_FILE_TYPE_NUM];
extern const char *const g_notAgingFile[KYN_NOT_AGING_NUM];

int32_t KynFileMgrInit(const FileAgeingParam *param, const char *rootPath);
int32_t KynFileMgrWriteDeviceYlog(const void *msg, uint32_t len, uint32_t masterId);
// filename: a writable buffer of len bytes below the root; it may be cut to
// the part that names the aged entry.
int32_t KynFileMgrSaveFile(char *filename, uint32_t len, uint32_t masterId);
void KynFileMgrExit();
// Why a file at absPath must not be stored while the manager ages the root
// it lies below: its entry would not fit a slot, it lies deeper below its
// entry than the entry's removal reaches, or it takes the place of a folder
// entry. Null when it may be stored: outside that root, no manager running,
// a name never aged or of no class, or one its entry ages.
const char *KynFileMgrStoreRefusal(const std::string &absPath);

#endif
