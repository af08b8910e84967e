#include "perf_extra_task.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "error_manager.h"
#include "prof_collect_script.h"
#include "prof_config.h"
#include "prof_log.h"
#include "seam/sleep.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::common::utils::Utils;
namespace config = analysis::vtvp::common::config;

namespace {

// The pause between two passes.
constexpr uint64_t kPassPauseUs = 1000000;
// How long the conversions together may go on once the task is told to
// stop, however many slices are pending.
constexpr uint64_t kConvertStopBoundUs = 10000000;
// Dots in a slice name: the record file's two and the slice suffix's one.
constexpr long kSliceDots = 3;
// Room for the names of the slices a stop left unconverted: the log line
// less its prefix and the rest of its text.
constexpr size_t kUnconvertedNamesMax = analysis::vtvp::common::log::PROF_LOG_LINE_MAX - 512;

std::string NameOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsSlice(const std::string &path)
{
    // Only the name counts: the directory (a sysroot in front of it, say)
    // may hold dots of its own.
    const std::string name = NameOf(path);
    return name.find(config::VIRU_PROF_PERF_DATA_FILE) != std::string::npos &&
           std::count(name.begin(), name.end(), '.') == kSliceDots;
}

// Record file first, then the suffix by length and bytes: numbered slices
// keep the order they were written in.
bool SliceBefore(const std::string &a, const std::string &b)
{
    const size_t dotA = a.rfind('.');
    const size_t dotB = b.rfind('.');
    const std::string_view headA(a.data(), dotA);
    const std::string_view headB(b.data(), dotB);
    if (headA != headB) {
        return headA < headB;
    }
    const size_t lenA = a.size() - dotA;
    const size_t lenB = b.size() - dotB;
    if (lenA != lenB) {
        return lenA < lenB;
    }
    return a < b;
}

}  // namespace

std::vector<std::string> SelectPerfSlices(std::vector<std::string> paths, bool final)
{
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const std::string &p) { return !IsSlice(p); }),
                paths.end());
    std::sort(paths.begin(), paths.end(), SliceBefore);
    if (!final && !paths.empty()) {
        paths.pop_back();
    }
    return paths;
}

PerfExtraTask::PerfExtraTask(uint32_t bufferSize, const std::string &dataDir,
                             std::shared_ptr<analysis::vtvp::message::JobContext> jobCtx,
                             std::shared_ptr<analysis::vtvp::message::ProfileParams> params)
    : dataDir_(dataDir),
      buffer_(bufferSize),
      jobCtx_(std::move(jobCtx)),
      params_(std::move(params)),
      stopBound_(kConvertStopBoundUs)
{
}

PerfExtraTask::~PerfExtraTask() { (void)PerfExtraTask::Stop(); }

int PerfExtraTask::Init()
{
    if (params_ != nullptr && params_->hostProfiling) {
        return -1;
    }
    if (isInited_) {
        PROF_LOGE("The PerfExtraTask is inited");
        return -1;
    }
    if (!buffer_.Init() || buffer_.GetBuffer() == nullptr) {
        PROF_LOGE("Buf init failed");
        return -1;
    }
    PROF_LOGI("PerfExtraTask init succ");
    isInited_ = true;
    return 0;
}

int PerfExtraTask::UnInit()
{
    if (isInited_) {
        buffer_.Uninit();
        isInited_ = false;
    } else {
        PROF_LOGI("PerfExtraTask is uninited");
    }
    return 0;
}

void PerfExtraTask::SetJobCtx(std::shared_ptr<analysis::vtvp::message::JobContext> jobCtx)
{
    if (jobCtx != nullptr) {
        jobCtx_ = std::move(jobCtx);
    }
}

int PerfExtraTask::Stop()
{
    StopNoWait();
    {
        std::lock_guard<std::mutex> hold(pauseMtx_);
    }
    pauseCond_.notify_all();
    return Thread::Stop();
}

void PerfExtraTask::Pause()
{
    std::unique_lock<std::mutex> hold(pauseMtx_);
    (void)pauseCond_.wait_for(hold, std::chrono::microseconds(zentra_scaled_us(kPassPauseUs)),
                              [this] { return IsQuit(); });
}

void PerfExtraTask::Run(const error_message::Context &ctx)
{
    Analysis::Vtvp::KyprofErrMgr::KyprofErrorManager::instance()->SetErrorContext(ctx);
    while (!IsQuit()) {
        PROF_LOGI("PerfExtraTask running");
        Pause();
        PerfScriptTask();
    }
    PerfScriptTask();
    PROF_LOGI("PerfExtraTask the total data size: %lld", static_cast<long long>(totalDataSize_));
}

void PerfExtraTask::PerfScriptTask()
{
    std::vector<std::string> files;
    Utils::GetFiles(dataDir_, false, files, 0);
    // Only regular files go to the script, which runs as root: a link named
    // like a slice would hand it another file, a FIFO would hold the
    // conversion for ever. Such an entry is left where it is, logged once.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [this](const std::string &path) {
                                   if (!IsSlice(path) || IsPlainSliceFile(path)) {
                                       return false;
                                   }
                                   if (skipped_.insert(path).second) {
                                       PROF_LOGW("PerfExtraTask %s is no regular file, not converted", path.c_str());
                                   }
                                   return true;
                               }),
                files.end());
    // Asked once: a quit request during the pass waits for the next one,
    // which the thread makes before it ends.
    const bool final = IsQuit();
    const std::vector<std::string> slices = SelectPerfSlices(std::move(files), final);
    for (size_t i = 0; i < slices.size(); ++i) {
        const std::string &slice = slices[i];
        const std::string text = slice + config::VIRU_PROF_PERF_RET_FILE_SUFFIX;
        if (!stopBound_.Passed()) {
            PROF_LOGI("PerfExtraTask file: %s", slice.c_str());
            if (ResolvePerfRecordData(slice)) {
                StoreData(text);
                (void)std::remove(slice.c_str());
                (void)std::remove(text.c_str());
                continue;
            }
        }
        // The stop's bound is spent: this slice and the rest stay as they
        // are (a text cut short goes).
        (void)std::remove(text.c_str());
        // Only a pass that took every slice names them, once: a pass cut
        // short while running leaves the newest one out, and the pass the
        // thread makes before it ends would only say it again.
        if (final && !unconvertedLogged_) {
            unconvertedLogged_ = true;
            LogUnconverted(std::vector<std::string>(slices.begin() + static_cast<std::ptrdiff_t>(i), slices.end()));
        }
        return;
    }
}

void PerfExtraTask::LogUnconverted(const std::vector<std::string> &left)
{
    // As many names as the line holds; the count of the rest says what the
    // line could not.
    std::string names;
    size_t named = 0;
    for (const auto &slice : left) {
        const std::string name = NameOf(slice);
        const size_t grows = (named == 0 ? 0 : 2) + name.size();
        if (names.size() + grows > kUnconvertedNamesMax) {
            break;
        }
        names += (named == 0 ? "" : ", ") + name;
        ++named;
    }
    if (named < left.size()) {
        names += (named == 0 ? "" : " and ") + std::to_string(left.size() - named) + " more not named";
    }
    PROF_LOGW("PerfExtraTask stop bound of %llu ms spent, %zu slices left unconverted: %s",
              static_cast<unsigned long long>(kConvertStopBoundUs / 1000), left.size(), names.c_str());
}

bool PerfExtraTask::ResolvePerfRecordData(const std::string &slice)
{
    int exitCode = 0;
    // A conversion takes as long as it needs while the job runs; once the
    // job stops, all conversions left share one bound, so pending slices
    // and a script that never returns cannot hold the stop.
    const int ret = RunScript(ScriptConvertCall(slice), slice + config::VIRU_PROF_PERF_RET_FILE_SUFFIX, exitCode,
                              stopBound_, [this] { return IsQuit(); });
    PROF_LOGI("resolve ctrlcpu data:%s, ret=%d, exit_code=%d", slice.c_str(), ret, exitCode);
    return !(ret != 0 && stopBound_.Passed());
}

void PerfExtraTask::StoreData(const std::string &textPath)
{
    if (!Utils::IsFileExist(textPath)) {
        PROF_LOGW("file:%s is not exist", textPath.c_str());
        return;
    }
    const int64_t size = Utils::GetFileSize(textPath);
    if (size < 1 || size > PERF_TEXT_FILE_MAX) {
        PROF_LOGE("data file size is invalid");
        return;
    }
    const std::string canonical = Utils::CanonicalizePath(textPath);
    if (canonical.empty()) {
        PROF_LOGE("The fileName: %s does not exist or permission denied.", textPath.c_str());
        return;
    }
    if (!isInited_ || jobCtx_ == nullptr) {
        return;
    }
    const std::string jobId = params_ != nullptr ? params_->job_id : std::string();
    const int64_t sent = SendFilePieces(textPath, buffer_, LabelPieces(PERF_UPLOAD_FILE, *jobCtx_, jobId, "cpu"));
    if (sent < 0) {
        return;
    }
    totalDataSize_ += sent;
    PROF_LOGI("PerfExtraTask data size: %lld", static_cast<long long>(totalDataSize_));
}

}  // namespace Analysis::Vtvp::JobWrapper
