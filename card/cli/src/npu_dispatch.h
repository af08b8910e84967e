// Every run of npuctl passes through one dispatcher: it starts the card
// library, settles the board and chip classes and the chip count, and runs
// exactly one command of its table.
#ifndef NPU_DISPATCH_H
#define NPU_DISPATCH_H

#include <cstddef>

#include "npu_commands.h"
#include "npu_context.h"

#define NPU_TOOL_VERSION "7.2.rc4.b101"

struct npu_cmd_row {
    npu_cmd_handler handler;  // null ends the table
    const char *name;
    const char *help;
};

extern const npu_cmd_row npu_cmd_table[];
extern const size_t npu_cmd_table_rows;

int npu_cmd_dispatch(int argc, char **argv);
int npu_print_usage(npu_cmd_context *ctx, int argc, char **argv);
int npu_print_version(npu_cmd_context *ctx, int argc, char **argv);
int npu_init_total_zentra_chip_count(void);
int npu_get_total_chip_count(void);

#endif
