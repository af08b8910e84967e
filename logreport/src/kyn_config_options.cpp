// Options of `kynpureport config`.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "boundsafe.h"
#include "kyn_level_table.h"
#include "kyn_log.h"
#include "kyn_options.h"
#include "kyn_utils.h"
#include "mm_sys.h"

// The zero row ends the table. Each code needs a row in kConfigDispatch too: an option listed here
// without one parses, finds no handler and makes the scan return -1.
const struct option CONFIG_OPTS[] = {
    {"docker", no_argument, nullptr, CONFIG_ARGS_DOCKER},
    {"set", no_argument, nullptr, CONFIG_ARGS_SET},
    {"get", no_argument, nullptr, CONFIG_ARGS_GET},
    {"icachecheck", required_argument, nullptr, CONFIG_ARGS_ICACHE_CHECK},
    {"accelerator_recover", required_argument, nullptr, CONFIG_ARGS_ACCELERATOR_RECOVER},
    {"aic_switch", required_argument, nullptr, CONFIG_ARGS_AIC_SWITCH},
    {"aiv_switch", required_argument, nullptr, CONFIG_ARGS_AIV_SWITCH},
    {"singlecommit", required_argument, nullptr, CONFIG_ARGS_SINGLE_COMMIT},
    {"coreid", required_argument, nullptr, CONFIG_ARGS_CORE_ID},
    {"log", no_argument, nullptr, CONFIG_ARGS_LOG_LEVEL},
    {"global", required_argument, nullptr, CONFIG_ARGS_GLOBAL_LEVEL},
    {"module", required_argument, nullptr, CONFIG_ARGS_MODULE_LEVEL},
    {"event", required_argument, nullptr, CONFIG_ARGS_EVENT_LEVEL},
    {"device", required_argument, nullptr, CONFIG_ARGS_DEVICE},
    {"help", no_argument, nullptr, CONFIG_ARGS_HELP},
    {nullptr, 0, nullptr, 0},
};

namespace {

constexpr char kConfigShortOpts[] = "g:m:e:d:h";

using ConfigHandler = int32_t (*)(ArgInfo *, int32_t, const char *);

struct ConfigDispatch {
    int32_t code;
    ConfigHandler handler;
};

// The handler gets the code again because one handler serves several options and picks the option
// in its own switch. A new option therefore needs a row here and a case there.
const ConfigDispatch kConfigDispatch[] = {
    {CONFIG_ARGS_DOCKER, HandleCommonCmd},
    {CONFIG_ARGS_GET, HandleCommonCmd},
    {CONFIG_ARGS_SET, HandleCommonCmd},
    {CONFIG_ARGS_DEVICE, HandleCommonCmd},
    {CONFIG_ARGS_HELP, HandleCommonCmd},
    {CONFIG_ARGS_ICACHE_CHECK, HandleAicErrorCmd},
    {CONFIG_ARGS_ACCELERATOR_RECOVER, HandleAicErrorCmd},
    {CONFIG_ARGS_AIC_SWITCH, HandleAicErrorCmd},
    {CONFIG_ARGS_AIV_SWITCH, HandleAicErrorCmd},
    {CONFIG_ARGS_SINGLE_COMMIT, HandleAicErrorCmd},
    {CONFIG_ARGS_CORE_ID, HandleAicErrorCmd},
    {CONFIG_ARGS_LOG_LEVEL, HandleLogLevelCmd},
    {CONFIG_ARGS_GLOBAL_LEVEL, HandleLogLevelCmd},
    {CONFIG_ARGS_MODULE_LEVEL, HandleLogLevelCmd},
    {CONFIG_ARGS_EVENT_LEVEL, HandleLogLevelCmd},
};

// The one-command rule of the set options.
bool SetOptionAllowed(const ArgInfo *info)
{
    // Both fields are read as the options before this one left them, so '--set' has to come
    // earlier on the command line. The setters write subCmd once their argument has passed, and
    // from then on this test turns down a second set option.
    if (info->cmdType != CONFIG_SET || info->subCmd != INVALID_TYPE) {
        KynConsoleError("Please use with '--set' and only one command is supported at a time.");
        return false;
    }
    return true;
}

// "0" or "1" only.
bool IsSwitchText(const char *arg)
{
    // Whole strings are compared, so "01" and an empty text are refused. A true result means a
    // non-null text of one character, which lets KynSetCoreSwitch read arg[0].
    return arg != nullptr && (std::strcmp(arg, "0") == 0 || std::strcmp(arg, "1") == 0);
}

// Counts the terminating zero in valueLen, so "1" gives 2. A stored value thus has a length of at
// least 1, and KynSetLogLevel and KynConfigCmdCheck take 0 as nothing stored yet.
bool StoreValue(ArgInfo *info, const char *text, const char *failure)
{
    if (strcpy_s(info->value, sizeof(info->value), text) != EOK) {
        KYN_LOG_ERR("%s", failure);
        return false;
    }
    info->valueLen = static_cast<uint16_t>(std::strlen(info->value) + 1);
    return true;
}

}  // namespace

// Help returns -2 and not 0 so that the scan stops once the text is printed; KynGetConfigOptions
// turns any non-zero result into -1.
int32_t HandleCommonCmd(ArgInfo *info, int32_t code, const char *arg)
{
    switch (code) {
        case CONFIG_ARGS_DOCKER:
            return KynSetDockerFlag(info);
        case CONFIG_ARGS_GET:
        case CONFIG_ARGS_SET:
            if (info->cmdType != INVALID_CMD) {
                KynConsoleError("Only one option(--set or --get) is supported at a time.");
                return -1;
            }
            info->cmdType = code == CONFIG_ARGS_GET ? CONFIG_GET : CONFIG_SET;
            return 0;
        case CONFIG_ARGS_DEVICE:
            return KynSetDeviceId(info, arg);
        case CONFIG_ARGS_HELP:
            KynPrintConfigHelp();
            return -2;
        default:
            return -1;
    }
}

// The parsed number serves the range test alone; what gets stored is the text as typed.
int32_t KynSetIcacheRange(ArgInfo *info, const char *arg)
{
    if (!SetOptionAllowed(info)) {
        return -1;
    }
    uint32_t range = 0;
    if (LogStrToUint(arg, &range) != 0 || range > KYN_ICACHE_RANGE_MAX) {
        KynConsoleError("Input --icachecheck %s invalid, please input in range [0-%u].", arg, KYN_ICACHE_RANGE_MAX);
        return -1;
    }
    if (!StoreValue(info, arg, "strcpy_s failed")) {
        return -1;
    }
    info->subCmd = ICACHE_RANGE;
    return 0;
}

int32_t KynSetAcceleratorRecover(ArgInfo *info, const char *arg)
{
    if (!SetOptionAllowed(info)) {
        return -1;
    }
    if (!IsSwitchText(arg)) {
        KynConsoleError("Input --accelerator_recover %s invalid, please input 0 or 1.", arg);
        return -1;
    }
    if (!StoreValue(info, arg, "Call strcpy_s failed.")) {
        return -1;
    }
    info->subCmd = ACCELERATOR_RECOVER;
    return 0;
}

// Stores the digit in coreSwitch but no value text, so valueLen is still 0 afterwards.
// KynSetCoreId fills the value later, which is why '--set --aic_switch 1' without '--coreid' is
// turned down by KynConfigCmdCheck.
int32_t KynSetCoreSwitch(ArgInfo *info, ConfigType type, const char *arg)
{
    if (!SetOptionAllowed(info)) {
        return -1;
    }
    if (!IsSwitchText(arg)) {
        KynConsoleError("Input %s %s invalid, please input 0 or 1.",
                        type == AIC_SWITCH ? "--aic_switch" : "--aiv_switch", arg);
        return -1;
    }
    info->coreSwitch = arg[0] - '0';
    info->subCmd = type;
    return 0;
}

int32_t KynSetSingleCommit(ArgInfo *info, const char *arg)
{
    if (!SetOptionAllowed(info)) {
        return -1;
    }
    if (!IsSwitchText(arg)) {
        KynConsoleError("Input --singlecommit %s invalid, please input 0 or 1.", arg);
        return -1;
    }
    if (!StoreValue(info, arg, "strcpy_s fail for single commit")) {
        return -1;
    }
    info->subCmd = SINGLE_COMMIT;
    return 0;
}

// Fills the id bytes in the order typed: "3,7" puts 3 in slot 0 and 7 in slot 1 and leaves the
// other slots as the caller preset them. After a failure the mask may be partly filled and has to
// be discarded.
int32_t KynHandleCoreId(const char *arg, CoreMask *mask)
{
    // strtok_r overwrites the commas, so it works on a copy; arg stays whole for the messages and
    // the comma count below.
    char text[KYN_VALUE_LEN] = {0};
    if (arg == nullptr || strcpy_s(text, sizeof(text), arg) != EOK) {
        KYN_LOG_ERR("Call strcpy_s fail for coreid arg:%s.", arg != nullptr ? arg : "");
        return -1;
    }
    uint32_t count = 0;
    char *save = nullptr;
    for (char *item = strtok_r(text, ",", &save); item != nullptr; item = strtok_r(nullptr, ",", &save)) {
        uint32_t id = 0;
        if (LogStrToUint(item, &id) != 0 || id > KYN_CORE_ID_MAX) {
            KynConsoleError("Input --coreid %s is invalid, invalid item:%s.", arg, item);
            return -1;
        }
        if (count == KYN_CORE_ID_COUNT) {
            KynConsoleError("Input core id count more than %u.", KYN_CORE_ID_COUNT);
            return -1;
        }
        for (uint32_t i = 0; i < count; ++i) {
            if (mask->bytes.coreid[i] == id) {
                KynConsoleError("Duplicate input core id '%u'.", id);
                return -1;
            }
        }
        mask->bytes.coreid[count++] = static_cast<uint8_t>(id);
    }
    // Empty items and an empty text leave fewer ids than separators.
    uint32_t commas = 0;
    for (const char *c = arg; *c != '\0'; ++c) {
        commas += *c == ',' ? 1 : 0;
    }
    // "1,2" has 1 comma and 2 ids and passes. "1,,2" gives 2 and 2, ",1" gives 1 and 1, an empty
    // text 0 and 0, and these fail; strtok_r itself skips empty items silently.
    if (commas >= count) {
        KynConsoleError("Input --coreid %s is invalid.", arg);
        return -1;
    }
    return 0;
}

// Packs the switch and the ids into one CoreMask and stores its number as decimal text. With
// '--aic_switch 1 --coreid 3,7', operation is 1, the first two id bytes are 3 and 7 and the rest
// keep 0xFF.
int32_t KynSetCoreId(ArgInfo *info, const char *arg)
{
    if (info->coreSwitch < 0) {
        KynConsoleError("Input '--aic_switch' or '--aiv_switch' first to use '--coreid'.");
        return -1;
    }
    CoreMask mask;
    mask.value = 0;
    // Has to run before KynHandleCoreId, which touches only the slots it has ids for. A slot left
    // at 0 could not be told from core id 0.
    std::memset(mask.bytes.coreid, 0xFF, sizeof(mask.bytes.coreid));
    mask.bytes.operation = static_cast<uint8_t>(info->coreSwitch);
    if (arg != nullptr && std::strcmp(arg, "0xFFFF") == 0) {
        if (info->coreSwitch != 1) {
            KynConsoleError("The core id '0xFFFF' can only be used with '--aic_switch 1' or '--aiv_switch 1'.");
            return -1;
        }
        std::memset(mask.bytes.coreid, 0, sizeof(mask.bytes.coreid));
    } else if (KynHandleCoreId(arg, &mask) != 0) {
        return -1;
    }
    int n = sprintf_s(info->value, sizeof(info->value), "%lu", static_cast<unsigned long>(mask.value));
    if (n < 0) {
        KYN_LOG_ERR("sprintf fail for coreid");
        return -1;
    }
    info->valueLen = static_cast<uint16_t>(n + 1);
    return 0;
}

int32_t HandleAicErrorCmd(ArgInfo *info, int32_t code, const char *arg)
{
    switch (code) {
        case CONFIG_ARGS_ICACHE_CHECK:
            return KynSetIcacheRange(info, arg);
        case CONFIG_ARGS_ACCELERATOR_RECOVER:
            return KynSetAcceleratorRecover(info, arg);
        case CONFIG_ARGS_AIC_SWITCH:
            return KynSetCoreSwitch(info, AIC_SWITCH, arg);
        case CONFIG_ARGS_AIV_SWITCH:
            return KynSetCoreSwitch(info, AIV_SWITCH, arg);
        case CONFIG_ARGS_SINGLE_COMMIT:
            return KynSetSingleCommit(info, arg);
        case CONFIG_ARGS_CORE_ID:
            return KynSetCoreId(info, arg);
        default:
            return -1;
    }
}

// Expects upper-case text shorter than KYN_VALUE_LEN, as KynSetLogLevel passes it, because the
// module name is copied into a buffer of that size.
int32_t KynCheckLevelStr(LogLevelType type, const char *level)
{
    if (type == LOGLEVEL_EVENT) {
        return (std::strcmp(level, "ENABLE") == 0 || std::strcmp(level, "DISABLE") == 0) ? 0 : -1;
    }
    const char *levelName = level;
    if (type == LOGLEVEL_MODULE) {
        const char *colon = std::strchr(level, ':');
        if (colon == nullptr) {
            KynConsoleError("Module level info format error, please input 'module:level' format.");
            return -1;
        }
        char module[KYN_VALUE_LEN] = {0};
        // The array was zeroed, so the copied name is terminated. The first colon splits:
        // "ABC:INFO" gives module "ABC" and level "INFO".
        std::memcpy(module, level, static_cast<size_t>(colon - level));
        if (GetModuleInfoByName(module) == nullptr) {
            KynConsoleError("Module name '%s' does not exist.", module);
            return -1;
        }
        levelName = colon + 1;
    }
    int32_t id = GetLevelIdByName(levelName);
    if (id < 0 || id > KYN_LEVEL_ID_MAX) {
        KynConsoleError("Level '%s' is invalid, You can execute 'config --help' for example value.", levelName);
        return -1;
    }
    return 0;
}

// Needs '--log' earlier on the command line and a valueLen of 0, so the second of two level
// options is refused. The level is checked and stored in upper case, so 'info' and 'INFO' give the
// same request.
int32_t KynSetLogLevel(ArgInfo *info, LogLevelType type, const char *arg)
{
    if (info->subCmd != LOG_LEVEL) {
        KynConsoleError("Must input '--log' before --global, --module or --event.");
        return -1;
    }
    if (info->valueLen != 0) {
        KynConsoleError("Only one command is supported at a time.");
        return -1;
    }
    char level[KYN_VALUE_LEN] = {0};
    if (arg == nullptr || strcpy_s(level, sizeof(level), arg) != EOK) {
        KynConsoleError("Input level '%s' is invalid.", arg != nullptr ? arg : "");
        KYN_LOG_ERR("strcpy_s failed for log level");
        return -1;
    }
    KynToUpper(level, sizeof(level));
    if (KynCheckLevelStr(type, level) != 0) {
        return -1;
    }
    // For '--global info' this yields SetLogLevel(N)[INFO], with N the number of the type. With a
    // one-digit N that is 20 characters, so valueLen becomes 21.
    int n = sprintf_s(info->value, sizeof(info->value), "SetLogLevel(%d)[%s]", static_cast<int>(type), level);
    if (n < 0) {
        KYN_LOG_ERR("sprintf failed for log level");
        return -1;
    }
    info->valueLen = static_cast<uint16_t>(n + 1);
    return 0;
}

int32_t HandleLogLevelCmd(ArgInfo *info, int32_t code, const char *arg)
{
    switch (code) {
        case CONFIG_ARGS_LOG_LEVEL:
            if (info->subCmd != INVALID_TYPE) {
                KynConsoleError("Only one command is supported at a time.");
                return -1;
            }
            info->subCmd = LOG_LEVEL;
            return 0;
        case CONFIG_ARGS_GLOBAL_LEVEL:
            return KynSetLogLevel(info, LOGLEVEL_GLOBAL, arg);
        case CONFIG_ARGS_MODULE_LEVEL:
            return KynSetLogLevel(info, LOGLEVEL_MODULE, arg);
        case CONFIG_ARGS_EVENT_LEVEL:
            return KynSetLogLevel(info, LOGLEVEL_EVENT, arg);
        default:
            return -1;
    }
}

// Checks combinations, which no single option can judge, once the whole line is read. The two
// specific tests come first: '--set --log' alone also has valueLen 0 and would otherwise get just
// 'Invalid command.' A plain '--get' passes without a value.
int32_t KynConfigCmdCheck(ArgInfo *info)
{
    if (info->subCmd == LOG_LEVEL && std::strncmp(info->value, "SetLogLevel", std::strlen("SetLogLevel")) != 0) {
        KynConsoleError("Option '--log' must used with one of '--global', '--event' and '--module'");
        return -1;
    }
    if (info->coreSwitch >= 0 && info->valueLen == 0) {
        KynConsoleError("Option '--aic_switch' or '--aiv_switch' must use with '--coreid'");
        return -1;
    }
    if (info->cmdType == INVALID_CMD || (info->cmdType == CONFIG_SET && info->valueLen == 0)) {
        KynConsoleError("Invalid command.");
        KynPrintConfigHelp();
        return -1;
    }
    if (KynIsDockerEnv() && info->dockerFlag == 0) {
        KynConsoleError("kynpureport in docker should be used with --docker.");
        return -1;
    }
    return 0;
}

// Runs the handlers in command-line order, and they build up info step by step, so a failure
// leaves the earlier options applied. The caller has to pass info with cmdType at INVALID_CMD,
// coreSwitch negative and valueLen 0, because only subCmd is reset here.
int32_t KynGetConfigOptions(int32_t argc, char **argv, ArgInfo *info)
{
    info->subCmd = INVALID_TYPE;
    // A fresh scan: the parser keeps its state between calls.
    optind = 0;
    int32_t code;
    while ((code = mmGetOptLong(argc, argv, kConfigShortOpts, CONFIG_OPTS, nullptr)) != -1) {
        const ConfigDispatch *row = nullptr;
        for (const ConfigDispatch &d : kConfigDispatch) {
            if (d.code == code) {
                row = &d;
                break;
            }
        }
        if (row == nullptr || row->handler(info, code, mmGetOptArg()) != 0) {
            return -1;
        }
    }
    return KynConfigCmdCheck(info);
}
