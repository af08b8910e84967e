/*
 * Provides the shared work of the /proc handlers: take a sample when the interval has passed,
 * gather records in a buffer and send them in chunks. Execute opens the source file, lets the
 * subclass's ParseProcFile turn it into text, has PacketData add a header and passes the record to
 * StoreData, which calls SendData when space runs short. Init must come before Execute, and Uinit
 * sends what is left. There is no locking here, so calls on one handler must not overlap;
 * ProfTimer sees to that with its mutex.
 */
#include "proc_timer_handler.h"

#include <exception>

#include "boundsafe.h"
#include "collector_proxy.h"
#include "proc_sample_text.h"
#include "prof_log.h"
#include "seam/sysroot.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::common::utils::Utils;

namespace {

// Chunks of the host-process tags form their own data module.
int32_t ChunkModuleOf(TimerHandlerTag tag)
{
    constexpr int32_t HOST_PROC_MODULE = 5;
    constexpr int32_t DEVICE_PROC_MODULE = 3;
    // Depends on the order of the enum: a tag added between these two is counted as a host tag,
    // and a host tag placed outside them is not.
    return (tag >= PROF_HOST_PROC_CPU && tag <= PROF_HOST_SYS_NETWORK) ? HOST_PROC_MODULE : DEVICE_PROC_MODULE;
}

}  // namespace

// Reads attr several times, so it must not be null. buf_ gets only its size here and is not usable
// until Init.
ProcTimerHandler::ProcTimerHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                                   std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader)
    : TimerHandler(attr->tag),
      buf_(attr->bufSize),
      sampleIntervalNs_(attr->sampleIntervalNs),
      srcFileName_(attr->srcFileName),
      dstFileName_(PROC_OUTPUT_DIR + attr->dstFileName),
      params_(std::move(params)),
      jobCtx_(std::move(jobCtx)),
      upLoader_(std::move(uploader))
{
}

// A second call without Uinit in between is refused, so a buffer in use is never set up again.
int ProcTimerHandler::Init()
{
    if (isInited_) {
        PROF_LOGE("The Handler is inited");
        return -1;
    }
    if (!buf_.Init()) {
        PROF_LOGE("Buf init failed");
        return -1;
    }
    // Zero makes the first Execute take a sample at once instead of waiting a full interval.
    lastTimeNs_ = 0;
    isInited_ = true;
    return 0;
}

int ProcTimerHandler::Uinit()
{
    if (!isInited_) {
        return 0;
    }
    // Comes first because it needs isInited_ still true, the buffer still present and the uploader
    // still held.
    FlushBuf();
    upLoader_.reset();
    buf_.Uninit();
    buf_.SetUsedSize(0);
    isInited_ = false;
    return 0;
}

// Returns 0 on failures too; they are only logged, and the next interval tries again.
int ProcTimerHandler::Execute()
{
    if (!isInited_) {
        PROF_LOGE("ProcTimerHandler is not inited: %s", dstFileName_.c_str());
        return 0;
    }
    const uint64_t now = Utils::GetClockMonotonicRaw();
    // With an interval of 100 ms and a last sample at 1000 ms, a call at 1050 returns and one at
    // 1100 samples. The next interval counts from the actual sample time, so a late call shifts
    // later samples and does not cause a burst to catch up.
    if (lastTimeNs_ != 0 && now - lastTimeNs_ < sampleIntervalNs_) {
        return 0;
    }
    // Taken before the file is read: a failed sample waits for the next interval.
    lastTimeNs_ = now;
    std::string record;
    // Without a source file the subclass opens what it needs and writes straight into record,
    // which then gets no TimeStamp, Index or DataLen lines.
    if (srcFileName_.empty()) {
        ParseProcFile(stream_, record);
    } else {
        std::string canonical;
        switch (OpenChecked(zentra::SysPath(srcFileName_), true, stream_, canonical)) {
            case OpenStep::OPENED: break;
            // No message here, as CheckFileSize has already logged the size.
            case OpenStep::SIZE_REFUSED: return 0;
            case OpenStep::NOT_FOUND:
                PROF_LOGW("The srcFileName_: %s does not exist or permission denied.", srcFileName_.c_str());
                return 0;
            case OpenStep::OPEN_FAILED: PROF_LOGW("Open file %s failed", canonical.c_str()); return 0;
        }
        std::string data;
        data.reserve(512);
        ParseProcFile(stream_, data);
        stream_.close();
        // Reading to the end set eofbit on this shared stream, and close does not reset it;
        // ProcLineReader reads nothing from a stream that is not good.
        stream_.clear();
        PacketData(record, data, PROC_RECORD_EXTRA);
    }
    StoreData(record);
    ++index_;
    return 0;
}

// Leaves out empty when there is no data, which makes StoreData skip the sample.
void ProcTimerHandler::PacketData(std::string &out, std::string &data, unsigned int extra)
{
    if (data.empty()) {
        PROF_LOGW("data is empty, fileName:%s", srcFileName_.c_str());
        return;
    }
    ProcText::AppendSampleRecord(out, lastTimeNs_, index_, data, extra);
}

// Keeps each record whole within one chunk. With a buffer of 100 bytes holding 60, a record of 50
// does not fit, so the 60 are sent and the 50 stored. A further 30 leaves 20 free, which is no
// more than a quarter, so the 80 are sent at once.
void ProcTimerHandler::StoreData(std::string &text)
{
    if (text.empty()) {
        return;
    }
    if (text.size() > buf_.GetFreeSize() && buf_.GetUsedSize() > 0) {
        PROF_LOGD("StoreData %d", static_cast<int>(buf_.GetUsedSize()));
        SendData(buf_.GetBuffer(), static_cast<unsigned int>(buf_.GetUsedSize()));
        buf_.SetUsedSize(0);
    }
    if (text.size() > buf_.GetFreeSize()) {
        // Larger than the whole buffer: it goes out alone.
        SendData(reinterpret_cast<const unsigned char *>(text.data()), static_cast<unsigned int>(text.size()));
        return;
    }
    if (buf_.GetBuffer() == nullptr) {
        return;
    }
    const uint64_t used = buf_.GetUsedSize();
    const int ret = memcpy_s(buf_.GetBuffer() + used, buf_.GetFreeSize(), text.data(), text.size());
    if (ret != 0) {
        PROF_LOGE("memcpy stat data failed: %d", ret);
        return;
    }
    buf_.SetUsedSize(used + text.size());
    if (buf_.GetFreeSize() <= buf_.GetBufferSize() / 4) {
        SendData(buf_.GetBuffer(), static_cast<unsigned int>(buf_.GetUsedSize()));
        buf_.SetUsedSize(0);
    }
}

// Copies the bytes into a chunk, so the caller may reuse its buffer on return. Failures are logged
// but not reported back, and the callers empty the buffer either way, so a chunk that cannot be
// sent is not tried again.
void ProcTimerHandler::SendData(const unsigned char *buf, unsigned int len)
{
    if (buf == nullptr) {
        PROF_LOGE("buf to be sent is nullptr");
        return;
    }
    std::shared_ptr<ProfileFileChunk> chunk;
    try {
        chunk = std::make_shared<ProfileFileChunk>();
        chunk->isLastChunk = false;
        chunk->chunkModule = ChunkModuleOf(GetTag());
        chunk->chunkSize = len;
        chunk->chunk.assign(reinterpret_cast<const char *>(buf), len);
        chunk->offset = -1;
        const std::string tag = jobCtx_ != nullptr ? jobCtx_->tag : std::string();
        const std::string jobId = jobCtx_ != nullptr ? jobCtx_->job_id : std::string();
        const std::string devId = jobCtx_ != nullptr ? jobCtx_->dev_id : std::string();
        chunk->fileName = Utils::PackDotInfo(dstFileName_, tag);
        chunk->extraInfo = Utils::PackDotInfo(jobId, devId);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return;
    }
    auto *collector = ZdprofCollectorProxy::instance();
    // The collector takes precedence. ProfTimerJobCommonInit fetches no uploader while it runs, so
    // upLoader_ may well be null in this case.
    if (collector->ZdprofStarted()) {
        (void)collector->Report(chunk);
        return;
    }
    if (upLoader_ == nullptr) {
        PROF_LOGE("[ProcTimerHandler::SendData] upLoader_ is null");
        return;
    }
    if (upLoader_->UploadData(chunk) != 0) {
        PROF_LOGE("[ProcTimerHandler::SendData] Upload Data Failed");
    }
}

void ProcTimerHandler::FlushBuf()
{
    PROF_LOGI("FlushBuf %s, the total index :%lu", dstFileName_.c_str(), static_cast<unsigned long>(index_));
    PROF_LOGI("FlushBuf, isInited_:%d, bufUsedSize:%d", isInited_ ? 1 : 0, static_cast<int>(buf_.GetUsedSize()));
    // An empty buffer is not sent, so a handler that never got data produces no empty chunk.
    if (!isInited_ || buf_.GetUsedSize() == 0) {
        return;
    }
    const auto used = static_cast<unsigned int>(buf_.GetUsedSize());
    SendData(buf_.GetBuffer(), used);
    PROF_LOGI("FlushBuf running %d", static_cast<int>(used));
    buf_.SetUsedSize(0);
}

// A size of 0 passes, as /proc files normally report 0 whatever they hold. The amount actually
// read is limited by ProcLineReader instead.
bool ProcTimerHandler::CheckFileSize(const std::string &path) const
{
    const int64_t size = Utils::GetFileSize(path);
    if (size < 0 || size > PROC_FILE_SIZE_MAX) {
        PROF_LOGW("[ProcTimerHandler] Proc file(%s) size(%lld)", path.c_str(), static_cast<long long>(size));
        return false;
    }
    return true;
}

// The stream is usable only after OPENED. opened receives the path that was tried, for log
// messages, but is empty after NOT_FOUND, so callers log their own path then. Without
// canonicalise, NOT_FOUND cannot occur.
ProcTimerHandler::OpenStep ProcTimerHandler::OpenChecked(const std::string &hostPath, bool canonicalise,
                                                          std::ifstream &in, std::string &opened) const
{
    opened = hostPath;
    if (!CheckFileSize(hostPath)) {
        return OpenStep::SIZE_REFUSED;
    }
    if (canonicalise) {
        opened = Utils::CanonicalizePath(hostPath);
        if (opened.empty()) {
            return OpenStep::NOT_FOUND;
        }
    }
    in.open(opened, std::ios::in);
    if (!in.is_open()) {
        in.clear();
        return OpenStep::OPEN_FAILED;
    }
    return OpenStep::OPENED;
}

// Does more than test: it appends the stream's lines to out, and the result says whether there was
// at least one.
bool ProcTimerHandler::IsValidData(std::ifstream &stream, std::string &out) const
{
    return ProcText::AppendAllLines(stream, out);
}

}  // namespace Analysis::Vtvp::JobWrapper
