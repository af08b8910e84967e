/*
 * Passes report and started queries on to functions bound at run time. Each bind replaces the
 * whole pair under the mutex, and callers copy the shared pointer and invoke it after the lock is
 * released. Until something is bound, reports fail with -1 and the started query answers false.
 */
#include "collector_proxy.h"

namespace Analysis::Vtvp::JobWrapper {

int ZdprofCollectorProxy::BindFunction(ZdprofReportFunc report, ZdprofStartedFunc started)
{
    auto binding = std::make_shared<const Binding>(Binding{std::move(report), std::move(started)});
    std::lock_guard<std::mutex> lock(mutex_);
    binding_ = std::move(binding);
    return 0;
}

std::shared_ptr<const ZdprofCollectorProxy::Binding> ZdprofCollectorProxy::Current() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return binding_;
}

int ZdprofCollectorProxy::Report(std::shared_ptr<analysis::vtvp::ProfileFileChunk> chunk) const
{
    auto binding = Current();
    if (!binding || !binding->report) {
        return -1;
    }
    // Called without the lock, so the callback may itself rebind; the local pointer keeps this
    // pair alive meanwhile.
    return binding->report(std::move(chunk));
}

bool ZdprofCollectorProxy::ZdprofStarted() const
{
    auto binding = Current();
    if (!binding || !binding->started) {
        return false;
    }
    return binding->started();
}

}  // namespace Analysis::Vtvp::JobWrapper
