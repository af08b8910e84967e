// The parsers of the option tables: each checks the value that follows its
// option and hands it to a setter. The card-given and chip-given flags are
// set even for a refused value, so a command can tell "given but wrong"
// from "not given".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "npu_types.h"

namespace {

// Not passed to a log call by hand: it is a constant of this unit's unnamed namespace, so the same
// name in another source file does not clash with it.
constexpr char kLogUnit[] = "npu_parameter_parse";

// The value after the option, or null when the option is the last argument.
const char *ValueOf(int index, int argc, char **argv)
{
    // With argc 4, index 2 yields argv[3], while index 3 yields null because nothing follows. Only
    // the position is checked: a following word that is itself an option is still returned as the
    // value.
    return (argv != nullptr && index + 1 < argc) ? argv[index + 1] : nullptr;
}

// Exact, case-sensitive comparison with the type name held in the context at this moment. Parsers
// that branch on it therefore depend on the type having been stored before their own option is
// reached.
bool TypeIs(const npu_cmd_context *ctx, const char *name)
{
    return std::strcmp(ctx->type_name, name) == 0;
}

constexpr uint32_t kTimeMin = 1;
// Both limits are inclusive: 1 and 1000 are accepted, 0 and 1001 are refused.
constexpr uint32_t kTimeMax = 1000;
constexpr long kVgroupMax = 3;

}  // namespace

int parse_type_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        return NPU_ERR_PARAM;
    }
    return set_type(ctx, value);
}

int parse_card_id_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        std::puts("Invalid card id.");
        return NPU_ERR_PARAM;
    }
    int ret = npu_set_card_id(ctx, value);
    // Comes after the null check, so a missing value leaves the flag alone, and before the checks
    // below, so their early returns cannot skip it.
    ctx->card_given = 1;
    // This branch has to precede the card check, which would otherwise test a vNPU number as if it
    // were a card id.
    if (TypeIs(ctx, "reset-vnpu")) {
        // The value names a vNPU, not a card.
        return ret != NPU_OK ? ret : npu_check_reset_vnpu_id(ctx);
    }
    // Tests the stored id and not ret. The setter's own error code is returned only if the id in
    // the context passes this check.
    if (npu_check_card_id(ctx->card_id) != NPU_OK) {
        std::puts("Invalid card id.");
        return NPU_ERR_PARAM;
    }
    return ret;
}

int parse_chip_id_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        std::puts("Invalid chip id.");
        return NPU_ERR_PARAM;
    }
    int ret = npu_set_chip_id(ctx, value);
    ctx->chip_given = 1;
    // Checked against the card parsed so far: -c needs a valid -i before it.
    if (npu_check_chip_id(ctx->card_id, ctx->chip_id) != NPU_OK) {
        std::puts("Invalid chip id.");
        return NPU_ERR_PARAM;
    }
    return ret;
}

int parse_watch_item_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    // Watch letters are accepted only under the watch selector. The interval parser below is wider
    // and takes any selector except none, so both options need the selector to be stored first.
    if (ctx->watch_proc != NPU_SELECTOR_WATCH || value == nullptr) {
        return NPU_ERR_PARAM;
    }
    return npu_parse_watch_items(ctx, value);
}

int parse_watch_interval_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (ctx->watch_proc == NPU_SELECTOR_NONE || value == nullptr) {
        return NPU_ERR_PARAM;
    }
    return npu_set_watch_interval(ctx, value);
}

int parse_list_param(npu_cmd_context *ctx, int, int, char **)
{
    // No value is read or checked here; the same holds for the mapping and qccs flags. Repeating
    // the option just stores 1 again.
    ctx->list_flag = 1;
    return NPU_OK;
}

int parse_mapping_param(npu_cmd_context *ctx, int, int, char **)
{
    ctx->mapping_flag = 1;
    return NPU_OK;
}

int parse_help_param(npu_cmd_context *, int, int, char **)
{
    // Help travels as a return code, so the context stays untouched and the walker can tell it
    // from a parameter error.
    return NPU_ERR_HELP;
}

int parse_phy_id_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        std::puts("Invalid phy id.");
        return NPU_ERR_PARAM;
    }
    int ret = npu_set_phy_id(ctx, value);
    // Shares the flag with the chip id parser, so the flag alone does not say which of the two
    // options was given. Unlike there, no further check follows: the setter's result is final.
    ctx->chip_given = 1;
    return ret;
}

int parse_chip_qccs_param(npu_cmd_context *ctx, int, int, char **)
{
    ctx->qccs_flag = 1;
    return NPU_OK;
}

int parse_chip_lane_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    // The type is tested before the value, so a lane given for another type is refused without
    // reading what follows it.
    if (!TypeIs(ctx, "qccs")) {
        return NPU_ERR_PARAM;
    }
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        NPU_LOG_ERR("%s is nothing behind -lane.", ctx->type_name);
        return NPU_ERR_PARAM;
    }
    if (set_lane_id(ctx, value) != NPU_OK) {
        NPU_LOG_ERR("set lane id failed ");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

int parse_time_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        return NPU_ERR_PARAM;
    }
    // The number goes straight into the context and is range-checked there, so a refused value
    // such as 1001 stays in time_value. Callers must rely on the return code, not on the field.
    int ret = npu_parse_u32(&ctx->time_value, value);
    if (ctx->time_value < kTimeMin || ctx->time_value > kTimeMax) {
        std::puts("Invalid time.");
        return NPU_ERR_PARAM;
    }
    return ret;
}

int parse_sdata_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    // The short-circuit keeps a null value away from the setter. Whatever error the setter gives
    // is reported as a parameter error.
    if (value == nullptr || set_sdata(ctx, value) != NPU_OK) {
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

int parse_set_value_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr || npu_set_value(ctx, value) != NPU_OK) {
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

// One option carries a different meaning for each type, so the stored type name picks the setter.
// A new type that uses this option needs its own branch, or it ends in the error at the bottom.
int parse_multi_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        return NPU_ERR_PARAM;
    }
    int ret;
    if (TypeIs(ctx, "vnpu-svm")) {
        ret = npu_set_svm_value(ctx, value);
    } else if (TypeIs(ctx, "create-vnpu")) {
        ret = npu_set_create_vdev_id(ctx, value);
    } else if (TypeIs(ctx, "destroy-vnpu")) {
        ret = npu_set_destroy_vdev_id(ctx, value);
    } else if (TypeIs(ctx, "cpu-num-cfg")) {
        ret = set_cpu_num_param(ctx, value);
    } else {
        NPU_LOG_ERR("not support %s", ctx->type_name);
        return NPU_ERR_PARAM;
    }
    // Folds all setter errors into one code, so a help, not-supported or not-permitted result from
    // a setter would not reach the walker as such.
    return ret != NPU_OK ? NPU_ERR_PARAM : NPU_OK;
}

int check_vdev_virgroupid_param(npu_cmd_context *ctx, const char *value)
{
    if (value == nullptr) {
        return NPU_ERR_PARAM;
    }
    // strtol leaves errno unchanged when it succeeds in reading digits, so clearing it keeps an
    // older error out of the log text below.
    errno = 0;
    char *end = nullptr;
    // A number too large for long is clamped to the limit of the type, which the range check below
    // then refuses, so overflow needs no test of its own.
    long id = std::strtol(value, &end, 10);
    // The first test catches text without digits, including an empty string; the second catches a
    // tail, as in "2x", where end stops at the x.
    if (end == value || *end != '\0') {
        NPU_LOG_ERR("invalid virgroupid  %s, error = %s", value, std::strerror(errno));
        return NPU_ERR_PARAM;
    }
    // Compared unsigned: a negative id is as wrong as a large one.
    if (static_cast<unsigned long>(id) > static_cast<unsigned long>(kVgroupMax)) {
        // The ids 0 to 3 get past the check. -1 converts to the largest unsigned long and is
        // refused, leaving vgroup_id unchanged.
        NPU_LOG_ERR("invalid virgroupid  %s", value);
        return NPU_ERR_PARAM;
    }
    ctx->vgroup_id = static_cast<uint32_t>(id);
    return NPU_OK;
}

int parse_virgroup_id_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    // Type and chip must both admit a group. This is decided before the value is looked at, so an
    // unsupported combination reports not supported even when the value is missing.
    if (!npu_type_allows_vgroup(ctx->type_id) || npu_get_chip_type_class() != NPU_CHIP_FINCH) {
        NPU_LOG_ERR("not support %s with virgroup id.", ctx->type_name);
        return NPU_ERR_NOT_SUPPORT;
    }
    if (index + 1 >= argc) {
        NPU_LOG_ERR("%s is nothing behind -g.", ctx->type_name);
        return NPU_ERR_PARAM;
    }
    return check_vdev_virgroupid_param(ctx, argv[index + 1]);
}

int parse_reset_mode_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        return NPU_ERR_PARAM;
    }
    return npu_set_flag_one(ctx, value);
}

// The value ends up as a template name, a path or a data string, depending on type and chip class.
// The branch order matters: create-vnpu takes a template name on every chip, including the one
// whose other types all take a path.
int parse_set_file_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        return NPU_ERR_PARAM;
    }
    const int chip = npu_get_chip_type_class();
    if (TypeIs(ctx, "create-vnpu")) {
        return npu_set_template_name(ctx, value);
    }
    // sys-log-dump takes a path on any chip, revocate only on the first chip class named here, and
    // the last condition covers all remaining types on the second.
    if (TypeIs(ctx, "sys-log-dump") || (TypeIs(ctx, "revocate") && chip == NPU_CHIP_EGRET) ||
        chip == NPU_CHIP_HERON) {
        return set_path(ctx, value);
    }
    // Set before the setter runs, so it stays 1 even if the string is then refused.
    ctx->data_string_flag = 1;
    return set_sdata(ctx, value);
}

namespace {

// Shared body of the four upgrade options that name a type. They all store through set_type, so
// only the flag passed in records which option was used; it must point into a context that
// outlives the call.
int ParseUpgradeType(npu_cmd_context *ctx, int index, int argc, char **argv, unsigned char *flag)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        return NPU_ERR_PARAM;
    }
    // The result is kept until the flag is set, so a refused type still marks its option as given.
    // A missing value returns earlier and marks nothing.
    int ret = set_type(ctx, value);
    *flag = 1;
    return ret;
}

}  // namespace

int parse_upgrade_type_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    return ParseUpgradeType(ctx, index, argc, argv, &ctx->upgrade_flag);
}

int parse_upgrade_query_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    return ParseUpgradeType(ctx, index, argc, argv, &ctx->query_flag);
}

int parse_upgrade_version_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    return ParseUpgradeType(ctx, index, argc, argv, &ctx->version_flag);
}

int parse_upgrade_active_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    return ParseUpgradeType(ctx, index, argc, argv, &ctx->active_flag);
}

int parse_upgrade_file_param(npu_cmd_context *ctx, int index, int argc, char **argv)
{
    const char *value = ValueOf(index, argc, argv);
    if (value == nullptr) {
        return NPU_ERR_PARAM;
    }
    return set_path(ctx, value);
}
