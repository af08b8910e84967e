// Throughput of a stream of transfers: smallest, largest, summed and counted
// durations and bytes, written as one summary line every N records or when
// asked.
#ifndef DEVPROF_PERF_COUNT_H
#define DEVPROF_PERF_COUNT_H

#include <cstdint>
#include <mutex>
#include <string>

namespace Analysis::Vtvp::Common::Statistics {

class PerfCount {
public:
    explicit PerfCount(const std::string &moduleName) : PerfCount(moduleName, 0) {}
    PerfCount(const std::string &moduleName, uint64_t printFrequency)
        : moduleName_(moduleName), printFrequency_(printFrequency)
    {
    }

    void UpdatePerfInfo(uint64_t startNs, uint64_t endNs, uint64_t bytes);
    // Takes no lock: called under the mutex or by the owning thread.
    void PrintPerfInfo(const std::string &name) const;
    // The summary under `name`, or the module name when empty; no reset.
    void OutPerfInfo(const std::string &name);
    // Takes no lock, as PrintPerfInfo.
    void ResetPerfInfo();

private:
    // mtx_ guards the counters.
    uint64_t overheadMin_ = UINT64_MAX;
    uint64_t overheadMax_ = 0;
    uint64_t overheadSum_ = 0;
    uint64_t count_ = 0;
    uint64_t minBytes_ = 0;
    uint64_t maxBytes_ = 0;
    uint64_t bytesSum_ = 0;
    std::string moduleName_;
    uint64_t printFrequency_;
    std::mutex mtx_;
};

}  // namespace Analysis::Vtvp::Common::Statistics

#endif
