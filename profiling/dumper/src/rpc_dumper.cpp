/*
 * Sends the data one module reports to the host over a connection held by dataHandle_. Reported
 * records go into a ring, a thread started here drains it, and Dump turns the drained groups into
 * encoded messages and sends them. Start must parse the module name, connect and size the ring
 * before the thread runs; Stop closes the intake, joins the thread and then shuts the connection.
 * Chunk buffers are lent to the messages for the send and handed back, so the drain can reuse
 * them.
 */
#include "rpc_dumper.h"

#include <exception>

#include "job_context.h"
#include "message_codec.h"
#include "param_validation.h"
#include "prof_config.h"
#include "prof_log.h"
#include "profiler.pb.h"

namespace Kyprof::Engine {

using analysis::vtvp::common::validation::ParamValidation;
using analysis::vtvp::message::JobContext;
using analysis::vtvp::proto::FileChunkReq;
namespace config = analysis::vtvp::common::config;

namespace {

// Ring capacity, 32768, for a module without a row in KYPROF_MODULE_ID_NAME_MAP.
constexpr size_t kDefaultCapacity = 0x8000;
// Goes into the job context of data chunks. The message field itself, and the context of the
// closing message, carry kMessageDataModule instead.
constexpr int32_t kChunkDataModule = 5;
constexpr int32_t kMessageDataModule = 1;
// Data chunks are labelled with this host id and not with devId_, which goes to the data handle.
const std::string kHostDevId = std::to_string(HOST_DEVICE_ID);

// A new message and a new job context for it; false (logged) without memory.
bool NewMessage(std::shared_ptr<FileChunkReq> &req, std::shared_ptr<JobContext> &ctx)
{
    // On false one of the two pointers may already be set, so callers must drop both.
    try {
        req = std::make_shared<FileChunkReq>();
        ctx = std::make_shared<JobContext>();
        return true;
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return false;
    }
}

}  // namespace

RpcDumper::RpcDumper(const std::string &moduleFullName) : moduleFullName_(moduleFullName) {}

// The thread uses this object's members, so it has to be joined before they are destroyed. The
// qualified call makes plain that no override in a derived class can run at this point.
RpcDumper::~RpcDumper()
{
    (void)RpcDumper::Stop();
    dataHandle_.reset();
}

int32_t RpcDumper::GetNameAndId(const std::string &name)
{
    PROF_LOGI("GetNameAndId module:%s", name.c_str());
    std::string module;
    int32_t hostPid = -1;
    int32_t devId = -1;
    // The full qualification is needed: a bare GetNameAndId would find this member and not the
    // free function.
    if (!Kyprof::Engine::GetNameAndId(name, module, hostPid, devId)) {
        // The parse has already failed; the dashes just choose the log text. In a name with one
        // dash, such as "A-1", the first and last dash are both at position 1, so a part is
        // missing.
        const size_t first = name.find('-');
        if (first != std::string::npos && first == name.rfind('-')) {
            PROF_LOGE("get pos failed, module:%s", name.c_str());
        } else {
            PROF_LOGE("Failed to transfer the host pid and device id of %s to integers.", name.c_str());
        }
        return -1;
    }
    // Written after the parse has succeeded, so a bad name leaves the earlier values in place.
    module_ = module;
    hostPid_ = hostPid;
    devId_ = devId;
    PROF_LOGI("Get module:%s, hostPid:%d, devId:%d success", module_.c_str(), hostPid_, devId_);
    return 0;
}

int RpcDumper::Start()
{
    if (started_.load()) {
        PROF_LOGW("this reporter has been started!");
        return 0;
    }
    if (GetNameAndId(moduleFullName_) != 0) {
        PROF_LOGE("RpcDumper GetNameAndId failed");
        return -1;
    }
    moduleName_ = module_;
    try {
        dataHandle_ = std::make_shared<RpcDataHandle>(moduleFullName_, module_, hostPid_, devId_);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    if (dataHandle_->Init() != 0) {
        PROF_LOGE("RpcDumper dataHandle init failed");
        return -1;
    }
    // A host that cannot be reached fails the start, while a connection lost later is tried again
    // in DumpMessages.
    if (dataHandle_->TryToConnect() != 0) {
        PROF_LOGW("RpcDumper dataHandle try connect failed");
        return -1;
    }
    size_t capacity = kDefaultCapacity;
    // The first row with the module's name decides both id and capacity; with no match moduleId_
    // keeps its value.
    for (const auto &row : KYPROF_MODULE_ID_NAME_MAP) {
        if (row.name == module_) {
            moduleId_ = row.id;
            capacity = row.capacity;
            break;
        }
    }
    // The ring is in place before the thread that drains it runs; every
    // pass of this dumper is the plain pass, whatever the module's name.
    (void)ReceiveData::Init(capacity);
    mode_ = 0;
    SetThreadName(config::VIRU_RPC_DUMPER_THREAD_NAME);
    if (Thread::Start() != 0) {
        PROF_LOGE("Failed to start the reporter %s in RpcDumper::Start().", moduleFullName_.c_str());
        return -1;
    }
    PROF_LOGI("Succeeded in starting the reporter %s in RpcDumper::Start().", moduleFullName_.c_str());
    // Set last, so Stop and Flush return at once on a dumper whose start failed.
    started_.store(true, std::memory_order_release);
    PROF_LOGI("start reporter success. module:%s, capacity:%lu", module_.c_str(), static_cast<unsigned long>(capacity));
    return 0;
}

int RpcDumper::Stop()
{
    if (!started_.load()) {
        return 0;
    }
    // Cleared before the teardown, so a later Stop, such as the destructor's, returns 0 without
    // repeating it.
    started_.store(false, std::memory_order_release);
    StopReceiveData();
    // The drain sends what is left before the thread ends; with the host
    // taking nothing, its sends must give up within the sender's stall
    // limit, or the join below would wait for ever.
    if (dataHandle_ != nullptr) {
        dataHandle_->BeginStop();
    }
    // This waits for the drain thread. If it fails, the thread may still be sending through
    // dataHandle_, so the method returns without shutting the handle.
    if (Thread::Stop() != 0) {
        PROF_LOGE("Failed to stop the reporter %s in RpcDumper::Stop().", module_.c_str());
        return -1;
    }
    PROF_LOGI("Succeeded in stopping the reporter %s in RpcDumper::Stop().", moduleFullName_.c_str());
    int ret = 0;
    // The join has ended the drain's sends, so the handle can close. An error here means lost data
    // and becomes the result, but the totals are still printed.
    if (dataHandle_ != nullptr && dataHandle_->UnInit() != 0) {
        PROF_LOGE("RpcDumper stop module:%s, not all data reached the host", moduleFullName_.c_str());
        ret = -1;
    }
    PrintTotalSize();
    PROF_LOGI("RpcDumper stop module:%s", moduleFullName_.c_str());
    return ret;
}

int32_t RpcDumper::Report(const ReporterData *data)
{
    return DoReport(data);
}

// Flushing a stopped dumper counts as success, so callers need not check its state first.
int32_t RpcDumper::Flush()
{
    if (!started_.load()) {
        PROF_LOGW("this reporter has been stopped");
        return 0;
    }
    PROF_EVENT("[RpcDumper::Flush]Begin to flush data, module:%s", moduleFullName_.c_str());
    (void)ReceiveData::Flush();
    // The ring is flushed first and the data handle second, so that data passed on by the first
    // step is covered by the second.
    TimedTask();
    PROF_LOGI("ReceiveData Flush finished");
    PROF_EVENT("[RpcDumper::Flush]End to flush data, module:%s", moduleFullName_.c_str());
    return 0;
}

uint32_t RpcDumper::GetReportDataMaxLen() const
{
    PROF_LOGI("GetReporterMaxLen from module: %s", module_.c_str());
    return static_cast<uint32_t>(REPORT_DATA_MAX_LEN);
}

void RpcDumper::Run(const error_message::Context &context)
{
    // The context must be in place before the drain loop begins, so that errors raised on this
    // thread can be tied to it.
    Analysis::Vtvp::KyprofErrMgr::KyprofErrorManager::instance()->SetErrorContext(context);
    DoReportRun();
}

void RpcDumper::TimedTask()
{
    if (dataHandle_ != nullptr) {
        (void)dataHandle_->Flush();
    }
}

// Builds the message for one drained group and takes its bytes, so the caller must swap them back
// after the send. The tag is what follows the module name and a dot: with module_
// "DATA_PREPROCESS", 15 characters, the file name "DATA_PREPROCESS.AICPU" gives substr(16),
// "AICPU". A file name no longer than the module name gives an empty tag.
std::shared_ptr<FileChunkReq> RpcDumper::MessageOf(ProfileFileChunk &chunk) const
{
    std::shared_ptr<FileChunkReq> req;
    std::shared_ptr<JobContext> ctx;
    // Failing here, ahead of the swap, leaves the bytes in the chunk.
    if (!NewMessage(req, ctx)) {
        return nullptr;
    }
    // The pass filed the group as {module}.{tag}.
    const std::string tag = chunk.fileName.size() > module_.size() ? chunk.fileName.substr(module_.size() + 1) : "";
    req->set_filename(module_);
    req->set_offset(-1);
    // The bytes move into the message and back after the send, so the
    // drain keeps its grown buffer for the next pass.
    req->mutable_chunk()->swap(chunk.chunk);
    // Read after the swap, as the message's own chunk was empty before it.
    req->set_chunksizeinbytes(static_cast<int32_t>(req->chunk().size()));
    req->set_islastchunk(false);
    req->set_needack(false);
    req->set_tag(tag);
    req->set_tagsuffix(kHostDevId);
    // The receiver stamps every record 0.
    req->set_chunkstarttime(0);
    req->set_chunkendtime(0);
    ctx->module = module_;
    ctx->tag = tag;
    ctx->dev_id = kHostDevId;
    ctx->dataModule = kChunkDataModule;
    req->mutable_hdr()->set_job_ctx(ctx->ToString());
    return req;
}

int32_t RpcDumper::Dump(ChunkList &chunks)
{
    MessageList messages;
    messages.reserve(chunks.size());
    for (auto &chunk : chunks) {
        if (chunk == nullptr) {
            continue;
        }
        auto req = MessageOf(*chunk);
        if (req == nullptr) {
            // Without memory the remaining chunks are left out, but the messages already built are
            // still sent.
            break;
        }
        messages.push_back(std::move(req));
    }
    const int32_t ret = DumpMessages(messages);
    // Give the pass its buffers back.
    size_t i = 0;
    // Messages were made in chunk order with null chunks skipped, so walking the list the same way
    // pairs them again: for A, null, B, message 0 returns to A and message 1 to B. The bound on i
    // covers a list cut short by the break above.
    for (auto &chunk : chunks) {
        if (chunk != nullptr && i < messages.size()) {
            messages[i++]->mutable_chunk()->swap(chunk->chunk);
        }
    }
    return ret;
}

int32_t RpcDumper::DumpMessages(const MessageList &messages)
{
    if (dataHandle_ == nullptr) {
        return -1;
    }
    // One reconnect is tried per batch, and not for an empty one. Its result can be ignored
    // because SendData reports a failure itself.
    if (!dataHandle_->IsReady() && !messages.empty()) {
        (void)dataHandle_->TryToConnect();
    }
    int32_t ret = 0;
    for (const auto &req : messages) {
        if (req == nullptr) {
            continue;
        }
        // A message with an invalid tag is dropped and logged without changing the result, and the
        // rest of the batch goes on.
        if (!ParamValidation::instance()->CheckDataTagIsValid(req->tag())) {
            PROF_LOGE("UploaderDumper::Dump, Check tag failed, module:%s, tag:%s", module_.c_str(), req->tag().c_str());
            continue;
        }
        req->set_datamodule(kMessageDataModule);
        // Encoding comes after the last field is set, since later changes would not reach the
        // frame.
        const std::string frame = analysis::vtvp::message::EncodeMessage(req);
        const std::string fileName = module_ + "." + req->tag() + "." + req->tagsuffix();
        ret = dataHandle_->SendData(frame.data(), static_cast<uint32_t>(frame.size()), fileName, req->hdr().job_ctx());
        if (ret != 0) {
            PROF_LOGE("RpcDumper::Dump, UploadData failed, fileName:%s, chunkLen:%d", module_.c_str(),
                      req->chunksizeinbytes());
        }
    }
    return ret;
}

// Tells the host that the module's data has ended, with an empty chunk marked as last for each id
// in devIds_. With no ids, nothing is sent.
void RpcDumper::WriteDone()
{
    std::shared_ptr<FileChunkReq> req;
    std::shared_ptr<JobContext> ctx;
    if (!NewMessage(req, ctx)) {
        return;
    }
    req->set_filename(module_);
    req->set_datamodule(kMessageDataModule);
    req->set_islastchunk(true);
    req->set_needack(false);
    req->set_offset(-1);
    req->set_chunksizeinbytes(0);
    ctx->module = module_;
    ctx->dataModule = kMessageDataModule;
    PROF_LOGI("RpcDumper WriteDone for module %s", moduleFullName_.c_str());
    if (dataHandle_ == nullptr) {
        return;
    }
    for (const auto &devId : devIds_) {
        // One message serves all the devices; the job context is rewritten and the message encoded
        // again on each round.
        ctx->dev_id = devId;
        const std::string jobCtx = ctx->ToString();
        req->mutable_hdr()->set_job_ctx(jobCtx);
        const std::string frame = analysis::vtvp::message::EncodeMessage(req);
        // A frame that fails to encode costs this device its closing message, and the others still
        // get theirs.
        if (frame.empty()) {
            PROF_LOGE("Encode the last FileChunk failed");
            continue;
        }
        if (dataHandle_->SendData(frame.data(), static_cast<uint32_t>(frame.size()), module_, jobCtx) != 0) {
            PROF_LOGE("send last FileChunk package failed");
        }
    }
}

}  // namespace Kyprof::Engine
