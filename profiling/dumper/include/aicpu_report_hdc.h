// The process's one dumper of the AI-CPU report route over HDC: made and
// started by the registration, fed by every report, stopped (after draining)
// by the stop.
#ifndef DEVPROF_AICPU_REPORT_HDC_H
#define DEVPROF_AICPU_REPORT_HDC_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rpc_dumper.h"
#include "singleton.h"

class AicpuReportHdc : public analysis::vtvp::common::singleton::Singleton<AicpuReportHdc> {
public:
    AicpuReportHdc();
    ~AicpuReportHdc() override;

    // Makes and starts the dumper {module}-{hostPid}-{devId}: 0 (also when
    // one runs already, whatever its name), -1 when it did not start.
    int32_t Init(const std::string &moduleFullName);
    // Queues one record: 0, or -1 without a dumper or when the ring refused it.
    int32_t Report(const ReporterData *data) const;
    // Stops and lets go of the dumper; always 0.
    int32_t UnInit();

private:
    // mutex_ guards inited_ and dumper_; a report holds it only to take a
    // reference, so the dumper outlives a report racing with UnInit.
    bool inited_ = false;
    std::shared_ptr<Kyprof::Engine::DataDumper> dumper_;
    mutable std::mutex mutex_;
};

#endif
