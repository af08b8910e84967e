// Options of the four commands: the option tables ({option text, parser}),
// the walkers that feed a command line to them, the parsers that check the
// value after an option, and the setters that store it in the context.
#ifndef NPU_OPTIONS_H
#define NPU_OPTIONS_H

#include <cstddef>
#include <cstdint>

#include "npu_context.h"

// A parser reads the value after argv[index] (missing when the option is
// the last argument): 0, -9017 help, -9255 not supported, -9002 not
// permitted, anything else an error the walker reports.
using npu_option_parser = int (*)(npu_cmd_context *ctx, int index, int argc, char **argv);

struct npu_option_row {
    const char *option;  // null ends a table
    npu_option_parser parser;
};

extern const npu_option_row npu_info_options[];
extern const npu_option_row npu_set_options[];
extern const npu_option_row npu_upgrade_options[];
extern const npu_option_row npu_clear_options[];
extern const size_t npu_info_option_count;
extern const size_t npu_set_option_count;
extern const size_t npu_upgrade_option_count;
extern const size_t npu_clear_option_count;

// The info options that may occur once between them.
extern const char *const npu_flag_options[];
extern const size_t npu_flag_option_count;

// The info options that read no value: the walker steps over them alone.
extern const char *const npu_info_valueless_options[];
extern const size_t npu_info_valueless_option_count;

// Which type ids admit set -g (vGroup).
#define NPU_TYPE_OPTION_MATRIX_SIZE 113
void npu_init_type_option_matrix(void);
int npu_type_allows_vgroup(int type_id);

// Row of `option` in a table (exact text), or null.
const npu_option_row *npu_find_option(const npu_option_row *table, const char *option);

// ---- parsers ------------------------------------------------------------------
int parse_type_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_card_id_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_chip_id_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_watch_item_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_watch_interval_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_list_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_mapping_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_help_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_phy_id_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_chip_qccs_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_chip_lane_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_time_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_sdata_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_set_value_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_multi_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_virgroup_id_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_reset_mode_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_set_file_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_upgrade_type_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_upgrade_file_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_upgrade_query_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_upgrade_version_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int parse_upgrade_active_param(npu_cmd_context *ctx, int index, int argc, char **argv);
int check_vdev_virgroupid_param(npu_cmd_context *ctx, const char *value);

// ---- setters ------------------------------------------------------------------
int npu_set_card_id(npu_cmd_context *ctx, const char *text);
int npu_set_chip_id(npu_cmd_context *ctx, const char *text);
int npu_set_phy_id(npu_cmd_context *ctx, const char *text);
int npu_set_watch_interval(npu_cmd_context *ctx, const char *text);
int set_sdata(npu_cmd_context *ctx, const char *text);
int set_path(npu_cmd_context *ctx, const char *path);
int npu_set_flag_one(npu_cmd_context *ctx, const char *text);
int npu_set_value(npu_cmd_context *ctx, const char *text);
int npu_check_set_value(int type_id, uint32_t value);
int set_lane_id(npu_cmd_context *ctx, const char *text);
int npu_set_svm_value(npu_cmd_context *ctx, const char *text);
int npu_set_create_vdev_id(npu_cmd_context *ctx, const char *text);
int npu_set_destroy_vdev_id(npu_cmd_context *ctx, const char *text);
int set_cpu_num_param(npu_cmd_context *ctx, const char *text);
int npu_check_cpu_num_format(const char *text);
int npu_set_template_name(npu_cmd_context *ctx, const char *name);
int npu_parse_watch_items(npu_cmd_context *ctx, const char *letters);

// ---- value checks the set handlers call ---------------------------------------
int check_vdev_template_param(const char *name);
int check_vdev_exist(const npu_cmd_context *ctx, uint32_t vdev_id);
int npu_check_ip_address(const uint32_t *octets, int count);
int npu_check_netmask(const uint32_t *octets, int count);
int npu_check_reset_vnpu_id(npu_cmd_context *ctx);
int npu_check_vdev_id(uint32_t vdev_id);

// ---- walkers and command-line predicates --------------------------------------
int npu_parse_info_subcommand(npu_cmd_context *ctx, const char *word, int *shift);
int npu_info_parse(npu_cmd_context *ctx, int argc, char **argv);
int npu_info_parse_options(npu_cmd_context *ctx, int argc, char **argv, int shift);
int npu_set_parse_options(npu_cmd_context *ctx, int argc, char **argv);
int npu_upgrade_parse_options(npu_cmd_context *ctx, int argc, char **argv);
int npu_clear_parse_options(npu_cmd_context *ctx, int argc, char **argv);
int npu_check_watch_params(const npu_cmd_context *ctx);
int npu_check_proc_params(const npu_cmd_context *ctx);
int type_is_info_vnpu(int argc, char **argv);
int npu_is_syslog_type_outside_container(int index, char **argv);
int npu_set_skips_env_check(int argc, char **argv);

#endif
