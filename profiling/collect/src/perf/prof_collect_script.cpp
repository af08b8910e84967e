#include "prof_collect_script.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "boundsafe.h"
#include "collector_proxy.h"
#include "config_manager.h"
#include "platform.h"
#include "prof_config.h"
#include "prof_log.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "uploader.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::common::utils::ExecCmdParams;
using analysis::vtvp::common::utils::Utils;

namespace {

// The program's fixed place on the device.
constexpr char kCollectProgram[] = "/usr/bin/sudo";
// How long a killed collection may take to end before it is killed outright,
// and how often it is looked at meanwhile.
constexpr uint64_t kStopGraceUs = 10000000;
constexpr uint64_t kStopPollUs = 10000;

ScriptCall MakeCall(std::vector<std::string> operation)
{
    ScriptCall call;
    call.args.reserve(operation.size() + 1);
    call.args.push_back(CollectScriptPath());
    for (auto &arg : operation) {
        call.args.push_back(std::move(arg));
    }
    call.text = PROF_COLLECT + " " + Utils::GetEventsStr(call.args, " ");
    return call;
}

// Waits for `pid` for at most the grace time: true once it was reaped.
bool ReapWithin(int pid, int &ret, int &exitCode)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(zentra_scaled_us(kStopGraceUs));
    for (;;) {
        bool exited = false;
        ret = Utils::WaitProcess(pid, exited, exitCode, false);
        if (ret != 0 || exited) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kStopPollUs));
    }
}

// A result file opened for reading: a regular file reached without a link
// at its own name (a planted link or FIFO is not read), closed by its owner.
class ResultFile {
public:
    explicit ResultFile(const std::string &path)
        : fd_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
    {
        struct stat st {};
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            Close();
        }
        if (fd_ < 0) {
            PROF_LOGW("%s is no regular file of its own, not read", path.c_str());
        }
    }
    ~ResultFile() { Close(); }
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Up to `want` bytes; fewer only at the end of the file or on an error.
    uint64_t Read(uint8_t *out, uint64_t want) const
    {
        uint64_t got = 0;
        while (got < want) {
            const ssize_t n = read(fd_, out + got, want - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<uint64_t>(n);
        }
        return got;
    }

private:
    void Close()
    {
        if (fd_ >= 0) {
            (void)close(fd_);
            fd_ = -1;
        }
    }

    int fd_;
};

// A piece goes to the collector route when that is on (its answer is not
// acted on: the route copies the piece), else to the job's uploader.
int HandOnPiece(const std::shared_ptr<ProfileFileChunk> &piece, const std::string &uploaderId)
{
    auto *proxy = ZdprofCollectorProxy::instance();
    if (proxy->ZdprofStarted()) {
        (void)proxy->Report(piece);
        return 0;
    }
    return analysis::vtvp::transport::UploaderMgr::instance()->UploadData(uploaderId, piece);
}

}  // namespace

std::string PerfDataDir(int devId)
{
    return zentra::SysPath(Analysis::Vtvp::Common::Config::ConfigManager::instance()->GetPerfDataDir(devId));
}

bool HasJobEvents(const std::shared_ptr<CollectionJobCfg> &cfg)
{
    return cfg != nullptr && cfg->comParams != nullptr && cfg->comParams->params != nullptr &&
           cfg->jobParams.events != nullptr && !cfg->jobParams.events->empty();
}

bool ScriptJobMayRun(const std::shared_ptr<CollectionJobCfg> &cfg, const char *notOnDevice)
{
    if (!HasJobEvents(cfg)) {
        PROF_LOGI("Job check event param not pass");
        return false;
    }
    if (cfg->comParams->params->hostProfiling) {
        return false;
    }
    if (!Analysis::Vtvp::Common::Platform::Platform::instance()->RunSocSide()) {
        PROF_LOGI("%s", notOnDevice);
        return false;
    }
    return true;
}

std::string CollectProgramPath() { return zentra::SysPath(kCollectProgram); }

std::string CollectScriptPath() { return zentra::SysPath(analysis::vtvp::common::config::PROF_SCRIPT_PROF); }

bool EmptyResultFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    (void)close(fd);
    return true;
}

ScriptCall RecordCall(const std::string &recordFile, int frequency, const std::string &eventSet)
{
    return MakeCall({"--record", recordFile, std::to_string(frequency), eventSet});
}

ScriptCall ScriptConvertCall(const std::string &slice) { return MakeCall({"--script", slice}); }

ScriptCall StatCall(const std::string &llcFile, const std::string &events, int intervalMs)
{
    return MakeCall({"--stat", llcFile, events, std::to_string(intervalMs)});
}

ScriptCall KillCall() { return MakeCall({"--kill"}); }

int StartScript(const ScriptCall &call, const std::string &envEntry, const std::string &redirect, int &pid)
{
    ExecCmdParams params(CollectProgramPath(), true, redirect);
    int exitCode = 0;
    return Utils::ExecCmd(params, call.args, {envEntry}, exitCode, pid);
}

int RunScript(const ScriptCall &call, const std::string &redirect, int &exitCode)
{
    ExecCmdParams params(CollectProgramPath(), false, redirect);
    exitCode = 0;
    int childPid = -1;
    return Utils::ExecCmd(params, call.args, {ENV_PATH}, exitCode, childPid);
}

int StopCollection(int pid)
{
    int exitCode = 0;
    int ret = RunScript(KillCall(), "", exitCode);
    if (ret != 0) {
        PROF_LOGE("Failed to kill process perf, ret=%d", ret);
    } else {
        PROF_LOGI("Succeeded to kill process, ret=%d, exitCode=%d", ret, exitCode);
    }
    if (pid <= 0) {
        return ret;
    }
    exitCode = 0;
    if (!ReapWithin(pid, ret, exitCode)) {
        // The script left it running: end it here, or the job never stops.
        PROF_LOGW("Process %d still runs after the kill, killing it", pid);
        (void)kill(pid, SIGKILL);
        bool exited = false;
        ret = Utils::WaitProcess(pid, exited, exitCode, true);
    }
    if (ret != 0) {
        PROF_LOGE("Failed to wait process %d, ret=%d", pid, ret);
    } else {
        PROF_LOGI("Process %d exited, exit code=%d", pid, exitCode);
    }
    return ret;
}

PieceLabel LabelPieces(const std::string &dataFile, const analysis::vtvp::message::JobContext &ctx,
                       const std::string &uploaderId, const char *kind)
{
    return PieceLabel{Utils::PackDotInfo(dataFile, ctx.tag), Utils::PackDotInfo(ctx.job_id, ctx.dev_id), uploaderId,
                      kind};
}

int64_t SendFilePieces(const std::string &path, analysis::vtvp::common::memory::Chunk &buffer,
                       const PieceLabel &label)
{
    uint8_t *data = buffer.GetBuffer();
    const uint64_t size = buffer.GetBufferSize();
    if (data == nullptr || size < 2) {
        return -1;
    }
    ResultFile file(path);
    if (!file.IsOpen()) {
        return -1;
    }
    int64_t total = 0;
    for (bool more = true; more;) {
        (void)memset_s(data, size, 0, size);
        const uint64_t got = file.Read(data, size - 1);
        more = got == size - 1;
        std::shared_ptr<ProfileFileChunk> piece;
        try {
            piece = std::make_shared<ProfileFileChunk>();
            piece->chunk.assign(reinterpret_cast<const char *>(data), got);
            piece->fileName = label.fileName;
            piece->extraInfo = label.extraInfo;
        } catch (const std::exception &e) {
            PROF_LOGE("make shared failed, message: %s", e.what());
            break;
        }
        piece->offset = -1;
        piece->chunkSize = got;
        piece->isLastChunk = false;
        piece->chunkModule = 3;
        if (HandOnPiece(piece, label.uploaderId) != 0) {
            PROF_LOGE("Upload %s data failed , jobId: %s", label.kind, label.uploaderId.c_str());
        }
        total += static_cast<int64_t>(got);
    }
    return total;
}

}  // namespace Analysis::Vtvp::JobWrapper
