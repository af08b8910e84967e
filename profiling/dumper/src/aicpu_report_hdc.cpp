/*
 * Holds at most one RpcDumper for the process and passes reports to it. Init makes and starts it,
 * Report borrows a reference to it, and UnInit, which the destructor also calls, stops and
 * releases it.
 */
#include "aicpu_report_hdc.h"

#include <exception>

#include "file_chunk_sender.h"
#include "prof_log.h"

AicpuReportHdc::AicpuReportHdc()
{
    // The sender pool must outlive this holder: a dumper still held at exit
    // gives up its share of the pool while this object is destroyed.
    (void)analysis::vtvp::streamio::client::SenderPool::instance();
}

AicpuReportHdc::~AicpuReportHdc()
{
    (void)UnInit();
}

int32_t AicpuReportHdc::Init(const std::string &moduleFullName)
{
    std::lock_guard<std::mutex> hold(mutex_);
    if (inited_) {
        return 0;
    }
    try {
        dumper_ = std::make_shared<Kyprof::Engine::RpcDumper>(moduleFullName);
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return -1;
    }
    const int ret = dumper_->Start();
    if (ret != 0) {
        // Dropped again so that Report finds no dumper instead of one that did not start, and a
        // later Init can try anew.
        dumper_.reset();
        PROF_LOGW("Reporter Start failed");
        return ret;
    }
    inited_ = true;
    return 0;
}

int32_t AicpuReportHdc::Report(const ReporterData *data) const
{
    std::shared_ptr<Kyprof::Engine::DataDumper> dumper;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        dumper = dumper_;
    }
    if (dumper == nullptr) {
        PROF_LOGE("Reporter is null.");
        return -1;
    }
    return static_cast<Kyprof::Engine::Reporter &>(*dumper).Report(data);
}

int32_t AicpuReportHdc::UnInit()
{
    std::lock_guard<std::mutex> hold(mutex_);
    int32_t ret = 0;
    if (dumper_ != nullptr) {
        // Stop runs with the mutex held, so a Report arriving meanwhile waits and then finds the
        // dumper gone.
        if (dumper_->Stop() != 0) {
            PROF_LOGE("Aicpu hdc reporter stop failed.");
            ret = -1;
        }
        dumper_.reset();
    }
    inited_ = false;
    return ret;
}
