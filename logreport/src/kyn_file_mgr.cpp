#include "kyn_file_mgr.h"

#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "kyn_device_files.h"
#include "kyn_log.h"
#include "kyn_report.h"
#include "kyn_utils.h"
#include "tool_wrappers.h"
#include "zdx_byte_reader.h"

const KynYlogTable KYNPUREPORT_YLOG_INFO[KYN_YLOG_TYPE_NUM] = {
    {0, "debug/device-os", "device-os"}, {1, "security/device-os", "device-os"}, {2, "run/device-os", "device-os"},
    {3, "run/event", "event"},           {4, "debug/device-", "device-"},
};

const char *const g_logDaemonFileNameRegex[LOG_DAEMON_FILE_TYPE_NUM] = {
    "^stackcore/dev-os-[0-9]+/udf/stackcore.*",
    "^stackcore/dev-os-[0-9]+/./stackcore.*",
    "^ylog/dev-os-[0-9]+/ylogd/ylogdlog_[0-9]+",
    "^ylog/dev-os-[0-9]+/run/device-app-[0-9]+",
    "^ylog/dev-os-[0-9]+/debug/device-app-[0-9]+",
    "^system_info/device-[0-9A-F]+/fault_event_0x[0-9A-F]+_[0-9]+",
    "^vosk_logs/device-[0-9]+/[0-9]+-[0-9]+",
};

const char *const g_notAgingFile[KYN_NOT_AGING_NUM] = {
    "^ylog/dev-os-[0-9]+/ylogd/ylogdlog$",
    "^vosk_logs/device-[0-9]+/history.log$",
};

namespace {

constexpr uint32_t KYN_FILE_PATH_LEN = 339;  // a ylog file's full path and its terminator
constexpr uint32_t KYN_ABS_PATH_LEN = KYN_ABS_PATH_MAX + 1;
constexpr uint32_t KYN_TIME_TEXT_LEN = 32;
constexpr mode_t KYN_YLOG_DIR_MODE = 0750;
constexpr mode_t KYN_YLOG_FILE_MODE = 0640;
// A new name already used in its ring is moved on by a millisecond, so two
// rotations within one millisecond never share (and then delete) a file.
constexpr int KYN_NAME_BUMP_LIMIT = 1000;

struct KynFileList {
    uint32_t maxFileNum;
    uint32_t curFileIndex;
    char **fileName;
};

struct YlogFileParam {
    uint32_t maxFileNum;
    uint32_t maxFileSize;
};

struct LogDaemonFileParam {
    uint32_t maxFileNum;
    regex_t fileRegex;
};

struct KynFileMgr {
    char rootPath[KYN_ABS_PATH_LEN];
    YlogFileParam ylogFileParam[KYN_YLOG_TYPE_NUM];
    LogDaemonFileParam logDaemonFileParam[LOG_DAEMON_FILE_TYPE_NUM];
    regex_t noAgingFileRegex[KYN_NOT_AGING_NUM];
    KynFileList ylogFileList[KYN_MAX_DEV_NUM][KYN_YLOG_TYPE_NUM];
    KynFileList logDaemonFileList[KYN_MAX_DEV_NUM][LOG_DAEMON_FILE_TYPE_NUM];
    // Per device, the device OS whose folder holds its firmware log ring
    // (row 4), plus one; 0 until its first packet.
    uint32_t firmwareOs[KYN_MAX_DEV_NUM];
};

std::mutex g_fileMgrLock;  // guards g_fileMgr and every file it names
KynFileMgr g_fileMgr;
uint32_t g_compiledClasses = 0;
uint32_t g_compiledNotAging = 0;

const char *Err()
{
    return std::strerror(errno);
}

int32_t KynFileMgrFileListInit(KynFileList *list, uint32_t maxNum)
{
    list->maxFileNum = maxNum;
    list->curFileIndex = 0;
    if (maxNum == 0) {
        return 0;
    }
    auto **names = static_cast<char **>(KynMalloc(sizeof(char *) * maxNum));
    if (names == nullptr) {
        KYN_LOG_ERR("malloc file name array failed, strerr: %s.", Err());
        return -1;
    }
    auto *block = static_cast<char *>(KynMalloc(static_cast<size_t>(maxNum) * KYN_FILE_NAME_SLOT));
    if (block == nullptr) {
        KYN_LOG_ERR("malloc file name failed, strerr: %s.", Err());
        KynFree(names);
        return -1;
    }
    for (uint32_t j = 0; j < maxNum; ++j) {
        names[j] = block + static_cast<size_t>(j) * KYN_FILE_NAME_SLOT;
    }
    list->fileName = names;
    return 0;
}

void FileListFree(KynFileList *list)
{
    if (list->fileName != nullptr) {
        KynFree(list->fileName[0]);
        KynFree(list->fileName);
        list->fileName = nullptr;
    }
}

int32_t KynFileMgrDeviceInit(uint32_t devId)
{
    if (devId >= KYN_MAX_DEV_NUM) {
        KYN_LOG_ERR("invalid device id: %u", devId);
        return -1;
    }
    for (uint32_t row = 0; row < KYN_YLOG_TYPE_NUM; ++row) {
        KynFileList &list = g_fileMgr.ylogFileList[devId][row];
        if (list.fileName == nullptr &&
            KynFileMgrFileListInit(&list, g_fileMgr.ylogFileParam[row].maxFileNum) != 0) {
            KYN_LOG_ERR("Init ylogd file list %u failed", row);
            return -1;
        }
    }
    for (uint32_t cls = 0; cls < LOG_DAEMON_FILE_TYPE_NUM; ++cls) {
        KynFileList &list = g_fileMgr.logDaemonFileList[devId][cls];
        uint32_t maxNum = g_fileMgr.logDaemonFileParam[cls].maxFileNum;
        if (list.fileName == nullptr && maxNum != 0 && KynFileMgrFileListInit(&list, maxNum) != 0) {
            KYN_LOG_ERR("Init log daemon file list %u failed", cls);
            return -1;
        }
        list.maxFileNum = maxNum;
    }
    return 0;
}

void KynFileMgrDeviceExit(uint32_t devId)
{
    for (auto &list : g_fileMgr.ylogFileList[devId]) {
        FileListFree(&list);
        list.maxFileNum = 0;
    }
    for (auto &list : g_fileMgr.logDaemonFileList[devId]) {
        FileListFree(&list);
        list.maxFileNum = 0;
    }
    g_fileMgr.firmwareOs[devId] = 0;
}

// The local time (plus a shift in ms) as 17 digits with milliseconds.
int32_t KynFileMgrGetTimeStr(char *timeStr, uint32_t len, int64_t shiftMs)
{
    if (timeStr == nullptr) {
        KYN_LOG_ERR("input time buffer is null.");
        return -1;
    }
    ToolTimeval tv{};
    if (ToolGetTimeOfDay(&tv, nullptr) != 0) {
        KYN_LOG_ERR("get time of day failed, strerr: %s.", Err());
        KYN_LOG_ERR("get current time failed.");
        return -1;
    }
    int64_t ms = tv.tvSec * 1000 + tv.tvUsec / 1000 + shiftMs;
    time_t sec = static_cast<time_t>(ms / 1000);
    struct tm t {};
    if (ToolLocalTimeR(&sec, &t) != 0) {
        KYN_LOG_ERR("get local time failed, strerr: %s.", Err());
        return -1;
    }
    int ret = snprintf_s(timeStr, len, len - 1, "%04d%02d%02d%02d%02d%02d%03ld", t.tm_year, t.tm_mon, t.tm_mday,
                         t.tm_hour, t.tm_min, t.tm_sec, static_cast<long>(ms % 1000));
    if (ret < 0) {
        KYN_LOG_ERR("snprintf_s time buffer failed, result: %d, strerr: %s.", ret, Err());
        return -1;
    }
    return 0;
}

bool InRing(const KynFileList *list, const char *name)
{
    for (uint32_t i = 0; i < list->maxFileNum; ++i) {
        if (std::strcmp(list->fileName[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// Names a new file in the list's current slot.
int32_t MsgFileMgrCreateNewFile(KynFileList *list, const LogReportMsgHead &msg)
{
    char *slot = list->fileName[list->curFileIndex];
    const KynYlogTable &row = KYNPUREPORT_YLOG_INFO[msg.logType];
    char name[KYN_FILE_NAME_SLOT] = {0};
    for (int bump = 0; bump < KYN_NAME_BUMP_LIMIT; ++bump) {
        char timeText[KYN_TIME_TEXT_LEN] = {0};
        if (KynFileMgrGetTimeStr(timeText, sizeof(timeText), bump) != 0) {
            return -1;
        }
        int ret = msg.logType == KYN_LOG_TYPE_MAX
                      ? sprintf_s(name, sizeof(name), "%s%u_%s.log", row.type, static_cast<uint32_t>(msg.devId), timeText)
                      : sprintf_s(name, sizeof(name), "%s_%s.log", row.type, timeText);
        if (ret < 0) {
            KYN_LOG_ERR(msg.logType == KYN_LOG_TYPE_MAX ? "sprintf firm failed, strerr: %s" : "sprintf new failed, strerr: %s",
                        Err());
            return -1;
        }
        if (!InRing(list, name)) {
            break;
        }
    }
    return strcpy_s(slot, KYN_FILE_NAME_SLOT, name) == EOK ? 0 : -1;
}

// The part of `path` below the root (without the slashes that join it),
// or false when the path does not lie below the root.
bool RelativeToRoot(const char *path, std::string *rel)
{
    size_t rootLen = std::strlen(g_fileMgr.rootPath);
    while (rootLen > 1 && g_fileMgr.rootPath[rootLen - 1] == '/') {
        --rootLen;
    }
    if (rootLen == 0 || std::strncmp(path, g_fileMgr.rootPath, rootLen) != 0 || path[rootLen] != '/') {
        return false;
    }
    *rel = path + rootLen + 1;
    return true;
}

// The folder that holds `path`, a path below the root, entered folder by
// folder from the root without following a link and without making
// anything; `leaf` gets the last component. A descriptor, or -1 with errno
// set (ELOOP for a link on the way, EINVAL for a path outside the root).
int OpenParentBelowRoot(const char *path, std::string *leaf)
{
    std::string rel;
    if (!RelativeToRoot(path, &rel)) {
        errno = EINVAL;
        return -1;
    }
    size_t slash = rel.find_last_of('/');
    *leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    if (leaf->empty() || *leaf == "." || *leaf == "..") {
        errno = EINVAL;
        return -1;
    }
    int root = open(g_fileMgr.rootPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0 || slash == std::string::npos) {
        return root;
    }
    int fd = KynEnterDirBelow(root, rel.substr(0, slash));
    int err = errno;
    (void)close(root);
    errno = err;
    return fd;
}

int32_t KynFileMgrRemoveFile(const char *path)
{
    if (path == nullptr) {
        KYN_LOG_ERR("input file name is null.");
        return -1;
    }
    // Every aged path lies below the root: it is reached from there by
    // descriptor, so a folder on the way swapped for a link stops the
    // removal instead of leading it out of the root.
    std::string leaf;
    int dirFd = OpenParentBelowRoot(path, &leaf);
    if (dirFd < 0) {
        if (errno != ENOENT) {
            KYN_LOG_WARN("can not unlink file, file: %s, strerr: %s.", path, Err());
        }
        return -1;
    }
    // Only a plain file gets its mode back; a link is removed, never followed.
    int fd = openat(dirFd, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fchmod(fd, KYN_YLOG_FILE_MODE) != 0) {
        KYN_LOG_WARN("can not chmod file, file: %s, strerr: %s.", path, Err());
    }
    if (fd >= 0) {
        (void)close(fd);
    }
    int ret = unlinkat(dirFd, leaf.c_str(), 0);
    int err = errno;
    (void)close(dirFd);
    errno = err;
    if (ret == 0) {
        return 0;
    }
    if (errno != ENOENT) {
        KYN_LOG_WARN("can not unlink file, file: %s, strerr: %s.", path, Err());
    }
    return -1;
}

// A folder entry below the root, reached as above and removed with all it
// holds through its own descriptor.
int32_t KynFileMgrRemoveDir(const char *path)
{
    std::string leaf;
    int dirFd = OpenParentBelowRoot(path, &leaf);
    if (dirFd < 0) {
        return -1;
    }
    int32_t ret = KynRemoveDirAt(dirFd, leaf.c_str(), 0);
    int err = errno;
    (void)close(dirFd);
    errno = err;
    return ret;
}

int32_t KynFileMgrGetFileSize(const char *fileName, off_t *size)
{
    struct stat st {};
    // A file removed from outside counts as empty and is written anew.
    *size = lstat(fileName, &st) == 0 ? st.st_size : 0;
    return 0;
}

int32_t KynFileMgrFileProcess(KynFileList *list, uint32_t maxSize, const LogReportMsgHead &msg, const char *dir)
{
    if (list->fileName[list->curFileIndex][0] == '\0') {
        return MsgFileMgrCreateNewFile(list, msg);
    }
    char path[KYN_FILE_PATH_LEN] = {0};
    if (sprintf_s(path, sizeof(path), "%s/%s", dir, list->fileName[list->curFileIndex]) < 0) {
        KYN_LOG_ERR("sprintf write file failed, strerr: %s", Err());
        return -1;
    }
    off_t size = 0;
    int32_t ret = KynFileMgrGetFileSize(path, &size);
    if (ret != 0 || size < 0) {
        KYN_LOG_ERR("get file %s size failed, ret: %d, size: %ld", path, ret, static_cast<long>(size));
        return -1;
    }
    if (static_cast<uint64_t>(size) + msg.bufLen <= maxSize) {
        return 0;
    }
    list->curFileIndex = (list->curFileIndex + 1) % list->maxFileNum;
    char *slot = list->fileName[list->curFileIndex];
    if (slot[0] != '\0') {
        if (sprintf_s(path, sizeof(path), "%s/%s", dir, slot) < 0) {
            KYN_LOG_WARN("sprintf write file failed, strerr: %s", Err());
        } else if ((ret = KynFileMgrRemoveFile(path)) != 0) {
            KYN_LOG_WARN("remove file %s failed, ret: %d", path, ret);
        }
        (void)memset_s(slot, KYN_FILE_NAME_SLOT, 0, KYN_FILE_NAME_SLOT);
    }
    return MsgFileMgrCreateNewFile(list, msg);
}

int32_t KynFileMgrFileGetName(KynFileList *list, uint32_t maxSize, const LogReportMsgHead &msg, char *path)
{
    if (KynFileMgrFileProcess(list, maxSize, msg, path) != 0) {
        return -1;
    }
    std::string dir = path;
    if (sprintf_s(path, KYN_FILE_PATH_LEN, "%s/%s", dir.c_str(), list->fileName[list->curFileIndex]) < 0) {
        KYN_LOG_ERR("sprintf fullpath failed, strerr: %s", Err());
        return -1;
    }
    return 0;
}

int32_t KynFileMgrWriteData(const char *file, const uint8_t *data, uint32_t len)
{
    // Written as root: a link in the file's place is never followed, nor
    // one on the way to it below the export root.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    int fd = KynBelowExportRoot(file) ? KynOpenExportFile(file, flags, KYN_YLOG_FILE_MODE)
                                      : ToolOpenWithMode(file, flags, KYN_YLOG_FILE_MODE);
    if (fd < 0) {
        KYN_LOG_ERR("open file failed with mode, file: %s, strerr: %s.", file, Err());
        return -1;
    }
    int64_t written = ToolWrite(fd, data, len);
    if (written != static_cast<int64_t>(len)) {
        KYN_LOG_ERR("write to file %s failed, data length: %u, write length: %d, strerr: %s.", file, len,
                    static_cast<int>(written), Err());
        (void)ToolClose(fd);
        return -1;
    }
    int ret = ToolFChownPath(fd);
    if (ret != 0) {
        KYN_LOG_ERR("change file owner failed, file: %s, ret: %d, strerr: %s.", file, ret, Err());
    }
    (void)ToolClose(fd);
    return 0;
}

int32_t KynFileMgrMkdirMulti(const char *path)
{
    if (path == nullptr) {
        KYN_LOG_ERR("input path is null.");
        return -1;
    }
    // Below the export root every folder is made and entered from its
    // parent, so no link planted on the way is followed.
    if (KynBelowExportRoot(path)) {
        int fd = KynOpenExportDir(path, KYN_YLOG_DIR_MODE);
        if (fd < 0) {
            KYN_LOG_ERR("mkdir %s failed", path);
            return -1;
        }
        (void)ToolClose(fd);
        return 0;
    }
    char copy[KYN_FILE_PATH_LEN] = {0};
    if (strcpy_s(copy, sizeof(copy), path) != EOK) {
        KYN_LOG_ERR("strcpy_s path failed, strerr: %s.", Err());
        return -1;
    }
    size_t len = std::strlen(copy);
    for (size_t i = 1; i <= len; ++i) {
        if (i < len && copy[i] != '/') {
            continue;
        }
        char keep = copy[i];
        copy[i] = '\0';
        if (ToolAccess(copy) != 0 && ToolMkdir(copy, KYN_YLOG_DIR_MODE) != 0 && errno != EEXIST) {
            KYN_LOG_ERR("mkdir %s failed", copy);
            return -1;
        }
        copy[i] = keep;
    }
    return 0;
}

int32_t KynFileMgrCheckAccessAndMkdir(const char *path)
{
    return !KynBelowExportRoot(path) && ToolAccess(path) == 0 ? 0 : KynFileMgrMkdirMulti(path);
}

bool AgedAsFolder(int32_t cls)
{
    return cls > YLOGDLOG;
}

enum class NameClass { NEVER_AGED, NO_CLASS, CLASSED };

// The class of a name and the length of its entry (the part its pattern
// matched), without changing anything.
NameClass ClassifyName(const char *name, int32_t *fileType, size_t *entryLen)
{
    for (const auto &re : g_fileMgr.noAgingFileRegex) {
        if (regexec(&re, name, 0, nullptr, 0) == 0) {
            return NameClass::NEVER_AGED;
        }
    }
    for (int32_t cls = 0; cls < LOG_DAEMON_FILE_TYPE_NUM; ++cls) {
        regmatch_t m{};
        if (regexec(&g_fileMgr.logDaemonFileParam[cls].fileRegex, name, 1, &m, 0) == 0 && m.rm_eo >= 0) {
            *fileType = cls;
            *entryLen = static_cast<size_t>(m.rm_eo);
            return NameClass::CLASSED;
        }
    }
    return NameClass::NO_CLASS;
}

// The name as a received file lands below the root: the store walks past
// empty and "." parts, so "a//b/./c" is the file "a/b/c".
std::string LandingName(const std::string &name)
{
    std::string landed;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!part.empty() && part != ".") {
            landed += (landed.empty() ? "" : "/") + part;
        }
        if (slash == std::string::npos) {
            return landed;
        }
        start = slash + 1;
    }
}

// The name the store and the registration judge: as received when a
// pattern names it, else as it lands. A name spelled past every pattern
// ("run//device-app-1/...") is still stored inside the entry its landing
// names, so it is counted and judged as that entry's.
std::string NameToJudge(const std::string &name)
{
    int32_t cls = LOG_DAEMON_FILE_TYPE_NUM;
    size_t entryLen = 0;
    return ClassifyName(name.c_str(), &cls, &entryLen) == NameClass::NO_CLASS ? LandingName(name) : name;
}

// -1 for a name that is never aged or matches no class; otherwise the name
// is cut behind its entry, whose length entryLen gets.
int32_t KynFileMgrGetFileType(char *filename, uint32_t len, int32_t *fileType, size_t *entryLen)
{
    switch (ClassifyName(filename, fileType, entryLen)) {
        case NameClass::NEVER_AGED:
            return -1;
        case NameClass::NO_CLASS:
            KYN_LOG_WARN("Unexpected file name:%s", filename);
            return -1;
        case NameClass::CLASSED:
            break;
    }
    if (*entryLen < len) {
        filename[*entryLen] = '\0';
    }
    return 0;
}

// What the ageing can make of a name of a class.
enum class Ageing {
    AGED,            // its entry is counted, and removed in its turn
    ENTRY_TOO_LONG,  // its entry does not fit a slot
    TOO_DEEP,        // below its entry further than the entry's removal reaches
    FOLDER_PLACE,    // a file in the place of a folder entry, which a folder's removal does not take
};

const char *AgeingWords(Ageing a)
{
    switch (a) {
        case Ageing::ENTRY_TOO_LONG:
            return "too long to be aged";
        case Ageing::TOO_DEEP:
            return "too deep to be aged";
        case Ageing::FOLDER_PLACE:
            return "in the place of a folder entry";
        case Ageing::AGED:
            break;
    }
    return "aged";
}

size_t Slashes(const char *text)
{
    return static_cast<size_t>(std::count(text, text + std::strlen(text), '/'));
}

// The one rule the store and the registration share: how the ageing takes
// `name` of class cls, whose entry is its first entryLen characters, a
// folder or (folder false) a file. Its depth below the entry is the number
// of its slashes beyond those of the class's pattern, so a "." or empty
// component counts as a level too: a name is never deeper on disk than
// counted here.
Ageing JudgeName(const std::string &name, int32_t cls, size_t entryLen, bool folder)
{
    if (entryLen >= KYN_FILE_NAME_SLOT) {
        return Ageing::ENTRY_TOO_LONG;
    }
    // A name that runs on inside its entry's last component is counted
    // under the entry of another name; it is kept as the class has it.
    if (entryLen < name.size() && name[entryLen] != '/') {
        return Ageing::AGED;
    }
    const size_t own = Slashes(name.c_str());
    const size_t fixed = Slashes(g_logDaemonFileNameRegex[cls]);
    const size_t depth = own > fixed ? own - fixed : 0;
    if (!AgedAsFolder(cls)) {
        return depth > 0 ? Ageing::TOO_DEEP : Ageing::AGED;
    }
    if (depth == 0 && !folder) {
        return Ageing::FOLDER_PLACE;
    }
    // A folder at the reach would be one level below what the removal enters.
    return depth > KYN_FOLDER_ENTRY_REACH - (folder ? 1U : 0U) ? Ageing::TOO_DEEP : Ageing::AGED;
}

// The folders `name` made for itself: its components but the last, below
// the ones its class's pattern names ('.' and empty components left out).
std::vector<std::string> OwnFolders(const std::string &name, int32_t cls)
{
    const size_t fixed = Slashes(g_logDaemonFileNameRegex[cls]);
    std::vector<std::string> own;
    size_t slashes = 0;
    size_t start = 0;
    for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string part = name.substr(start, slash - start);
        if (slashes++ >= fixed && !part.empty() && part != ".") {
            own.push_back(part);
        }
    }
    return own;
}

// The folder holding `name` (relative to the root), reached as
// OpenParentBelowRoot does.
int OpenParentOfName(const std::string &name, std::string *leaf)
{
    char path[KYN_ABS_PATH_LEN] = {0};
    if (sprintf_s(path, sizeof(path), "%s/%s", g_fileMgr.rootPath, name.c_str()) < 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return OpenParentBelowRoot(path, leaf);
}

bool IsFolderBelowRoot(const std::string &name)
{
    std::string leaf;
    int dirFd = OpenParentOfName(name, &leaf);
    struct stat st {};
    bool folder = dirFd >= 0 && fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    if (dirFd >= 0) {
        (void)close(dirFd);
    }
    return folder;
}

// Removes the file or folder `name` of class cls, then the folders it made
// for itself that it leaves empty. 0 or -1.
int32_t RemoveReceived(const std::string &name, int32_t cls)
{
    std::string leaf;
    int dirFd = OpenParentOfName(name, &leaf);
    if (dirFd < 0) {
        return -1;
    }
    struct stat st {};
    int32_t ret = -1;
    if (fstatat(dirFd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        ret = S_ISDIR(st.st_mode) ? KynRemoveDirAt(dirFd, leaf.c_str(), 0)
                                  : (unlinkat(dirFd, leaf.c_str(), 0) == 0 ? 0 : -1);
    }
    if (ret == 0) {
        KynRemoveEmptyDirsUp(dirFd, OwnFolders(name, cls));
    }
    (void)close(dirFd);
    return ret;
}

void KynFileMgrDeleteLogDaemonFile(const char *fileName, int32_t fileType)
{
    char path[KYN_ABS_PATH_LEN] = {0};
    if (sprintf_s(path, sizeof(path), "%s/%s", g_fileMgr.rootPath, fileName) < 0) {
        KYN_LOG_ERR("Call sprintf_s failed for absolutePath.");
        return;
    }
    if (!AgedAsFolder(fileType)) {
        if (KynFileMgrRemoveFile(path) != 0) {
            KYN_LOG_WARN("Delete file %s failed,", path);
            return;
        }
    } else if (KynFileMgrRemoveDir(path) != 0) {
        KYN_LOG_WARN("Delete directory %s failed, strerr: %s.", path, Err());
        return;
    }
    KYN_LOG_INFO("Delete %s.", path);
}

void FreeRegexes()
{
    for (uint32_t i = 0; i < g_compiledClasses; ++i) {
        regfree(&g_fileMgr.logDaemonFileParam[i].fileRegex);
    }
    for (uint32_t i = 0; i < g_compiledNotAging; ++i) {
        regfree(&g_fileMgr.noAgingFileRegex[i]);
    }
    g_compiledClasses = 0;
    g_compiledNotAging = 0;
}

}  // namespace

bool KynReadLogReportMsg(const void *msg, uint32_t len, LogReportMsgHead *head)
{
    Zdx::ByteReader r(msg, len);
    return len >= KYN_LOG_MSG_HEAD_LEN && r.Read(&head->magic) && r.Read(&head->logType) &&
           r.Read(&head->bufLen) && r.Read(&head->devId) && head->bufLen <= len - KYN_LOG_MSG_HEAD_LEN;
}

int32_t KynFileMgrInit(const FileAgeingParam *param, const char *rootPath)
{
    if (param == nullptr || rootPath == nullptr) {
        KYN_LOG_ERR("kynpureport file manager init failed, null input.");
        return -1;
    }
    std::lock_guard<std::mutex> g(g_fileMgrLock);
    FreeRegexes();
    for (uint32_t dev = 0; dev < KYN_MAX_DEV_NUM; ++dev) {
        KynFileMgrDeviceExit(dev);
    }
    if (strcpy_s(g_fileMgr.rootPath, sizeof(g_fileMgr.rootPath), rootPath) != EOK) {
        KYN_LOG_ERR("kynpureport file manager init failed, init rootPath failed.");
        return -1;
    }
    constexpr uint32_t MIB_SHIFT = 20;
    const YlogFileParam ylog[KYN_YLOG_TYPE_NUM] = {
        {param->sysLogFileNum, param->sysLogFileSize << MIB_SHIFT},
        {param->securityLogFileNum, param->securityLogFileSize << MIB_SHIFT},
        {param->sysLogFileNum, param->sysLogFileSize << MIB_SHIFT},
        {param->eventLogFileNum, param->eventLogFileSize << MIB_SHIFT},
        {param->firmwareLogFileNum, param->firmwareLogFileSize << MIB_SHIFT},
    };
    for (uint32_t row = 0; row < KYN_YLOG_TYPE_NUM; ++row) {
        g_fileMgr.ylogFileParam[row] = ylog[row];
    }
    const uint32_t counts[LOG_DAEMON_FILE_TYPE_NUM] = {
        param->stackcoreFileNum, param->stackcoreFileNum,  param->ylogdLogFileNum - 1, param->deviceAppDirNum,
        param->deviceAppDirNum,  param->faultEventDirNum, param->bboxDirNum,
    };
    for (uint32_t cls = 0; cls < LOG_DAEMON_FILE_TYPE_NUM; ++cls) {
        g_fileMgr.logDaemonFileParam[cls].maxFileNum = counts[cls];
        if (regcomp(&g_fileMgr.logDaemonFileParam[cls].fileRegex, g_logDaemonFileNameRegex[cls], REG_EXTENDED) != 0) {
            KYN_LOG_ERR("Compile regex failed, file type:%u", cls);
            FreeRegexes();
            return -1;
        }
        g_compiledClasses = cls + 1;
    }
    for (uint32_t i = 0; i < KYN_NOT_AGING_NUM; ++i) {
        if (regcomp(&g_fileMgr.noAgingFileRegex[i], g_notAgingFile[i], REG_EXTENDED) != 0) {
            KYN_LOG_ERR("Compile regex failed, file type:%u", i);
            FreeRegexes();
            return -1;
        }
        g_compiledNotAging = i + 1;
    }
    return 0;
}

int32_t KynFileMgrWriteDeviceYlog(const void *msg, uint32_t len, uint32_t masterId)
{
    if (msg == nullptr) {
        KYN_LOG_ERR("invalid input, null message");
        return -1;
    }
    LogReportMsgHead head{};
    if (len < KYN_LOG_MSG_HEAD_LEN) {
        KYN_LOG_ERR("invalid message length: %u", len);
        return -1;
    }
    if (masterId >= KYN_MAX_DEV_NUM) {
        KYN_LOG_ERR("invalid device id: %u", masterId);
        return -1;
    }
    // A payload claimed beyond the received bytes is dropped, not read.
    if (!KynReadLogReportMsg(msg, len, &head)) {
        KYN_LOG_ERR("invalid message length: %u", len);
        return -1;
    }
    if (head.magic != KYN_LOG_MSG_MAGIC) {
        KYN_LOG_ERR("invalid magic num: %u", static_cast<uint32_t>(head.magic));
        return -1;
    }
    if (head.logType > KYN_LOG_TYPE_MAX) {
        KYN_LOG_ERR("invalid log type: %u", static_cast<uint32_t>(head.logType));
        return -1;
    }
    std::lock_guard<std::mutex> g(g_fileMgrLock);
    uint32_t index = head.logType == KYN_LOG_TYPE_MAX ? head.devId : masterId;
    if (KynFileMgrDeviceInit(index) != 0) {
        KYN_LOG_ERR("init device %u file list failed", index);
        return -1;
    }
    // The ring of a device's firmware log removes its oldest file from the
    // folder of the device OS sending the packet: the ring is kept below
    // the first one, and the same device from another is refused.
    if (head.logType == KYN_LOG_TYPE_MAX) {
        uint32_t &os = g_fileMgr.firmwareOs[index];
        if (os == 0) {
            os = masterId + 1;
        } else if (os != masterId + 1) {
            KYN_LOG_ERR("firmware log of device %u comes from device os %u, packet of device os %u dropped", index,
                        os - 1, masterId);
            return -1;
        }
    }
    const KynYlogTable &row = KYNPUREPORT_YLOG_INFO[head.logType];
    char path[KYN_FILE_PATH_LEN] = {0};
    int ret = head.logType == KYN_LOG_TYPE_MAX
                  ? snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s/ylog/dev-os-%u/%s%u", g_fileMgr.rootPath,
                               masterId, row.path, static_cast<uint32_t>(head.devId))
                  : snprintf_s(path, sizeof(path), sizeof(path) - 1, "%s/ylog/dev-os-%u/%s", g_fileMgr.rootPath,
                               masterId, row.path);
    if (ret < 0) {
        KYN_LOG_ERR(head.logType == KYN_LOG_TYPE_MAX ? "sprintf firm failed, strerr: %s" : "sprintf path failed, strerr: %s",
                    Err());
        return -1;
    }
    if (KynFileMgrCheckAccessAndMkdir(path) != 0) {
        KYN_LOG_ERR("mkdir path %s failed, strerr: %s, ret: %d.", path, Err(), -1);
        return -1;
    }
    KynFileList &list = g_fileMgr.ylogFileList[index][head.logType];
    if (KynFileMgrFileGetName(&list, g_fileMgr.ylogFileParam[head.logType].maxFileSize, head, path) != 0) {
        KYN_LOG_ERR("get type %u file failed", static_cast<uint32_t>(head.logType));
        return -1;
    }
    return KynFileMgrWriteData(path, static_cast<const uint8_t *>(msg) + KYN_LOG_MSG_HEAD_LEN, head.bufLen);
}

int32_t KynFileMgrSaveFile(char *filename, uint32_t len, uint32_t masterId)
{
    if (filename == nullptr) {
        KYN_LOG_ERR("Receive filename is NULL.");
        return -1;
    }
    if (masterId >= KYN_MAX_DEV_NUM) {
        KYN_LOG_ERR("invalid device id: %u", masterId);
        return -1;
    }
    // The name must end inside its buffer and stay below the root: an aged
    // entry is deleted by it.
    if (len == 0 || std::memchr(filename, '\0', len) == nullptr || !KynDeviceFileNameValid(filename)) {
        KYN_LOG_WARN("Unexpected file name:%.*s", static_cast<int>(len), filename);
        return -1;
    }
    KYN_LOG_DEBUG("Receive file %s.", filename);
    std::lock_guard<std::mutex> g(g_fileMgrLock);
    // Never longer than the name received, so it fits the buffer.
    const std::string received = NameToJudge(filename);
    if (strcpy_s(filename, len, received.c_str()) != EOK) {
        KYN_LOG_WARN("Unexpected file name:%s", received.c_str());
        return -1;
    }
    int32_t cls = LOG_DAEMON_FILE_TYPE_NUM;
    size_t entryLen = 0;
    if (KynFileMgrGetFileType(filename, len, &cls, &entryLen) != 0) {
        return -1;
    }
    // A name the ageing could not remove (an entry longer than a slot, a
    // file deeper below its entry than the removal reaches, a file where a
    // folder is aged) would let a device pass the count, and making room
    // for it would delete an entry for nothing. It goes with the folders it
    // made for itself; the list stays as it is. The store refuses such
    // names before making anything; this holds for any other registration
    // (a fault-event snapshot registers its folder).
    const bool folder = AgedAsFolder(cls) && entryLen >= received.size() && IsFolderBelowRoot(received);
    const Ageing verdict = JudgeName(received, cls, entryLen, folder);
    if (verdict != Ageing::AGED) {
        std::string why = AgeingWords(verdict);
        if (verdict == Ageing::ENTRY_TOO_LONG) {
            why += " (" + std::to_string(entryLen) + " characters)";
        }
        if (RemoveReceived(received, cls) != 0) {
            KYN_LOG_ERR("File name %s, and its file could not be removed: %s", why.c_str(), received.c_str());
            return -1;
        }
        KYN_LOG_WARN("File name %s, file dropped: %s", why.c_str(), received.c_str());
        return -1;
    }
    uint32_t index = masterId;
    if (cls == BBOX_EVENT && sscanf_s(filename, "vosk_logs/device-%u/*", &index) != 1) {
        KYN_LOG_ERR("Not find device id, filename: %s", filename);
        return -1;
    }
    if (KynFileMgrDeviceInit(index) != 0) {
        KYN_LOG_ERR("Init file manage for device %u failed.", index);
        return -1;
    }
    KynFileList &list = g_fileMgr.logDaemonFileList[index][cls];
    if (list.maxFileNum == 0) {
        char path[KYN_ABS_PATH_LEN] = {0};
        if (sprintf_s(path, sizeof(path), "%s/%s", g_fileMgr.rootPath, filename) < 0) {
            KYN_LOG_ERR("Call sprintf_s failed for absolutePath.");
            return -1;
        }
        (void)KynFileMgrRemoveFile(path);
        return 0;
    }
    if (std::strcmp(list.fileName[list.curFileIndex], filename) == 0) {
        return 0;
    }
    uint32_t next = (list.curFileIndex + 1) % list.maxFileNum;
    char *slot = list.fileName[next];
    if (slot[0] != '\0') {
        KynFileMgrDeleteLogDaemonFile(slot, cls);
        (void)memset_s(slot, KYN_FILE_NAME_SLOT, 0, KYN_FILE_NAME_SLOT);
    }
    int err = strcpy_s(slot, KYN_FILE_NAME_SLOT, filename);
    if (err != EOK) {
        KYN_LOG_ERR("Call strcpy_s to save filename failed, ret:%d.", err);
        return -1;
    }
    list.curFileIndex = next;
    return 0;
}

const char *KynFileMgrStoreRefusal(const std::string &absPath)
{
    std::lock_guard<std::mutex> g(g_fileMgrLock);
    std::string rel;
    if (g_compiledClasses != LOG_DAEMON_FILE_TYPE_NUM || g_compiledNotAging != KYN_NOT_AGING_NUM ||
        !RelativeToRoot(absPath.c_str(), &rel)) {
        return nullptr;
    }
    rel.erase(0, rel.find_first_not_of('/'));
    rel = NameToJudge(rel);
    int32_t cls = LOG_DAEMON_FILE_TYPE_NUM;
    size_t entryLen = 0;
    if (ClassifyName(rel.c_str(), &cls, &entryLen) != NameClass::CLASSED) {
        return nullptr;
    }
    const Ageing verdict = JudgeName(rel, cls, entryLen, false);
    return verdict == Ageing::AGED ? nullptr : AgeingWords(verdict);
}

void KynFileMgrExit()
{
    std::lock_guard<std::mutex> g(g_fileMgrLock);
    for (uint32_t dev = 0; dev < KYN_MAX_DEV_NUM; ++dev) {
        KynFileMgrDeviceExit(dev);
    }
    FreeRegexes();
}
