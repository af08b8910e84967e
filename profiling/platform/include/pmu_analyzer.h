// Raw AI-core PMU counter values into named metrics: which events make up
// each metric group, each event's column name and the formula that derives
// its value (a ratio of the task's cycles, a bandwidth at the clock
// frequency, or the count itself). The tables are shared by all analysers:
// built once, on first use, and never rebuilt, so a pointer one analyser
// hands out stays valid whatever later analysers do.
#ifndef DEVPROF_PMU_ANALYZER_H
#define DEVPROF_PMU_ANALYZER_H

#include <cstdint>
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "prof_config.h"

namespace Vtvp::Collect::Platform {

using ::analysis::vtvp::common::config::CUSTOM_METRICS;

inline constexpr float FLOAT_BIT = 1.0F;
inline constexpr float PIPE_TWO_THREE = 8.0F;
inline constexpr float PIPE_TWO_SEVEN = 128.0F;
inline constexpr float PIPE_TWO_EIGHT = 256.0F;
inline constexpr float SCALAR_ONE = 1.0F;
inline constexpr float SCALAR_TWO = 2.0F;
inline constexpr float SCALAR_FOUR = 4.0F;
inline constexpr float SCALAR_EIGHT = 8.0F;
inline constexpr float SCALAR_SIXTEEN = 16.0F;
inline constexpr float MHZ_CONVERT_HZ = 1000000.0F;
inline constexpr float FREQ_CONVERT = 8589934592.0F;  // 2^33
inline constexpr int MAX_PMU_NUM = 8;

enum PmuCalcType : int32_t {
    CALC_WITH_FREQ = 0,
    CALC_WITHOUT_FREQ = 1,
    CALC_SELF = 2,
};

struct CalculateAttr {
    float pipeFactor = FLOAT_BIT;
    float scalarFactor = FLOAT_BIT;
};

using PmuCalcFunc = float (*)(const CalculateAttr &attr, uint64_t value, uint64_t cycles, double freq);

struct PmuCalculationAttr {
    std::string pmuName;
    PmuCalcFunc calcFunc = nullptr;
    int32_t calcType = CALC_WITHOUT_FREQ;
    CalculateAttr calcAttr;
};

class PmuCalculator {
public:
    static float CalculateTotalTime(uint64_t cycles, double freq, uint16_t blockNum, int64_t coreNum);
    static float CalculateWithFreq(const CalculateAttr &attr, uint64_t value, uint64_t cycles, double freq);
    static float CalculateWithoutFreq(const CalculateAttr &attr, uint64_t value, uint64_t cycles, double freq);
    static float CalculateSelf(const CalculateAttr &attr, uint64_t value, uint64_t cycles, double freq);
};

// One event of the calculation table, as data.
struct PmuEventRow {
    const char *event;
    const char *column;
    int32_t calcType;
    float pipeFactor;
    float scalarFactor;
};

class BaseAnalyzer {
public:
    BaseAnalyzer();

    void Init();
    void UnInit() const;
    uint32_t GetMetricsPmuNum(const std::string &metric) const;
    std::string GetMetricsTopName(const std::string &metric) const;
    std::string GetMetricsPmuName(const std::string &event) const;
    const PmuCalculationAttr *GetMetricsFunc(const std::string &metric, uint32_t index) const;
    const PmuCalculationAttr *GetAicMetricsFunc(const std::string &metric, uint32_t index) const;
    const PmuCalculationAttr *GetAivMetricsFunc(const std::string &metric, uint32_t index) const;
    float GetTotalTime(uint64_t cycles, double freq, uint16_t blockNum, int64_t coreNum) const;

    // The rows the calculation table is built from (tests check their size).
    static const std::vector<PmuEventRow> &EventRows();

    static const std::unordered_map<std::string, std::vector<std::string>> &aicPmuMap_;
    static const std::unordered_map<std::string, std::vector<std::string>> &aivPmuMap_;
    static const std::unordered_map<std::string, PmuCalculationAttr> &pmuFuncMap_;
    static std::atomic<int32_t> maxPmuNum_;

private:
    const PmuCalculationAttr *EventFunc(const std::string &event) const;

    std::shared_ptr<PmuCalculator> calculator_;
    // This analyser answers from the tables between Init and UnInit.
    mutable std::atomic<bool> ready_{false};
};

}  // namespace Vtvp::Collect::Platform

#endif
