// The option walkers of the four commands: each steps through its command
// line in (option, value) pairs, finds the option's row and runs its
// parser, and reports a refusal in the command's own words. Also the small
// predicates the commands ask of a whole command line.
#include <cstdio>
#include <cstring>

#include "npu_commands.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "npu_options.h"
#include "npu_types.h"
#include "vcmi.h"

namespace {

constexpr char kLogUnit[] = "npu_parameter_parse";

// A last option without a value gives "", so messages do not read past the end of argv.
const char *ValueOrEmpty(int index, int argc, char **argv)
{
    return index + 1 < argc ? argv[index + 1] : "";
}

// Part of the group {-t, -l, -m, -h, -help}: a prefix of one of them.
bool InFlagGroup(const char *option)
{
    // The length compared is that of the typed option, so a longer one does not match a shorter
    // entry: "-time" is no member through "-t", nor "-lane" through "-l".
    size_t len = std::strlen(option);
    for (size_t i = 0; i < npu_flag_option_count; ++i) {
        if (std::strncmp(option, npu_flag_options[i], len) == 0) {
            return true;
        }
    }
    return false;
}

// An unknown option counts as taking a value; this has no effect, as the walker refuses it before
// it steps on.
bool TakesValue(const char *option)
{
    for (size_t i = 0; i < npu_info_valueless_option_count; ++i) {
        if (std::strcmp(option, npu_info_valueless_options[i]) == 0) {
            return false;
        }
    }
    return true;
}

// Index of the last option of a set/clear/upgrade line: options sit at
// argv[1], argv[3] ... up to (argc rounded down to even) - 1.
int LastOptionIndex(int argc)
{
    // argc 4 and 5 both give 3. With 4 that option has no value behind it, so the parsers get argc
    // to check for one.
    return (argc & ~1) - 1;
}

}  // namespace

// "watch" sets the watch type and raises the shift, so the options start one place later. Any
// other word but "proc" is left for the option walk to judge.
int npu_parse_info_subcommand(npu_cmd_context *ctx, const char *word, int *shift)
{
    if (std::strcmp(word, "watch") == 0) {
        ctx->watch_proc = NPU_SELECTOR_WATCH;
        ctx->type_id = NPU_WATCH_TYPE_ID;
        *shift += 1;
    } else if (std::strcmp(word, "proc") == 0) {
        std::puts("This device does not support querying proc info.");
        return NPU_ERR_NOT_SUPPORT;
    }
    return NPU_OK;
}

int npu_info_parse(npu_cmd_context *ctx, int argc, char **argv)
{
    int shift = 0;
    if (argc >= 2) {
        int ret = npu_parse_info_subcommand(ctx, argv[1], &shift);
        if (ret != NPU_OK) {
            return ret;
        }
    }
    return npu_info_parse_options(ctx, argc, argv, shift);
}

// Starts after the subcommand word, if there was one, and stops at the first option that is
// refused or asks for help. Values parsed before that stay in the context.
int npu_info_parse_options(npu_cmd_context *ctx, int argc, char **argv, int shift)
{
    npu_select_info_types();
    // -i, -c and the flag group may each appear once; "-t x -l" is refused because both belong to
    // the group. Other options may repeat.
    bool groupSeen = false;
    bool cardSeen = false;
    bool chipSeen = false;
    int processed = 0;
    // Options with a value take two places, the others one, so "-R -lane 1"
    // reads -lane as an option and not as the value of -R.
    for (int index = shift + 1; index < argc; index += TakesValue(argv[index]) ? 2 : 1) {
        const char *option = argv[index];
        bool *seen = nullptr;
        if (InFlagGroup(option)) {
            seen = &groupSeen;
        } else if (std::strcmp(option, "-i") == 0) {
            seen = &cardSeen;
        } else if (std::strcmp(option, "-c") == 0) {
            seen = &chipSeen;
        }
        if (seen != nullptr) {
            if (*seen) {
                std::printf("Error parameter of %s\n", option);
                return NPU_ERR_PARAM;
            }
            *seen = true;
        }
        const npu_option_row *row = npu_find_option(npu_info_options, option);
        if (row == nullptr) {
            std::printf("Error parameter of %s\n", option);
            return NPU_ERR_PARAM;
        }
        int ret = row->parser(ctx, index, argc, argv);
        ++processed;
        // Names the value, not the option: for "-t x" the message speaks of x.
        if (ret == NPU_ERR_NOT_SUPPORT) {
            std::printf("This device does not support querying %s.\n", ValueOrEmpty(index, argc, argv));
            return ret;
        }
        // These two end the walk without a message from here; help is handed up as a code for the
        // caller to act on.
        if (ret == NPU_ERR_PERMISSION || ret == NPU_ERR_HELP) {
            return ret;
        }
        if (ret != NPU_OK) {
            std::printf("Error parameter of %s\n", option);
            return ret;
        }
    }
    // A bare command is an error, but "watch" alone is complete, as its word has raised the shift
    // to 1.
    if (processed == 0 && shift == 0) {
        std::puts("\nInput parameter format error.");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

// Steps in fixed pairs, so even -h takes up two places and the word after it is skipped. The
// result is that of the last parser: help followed by another option returns that option's result.
int npu_set_parse_options(npu_cmd_context *ctx, int argc, char **argv)
{
    npu_select_set_types();
    if (argc < 2) {
        return NPU_ERR_PARAM;
    }
    int ret = NPU_OK;
    for (int index = 1; index <= LastOptionIndex(argc); index += 2) {
        const char *option = argv[index];
        const npu_option_row *row = npu_find_option(npu_set_options, option);
        if (row == nullptr) {
            std::printf("Error parameter of %s\n", option);
            return NPU_ERR_PARAM;
        }
        ret = row->parser(ctx, index, argc, argv);
        if (ret == NPU_ERR_NOT_SUPPORT) {
            // With the type known, the message names the type and the option that does not go with
            // it; for -t itself, or before any type, the value is the useful word.
            if (ctx->type_id != NPU_NO_TYPE && std::strcmp(option, "-t") != 0) {
                std::printf("This device does not support setting %s with %s.\n", ctx->type_name, option);
            } else {
                std::printf("This device does not support setting %s.\n", ValueOrEmpty(index, argc, argv));
            }
            return ret;
        }
        if (ret == NPU_ERR_PERMISSION) {
            return ret;
        }
        // Help does not end the walk here, unlike in the info walker; later options are still
        // parsed and can still fail.
        if (ret != NPU_OK && ret != NPU_ERR_HELP) {
            std::printf("Error parameter of %s\n", option);
            return ret;
        }
    }
    return ret;
}

// Walks in pairs and returns the last parser's result like the set walker, but an unsupported
// option is reported by its value alone.
int npu_clear_parse_options(npu_cmd_context *ctx, int argc, char **argv)
{
    npu_select_clear_types();
    if (argc < 2) {
        return NPU_ERR_PARAM;
    }
    int ret = NPU_OK;
    for (int index = 1; index <= LastOptionIndex(argc); index += 2) {
        const char *option = argv[index];
        const npu_option_row *row = npu_find_option(npu_clear_options, option);
        if (row == nullptr) {
            std::printf("Error parameter of %s\n", option);
            return NPU_ERR_PARAM;
        }
        ret = row->parser(ctx, index, argc, argv);
        if (ret == NPU_ERR_NOT_SUPPORT) {
            std::printf("This device does not support clearing %s.\n", ValueOrEmpty(index, argc, argv));
            return ret;
        }
        if (ret == NPU_ERR_PERMISSION) {
            return ret;
        }
        if (ret != NPU_OK && ret != NPU_ERR_HELP) {
            std::printf("Error parameter of %s\n", option);
            return ret;
        }
    }
    return ret;
}

int npu_upgrade_parse_options(npu_cmd_context *ctx, int argc, char **argv)
{
    npu_select_upgrade_types();
    if (argc < 2) {
        return NPU_ERR_PARAM;
    }
    int ret = NPU_OK;
    // Remembers the option handled last, which decides below whether this was a help request.
    const char *last = nullptr;
    for (int index = 1; index <= LastOptionIndex(argc); index += 2) {
        const char *option = argv[index];
        last = option;
        const npu_option_row *row = npu_find_option(npu_upgrade_options, option);
        if (row == nullptr) {
            std::printf("Error parameter of %s\n", option);
            return NPU_ERR_PARAM;
        }
        ret = row->parser(ctx, index, argc, argv);
        // This refusal is printed in the form of an upgrade result; other errors, a missing
        // permission included, get the plain parameter message.
        if (ret == NPU_ERR_NOT_SUPPORT) {
            print_upgrade_result(ret, ctx);
            return ret;
        }
        if (ret != NPU_OK && ret != NPU_ERR_HELP) {
            std::printf("Error parameter of %s\n", option);
            return ret;
        }
    }
    // The card id is required unless the line ends in a help option: "-h" passes without one, "-h
    // x -t y" does not.
    const bool help = last != nullptr && (std::strcmp(last, "-h") == 0 || std::strcmp(last, "--help") == 0);
    if (!help && !ctx->card_given) {
        std::printf("\nThis command must input card id.\n");
        return NPU_ERR_PARAM;
    }
    return ret;
}

int npu_check_watch_params(const npu_cmd_context *ctx)
{
    // type_id must still be the one the word "watch" stored; a different type, a list or a mapping
    // does not go with watching.
    if (ctx->type_id != NPU_WATCH_TYPE_ID || ctx->list_flag || ctx->mapping_flag) {
        std::puts("The parameter is invalid.");
        return NPU_ERR_PARAM;
    }
    // -1 means not given. A chip number counts within its card, so it needs one, while a card
    // without a chip is fine.
    if (ctx->chip_id != -1 && ctx->card_id == -1) {
        std::puts("You must select a card at first.");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

int npu_check_proc_params(const npu_cmd_context *ctx)
{
    if (ctx->type_id != NPU_NO_TYPE || ctx->list_flag || ctx->mapping_flag) {
        std::puts("The parameter is invalid.");
        return NPU_ERR_PARAM;
    }
    if (ctx->card_id == -1 || ctx->chip_id == -1) {
        std::puts("This command must input card id and chip id.");
        return NPU_ERR_PARAM;
    }
    // The card is checked before the chip, because the chip check looks the chip up on that card.
    if (npu_check_card_id(ctx->card_id) != NPU_OK) {
        std::puts("Invalid card id.");
        return NPU_ERR_PARAM;
    }
    if (npu_check_chip_id(ctx->card_id, ctx->chip_id) != NPU_OK) {
        std::puts("Invalid chip id.");
        return NPU_ERR_PARAM;
    }
    return NPU_OK;
}

// Looks at pairs from argv[1] on, so "-t" counts at odd places, where options stand, and not where
// a value stands. Gives 1 or 0, or NPU_ERR_PARAM when there is no command line to read.
int type_is_info_vnpu(int argc, char **argv)
{
    if (argv == nullptr || argv[0] == nullptr) {
        NPU_LOG_ERR("argv is NULL.");
        return NPU_ERR_PARAM;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-t") == 0 && std::strcmp(argv[i + 1], "info-vnpu") == 0) {
            return 1;
        }
    }
    return 0;
}

// index is the place of the type's value, not of "-t", and must lie within argv. The container is
// asked about just for the three log types; inside one, they get 0 as well.
int npu_is_syslog_type_outside_container(int index, char **argv)
{
    const char *value = argv[index];
    if (std::strcmp(value, "sys-log-dump") != 0 && std::strcmp(value, "clear-syslog-cfg") != 0 &&
        std::strcmp(value, "sys-log-enable") != 0) {
        return 0;
    }
    return npu_is_in_container() ? 0 : 1;
}

// Gives 1 when the command may run without the environment check and 0 when it may not; a null
// argv gives NPU_ERR_PARAM.
int npu_set_skips_env_check(int argc, char **argv)
{
    if (argv == nullptr) {
        return NPU_ERR_PARAM;
    }
    const bool egret = npu_get_chip_type_class() == NPU_CHIP_EGRET;
    // On these products a help option anywhere on the line is enough, even in a value's place.
    if (egret || vcmi_get_product_type_id() == 17) {
        for (int i = 0; i < argc; ++i) {
            if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
                return 1;
            }
        }
    }
    int result = 0;
    // i stands on the values, so argv[i - 1] is the option; a "-t" without a value is never
    // reached.
    for (int i = 2; i < argc; i += 2) {
        if (std::strcmp(argv[i - 1], "-t") != 0) {
            continue;
        }
        const bool reset = std::strcmp(argv[i], "reset") == 0;
        // Egret answers at the first reset type it meets and knows reset-vnpu too. Elsewhere each
        // "-t" replaces the result of the one before, so the last one decides, unless a log type
        // has already answered 1.
        if (egret) {
            if (reset || std::strcmp(argv[i], "reset-vnpu") == 0) {
                return 1;
            }
        } else {
            result = reset ? 1 : 0;
        }
        if (npu_is_syslog_type_outside_container(i, argv)) {
            return 1;
        }
    }
    return result;
}
