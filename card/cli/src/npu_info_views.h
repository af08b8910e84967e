// The info modes without a type: the summary table ("npuctl info"), the
// card list (-l), the chip mapping (-m) and the watch display.
#ifndef NPU_INFO_VIEWS_H
#define NPU_INFO_VIEWS_H

#include <cstdint>

#include "npu_context.h"

int query_total_info(npu_cmd_context *ctx);
int query_all_info(npu_cmd_context *ctx);
int query_mapping_info(npu_cmd_context *ctx);
// 1 when a line of the file (through the host-path seam) holds the text.
int check_file(const char *path, const char *text);

// One pass of the watch display's values for a chip; -1 (or -200 for the
// temperature) where a value is not available.
struct npu_watch_sample {
    int32_t temperature;
    uint32_t power;  // 0.1 W
    uint32_t aicore;
    uint32_t aicpu;
    uint32_t ctrlcpu;
    uint32_t memory;
    uint32_t bandwidth;
};

// Scrolls until a getter fails (its code) or the process is stopped; the
// interval goes through the sleep seam.
int query_watch_info(npu_cmd_context *ctx);
void print_chip_watch_info(int card, int chip, npu_watch_sample *sample, const int32_t *selected);

#endif
