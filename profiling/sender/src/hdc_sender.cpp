/*
 * Ties a module's transport, chunk pool and Sender together and holds one share of the
 * process-wide SenderPool for them. Init acquires these in turn and, when a step fails, gives the
 * pool share back before returning. SendData, Flush and BeginStop pass straight through to the
 * Sender, and Uninit takes things down in an order that lets queued pieces still use the session.
 */
#include "hdc_sender.h"

#include <exception>

#include "prof_log.h"

namespace analysis::vtvp::transport {

using streamio::client::ChunkPool;
using streamio::client::Sender;
using streamio::client::SenderPool;

// poolShare_ is true only between a successful Init and the first Uninit, so an object already
// stopped is not stopped twice.
HdcSender::~HdcSender()
{
    if (poolShare_.load()) {
        (void)Uninit();
    }
}

int HdcSender::Init(std::shared_ptr<ITransport> transport, const std::string &name)
{
    if (transport == nullptr || name.empty()) {
        PROF_LOGE("[Init]transport is null");
        return -1;
    }
    name_ = name;
    transport_ = std::move(transport);
    if (SenderPool::instance()->Init() != 0) {
        PROF_LOGE("Init sender pool failed");
        return -1;
    }
    try {
        chunkPool_ = std::make_shared<ChunkPool>(CHUNK_COUNT, CHUNK_SIZE);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        SenderPool::instance()->Uninit();
        return -1;
    }
    if (!chunkPool_->Init()) {
        PROF_LOGE("Init chunk pool failed.");
        chunkPool_.reset();
        SenderPool::instance()->Uninit();
        return -1;
    }
    try {
        sender_ = std::make_shared<Sender>(transport_, name_, chunkPool_);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        chunkPool_->Uninit();
        SenderPool::instance()->Uninit();
        return -1;
    }
    if (sender_->Init() != 0) {
        PROF_LOGE("[HdcSender::Init]Sender init failed!");
        sender_.reset();
        chunkPool_->Uninit();
        SenderPool::instance()->Uninit();
        return -1;
    }
    // Set only on full success; the failure paths above have already returned the share
    // themselves.
    poolShare_.store(true);
    PROF_LOGI("[%s] Init.", name_.c_str());
    return 0;
}

int HdcSender::SendData(const std::string &jobCtx, const streamio::client::DataChunk &chunk)
{
    if (sender_ == nullptr) {
        PROF_LOGE("[HdcSender::SendData]sender_ is null");
        return -1;
    }
    if (sender_->Send(jobCtx, chunk) != 0) {
        PROF_LOGE("[HdcSender::SendData]parameters is invalid.");
        return -1;
    }
    return 0;
}

void HdcSender::Flush() const
{
    if (sender_ == nullptr) {
        PROF_LOGE("[HdcSender::Flush]sender_ is null");
        return;
    }
    // The result is dropped, so a caller does not learn that pieces were still queued after the
    // wait.
    sender_->Flush();
}

void HdcSender::BeginStop() const
{
    if (sender_ != nullptr) {
        sender_->BeginStop();
    }
}

int HdcSender::Uninit() const
{
    PROF_LOGI("[HdcSender]Uninit begin.");
    int ret = 0;
    if (sender_ != nullptr) {
        // Comes first because the worker still writes through the session while the sender drains.
        ret = sender_->Uninit();
    }
    if (transport_ != nullptr) {
        (void)transport_->CloseSession();
    }
    if (chunkPool_ != nullptr) {
        chunkPool_->Uninit();
    }
    // The exchange lets just one caller give up the share, even when two calls overlap; a second
    // decrement would take away another module's share.
    if (poolShare_.exchange(false)) {
        SenderPool::instance()->Uninit();
    }
    PROF_LOGI("[HdcSender]Uninit end.");
    return ret;
}

}  // namespace analysis::vtvp::transport
