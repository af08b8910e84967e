// The commands of the dispatcher's table (info, set, clear, upgrade) and
// the handler tables their types plug into. A row whose handler is null
// names a type whose handler is not in this build yet: the command says so
// and ends with -9255.
#ifndef NPU_COMMANDS_H
#define NPU_COMMANDS_H

#include <cstddef>

#include "npu_context.h"

using npu_cmd_handler = int (*)(npu_cmd_context *ctx, int argc, char **argv);
using npu_type_handler = int (*)(npu_cmd_context *ctx);

struct npu_type_handler_row {
    int type_id;  // -1: no type selected
    npu_type_handler handler;
};

// First row of the id among `count` rows, or null.
const npu_type_handler_row *npu_find_type_handler(const npu_type_handler_row *rows, size_t count, int type_id);

// ---- info ---------------------------------------------------------------------
int npu_info_main(npu_cmd_context *ctx, int argc, char **argv);
int npu_info_run(npu_cmd_context *ctx);
int npu_card_info_run(npu_cmd_context *ctx);
int npu_info_chip_dispatch(npu_cmd_context *ctx);
int npu_require_chip_id(npu_cmd_context *ctx);
int npu_require_type(npu_cmd_context *ctx);
int npu_chip_info_require_type(npu_cmd_context *ctx);
void npu_info_usage(const npu_cmd_context *ctx);
void npu_info_print_usage(const char *cmd_name);
void npu_info_watch_usage(void);
void npu_info_proc_usage(void);
extern const npu_type_handler_row npu_card_info_handler_table[];
extern const npu_type_handler_row npu_chip_info_handler_table[];
extern const npu_type_handler_row npu_info_common_handler_table[];
extern const size_t npu_card_info_handler_count;
extern const size_t npu_chip_info_handler_count;
extern const size_t npu_info_common_handler_count;

// ---- set ----------------------------------------------------------------------
int npu_set_main(npu_cmd_context *ctx, int argc, char **argv);
int npu_set_env_check(npu_cmd_context *ctx, int argc, char **argv);
int npu_set_run(npu_cmd_context *ctx);
void npu_set_usage(const npu_cmd_context *ctx);
void npu_set_print_usage(const char *cmd_name);
extern const npu_type_handler_row npu_set_chip_handlers[];
extern const npu_type_handler_row npu_set_card_handlers[];
extern const npu_type_handler_row npu_set_common_handlers[];
extern const size_t npu_set_chip_handler_count;
extern const size_t npu_set_card_handler_count;
extern const size_t npu_set_common_handler_count;

// ---- clear --------------------------------------------------------------------
int npu_clear_main(npu_cmd_context *ctx, int argc, char **argv);
int npu_clear_run(npu_cmd_context *ctx);
void npu_clear_usage(const char *cmd_name);
extern const npu_type_handler_row npu_clear_chip_handlers[];
extern const npu_type_handler_row npu_clear_card_handlers[];
extern const size_t npu_clear_chip_handler_count;
extern const size_t npu_clear_card_handler_count;

// ---- upgrade ------------------------------------------------------------------
int npu_upgrade_main(npu_cmd_context *ctx, int argc, char **argv);
int npu_upgrade_run(npu_cmd_context *ctx);
void npu_upgrade_usage(const char *cmd_name);
void print_upgrade_result(int result, const npu_cmd_context *ctx);
extern const npu_type_handler_row npu_upgrade_handlers[];
extern const size_t npu_upgrade_handler_count;

#endif
