// What the one-shot and the continuous export share: the export root, the
// tool's device table and the starting of one thread per device.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "boundsafe.h"
#include "kyn_device.h"
#include "kyn_log.h"
#include "kyn_report.h"
#include "kyn_utils.h"
#include "seam/folder_lock.h"
#include "seam/private_folder.h"
#include "seam/sysroot.h"

// Prepares the ground both exports stand on: a root folder named after the local time, the opening
// of folders and files below it, the table of devices and one thread per device. CreateLogRootPath
// fills g_logPath first, because the path helpers compare against that string and accept nothing
// while it is empty. Folders below the root are then reached one component at a time from an open
// descriptor, and whatever may create them holds one shared recursive lock. KynReportInitDevInfo
// has to run before KynReportCreateThreadForAllDevice, which picks its slots from the ids in the
// table.
char g_logPath[KYN_PATH_MAX + 1];
KynDeviceInfo g_kynDeviceInfo;
ThreadInfo g_ylogdThread[KYN_MAX_DEV_NUM];
ThreadInfo g_logDaemonThread[KYN_MAX_DEV_NUM];
ThreadArgInfo g_threadArgInfo[KYN_MAX_DEV_NUM];

namespace {

constexpr uint32_t KYN_TIME_PATH_LEN = 128;

// One byte more than KYN_PATH_MAX leaves room for the terminator. The result can be null, so
// callers test it before use.
KynBuf NewPathBuf()
{
    return KynBuf(static_cast<char *>(KynMalloc(KYN_PATH_MAX + 1)));
}

}  // namespace

bool IsHaveExecPermission()
{
    return zentra_geteuid() == 0;
}

namespace {

// Enters rel below baseFd folder by folder without following a link; each
// missing component is made with *create first when create is given.
int WalkDirBelow(int baseFd, const std::string &rel, const mode_t *create)
{
    // A walk that may create folders holds the lock to its end; a plain enter leaves it unlocked.
    // The lock must be recursive, since KynOpenExportFile already holds it when its own walk
    // arrives here.
    std::unique_lock<std::recursive_mutex> made(zentra::FolderLock(), std::defer_lock);
    if (create != nullptr) {
        made.lock();
    }
    // The walk closes each folder it leaves, so it starts from a duplicate and the caller keeps
    // baseFd. With an empty rel the duplicate itself is the result, which the caller still has to
    // close.
    int fd = fcntl(baseFd, F_DUPFD_CLOEXEC, 0);
    size_t start = 0;
    while (fd >= 0 && start < rel.size()) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos) {
            end = rel.size();
        }
        // Empty parts are skipped, so "/a//b" enters just a and then b. That lets KynOpenExportDir
        // pass a remainder that begins with a slash.
        std::string part = rel.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        int next = -1;
        // Refused before any system call, because ".." could climb out of baseFd. next stays -1,
        // which ends the loop as a failure.
        if (part == "..") {
            errno = EPERM;
        } else if (create == nullptr || mkdirat(fd, part.c_str(), *create) == 0 || errno == EEXIST) {
            // A link fails here (ELOOP), a file too (ENOTDIR).
            next = openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        // close may change errno, so the reason of the failed step is kept across it. The parent
        // is closed on success and failure alike, so a walk that breaks off leaves no descriptor
        // behind.
        int err = errno;
        (void)close(fd);
        fd = next;
        errno = err;
    }
    return fd;
}

}  // namespace

// mode reaches just the components made here, reduced by the umask; folders that exist keep their
// own.
int KynOpenDirBelow(int baseFd, const std::string &rel, mode_t mode)
{
    return WalkDirBelow(baseFd, rel, &mode);
}

int KynEnterDirBelow(int baseFd, const std::string &rel)
{
    return WalkDirBelow(baseFd, rel, nullptr);
}

int KynOpenExportDir(const char *path, mode_t mode)
{
    if (!KynBelowExportRoot(path)) {
        errno = EINVAL;
        return -1;
    }
    // The root is opened, not made: if it has vanished or its name is now a link, the call fails
    // instead of building a new tree.
    int root = open(g_logPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        return -1;
    }
    // With root /w/r, the path /w/r/a/b leaves "/a/b" to walk, and /w/r itself leaves "", which
    // yields a descriptor of the root.
    int fd = KynOpenDirBelow(root, path + std::strlen(g_logPath), mode);
    int err = errno;
    (void)close(root);
    errno = err;
    return fd;
}

int KynOpenExportFile(const char *path, int flags, mode_t mode)
{
    const char *slash = path != nullptr ? std::strrchr(path, '/') : nullptr;
    if (slash == nullptr || slash[1] == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::string dir(path, static_cast<size_t>(slash - path));
    // Held over both the walk and the open, so no other holder of the lock can act between them.
    // The walk makes missing parent folders even when flags ask for reading.
    std::lock_guard<std::recursive_mutex> made(zentra::FolderLock());
    int dirFd = KynOpenExportDir(dir.c_str());
    if (dirFd < 0) {
        return -1;
    }
    // Never waits at the open (a FIFO would hold the folder lock, and every
    // writer below the root with it, until a reader came), and only a
    // plain file with one link is handed back.
    int fd = openat(dirFd, slash + 1, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    int err = errno;
    (void)close(dirFd);
    struct stat st {};
    // The open descriptor is examined, not the name, so the answer is about the very file that is
    // returned. A link count of 2 means the same file is also reachable under another name.
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) {
        (void)close(fd);
        fd = -1;
        err = EINVAL;
    }
    errno = err;
    return fd;
}

bool KynBelowExportRoot(const char *path)
{
    // An empty root would be a prefix of any path, hence the length test. The byte after the
    // prefix must be a slash or the end: with root /w/r, /w/r2/x is not below it. The test is
    // purely textual; /w/r/../x passes here and is stopped by the walk.
    size_t rootLen = std::strlen(g_logPath);
    return path != nullptr && rootLen != 0 && std::strncmp(path, g_logPath, rootLen) == 0 &&
           (path[rootLen] == '\0' || path[rootLen] == '/');
}

int32_t MkdirIfNotExist(const char *path)
{
    if (path == nullptr) {
        return -1;
    }
    // Below the export root every folder is made and entered from its
    // parent, so no link planted on the way is followed.
    if (KynBelowExportRoot(path)) {
        int fd = KynOpenExportDir(path);
        if (fd < 0) {
            KYN_LOG_ERR("mkdir %s failed, strerr=%s.", path, std::strerror(errno));
            return -1;
        }
        (void)close(fd);
        return 0;
    }
    if (mmAccess(path) == 0) {
        return 0;
    }
    // EEXIST is no failure, as another thread or process may make the folder after the access test
    // above.
    if (mmMkdir(path, KYN_EXPORT_DIR_MODE) != 0 && errno != EEXIST) {
        KYN_LOG_ERR("mkdir %s failed, strerr=%s.", path, std::strerror(errno));
        return -1;
    }
    return 0;
}

int32_t KynMakeExportRoot(const char *path)
{
    if (path == nullptr) {
        return -1;
    }
    // Creating first and looking afterwards leaves no gap between a check and the mkdir. A folder
    // made by this call needs no ownership test.
    if (mkdir(path, KYN_EXPORT_DIR_MODE) == 0) {
        return 0;
    }
    if (errno != EEXIST) {
        KYN_LOG_ERR("mkdir %s failed, strerr=%s.", path, std::strerror(errno));
        return -1;
    }
    // Two runs in one second share the root; anything else of that name
    // (a link, a file, a folder another user could fill) would take the
    // export, and the ageing's removals, somewhere else.
    if (zentra_is_private_folder(path) == 0) {
        KynConsoleError("Export path %s already exists and is not a folder of this user closed to others, refused.",
                        path);
        KYN_LOG_ERR("export root %s exists and is not a folder of this user closed to others.", path);
        return -1;
    }
    return 0;
}

int32_t CreateSubPath(const char *ppath, const char *subPath)
{
    if (ppath == nullptr || subPath == nullptr) {
        return -1;
    }
    KynBuf path = NewPathBuf();
    if (path == nullptr) {
        KYN_LOG_ERR("calloc failed, strerr=%s.", std::strerror(errno));
        return -1;
    }
    if (snprintf_s(path.get(), KYN_PATH_MAX + 1, KYN_PATH_MAX, "%s/%s", ppath, subPath) < 0) {
        KYN_LOG_INFO("copy path failed, strerr=%s.", std::strerror(errno));
        return -1;
    }
    return MkdirIfNotExist(path.get());
}

int32_t GetLocalTimeForPath(uint32_t bufLen, char *buf)
{
    if (buf == nullptr || bufLen == 0) {
        return -1;
    }
    mmTimeval tv{};
    if (mmGetTimeOfDay(&tv, nullptr) != 0) {
        KYN_LOG_ERR("get times failed.");
        return -1;
    }
    time_t sec = static_cast<time_t>(tv.tv_sec);
    mmDateTime t{};
    if (mmLocalTimeR(&sec, &t) != 0) {
        KYN_LOG_ERR("get timestamp failed.");
        return -1;
    }
    // Fields are padded with zeros, so month 3 becomes 03 and the names sort by time. The
    // resolution is one second, which is why KynMakeExportRoot must cope with a name already in
    // use.
    if (snprintf_s(buf, bufLen, bufLen - 1, "%04d-%02d-%02d-%02d-%02d-%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                   t.wMinute, t.wSecond) < 0) {
        KYN_LOG_ERR("copy time buffer failed, strerr=%s.", std::strerror(errno));
        return -1;
    }
    return 0;
}

int32_t CreateLogRootPath()
{
    char timeText[KYN_TIME_PATH_LEN + 1] = {0};
    if (GetLocalTimeForPath(KYN_TIME_PATH_LEN, timeText) != 0) {
        return -1;
    }
    KynBuf cwd = NewPathBuf();
    if (cwd == nullptr) {
        KYN_LOG_ERR("calloc failed, strerr=%s.", std::strerror(errno));
        return -1;
    }
    if (mmGetCwd(cwd.get(), KYN_PATH_MAX) != 0) {
        KYN_LOG_ERR("get current path failed, strerr=%s.", std::strerror(errno));
        return -1;
    }
    if (snprintf_s(g_logPath, sizeof(g_logPath), KYN_PATH_MAX, "%s/%s", cwd.get(), timeText) < 0) {
        KYN_LOG_ERR("copy path failed, strerr=%s.", std::strerror(errno));
        // Emptied again, so that KynBelowExportRoot does not accept paths below a root that was
        // never made.
        g_logPath[0] = '\0';
        return -1;
    }
    if (KynMakeExportRoot(g_logPath) != 0) {
        g_logPath[0] = '\0';
        return -1;
    }
    KynConsoleLine("Start exporting logs and files to path: %s", g_logPath);
    return 0;
}

int32_t KynReportInitDevInfo(uint32_t devId)
{
    g_kynDeviceInfo.devId = devId;
    // KYN_ALL_DEVICES selects no single device, so the driver is not asked for its master and
    // phyId is left as it was.
    if (devId == KYN_ALL_DEVICES) {
        g_kynDeviceInfo.masterId = KYN_ALL_DEVICES;
    } else {
        int32_t ret = KynGetDevMasterId(devId, &g_kynDeviceInfo.phyId, &g_kynDeviceInfo.masterId);
        if (ret != 0) {
            KYN_LOG_ERR("Get master id failed, devId:%u, ret:%d", devId, ret);
            return -1;
        }
    }
    // The whole list is read even for one selected device: the continuous export needs its
    // neighbours to match fault events and to dump devices on the same device OS.
    int32_t ret = KynGetDevIDs(&g_kynDeviceInfo.devNum, g_kynDeviceInfo.devIds, KYN_MAX_DEV_NUM);
    if (ret != 0) {
        KYN_LOG_ERR("Get all device id failed, ret:%d", ret);
        // A count of zero keeps later loops off a list that may be half filled.
        g_kynDeviceInfo.devNum = 0;
        return -1;
    }
    g_kynDeviceInfo.isSMPEnv = false;
    bool seen[KYN_MAX_DEV_NUM] = {false};
    for (uint32_t i = 0; i < g_kynDeviceInfo.devNum; ++i) {
        uint32_t id = g_kynDeviceInfo.devIds[i];
        uint32_t phy = 0;
        int64_t master = 0;
        if (KynGetDevMasterId(id, &phy, &master) != 0) {
            // One device without a master id does not fail the start. The -1 fits no slot, so
            // thread creation by master id passes over it.
            g_kynDeviceInfo.masterIds[id] = -1;
            continue;
        }
        g_kynDeviceInfo.masterIds[id] = master;
        g_kynDeviceInfo.phyIds[id] = phy;
        // A second device with the same master means a shared device OS: masters 0, 0 set
        // isSMPEnv, masters 0, 1 do not.
        if (seen[master]) {
            g_kynDeviceInfo.isSMPEnv = true;
        } else {
            seen[master] = true;
        }
    }
    return 0;
}

int32_t KynReportCreateThreadForAllDevice(ThreadInfo *threadInfo, ThreadArgInfo *threadArgInfo, KynThreadFunc func,
                                          bool isUseMasterId, int32_t logType)
{
    if (threadInfo == nullptr || threadArgInfo == nullptr || func == nullptr) {
        return -1;
    }
    mmThreadAttr attr{};
    attr.stackFlag = 1;
    attr.stackSize = KYN_THREAD_STACK_SIZE;
    bool started[KYN_MAX_DEV_NUM] = {false};
    bool any = false;
    for (uint32_t i = 0; i < g_kynDeviceInfo.devNum && i < KYN_MAX_DEV_NUM; ++i) {
        uint32_t logicId = g_kynDeviceInfo.devIds[i];
        if (logicId >= KYN_MAX_DEV_NUM) {
            continue;
        }
        // With isUseMasterId the slot is the device OS: devices 0 and 1 on master 0 and device 2
        // on master 2 give threads in slots 0 and 2, for logical devices 0 and 2.
        int64_t slot = logicId;
        if (isUseMasterId) {
            slot = g_kynDeviceInfo.masterIds[logicId];
            if (slot < 0 || slot >= KYN_MAX_DEV_NUM) {
                continue;
            }
        }
        // Per device OS only the first logical device in driver order.
        if (started[slot]) {
            continue;
        }
        // Filled before the thread is created, because the thread gets a pointer to this record
        // and may read it at once. The caller's array must therefore outlive the thread.
        ThreadArgInfo &arg = threadArgInfo[slot];
        arg.logType = logType;
        arg.logicId = logicId;
        arg.devOsId = slot;
        arg.phyId = g_kynDeviceInfo.phyIds[logicId];
        arg.isThreadExit = false;
        threadInfo[slot].block.procFunc = func;
        threadInfo[slot].block.pulArg = &arg;
        if (mmCreateTaskWithThreadAttr(&threadInfo[slot].tid, &threadInfo[slot].block, &attr) != 0) {
            // 0 marks the slot as having no thread to join. started stays false, so a later device
            // of the same slot gets another try.
            threadInfo[slot].tid = 0;
            KYN_LOG_ERR("create task(YlogSyncThread) failed, dev_id=%u, strerr=%s.", logicId, std::strerror(errno));
            continue;
        }
        started[slot] = true;
        any = true;
    }
    // One running thread is enough for success; devices whose thread failed are just logged.
    if (!any) {
        KYN_LOG_ERR("All device thread create failed");
        return -1;
    }
    return 0;
}
