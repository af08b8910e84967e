/*
 * Turns hardware counter events into named columns and computes their values. Constant tables,
 * built once and shared by all analysers, link a metric group to its ordered events and an event
 * to its column name, formula and factors. A caller gets the column titles from GetMetricsTopName
 * and the formula for each position from GetMetricsFunc, so both must follow the same event order.
 * An analyser answers these lookups only while ready_ is set, which Init does last. The
 * PmuCalculator functions keep no state and return 0 for divisors they reject.
 */
#include "pmu_analyzer.h"

#include <algorithm>
#include <exception>

#include "prof_log.h"
#include "utils.h"

namespace Vtvp::Collect::Platform {

namespace {

using ::analysis::vtvp::common::utils::Utils;

// True only when the prefix stands at the very start; a shorter string just compares unequal.
bool IsCustom(const std::string &metric)
{
    return metric.compare(0, std::char_traits<char>::length(CUSTOM_METRICS), CUSTOM_METRICS) == 0;
}

PmuCalcFunc FuncOf(int32_t calcType)
{
    switch (calcType) {
    case CALC_WITH_FREQ:
        return PmuCalculator::CalculateWithFreq;
    case CALC_WITHOUT_FREQ:
        return PmuCalculator::CalculateWithoutFreq;
    // CALC_SELF lands here, and so does any value without its own case, which means the raw count
    // is reported.
    default:
        return PmuCalculator::CalculateSelf;
    }
}

// The position in each list is part of the contract: GetMetricsFunc takes it as the index and the
// titles come out in the same order, so reordering a list moves its columns. Each event needs a
// row in EventRows, or GetMetricsTopName returns an empty string for the whole group. An event may
// sit in several groups, as 0x10 and 0x13 do in Memory and MemoryUB.
const std::unordered_map<std::string, std::vector<std::string>> AIC_PMU_GROUPS = {
    {"ArithmeticUtilization", {"0x49", "0x4a", "0x4b", "0x4c", "0x4d", "0x4e", "0x4f"}},
    {"PipeUtilization", {"0x8", "0xa", "0x9", "0xb", "0xc", "0xd", "0x54", "0x55"}},
    {"ResourceConflictRatio", {"0x64", "0x65", "0x66"}},
    {"Memory", {"0x15", "0x16", "0x31", "0x32", "0xf", "0x10", "0x12", "0x13"}},
    {"MemoryL0", {"0x1b", "0x1c", "0x21", "0x22", "0x27", "0x28", "0x29", "0x2a"}},
    {"MemoryUB", {"0x10", "0x13", "0x37", "0x38", "0x3d", "0x3e", "0x43", "0x44"}},
    {"L2Cache", {"0x500", "0x502", "0x504", "0x506", "0x508", "0x50a"}},
};

// aic and aiv map a group to its events, and funcs maps an event to its calculation. Tables()
// leaves aiv empty, so lookups there miss and the callers use the aic list instead.
struct AnalyzerTables {
    std::unordered_map<std::string, std::vector<std::string>> aic = AIC_PMU_GROUPS;
    std::unordered_map<std::string, std::vector<std::string>> aiv;
    std::unordered_map<std::string, PmuCalculationAttr> funcs;
};

// Built by the first caller (the language makes that thread-safe) and
// read-only afterwards: analysers come and go, the tables stay.
const AnalyzerTables &Tables()
{
    // The lambda fills a local object that becomes const once returned. As the maps never change
    // afterwards, pointers to their elements stay valid and reading needs no lock.
    static const AnalyzerTables tables = [] {
        AnalyzerTables t;
        for (const auto &row : BaseAnalyzer::EventRows()) {
            PmuCalculationAttr attr;
            attr.pmuName = row.column;
            attr.calcFunc = FuncOf(row.calcType);
            attr.calcType = row.calcType;
            attr.calcAttr = CalculateAttr{row.pipeFactor, row.scalarFactor};
            // If two rows had the same event, the first would win.
            t.funcs.emplace(row.event, std::move(attr));  // never overwrites a key
        }
        return t;
    }();
    return tables;
}

}  // namespace

// These are references into the shared tables, not copies. Their initialisers run Tables(), which
// copies AIC_PMU_GROUPS, so they must stay below that map: within one source file, such objects
// are initialised in order of definition.
const std::unordered_map<std::string, std::vector<std::string>> &BaseAnalyzer::aicPmuMap_ = Tables().aic;
const std::unordered_map<std::string, std::vector<std::string>> &BaseAnalyzer::aivPmuMap_ = Tables().aiv;
const std::unordered_map<std::string, PmuCalculationAttr> &BaseAnalyzer::pmuFuncMap_ = Tables().funcs;
std::atomic<int32_t> BaseAnalyzer::maxPmuNum_{0};

// Each row gives the event, its column name, the kind of calculation and two factors. Only the F
// rows use the factors; R and S rows carry 1, 1 as fillers. Events are matched as text, so they
// must be written as in the groups: "0xa" would not match "0x0a".
const std::vector<PmuEventRow> &BaseAnalyzer::EventRows()
{
    constexpr int32_t R = CALC_WITHOUT_FREQ;
    constexpr int32_t F = CALC_WITH_FREQ;
    constexpr int32_t S = CALC_SELF;
    // Different events may share a column name, as 0x43, 0x17f and 0x180 do, so a column name does
    // not identify an event. The last row uses the custom prefix as its key and serves all custom
    // events.
    static const std::vector<PmuEventRow> rows = {
        // Ratios of the task's cycles.
        {"0x8", "vec_ratio", R, 1, 1}, {"0xa", "mac_ratio", R, 1, 1}, {"0x9", "scalar_ratio", R, 1, 1},
        {"0xb", "mte1_ratio", R, 1, 1}, {"0xc", "mte2_ratio", R, 1, 1}, {"0xd", "mte3_ratio", R, 1, 1},
        {"0x3a", "scalar_ld_ratio", R, 1, 1}, {"0x3b", "scalar_st_ratio", R, 1, 1},
        {"0x49", "mac_fp16_ratio", R, 1, 1}, {"0x4a", "mac_int8_ratio", R, 1, 1},
        {"0x4b", "vec_fp32_ratio", R, 1, 1}, {"0x4c", "vec_fp16_128lane_ratio", R, 1, 1},
        {"0x4d", "vec_fp16_64lane_ratio", R, 1, 1}, {"0x4e", "vec_int32_ratio", R, 1, 1},
        {"0x4f", "vec_misc_ratio", R, 1, 1}, {"0x54", "icache_req_ratio", R, 1, 1},
        {"0x55", "icache_miss_rate", R, 1, 1}, {"0x57", "scalar_waitflag_ratio", R, 1, 1},
        {"0x58", "cube_waitflag_ratio", R, 1, 1}, {"0x59", "vector_waitflag_ratio", R, 1, 1},
        {"0x5a", "mte1_waitflag_ratio", R, 1, 1}, {"0x5b", "mte2_waitflag_ratio", R, 1, 1},
        {"0x5c", "mte3_waitflag_ratio", R, 1, 1}, {"0x64", "vec_bankgroup_cflt_ratio", R, 1, 1},
        {"0x65", "vec_bank_cflt_ratio", R, 1, 1}, {"0x66", "vec_resc_cflt_ratio", R, 1, 1},
        {"0x6b", "mte1_iq_full_ratio", R, 1, 1}, {"0x6c", "mte2_iq_full_ratio", R, 1, 1},
        {"0x6d", "mte3_iq_full_ratio", R, 1, 1}, {"0x6e", "cube_iq_full_ratio", R, 1, 1},
        {"0x6f", "vec_iq_full_ratio", R, 1, 1}, {"0x12c", "vec_exe_ratio", R, 1, 1},
        {"0x302", "mte1_ratio_extra", R, 1, 1}, {"0x303", "fixpipe_ratio", R, 1, 1},
        {"0x416", "mac_fp_ratio", R, 1, 1}, {"0x417", "mac_int_ratio", R, 1, 1},
        // Bandwidths at the clock frequency.
        {"0xf", "l2_read_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x10", "l2_write_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x12", "main_mem_read_bw(GB/s)", F, PIPE_TWO_THREE, SCALAR_EIGHT},
        {"0x13", "main_mem_write_bw(GB/s)", F, PIPE_TWO_THREE, SCALAR_EIGHT},
        {"0x15", "ub_read_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_FOUR},
        {"0x16", "ub_write_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_FOUR},
        {"0x1b", "l0a_read_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_SIXTEEN},
        {"0x1c", "l0a_write_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_SIXTEEN},
        {"0x21", "l0b_read_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x22", "l0b_write_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x27", "l0c_read_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x28", "l0c_read_bw_cube(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x29", "l0c_write_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x2a", "l0c_write_bw_cube(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x31", "l1_read_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_SIXTEEN},
        {"0x32", "l1_write_bw(GB/s)", F, PIPE_TWO_EIGHT, SCALAR_EIGHT},
        {"0x37", "ub_read_bw_scalar(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_ONE},
        {"0x38", "ub_write_bw_scalar(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_ONE},
        {"0x3d", "ub_read_bw_mte(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_ONE},
        {"0x3e", "ub_write_bw_mte(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_ONE},
        {"0x43", "ub_read_bw_vector(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_TWO},
        {"0x44", "ub_write_bw_vector(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_TWO},
        {"0x17f", "ub_read_bw_vector(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_TWO},
        {"0x180", "ub_read_bw_vector(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_TWO},
        {"0x191", "ub_write_bw_vector(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_TWO},
        {"0x1a5", "ub_read_bw_mte(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_ONE},
        {"0x1a6", "ub_write_bw_mte(GB/s)", F, PIPE_TWO_SEVEN, SCALAR_ONE},
        // The count itself.
        {"0x500", "write_cache_hit", S, 1, 1}, {"0x502", "write_cache_miss_allocate", S, 1, 1},
        {"0x504", "r0_read_cache_hit", S, 1, 1}, {"0x506", "r0_read_cache_miss_allocate", S, 1, 1},
        {"0x508", "r1_read_cache_hit", S, 1, 1}, {"0x50a", "r1_read_cache_miss_allocate", S, 1, 1},
        {CUSTOM_METRICS, CUSTOM_METRICS, S, 1, 1},
    };
    return rows;
}

// UnInit comes first so that ready_ is already false if Init has to return early.
BaseAnalyzer::BaseAnalyzer()
{
    UnInit();
    Init();
}

void BaseAnalyzer::Init()
{
    try {
        calculator_ = std::make_shared<PmuCalculator>();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        // ready_ stays false, so the metric lookups of this analyser give their empty answers.
        return;
    }
    (void)Tables();
    maxPmuNum_ = MAX_PMU_NUM;
    // Set last, when the calculator and the tables are both in place.
    ready_ = true;
}

// Only this analyser stops answering: the shared tables stay, because other
// analysers, and pointers handed out earlier, still use them.
void BaseAnalyzer::UnInit() const
{
    maxPmuNum_ = 0;
    ready_ = false;
}

// Gives the number of events in one list, not the sum of the aic and aiv halves. An unknown group
// counts as 0.
uint32_t BaseAnalyzer::GetMetricsPmuNum(const std::string &metric) const
{
    if (!ready_) {
        return 0;
    }
    if (IsCustom(metric)) {
        // Commas separate the events, so a prefix followed by "0x8,0xa,0x9" has two commas and
        // counts as 3. This relies on the prefix having no comma of its own.
        return static_cast<uint32_t>(std::count(metric.begin(), metric.end(), ',')) + 1;
    }
    auto it = aicPmuMap_.find(metric);
    return it == aicPmuMap_.end() ? 0 : static_cast<uint32_t>(it->second.size());
}

// An empty result means either an unknown event or an analyser that is not ready;
// GetMetricsTopName treats it as a failure.
std::string BaseAnalyzer::GetMetricsPmuName(const std::string &event) const
{
    if (!ready_) {
        return std::string();
    }
    auto it = pmuFuncMap_.find(event);
    return it == pmuFuncMap_.end() ? std::string() : it->second.pmuName;
}

// Builds the title text for both halves, first all aic columns and then all aiv columns, each with
// a leading comma. A custom list of 0x8 and 0xa becomes ",aic_0x8,aic_0xa,aiv_0x8,aiv_0xa".
std::string BaseAnalyzer::GetMetricsTopName(const std::string &metric) const
{
    if (!ready_) {
        return "";
    }
    std::vector<std::string> aicNames;
    std::vector<std::string> aivNames;
    std::vector<std::string> aicEvents;
    if (IsCustom(metric)) {
        // Custom events are not translated: their own text serves as the column name in both
        // halves.
        aicEvents = Utils::Split(metric.substr(std::char_traits<char>::length(CUSTOM_METRICS)), false, "", ",");
        aicNames = aicEvents;
        aivNames = aicEvents;
    } else {
        auto aic = aicPmuMap_.find(metric);
        if (aic == aicPmuMap_.end()) {
            PROF_LOGE("Failed to find metrics name for %s", metric.c_str());
            return "";
        }
        auto aiv = aivPmuMap_.find(metric);
        // A group without an aiv list of its own reuses the aic events, so ResourceConflictRatio
        // gives three aic columns followed by three aiv columns with the same names.
        const auto &aivEvents = aiv == aivPmuMap_.end() ? aic->second : aiv->second;
        aicEvents = aic->second;
        for (const auto &event : aic->second) {
            aicNames.push_back(GetMetricsPmuName(event));
        }
        for (const auto &event : aivEvents) {
            aivNames.push_back(GetMetricsPmuName(event));
        }
    }
    std::string top;
    const std::pair<const char *, const std::vector<std::string> *> halves[] = {{",aic_", &aicNames},
                                                                                {",aiv_", &aivNames}};
    for (const auto &[prefix, names] : halves) {
        for (size_t i = 0; i < names->size(); ++i) {
            // One missing name discards the whole title. Skipping just that column would shift the
            // later ones against the indexes used by GetMetricsFunc.
            if ((*names)[i].empty()) {
                const std::string &event = i < aicEvents.size() ? aicEvents[i] : (*names)[i];
                PROF_LOGE("Failed to find pmu name for %s", event.c_str());
                return "";
            }
            top += prefix + (*names)[i];
        }
    }
    PROF_LOGI("Get metrics top name: %s.", top.c_str());
    return top;
}

// The pointer leads into the shared table, so callers must not free it and may keep it longer than
// the analyser.
const PmuCalculationAttr *BaseAnalyzer::EventFunc(const std::string &event) const
{
    auto it = pmuFuncMap_.find(event);
    if (it == pmuFuncMap_.end()) {
        PROF_LOGE("Failed to find metrics func for %s", event.c_str());
        return nullptr;
    }
    return &it->second;
}

// index covers both halves: values below MAX_PMU_NUM select an aic event, and values from there on
// select an aiv event. Null means an analyser that is not ready, an unknown group or a position
// past its end.
const PmuCalculationAttr *BaseAnalyzer::GetMetricsFunc(const std::string &metric, uint32_t index) const
{
    if (!ready_) {
        return nullptr;
    }
    if (IsCustom(metric)) {
        // Custom events all share one row, whatever the index, and that row returns the count
        // itself.
        auto it = pmuFuncMap_.find(CUSTOM_METRICS);
        if (it == pmuFuncMap_.end()) {
            PROF_LOGE("Failed to find custom func for %s", metric.c_str());
            return nullptr;
        }
        return &it->second;
    }
    if (index < static_cast<uint32_t>(MAX_PMU_NUM)) {
        return GetAicMetricsFunc(metric, index);
    }
    return GetAivMetricsFunc(metric, index);
}

const PmuCalculationAttr *BaseAnalyzer::GetAicMetricsFunc(const std::string &metric, uint32_t index) const
{
    auto it = aicPmuMap_.find(metric);
    if (it == aicPmuMap_.end()) {
        PROF_LOGE("Failed to find metrics pmu for %s", metric.c_str());
        return nullptr;
    }
    // Lists differ in length, so running past the end is an expected result and is not logged:
    // ResourceConflictRatio has three events, and index 3 gives null.
    if (index >= it->second.size()) {
        return nullptr;
    }
    return EventFunc(it->second[index]);
}

const PmuCalculationAttr *BaseAnalyzer::GetAivMetricsFunc(const std::string &metric, uint32_t index) const
{
    // Requires index >= MAX_PMU_NUM, which GetMetricsFunc ensures; a smaller value would wrap
    // round to a huge unsigned number.
    const uint32_t reduced = index - static_cast<uint32_t>(MAX_PMU_NUM);
    auto it = aivPmuMap_.find(metric);
    if (it == aivPmuMap_.end()) {
        // Same fallback as in GetMetricsTopName, so titles and formulas agree. Index MAX_PMU_NUM +
        // 2 for ResourceConflictRatio becomes 2 and reaches 0x66.
        return GetAicMetricsFunc(metric, reduced);
    }
    if (reduced >= it->second.size()) {
        return nullptr;
    }
    return EventFunc(it->second[reduced]);
}

// Depends on calculator_ rather than ready_, and so gives 0 when Init could not allocate it.
float BaseAnalyzer::GetTotalTime(uint64_t cycles, double freq, uint16_t blockNum, int64_t coreNum) const
{
    return calculator_ == nullptr ? 0.0F : PmuCalculator::CalculateTotalTime(cycles, freq, blockNum, coreNum);
}

// Takes the average time per block and multiplies it by the number of rounds needed to run all
// blocks on the cores. With 8000 cycles, a frequency of 800, 10 blocks and 4 cores, that is 8000 /
// 800 / 10 = 1 per block, times 3 rounds, giving 3.
float PmuCalculator::CalculateTotalTime(uint64_t cycles, double freq, uint16_t blockNum, int64_t coreNum)
{
    if (freq <= 0 || blockNum == 0 || coreNum <= 0) {
        return 0.0F;
    }
    // Integer division rounded up: 10 blocks on 4 cores give (10 + 4 - 1) / 4 = 3. The sum is done
    // in 64 bits, and the check above rules out dividing by zero.
    const int64_t rounds = (static_cast<int64_t>(blockNum) + coreNum - 1) / coreNum;
    const double time = static_cast<double>(static_cast<float>(cycles)) / freq / blockNum * static_cast<double>(rounds);
    return static_cast<float>(time);
}

// Scales the count by both factors and divides by the elapsed time, cycles / freq. For 2000 cycles
// at 800 the divisor is 2.5; at twice the frequency it halves and the result doubles.
float PmuCalculator::CalculateWithFreq(const CalculateAttr &attr, uint64_t value, uint64_t cycles, double freq)
{
    // Written as !(freq > 0) so that NaN is rejected together with zero and negative values.
    if (cycles == 0 || !(freq > 0)) {
        return 0.0F;
    }
    const float p = attr.pipeFactor * attr.scalarFactor * static_cast<float>(value) * MHZ_CONVERT_HZ;
    // From here on the arithmetic is in double; only the final result is narrowed to float.
    const double result = static_cast<double>(p) / (static_cast<double>(cycles) / freq) / FREQ_CONVERT;
    return static_cast<float>(result);
}

// The share of the task's cycles in which the event was counted: 250 out of 1000 gives 0.25. The
// factors and the frequency are ignored; they are parameters only because all formulas share the
// PmuCalcFunc signature.
float PmuCalculator::CalculateWithoutFreq(const CalculateAttr &, uint64_t value, uint64_t cycles, double)
{
    if (cycles == 0) {
        return 0.0F;
    }
    return static_cast<float>(value) / static_cast<float>(cycles);
}

// Returns the count as a float, which is exact up to 2^24 (16777216); larger counts may be
// rounded.
float PmuCalculator::CalculateSelf(const CalculateAttr &, uint64_t value, uint64_t, double)
{
    return static_cast<float>(value);
}

}  // namespace Vtvp::Collect::Platform
