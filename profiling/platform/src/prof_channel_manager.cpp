/*
 * Shares one ChannelPoll among several users by counting Init calls. The first Init creates and
 * starts the poller, and the UnInit that brings the count to zero, or a forced one, stops and
 * releases it. mtx_ guards the pointer and the count.
 */
#include "prof_channel_manager.h"

#include <new>

#include "prof_log.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::transport::ChannelPoll;

ProfChannelManager::~ProfChannelManager()
{
    // Joined here, not by a pool thread's exit: the poller owns threads that
    // must end before the process's statics go.
    std::lock_guard<std::mutex> hold(mtx_);
    if (poller_ != nullptr) {
        (void)poller_->Stop();
        poller_.reset();
    }
}

int ProfChannelManager::Init()
{
    std::lock_guard<std::mutex> hold(mtx_);
    // Counted even when the poller already exists, so each Init needs its own UnInit.
    ++initCount_;
    PROF_LOGI("ProfChannelManager Init index:%lu", static_cast<unsigned long>(initCount_));
    if (poller_ != nullptr) {
        PROF_LOGI("ProfChannelManager already inited");
        return 0;
    }
    try {
        poller_ = std::make_shared<ChannelPoll>();
    } catch (const std::bad_alloc &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    const int ret = poller_->Start();
    if (ret != 0) {
        PROF_LOGI("drvChannelPoll start thread pool failed");
        return ret;
    }
    PROF_LOGI("Init Poll Succ");
    return 0;
}

std::shared_ptr<ChannelPoll> ProfChannelManager::GetChannelPoller()
{
    std::lock_guard<std::mutex> hold(mtx_);
    return poller_;
}

void ProfChannelManager::UnInit(bool force)
{
    std::lock_guard<std::mutex> hold(mtx_);
    PROF_LOGI("ProfChannelManager UnInit index:%lu", static_cast<unsigned long>(initCount_));
    if (force) {
        initCount_ = 0;
    } else {
        if (initCount_ == 0) {
            return;
        }
        // After two Inits the first UnInit goes from 2 to 1 and leaves the poller running; the
        // second reaches 0 and stops it.
        if (--initCount_ != 0) {
            return;
        }
    }
    if (poller_ != nullptr) {
        if (poller_->Stop() != 0) {
            PROF_LOGE("drvChannelPoll_ stop failed");
        }
        poller_.reset();
    }
    PROF_LOGI("UnInit Poll Succ");
}

void ProfChannelManager::FlushChannel()
{
    // Takes a reference and drops mtx_ before flushing, which may wait on each reader in turn.
    std::shared_ptr<ChannelPoll> poller = GetChannelPoller();
    if (poller != nullptr) {
        poller->FlushDrvBuff();
    }
}

}  // namespace Analysis::Vtvp::JobWrapper
