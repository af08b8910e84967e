// The jobs' only view of the collector: whether its driver route is on, and
// where their chunks go while it is. The collector binds both when the driver
// starts its channel; until then the route counts as off.
#ifndef DEVPROF_COLLECTOR_PROXY_H
#define DEVPROF_COLLECTOR_PROXY_H

#include <functional>
#include <memory>
#include <mutex>

#include "report_records.h"
#include "singleton.h"

namespace Analysis::Vtvp::JobWrapper {

using ZdprofReportFunc = std::function<int(std::shared_ptr<analysis::vtvp::ProfileFileChunk>)>;
using ZdprofStartedFunc = std::function<bool()>;

class ZdprofCollectorProxy : public analysis::vtvp::common::singleton::Singleton<ZdprofCollectorProxy> {
public:
    ~ZdprofCollectorProxy() override = default;

    // Stores both callables (replacing an earlier binding); 0.
    int BindFunction(ZdprofReportFunc report, ZdprofStartedFunc started);
    // -1 while nothing is bound, else what the bound function answers.
    int Report(std::shared_ptr<analysis::vtvp::ProfileFileChunk> chunk) const;
    // false while nothing is bound, else the bound predicate's answer.
    bool ZdprofStarted() const;

private:
    struct Binding {
        ZdprofReportFunc report;
        ZdprofStartedFunc started;
    };
    std::shared_ptr<const Binding> Current() const;

    // Guards only the pointer swap: calls run on a snapshot outside the lock,
    // so a job thread reporting never waits on another job thread.
    mutable std::mutex mutex_;
    std::shared_ptr<const Binding> binding_;  // guarded by mutex_
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
