// The dump's door: options copied from the caller, the working directory
// moved to the caller's report directory, and one "bbox_dump" thread that
// turns the options into a mode and runs the whole dump.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "bbox_exception.h"
#include "bbox_fs.h"
#include "bbox_log.h"
#include "bbox_os.h"
#include "boundsafe.h"

namespace {

struct BboxDumpThreadArgs {
    int32_t devId;
};

struct BboxDumpThreadInfo {
    BboxThreadT tid;  // 0: no dump thread
    BboxThreadBlock block;
    BboxDumpThreadArgs args;
};

BboxDumpOpt g_bboxDumpOpt = {false, false, false, false, 0, BBOX_LOG_INFO};
BboxDumpThreadInfo g_bboxDumpThread = {};
// The options and the device id are written by the caller while a running
// dump thread may be reading them at its start.
std::mutex g_bboxOptLock;
std::atomic<BboxDevFileFetch> g_devFileFetch{nullptr};

constexpr int32_t kMaxDevId = 63;
constexpr size_t kRootSize = 256;

// The dump root is created here and written through by relative paths: a
// link in its place would carry the whole dump elsewhere.
bool RootIsLink(const char *root)
{
    struct stat st {};
    return lstat(root, &st) == 0 && !S_ISDIR(st.st_mode);
}

// The dump works by relative paths from the folder it is given; a link in
// that folder's place is not followed.
int32_t EnterDumpFolder(const char *path)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int ret = fchdir(fd);
    int err = errno;
    (void)close(fd);
    errno = err;
    return ret == 0 ? 0 : -1;
}

}  // namespace

BBOX_DUMP_MODE BboxDumpModeOf(const BboxDumpOpt &opt)
{
    BBOX_DUMP_MODE mode = opt.all ? BBOX_DUMP_MODE_ALL : BBOX_DUMP_MODE_NONE;
    if (opt.force) {
        mode = BBOX_DUMP_MODE_FORCE;
    }
    if (opt.vmcore) {
        mode = BBOX_DUMP_MODE_VMCORE;
    }
    if (opt.heartBeatLost) {
        mode = BBOX_DUMP_MODE_HBL;
    }
    return mode;
}

void BboxSetDevFileFetch(BboxDevFileFetch fetch)
{
    g_devFileFetch.store(fetch);
}

BboxDevFileFetch BboxGetDevFileFetch()
{
    return g_devFileFetch.load();
}

void *BboxDumpHandle(void *args)
{
    // The thread names itself before its first step, so whatever it calls
    // (and whoever watches it) sees "bbox_dump" from the start; named by its
    // creator after the start, it could run a while under the creator's name.
    BboxThreadT self = pthread_self();
    (void)BboxThreadSetName(&self, "bbox_dump");
    BBOX_INF("start bbox dump thread.");
    char root[kRootSize] = {0};
    if (strcpy_s(root, sizeof(root), BBOX_DUMP_ROOT) != 0) {
        BBOX_ERR("dump exception failed.");
        return nullptr;
    }
    BBOX_DUMP_MODE mode;
    int32_t devId;
    {
        std::lock_guard<std::mutex> lock(g_bboxOptLock);
        mode = BboxDumpModeOf(g_bboxDumpOpt);
        devId = static_cast<BboxDumpThreadArgs *>(args)->devId;
    }
    if (BboxDumpException(devId, root, static_cast<uint32_t>(std::strlen(root)), mode) != 0) {
        BBOX_ERR("dump exception failed.");
    }
    return nullptr;
}

int32_t BboxStartDump(int32_t devId, const char *path, int32_t pSize, const BboxDumpOpt *opt)
{
    if (devId < -1 || devId > kMaxDevId) {
        BBOX_ERR("Invalid parameter [devId](invalid device id %d).", devId);
        return -1;
    }
    BBOX_CHK_NULL_PTR(path, return -1);
    if (pSize <= 0) {
        BBOX_ERR("Invalid parameter [pSize](%d).", pSize);
        return -1;
    }
    BBOX_CHK_NULL_PTR(opt, return -1);
    {
        std::lock_guard<std::mutex> lock(g_bboxOptLock);
        if (memcpy_s(&g_bboxDumpOpt, sizeof(g_bboxDumpOpt), opt, sizeof(*opt)) != 0) {
            BBOX_ERR("memcpy_s opt data failed.");
            return -1;
        }
        g_bboxDumpThread.args.devId = devId;
    }
    BboxDumpLogSetLogConfig(opt->printMode, opt->logLevel);
    if (EnterDumpFolder(path) != 0) {
        BBOX_ERRNO("chdir", path, errno);
        return -1;
    }
    BBOX_INF("dir changed to: %s", path);
    if (RootIsLink(BBOX_DUMP_ROOT)) {
        BBOX_ERR("add sub-dir %s failed in %s", BBOX_DUMP_ROOT, path);
        return -1;
    }
    int32_t ret = BboxMkdirRecur(BBOX_DUMP_ROOT);
    if (ret != 0) {
        BBOX_ERR("add sub-dir %s failed in %s", BBOX_DUMP_ROOT, path);
        return ret;
    }
    BBOX_INF("create sub-dir: %s", BBOX_DUMP_ROOT);
    BBOX_INF("create bbox dump thread.");
    g_bboxDumpThread.block.procFunc = BboxDumpHandle;
    g_bboxDumpThread.block.pulArg = &g_bboxDumpThread.args;
    if (g_bboxDumpThread.tid != 0) {
        return 0;
    }
    ret = BboxThreadCreate(&g_bboxDumpThread.tid, &g_bboxDumpThread.block);
    if (ret != 0) {
        g_bboxDumpThread.tid = 0;
        BBOX_ERR("[%s]%s:(%d)function execute failed.", "thread_create", "BboxDumpHandle", ret);
        return -1;
    }
    return 0;
}

void BboxStopDump()
{
    if (g_bboxDumpThread.tid != 0) {
        int32_t ret = BboxThreadJoin(&g_bboxDumpThread.tid);
        if (ret != 0) {
            BBOX_ERR("[%s]%s:(%d)function execute failed.", "thread_join", "BboxDumpHandle", ret);
            return;
        }
        g_bboxDumpThread.tid = 0;
    }
    BBOX_INF("bbox dump thread stopped.");
}
