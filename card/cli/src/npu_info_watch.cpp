// "npuctl info watch": a header line, then every interval one line per
// selected chip with the metrics -s names (all without -s), until the
// process is stopped or a reading fails.
#include <cstdio>
#include <cstring>

#include "npu_chip_handler_support.h"
#include "npu_device_metrics.h"
#include "npu_info_views.h"
#include "seam/sleep.h"

namespace {

// Repeats a cycle of reading each selected chip, printing its line at once and sleeping.
// query_watch_info checks the filters once against a first card list, prints the header and then
// loops, with Sample filling one npu_watch_sample and print_chip_watch_info turning it into text.
// Values that a chip does not support travel through the sample as markers and are printed as NA
// or a dash, while a real failure ends the loop with its code. The Metric order ties together the
// selection array, the headers and the printed columns.
constexpr char kLogUnit[] = "npu_info_watch";

constexpr int kMaxCards = NPU_MAX_CARDS;
// Temperature needs a marker of its own, because it is signed and -1 could be a real reading.
constexpr int32_t kNoTemperature = -200;
// All bits set, far above any percentage, so it can not be confused with a usage value.
constexpr uint32_t kNoValue = 0xFFFFFFFFu;
constexpr uint32_t kMsPerSecond = 1000;

// The order is a contract: these values index watch_items and kHeaders, and the usages from
// kAiCore onward also index the array in print_chip_watch_info. A new metric must be placed alike
// in all of them.
enum Metric { kPower, kTemp, kAiCore, kAiCpu, kCtrlCpu, kMemory, kBandwidth, kMetricCount };
const char *const kHeaders[kMetricCount] = {"Pwr(W)",      "Temp(C)",   "AI Core(%)",  "AI Cpu(%)",
                                            "Ctrl Cpu(%)", "Memory(%)", "Memory BW(%)"};
static_assert(kMetricCount == NPU_WATCH_ITEM_NUM, "one header per watch letter");

// chipCount is used only as a loop limit and never indexes an array, so it is kept as the driver
// gave it.
struct WatchCard {
    int cardId;
    int chipCount;
    int mcuId;
    int cpuId;
};

bool Shown(const int32_t *selected, int metric)
{
    // An entry of -1 marks a metric that was not chosen; any other value shows it.
    return selected[metric] != -1;
}

// A getter's answer: -9255 leaves the marker, other failures end the watch.
int Usage(int ret, uint32_t *value)
{
    if (ret == NPU_ERR_NOT_SUPPORT) {
        *value = kNoValue;
        // Reporting success lets Sample go on to the next metric, and the marker is printed as NA.
        return NPU_OK;
    }
    return ret;
}

// Reads only the selected metrics, in Metric order, and stops at the first real failure. The
// caller then prints no line for this chip.
int Sample(const npu_cmd_context *ctx, int card, int chip, npu_watch_sample *s)
{
    // Metrics that are not selected stay 0. That is never seen, as the printer skips them by the
    // same selection.
    std::memset(s, 0, sizeof(*s));
    const int32_t *sel = ctx->watch_items;
    if (Shown(sel, kPower)) {
        int power = 0;
        int ret = npu_get_device_power_info(card, chip, &power);
        if (ret == NPU_ERR_NOT_SUPPORT) {
            s->power = kNoValue;
        } else if (ret != NPU_OK) {
            return ret;
        } else {
            s->power = static_cast<uint32_t>(power);
        }
    }
    if (Shown(sel, kTemp)) {
        int temperature = 0;
        int ret = npu_get_device_temperature(card, chip, &temperature);
        if (ret == NPU_ERR_NOT_SUPPORT) {
            s->temperature = kNoTemperature;
            return NPU_OK;
        }
        if (ret != NPU_OK) {
            return ret;
        }
        s->temperature = temperature;
    }
    // Decides for both memory metrics whether the HBM or the DDR getter is asked, so usage and
    // bandwidth describe the same memory.
    const bool hbm = npu_chip_is_egret_or_crane();
    int ret = NPU_OK;
    // Each step tests ret first, so after one failure the remaining getters are not called and the
    // first error code is the one returned.
    if (ret == NPU_OK && Shown(sel, kAiCore)) {
        ret = Usage(npu_get_ai_core_usage(card, chip, &s->aicore), &s->aicore);
    }
    if (ret == NPU_OK && Shown(sel, kAiCpu)) {
        ret = Usage(npu_get_ai_cpu_usage(card, chip, &s->aicpu), &s->aicpu);
    }
    if (ret == NPU_OK && Shown(sel, kCtrlCpu)) {
        ret = Usage(npu_get_ctrl_cpu_usage(card, chip, &s->ctrlcpu), &s->ctrlcpu);
    }
    if (ret == NPU_OK && Shown(sel, kMemory)) {
        ret = Usage(hbm ? npu_get_hbm_usage(card, chip, &s->memory) : npu_get_ddr_usage(card, chip, &s->memory),
                    &s->memory);
    }
    if (ret == NPU_OK && Shown(sel, kBandwidth)) {
        ret = Usage(hbm ? npu_get_hbm_bandwidth_usage(card, chip, &s->bandwidth)
                        : npu_get_ddr_bandwidth_usage(card, chip, &s->bandwidth),
                    &s->bandwidth);
    }
    return ret;
}

// Used before the loop and again after each pass, so it must be able to overwrite an array already
// in use. On an error the contents may be partly updated, and both callers stop without reading
// them.
int ReadCards(WatchCard *cards, int *count)
{
    int ids[kMaxCards] = {0};
    if (vcmi_get_card_list(count, ids, kMaxCards) != VCMI_OK) {
        return NPU_ERR_QUERY;
    }
    *count = *count < 0 ? 0 : (*count > kMaxCards ? kMaxCards : *count);
    for (int i = 0; i < *count; ++i) {
        cards[i].cardId = ids[i];
        // One card that can not be read fails the whole list, and the code is replaced by
        // NPU_ERR_INTERNAL after the original is printed.
        int ret = npu_get_card_device_id(ids[i], &cards[i].chipCount, &cards[i].mcuId, &cards[i].cpuId);
        if (ret != NPU_OK) {
            std::printf("npu_get_card_device_id failed. err is %d\n", ret);
            return NPU_ERR_INTERNAL;
        }
    }
    return NPU_OK;
}

// Runs once, before the header is printed, so a wrong id gives an error code and no table.
int CheckFilters(const npu_cmd_context *ctx, const WatchCard *cards, int count)
{
    if (ctx->card_id != -1) {
        int ret = npu_check_card_id(ctx->card_id);
        if (ret != NPU_OK) {
            return ret;
        }
    }
    if (ctx->chip_id == -1) {
        return NPU_OK;
    }
    int ret = npu_check_chip_id(ctx->card_id, ctx->chip_id);
    if (ret != NPU_OK) {
        return ret;
    }
    // An mcu or cpu id can pass the check above, but the watch loop covers only chips from 0 to
    // chipCount - 1. Refusing it here avoids a watch on the wrong thing or one that prints
    // nothing.
    for (int i = 0; i < count; ++i) {
        if (cards[i].cardId == ctx->card_id && (ctx->chip_id == cards[i].mcuId || ctx->chip_id == cards[i].cpuId)) {
            return NPU_ERR_NOT_SUPPORT;
        }
    }
    return NPU_OK;
}

}  // namespace

// Prints one line with each column 12 characters wide, as in the header. The sample is not
// read-only: its power may be replaced by the marker first.
void print_chip_watch_info(int card, int chip, npu_watch_sample *s, const int32_t *selected)
{
    const bool crane = npu_chip_is(NPU_CHIP_CRANE);
    std::printf("%-12d%-12d", card, chip);
    // The second chip of a crane card gets the marker whatever was read, which leads to the dash
    // below.
    if (crane && chip == 1) {
        s->power = kNoValue;
    }
    // Must list the usages in Metric order from kAiCore. For kMemory the index is 5 - 2 = 3, which
    // is s->memory.
    const uint32_t usages[] = {s->aicore, s->aicpu, s->ctrlcpu, s->memory, s->bandwidth};
    for (int m = 0; m < kMetricCount; ++m) {
        if (!Shown(selected, m)) {
            continue;
        }
        if (m == kPower) {
            if (crane && s->power == kNoValue) {
                // On crane a missing power is a dash, also for the first chip; on other chips it
                // falls through to NA.
                std::printf("%-12s", "-");
            } else if (!npu_chip_is(NPU_CHIP_FINCH) && s->power != kNoValue) {
                // Tenths of a watt become watts, so 723 prints as 72.3. Finch does not get here
                // even with a valid reading.
                std::printf("%-12.1f", static_cast<int32_t>(s->power) * 0.1);
            } else {
                std::printf("%-12s", "NA");
            }
        } else if (m == kTemp) {
            if (s->temperature == kNoTemperature) {
                std::printf("%-12s", "NA");
            } else {
                std::printf("%-12d", s->temperature);
            }
        } else {
            const uint32_t v = usages[m - kAiCore];
            if (v == kNoValue) {
                std::printf("%-12s", "NA");
            } else {
                std::printf("%-12u", v);
            }
        }
    }
    std::printf("\n");
    // Output to a pipe or file is normally held in a buffer; flushing makes each line visible at
    // once, although the loop may run for hours.
    std::fflush(stdout);
}

// Does not return on its own while readings succeed. NPU_OK is therefore never returned: each
// return carries an error code.
int query_watch_info(npu_cmd_context *ctx)
{
    if (npu_is_soc_board() && npu_is_in_container()) {
        return NPU_ERR_NOT_SUPPORT;
    }
    WatchCard cards[kMaxCards];
    std::memset(cards, 0, sizeof(cards));
    int count = 0;
    int ret = ReadCards(cards, &count);
    // The filter check compares against the mcu and cpu ids in cards, so the list must have been
    // read first.
    if (ret == NPU_OK) {
        ret = CheckFilters(ctx, cards, count);
    }
    if (ret != NPU_OK) {
        return ret;
    }
    std::printf("%-12s%-12s", "NpuID(Idx)", "ChipId(Idx)");
    for (int m = 0; m < kMetricCount; ++m) {
        if (Shown(ctx->watch_items, m)) {
            std::printf("%-12s", kHeaders[m]);
        }
    }
    std::printf("\n");
    // Keeps the loop from running without a pause: an interval of 0 becomes 1, which is a sleep of
    // 1000 ms.
    const uint32_t interval = ctx->watch_interval < 1 ? 1 : ctx->watch_interval;
    for (;;) {
        for (int i = 0; i < count; ++i) {
            const WatchCard &card = cards[i];
            // An id of -1 means no filter. A card that has left the list since the start simply
            // matches nothing, and the loop goes on without printing lines for it.
            if (ctx->card_id != -1 && ctx->card_id != card.cardId) {
                continue;
            }
            for (int chip = 0; chip < card.chipCount; ++chip) {
                if (ctx->chip_id != -1 && ctx->chip_id != chip) {
                    continue;
                }
                npu_watch_sample sample;
                ret = Sample(ctx, card.cardId, chip, &sample);
                if (ret != NPU_OK) {
                    NPU_LOG_ERR("show_watch_card_info failed. err is %d", ret);
                    return ret;
                }
                print_chip_watch_info(card.cardId, chip, &sample, ctx->watch_items);
            }
        }
        // The sleep comes after a full pass, so the time between two lines of one chip is the
        // interval plus the time all the readings take.
        zentra_sleep_ms(interval * kMsPerSecond);
        // The chip counts are read again for the next pass.
        ret = ReadCards(cards, &count);
        if (ret != NPU_OK) {
            NPU_LOG_ERR("show_watch_card_info failed. err is %d", ret);
            return ret;
        }
    }
}
