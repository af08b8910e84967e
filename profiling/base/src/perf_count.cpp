/*
 * Keeps the smallest, largest and summed duration of measured calls, with the bytes that went with
 * each extreme, and logs them as one line. UpdatePerfInfo takes the mutex, folds in one sample
 * and, when the sample count reaches a multiple of printFrequency_, prints and clears the figures
 * under that same lock. OutPerfInfo takes the lock and prints without clearing. PrintPerfInfo and
 * ResetPerfInfo do not lock, so their caller must hold mtx_ already.
 */
#include "perf_count.h"

#include "prof_log.h"

namespace Analysis::Vtvp::Common::Statistics {

namespace {
constexpr uint64_t kNsPerMs = 1000000;
}

void PerfCount::UpdatePerfInfo(uint64_t startNs, uint64_t endNs, uint64_t bytes)
{
    // The subtraction below is unsigned, so a reversed pair would wrap to a huge overhead. Equal
    // times pass and count as 0 ns.
    if (startNs > endNs) {
        PROF_LOGE("[UpdatePerfInfo] startTime:%luns is larger than endTime:%luns", static_cast<unsigned long>(startNs),
                  static_cast<unsigned long>(endNs));
        return;
    }
    std::lock_guard<std::mutex> hold(mtx_);
    const uint64_t overhead = endNs - startNs;
    // Ties keep the earlier record's bytes.
    if (overhead < overheadMin_) {
        overheadMin_ = overhead;
        minBytes_ = bytes;
    }
    if (overhead > overheadMax_) {
        overheadMax_ = overhead;
        maxBytes_ = bytes;
    }
    overheadSum_ += overhead;
    ++count_;
    bytesSum_ += bytes;
    // A frequency of 0 turns periodic printing off and must be tested first, or the modulo would
    // divide by zero.
    if (printFrequency_ != 0 && count_ % printFrequency_ == 0) {
        PrintPerfInfo(moduleName_);
        ResetPerfInfo();
    }
}

void PerfCount::PrintPerfInfo(const std::string &name) const
{
    if (count_ == 0) {
        return;
    }
    const uint64_t ms = overheadSum_ / kNsPerMs;
    // Both throughput divisions use ms, so a total below 1 ms is not printed.
    if (ms == 0) {
        return;
    }
    using analysis::vtvp::common::log::PROF_EVENT_MODULE_ID;
    if (CheckLogLevel(PROF_EVENT_MODULE_ID, DLOG_INFO) != 1) {
        return;
    }
    // Three fractional digits, truncated.
    const uint64_t whole = bytesSum_ / ms;
    // With 2001 bytes in 40 ms, whole is 50, the remainder 1 gives 1000 / 40 = 25, and %03lu
    // prints 50.025.
    const uint64_t fraction = (bytesSum_ % ms) * 1000 / ms;
    PROF_EVENT("moduleName: %s, overhead Min: %lu ns, data Min: %zu, overhead Max: %lu ns, data Max: %zu, "
               "overhead Avg: %lu ns, overhead Sum_: %lu ns, package nums: %lu, package size: %lu bytes, "
               "throughput: %lu.%03lu B/ms",
               name.c_str(), static_cast<unsigned long>(overheadMin_), static_cast<size_t>(minBytes_),
               static_cast<unsigned long>(overheadMax_), static_cast<size_t>(maxBytes_),
               static_cast<unsigned long>(overheadSum_ / count_), static_cast<unsigned long>(overheadSum_),
               static_cast<unsigned long>(count_), static_cast<unsigned long>(bytesSum_),
               static_cast<unsigned long>(whole), static_cast<unsigned long>(fraction));
}

void PerfCount::OutPerfInfo(const std::string &name)
{
    std::lock_guard<std::mutex> hold(mtx_);
    PrintPerfInfo(name.empty() ? moduleName_ : name);
}

void PerfCount::ResetPerfInfo()
{
    // Starts at the top of the range so that the first sample falls below it and becomes the
    // minimum.
    overheadMin_ = UINT64_MAX;
    overheadMax_ = 0;
    overheadSum_ = 0;
    count_ = 0;
    minBytes_ = 0;
    maxBytes_ = 0;
    bytesSum_ = 0;
}

}  // namespace Analysis::Vtvp::Common::Statistics
