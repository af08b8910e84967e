// The local dump recorder: the record thread, the dump root and the files.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "dump_internal.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "zdx_file_utils.h"
#include "zdx_log.h"
#include "zdx_server_manager.h"

namespace Zdx {

namespace {

// The longest dotted IPv4 text has four groups of three digits and three dots, 15 characters, so
// its colon is at index 15 at the latest.
constexpr size_t REMOTE_COLON_LIMIT = 15;
constexpr unsigned UNINIT_CHECK_MS = 500;
// At exit the queue is drained for at most this long; what is left then is
// dropped with a log line.
constexpr int UNINIT_DRAIN_ROUNDS = 20;

// Thread entry point; the argument is the recorder that StartThread passes as this, and it must
// outlive the thread. UnInit ensures that by joining.
void *RecordThread(void *arg)
{
    (void)mmSetCurrentThreadName("zdx_dump_record");
    static_cast<ZdxDumpRecord *>(arg)->RecordDumpInfo();
    return nullptr;
}

}  // namespace

ZdxDumpRecord &ZdxDumpRecord::Instance()
{
    static ZdxDumpRecord instance;
    return instance;
}

ZdxDumpRecord::~ZdxDumpRecord()
{
    UnInit();
}

// Sets the directory that relative dump names are resolved against: the working directory for an
// empty pid, otherwise the directory of that process's executable. It has to succeed before
// StartThread, because with running_ false and an empty queue the record loop ends at once.
int ZdxDumpRecord::Init(const std::string &pid)
{
    std::string root;
    if (pid.empty()) {
        root = SysUtils::GetCurrentWorkDir();
        if (root.empty()) {
            ZDX_LOGE("get current dir failed ");
            return -1;
        }
    } else {
        std::string link = zentra::SysPath("/proc/" + pid + "/exe");
        // EACCES means the link may exist but cannot be examined, so the first path is kept; any
        // other failure switches to the tree under /local/proc.
        if (access(link.c_str(), F_OK) != 0 && errno != EACCES) {
            link = zentra::SysPath("/local/proc/" + pid + "/exe");
        }
        std::unique_ptr<char[]> buf(new (std::nothrow) char[MAX_FILE_PATH_LENGTH + 1]());
        if (buf == nullptr) {
            ZDX_LOGE("malloc failed");
            return -1;
        }
        ssize_t len = readlink(link.c_str(), buf.get(), MAX_FILE_PATH_LENGTH);
        if (len <= 0) {
            char e[128];
            const char *t = mmGetErrorFormatMessage(errno, e, sizeof(e));
            ZDX_LOGE("Can't get app bin directory, strerr:%s, len:%d, path:%s", t != nullptr ? t : "",
                     static_cast<int>(len), link.c_str());
            return -1;
        }
        // readlink does not terminate its result, so the returned length sets the end of the
        // string. A target of "/opt/app/bin/main" gives the root "/opt/app/bin", and the slash
        // added below lets names be appended directly.
        std::string target(buf.get(), static_cast<size_t>(len));
        size_t slash = target.rfind('/');
        root = slash == std::string::npos ? "" : target.substr(0, slash);
        ZDX_LOGI("get app bin path: %s", root.c_str());
    }
    ZDX_LOGI("dumpPath prefix is %s", root.c_str());
    if (!root.empty() && root.back() != '/') {
        root += '/';
    }
    root_ = root;
    ZDX_LOGI("record remote dump temp path : %s", root_.c_str());
    running_ = true;
    return 0;
}

int ZdxDumpRecord::StartThread()
{
    std::lock_guard<std::mutex> g(threadLock_);
    mmUserBlock_t block{&RecordThread, this};
    if (Thread::CreateTaskWithDefaultAttr(&thread_, &block) != 0) {
        return -1;
    }
    // Set only after the thread exists, so UnInit never joins one that failed to start.
    hasThread_ = true;
    return 0;
}

void ZdxDumpRecord::UnInit()
{
    // The exchange lets one caller do the shutdown; repeated calls, and calls without a successful
    // Init, return here.
    if (!running_.exchange(false)) {
        return;
    }
    ZDX_LOGI("start to dump uninit");
    // The record thread keeps working while the queue holds chunks, even with running_ false. It
    // gets at most 20 rounds of 500 ms, about 10 seconds, to empty it.
    for (int i = 0; i < UNINIT_DRAIN_ROUNDS && !queue_.IsEmpty(); ++i) {
        zentra_sleep_ms(UNINIT_CHECK_MS);
    }
    if (!queue_.IsEmpty()) {
        // Set before the join, so that the thread still pops the remaining chunks but discards
        // them instead of writing each one.
        dropping_ = true;
    }
    // The thread may be asleep in Pop on an empty queue; without this wake-up the join below would
    // never return.
    queue_.Quit();
    std::lock_guard<std::mutex> g(threadLock_);
    if (hasThread_) {
        (void)mmJoinTask(&thread_);
        hasThread_ = false;
    }
    ZDX_LOGI("dump uninit success");
}

bool ZdxDumpRecord::RecordDumpDataToQueue(const HostDumpDataInfo &info)
{
    // A full queue is refused at once rather than waited for, so the decision to retry stays with
    // the caller.
    if (queue_.IsFull()) {
        ZDX_LOGW("%s. %s. %s.", "Memory usage exceeds 85%, the dump data queue is full",
                 "Please reduce model batches, images or dump layers",
                 "Or clear the used memory or increase the maximum memory");
        return false;
    }
    (void)queue_.Push(info);
    ZDX_LOGD("Insert dump data to queue success.");
    return true;
}

void ZdxDumpRecord::RecordDumpInfo()
{
    ZDX_LOGI("start dump thread, remote dump record temp path : %s.", root_.c_str());
    while (running_ || !queue_.IsEmpty()) {
        ZDX_LOGD("record new file");
        HostDumpDataInfo info;
        // Pop fails only when Quit was called and the queue is empty. UnInit clears running_
        // before Quit, so the loop then ends.
        if (!queue_.Pop(info)) {
            if (!running_) {
                break;
            }
            continue;
        }
        // The view's name and data point into the message that info owns, so chunk must not be
        // kept beyond this round.
        DumpChunkView chunk;
        if (!ParseDumpChunk(info.msg->data, info.len, &chunk)) {
            ZDX_LOGE("malformed dump chunk dropped");
            continue;
        }
        // Tested after parsing so that the log line can name the lost chunk.
        if (dropping_) {
            ZDX_LOGE("dump stopped at exit, chunk of %s dropped", chunk.fileName);
            continue;
        }
        ZDX_LOGI("Queue pop data success!, filename: %s, offset: %ld, bufLen: %u, isLastChunk: %u, flag: %d.",
                 chunk.fileName, static_cast<long>(chunk.offset), chunk.bufLen, chunk.isLastChunk, chunk.flag);
        // The order decides the destination: statistics chunks are parsed first, others go to a
        // registered consumer, and only the remainder reaches the disk.
        if (FileNameCheck(chunk)) {
            if (!StatsDataParsing(chunk)) {
                ZDX_LOGE("Failed to parse dump data with file name %s", chunk.fileName);
            } else {
                ZDX_LOGD("New popped data process success");
            }
        } else if (ZdxDumpProcess::Instance().Registered()) {
            ZDX_LOGI("greybloom session!");
            ZdxDumpProcess::Callback cb = ZdxDumpProcess::Instance().Current();
            // Empty when an empty function was registered, or when the consumer was removed
            // between the two calls. The chunk is dropped then, not written to disk.
            if (!cb) {
                ZDX_LOGE("Registered messageCallback function is not callable,                    drop this data "
                         "packet, fileName:%s",
                         chunk.fileName);
                continue;
            }
            // The consumer runs on the record thread, so a slow one delays every chunk behind it.
            // It gets the whole payload, head and tail included: 100 data bytes arrive with a
            // length of 4220. A nonzero result is only logged; the chunk is neither retried nor
            // written to disk.
            int ret = cb(reinterpret_cast<const DumpChunk *>(info.msg->data), static_cast<int>(info.len));
            if (ret != 0) {
                ZDX_LOGE("failed to transmission dump data to greybloom. err = %d", ret);
            }
        } else if (!RecordDumpDataToDisk(chunk)) {
            ZDX_LOGE("failed to record dump data to disk.");
        }
        ZDX_LOGD("new popped data process success");
    }
    ZDX_LOGI("exit record file thread");
}

bool ZdxDumpRecord::JudgeRemoteFalg(const std::string &path)
{
    size_t colon = path.find(':');
    if (colon != std::string::npos && colon <= REMOTE_COLON_LIMIT && StringUtils::IpValid(path.substr(0, colon))) {
        ZDX_LOGD("remote ip info check pass: %s", path.c_str());
        return true;
    }
    ZDX_LOGD("non remote ip case checked.");
    return false;
}

std::string ZdxDumpRecord::ResolvePath(const std::string &name) const
{
    if (JudgeRemoteFalg(name)) {
        // Only the address and its colon are removed, so the rest goes below the root even if it
        // starts with a slash: "/out/a" under "/opt/app/bin/" becomes "/opt/app/bin//out/a". An
        // absolute name without an address is used as it stands.
        return root_ + name.substr(name.find(':') + 1);
    }
    return FileUtils::IsAbsolutePath(name) ? name : root_ + name;
}

// Shared by tensor chunks and statistics text; stats changes the log wording and what happens to
// the file after a failed write. The directory is created first, since the space check and the
// path resolution after it work on that location.
bool ZdxDumpRecord::WriteResolved(const std::string &name, const void *data, uint32_t len, int64_t offset,
                                  uint64_t need, bool stats)
{
    std::string path = ResolvePath(name);
    if (!stats) {
        ZDX_LOGI("start to record dump data to disk path: %s", path.c_str());
    }
    std::string dir = FileUtils::GetFileDir(path);
    if (!dir.empty() && !FileUtils::IsFileExist(dir) && FileUtils::CreateDir(dir) != IDE_DAEMON_NONE_ERROR) {
        ZDX_LOGE(stats ? "Create dir failed path: %s" : "create dir failed path: %s", dir.c_str());
        return false;
    }
    // A path without a directory part has its free space checked at the dump root instead.
    if (FileUtils::IsDiskFull(dir.empty() ? root_ : dir, need)) {
        ZDX_LOGE(stats ? "Don't have enough free disk %u" : "don't have enough free disk %u", static_cast<unsigned>(need));
        return false;
    }
    std::string real;
    if (FileUtils::FileNameIsReal(path, real) != 0) {
        ZDX_LOGE(stats ? "File name is not real: %s" : "real path: %s", path.c_str());
        return false;
    }
    int err = FileUtils::WriteFile(real, data, len, offset);
    if (err != IDE_DAEMON_NONE_ERROR) {
        // A failed tensor write removes the whole file, including what earlier chunks put there,
        // so no partial dump remains. A statistics file is left in place with the text it already
        // holds.
        if (stats) {
            ZDX_LOGE("Failed to dump file %s to path %s", name.c_str(), dir.c_str());
        } else {
            (void)unlink(real.c_str());
            ZDX_LOGE("WriteFile failed, fileName: %s, err: %d", real.c_str(), err);
        }
        return false;
    }
    return true;
}

bool ZdxDumpRecord::RecordDumpDataToDisk(const DumpChunkView &chunk)
{
    if (chunk.fileName == nullptr || chunk.fileName[0] == '\0') {
        ZDX_LOGE("filepath of received dump chunk is empty");
        return false;
    }
    // The space asked for is that of this chunk alone, so a file of many chunks can still run out
    // of disk halfway.
    if (!WriteResolved(chunk.fileName, chunk.data, chunk.bufLen, chunk.offset, chunk.bufLen, false)) {
        return false;
    }
    ZDX_LOGI("record dump data success: %s", chunk.fileName);
    return true;
}

}  // namespace Zdx
