// The context of one collection job, carried as JSON text in the header of
// every chunk sent to the host.
#ifndef DEVPROF_JOB_CONTEXT_H
#define DEVPROF_JOB_CONTEXT_H

#include "base_info.h"

namespace analysis::vtvp::message {

class JobContext : public BaseInfo {
public:
    ~JobContext() override = default;
    void ToObject(NanoJson::Json &doc) const override;
    void FromObject(NanoJson::Json &doc) override;
    std::string GetStructName() const override { return "JobContext"; }

    std::string result_dir;
    std::string module;
    std::string tag;
    std::string dev_id;
    std::string job_id;
    uint64_t chunkStartTime = 0;
    uint64_t chunkEndTime = 0;
    int32_t dataModule = 0;
    std::string stream_enabled;
};

}  // namespace analysis::vtvp::message

#endif
