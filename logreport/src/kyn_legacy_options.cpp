// The older single-letter option style: a one-shot export (handed back to
// the entry) or a log-level request carried out here at once. Its messages
// go to standard output with the tool-log prefix whatever the settings.
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "kyn_config.h"
#include "kyn_device.h"
#include "kyn_level_table.h"
#include "kyn_log.h"
#include "kyn_options.h"
#include "kyn_utils.h"
#include "portos.h"

namespace {

// Counts the terminator, so the text after -g, -m or -e can have at most 63 characters.
constexpr uint32_t KYN_LEVEL_BUF_LEN = 64;
// Counts the terminator, so a module name can have at most 31 characters.
constexpr uint32_t KYN_MODULE_NAME_LEN = 32;
// Differs from -1 only inside the option reading: being nonzero, it stops the loop in GetOptions
// just as an error does. KynOptionsOld turns both into -1.
constexpr int32_t KYN_LEGACY_HELP = -2;
// Room for 1024 characters of reply text and a terminator.
constexpr uint32_t KYN_LEVEL_RESULT_LEN = 1025;
// Highest number that -t accepts; the usage text lists the meaning of 0 to 5 and has to be kept in
// step.
constexpr int32_t KYN_REPORT_TYPE_MAX = 5;

// A colon marks a letter that takes an argument. 'D' is absent because --docker has only a long
// form.
constexpr char kShortOpts[] = "g:m:e:t:d:rafh";

// Each long option yields the letter of its short form, so both spellings reach the same handler.
// The row of zeros ends the table for the option parser.
const struct option OPTS[] = {
    {"help", no_argument, nullptr, 'h'},     {"global", required_argument, nullptr, 'g'},
    {"module", required_argument, nullptr, 'm'}, {"event", required_argument, nullptr, 'e'},
    {"type", required_argument, nullptr, 't'},   {"device", required_argument, nullptr, 'd'},
    {"request", no_argument, nullptr, 'r'},  {"all", no_argument, nullptr, 'a'},
    {"force", no_argument, nullptr, 'f'},    {"docker", no_argument, nullptr, 'D'},
    {nullptr, 0, nullptr, 0},
};

constexpr char kUsage[] =
    "Recommend use new command, use 'kynpureport help' to get more information.\n"
    "Usage:\tkynpureport\n"
    "  or:\tkynpureport[OPTIONS]\n"
    "Example:\n"
    "\tkynpureport                     Export all log and file.\n"
    "\tkynpureport -a                  Export all log and file, device event information in the bbox\n"
    "\tkynpureport -f                  Export all log and file, device event information in the bbox, historical "
    "maintenance and measurement information in the bbox\n"
    "\tkynpureport -t 1                Export device log, include ylog, message and system_info\n"
    "\tkynpureport -g info             The device (which device id is 0) global log level options to info\n"
    "\tkynpureport -m FMK:debug -d 1   The device (which device id is 1) FMK module log level options to debug\n"
    "\tkynpureport -r                  Get log level\n"
    "Options:\n"
    "    --docker             Docker flag, kynpureport in docker must be explicitly used with this flag\n"
    "    -g, --global         Set device global log level: error, info, warning, debug, null\n"
    "    -m, --module         Set device module log level: error, info, warning, debug, null\n"
    "    -e, --event          Set device event log level: enable, disable\n"
    "    -t, --type           Export type: 0(all log and file, default is 0), 1(ylog, message and system_info), "
    "2(bbox, current register), 3(stackcore), 4(vmcore), 5(driver proc)\n"
    "    -d, --device         Device ID, default is 0, can be used only with -g or -m or -e or -r\n"
    "    -r, --request        Get device log level\n"
    "    -a, --all            Export all log and file, device event information in the bbox\n"
    "    -f, --force          Export all log and file, device event information in the bbox, historical maintenance "
    "and measurement information in the bbox\n"
    "    -h, --help           Help information\n";

const char *const kDockerMsg = "kynpureport in docker should be used with --docker.";
const char *const kIllegalLevel = "The level information is illegal, you can execute '--help' for example value.";

// Prints at error level through KynPrintOut; the first argument is a printf-style format, so user
// text must go in as an argument, never as the format.
#define LEGACY_ERR(...) KynPrintOut(KYN_LEVEL_ERROR, __VA_ARGS__)

// Writes the array by size, less one for the terminator, so the text is not read as a format.
void OptionsUsage()
{
    std::fwrite(kUsage, 1, sizeof(kUsage) - 1, stdout);
    std::fflush(stdout);
}

// Changes the text in place, so it needs a writable, terminated string. Only the ASCII letters a
// to z change, whatever the locale.
void ToUpper(char *str)
{
    for (; *str != '\0'; ++str) {
        if (*str >= 'a' && *str <= 'z') {
            *str = static_cast<char>(*str - 'a' + 'A');
        }
    }
}

// The lookup compares exactly, so the name must already be upper-cased. An unknown name gives -1
// and fails the lower bound. The upper bound is needed because the name table also holds EVENT
// with id 16, so being found there is not enough.
bool LevelNameValid(const char *level)
{
    int32_t id = GetLevelIdByName(level);
    return id >= 0 && id <= KYN_LEVEL_ID_MAX;
}

// Leaves the upper-cased text in the caller's buffer, and that is what gets sent: "info" travels
// as "INFO".
int32_t CheckGlobalLevel(char *str, uint32_t length)
{
    if (length >= KYN_LEVEL_BUF_LEN) {
        return -1;
    }
    ToUpper(str);
    if (!LevelNameValid(str)) {
        LEGACY_ERR("Global level is invalid, str=%s. You can execute '--help' for example value.", str);
        return -1;
    }
    return 0;
}

// Only the level is upper-cased in the text that is sent; the module name is
// looked up upper-cased but travels as typed.
int32_t CheckModuleLevel(char *str, uint32_t length)
{
    if (length >= KYN_LEVEL_BUF_LEN) {
        return -1;
    }
    // Splits at the first colon. For "FMK:debug" the name is the 3 characters before it; with a
    // second colon, as in "FMK:a:info", the level would be "A:INFO" and is refused below.
    char *colon = std::strchr(str, ':');
    if (colon == nullptr) {
        LEGACY_ERR("Module level info has no ':', level_string=%s.", str);
        return -1;
    }
    size_t nameLen = static_cast<size_t>(colon - str);
    char name[KYN_MODULE_NAME_LEN] = {0};
    // The name must be shorter than the array, so that the zero fill leaves a terminator for
    // ToUpper and the lookup. A name of 32 or more characters skips the copy and takes the same
    // error path as a failed one.
    int err = nameLen < sizeof(name) ? memcpy_s(name, sizeof(name), str, nameLen) : BOUNDS_ERANGE_AND_RESET;
    if (err != EOK) {
        LEGACY_ERR("Call memcpy_s failed, result=%d, strerr=%s.", err, std::strerror(err));
        return -1;
    }
    ToUpper(name);
    // Modules without a name of their own are found by their decimal text, so "2:info" passes this
    // check. An empty name, as in ":info", matches no row.
    if (GetModuleInfoByName(name) == nullptr) {
        LEGACY_ERR("Module name does not exist, module=%s.", name);
        return -1;
    }
    ToUpper(colon + 1);
    if (!LevelNameValid(colon + 1)) {
        LEGACY_ERR("Module level is invalid, level_string=%s.", str);
        return -1;
    }
    return 0;
}

// An event setting is a switch, not a level, so it is compared with two words instead of the level
// table.
int32_t CheckEventLevel(char *str, uint32_t length)
{
    if (length >= KYN_LEVEL_BUF_LEN) {
        return -1;
    }
    ToUpper(str);
    if (std::strcmp(str, "ENABLE") != 0 && std::strcmp(str, "DISABLE") != 0) {
        LEGACY_ERR("Event level is invalid, level=%s.", str);
        return -1;
    }
    return 0;
}

// Copies the option's argument into the caller's buffer, because the checks upper-case it in place
// and the command line itself should stay as typed.
int32_t InitArgInfoLevel(const ArgInfo *info, const char *args, char *buff, uint32_t buffLen)
{
    if (args == nullptr) {
        LEGACY_ERR("Invalid ptr parameter [args](NULL).");
        return -1;
    }
    // Holds the style to one command per run: in "-g info -m FMK:debug" the first option has set
    // cmdType, so the second is refused. This relies on the caller handing in info with cmdType at
    // INVALID_CMD.
    if (info->cmdType != INVALID_CMD) {
        LEGACY_ERR("Only support one option: -g or -m or -e or -r or -a or -f, you can execute '--help' for example "
                   "value.");
        return -1;
    }
    if (strcpy_s(buff, buffLen, args) != EOK) {
        LEGACY_ERR("The opts level(%s) init failed!", args);
        return -1;
    }
    return 0;
}

// The same one-command check without an argument to copy. Besides -r, -a and -f, it serves -t,
// which reads its number itself.
int32_t InitArgInfoLevelByNoParameterOption(const ArgInfo *info)
{
    if (info == nullptr) {
        LEGACY_ERR("Invalid ptr parameter [opts](NULL).");
        return -1;
    }
    if (info->cmdType != INVALID_CMD) {
        LEGACY_ERR("Only support one option at a time: -g or -m or -e or -t or -r or -a or -f, you can execute "
                   "'--help' for example value.");
        return -1;
    }
    return 0;
}

// -g, -m, -e: the checked text becomes "SetLogLevel(<type>)[<text>]".
int32_t SetLevel(ArgInfo *info, LogLevelType type, int32_t (*check)(char *, uint32_t), const char *what)
{
    char buff[KYN_LEVEL_BUF_LEN] = {0};
    if (InitArgInfoLevel(info, mmGetOptArg(), buff, sizeof(buff)) != 0) {
        return -1;
    }
    // The check both judges the text and rewrites it in buff, so it must run before the request is
    // built from buff. Its own message comes first, then the general hint.
    if (check(buff, LogStrlen(buff)) != 0) {
        LEGACY_ERR("%s", kIllegalLevel);
        return -1;
    }
    // Set only once the text has passed, and from here on a second command option is refused.
    info->cmdType = CONFIG_SET;
    info->subCmd = 0;
    if (sprintf_s(info->value, sizeof(info->value), "SetLogLevel(%d)[%s]", static_cast<int>(type), buff) < 0) {
        KYN_LOG_ERR("Call sprintf_s failed for set %s level.", what);
        return -1;
    }
    return 0;
}

int32_t SetGlobalLevel(ArgInfo *info)
{
    return SetLevel(info, LOGLEVEL_GLOBAL, CheckGlobalLevel, "global");
}

int32_t SetModuleLevel(ArgInfo *info)
{
    return SetLevel(info, LOGLEVEL_MODULE, CheckModuleLevel, "module");
}

int32_t SetEventLevel(ArgInfo *info)
{
    return SetLevel(info, LOGLEVEL_EVENT, CheckEventLevel, "event");
}

int32_t SetLogType(ArgInfo *info)
{
    const char *arg = mmGetOptArg();
    if (arg == nullptr) {
        LEGACY_ERR("Invalid ptr parameter [mmGetOptArg()](NULL).");
        return -1;
    }
    if (InitArgInfoLevelByNoParameterOption(info) != 0) {
        return -1;
    }
    // Covers "-d 1 -t 1"; the reverse order, "-t 1 -d 1", is caught in SetDeviceId. Both checks
    // are needed because options are handled in the order they are typed.
    if (info->deviceId != KYN_DEVICE_NOT_GIVEN) {
        LEGACY_ERR("Option -t is used alone, no need to specify option -d.");
        return -1;
    }
    int64_t type = 0;
    if (LogStrToInt(arg, &type) != 0) {
        LEGACY_ERR("The log type (%s) is illegal, you can execute '--help' for example value.", arg);
        return -1;
    }
    // The range is tested on the 64-bit value, before the cast, so a huge number cannot wrap into
    // a valid type.
    if (type < 0 || type > KYN_REPORT_TYPE_MAX) {
        LEGACY_ERR("Invalid log type.");
        return -1;
    }
    info->cmdType = REPORT;
    info->subCmd = REPORT_TYPE;
    info->reportType = static_cast<int32_t>(type);
    return 0;
}

int32_t SetDeviceId(ArgInfo *info)
{
    // Only an export rules out a device. A level request accepts -d before or after it, so "-g
    // info -d 1" and "-d 1 -g info" do the same.
    if (info->cmdType == REPORT) {
        LEGACY_ERR("Option -a, -f, -t is used alone, no need to specify option -d.");
        return -1;
    }
    if (info->deviceId != KYN_DEVICE_NOT_GIVEN) {
        LEGACY_ERR("Input device id repeatedly.");
        return -1;
    }
    const char *arg = mmGetOptArg();
    if (arg == nullptr) {
        LEGACY_ERR("Invalid ptr parameter [mmGetOptArg()](NULL).");
        return -1;
    }
    int64_t id = 0;
    if (LogStrToInt(arg, &id) != 0) {
        LEGACY_ERR("Invalid device(%s), please execute '--help'.", arg);
        return -1;
    }
    // The message spells out 0-63, so it has to change together with the constant. Passing this
    // range also makes both later casts lossless.
    if (id < 0 || id >= KYN_MAX_DEV_NUM) {
        LEGACY_ERR("Input device out of range 0-63.");
        return -1;
    }
    if (KynCheckDeviceId(static_cast<uint32_t>(id)) != 0) {
        LEGACY_ERR("Invalid device id %s.", arg);
        return -1;
    }
    info->deviceId = static_cast<uint16_t>(id);
    return 0;
}

// Builds a fixed request text; the device it goes to is settled only after the whole command line
// has been read.
int32_t RequestLevel(ArgInfo *info)
{
    if (InitArgInfoLevelByNoParameterOption(info) != 0) {
        return -1;
    }
    info->cmdType = CONFIG_GET;
    info->subCmd = 0;
    if (strcpy_s(info->value, sizeof(info->value), "GetLogLevel") != EOK) {
        KYN_LOG_ERR("Call strcpy_s failed for get log level.");
        return -1;
    }
    return 0;
}

int32_t ExportAllBboxLogs(ArgInfo *info)
{
    if (info->deviceId != KYN_DEVICE_NOT_GIVEN) {
        LEGACY_ERR("Option -a is used alone, no need to specify option -d.");
        return -1;
    }
    if (InitArgInfoLevelByNoParameterOption(info) != 0) {
        return -1;
    }
    info->cmdType = REPORT;
    info->subCmd = REPORT_ALL;
    info->reportType = 0;
    return 0;
}

// Makes the two checks of -a in the opposite order, which matters only when both fail: after "-g
// info -d 0", -f complains about the second command while -a complains about the device.
int32_t ForceExportBboxLogs(ArgInfo *info)
{
    if (InitArgInfoLevelByNoParameterOption(info) != 0) {
        return -1;
    }
    if (info->deviceId != KYN_DEVICE_NOT_GIVEN) {
        LEGACY_ERR("Option -f is used alone, no need to specify option -d.");
        return -1;
    }
    info->cmdType = REPORT;
    info->subCmd = REPORT_FORCE;
    info->reportType = 0;
    return 0;
}

// The nonzero result ends the parsing, so options after -h are not looked at and those before it
// are not carried out.
int32_t GetHelpInfo(ArgInfo *info)
{
    (void)info;
    OptionsUsage();
    return KYN_LEGACY_HELP;
}

// Leaves cmdType alone, so it can stand beside any command. Outside a container the flag is an
// error; inside one, GetOptions insists on it.
int32_t SetDockerFlag(ArgInfo *info)
{
    if (!KynIsDockerEnv()) {
        LEGACY_ERR("--docker only used in docker env.");
        return -1;
    }
    info->dockerFlag = 1;
    return 0;
}

using DataRetriver = int32_t (*)(ArgInfo *);

struct KynArg {
    int opt;
    int32_t index;
};

// Ties each option letter to a position in dataRetriver: 't' has index 3, which is SetLogType. A
// new option needs a row here, a handler at that position and an entry in OPTS.
const KynArg g_kynArg[] = {
    {'g', 0}, {'m', 1}, {'e', 2}, {'t', 3}, {'d', 4}, {'r', 5}, {'a', 6}, {'f', 7}, {'h', 8}, {'D', 9},
};

// The order is fixed by the index column of g_kynArg.
const DataRetriver dataRetriver[] = {
    SetGlobalLevel, SetModuleLevel, SetEventLevel,       SetLogType,  SetDeviceId,
    RequestLevel,   ExportAllBboxLogs, ForceExportBboxLogs, GetHelpInfo, SetDockerFlag,
};
// Compares only the lengths of the two tables. Rows in the wrong order still compile and would run
// the wrong handler.
static_assert(sizeof(g_kynArg) / sizeof(g_kynArg[0]) == sizeof(dataRetriver) / sizeof(dataRetriver[0]));

// Gives -1 for a letter without a row, such as '?', by which getopt reports an unknown option or a
// missing argument.
int32_t GetInputArg(int opt)
{
    for (const auto &row : g_kynArg) {
        if (row.opt == opt) {
            return row.index;
        }
    }
    return -1;
}

// Runs each option's handler as it is met and stops at the first nonzero result. Info may then be
// partly filled, so it must not be used after a failure.
int32_t GetOptions(int32_t argc, char **argv, ArgInfo *info)
{
    if (info == nullptr) {
        LEGACY_ERR("Invalid ptr parameter [opts](NULL).");
        return -1;
    }
    if (argv == nullptr) {
        LEGACY_ERR("Invalid ptr parameter [argv](NULL).");
        return -1;
    }
    // In glibc, zero makes the scan start afresh, including the parser's internal state, in case
    // arguments were parsed before.
    optind = 0;
    int opt = mmGetOptLong(argc, argv, kShortOpts, OPTS, nullptr);
    // There are arguments but no option among them, as in "kynpureport abc".
    if (opt == -1) {
        OptionsUsage();
        return -1;
    }
    for (; opt != -1; opt = mmGetOptLong(argc, argv, kShortOpts, OPTS, nullptr)) {
        int32_t index = GetInputArg(opt);
        if (index < 0) {
            OptionsUsage();
            return KYN_LEGACY_HELP;
        }
        DataRetriver retriever = dataRetriver[index];
        if (retriever == nullptr) {
            LEGACY_ERR("pRetriever is null.");
            return -1;
        }
        int32_t ret = retriever(info);
        if (ret != 0) {
            return ret;
        }
    }
    // Checked after the loop so that --docker may stand anywhere on the line. Since -h leaves the
    // loop early, help can be had in a container without the flag.
    if (KynIsDockerEnv() && info->dockerFlag == 0) {
        LEGACY_ERR("%s", kDockerMsg);
        return -1;
    }
    return 0;
}

// Sends the prepared text to one device and prints the outcome. The device id must be settled by
// now.
int32_t RequestHandle(const ArgInfo *info)
{
    char result[KYN_LEVEL_RESULT_LEN] = {0};
    bool isSet = info->cmdType == CONFIG_SET;
    if (KynOperateDeviceLogLevel(info->deviceId, info->value, result, sizeof(result),
                                 isSet ? KYN_LEVEL_OP_SET : KYN_LEVEL_OP_GET) != 0) {
        const char *failed = "receive device level operation result failed";
        // The general text is filled in only when the call left the buffer empty, so a reason it
        // did deliver is the one shown.
        if (result[0] == '\0' && strncpy_s(result, sizeof(result), failed, std::strlen(failed)) != EOK) {
            LEGACY_ERR("Strncpy_s device level operation result failed");
            return -1;
        }
        if (isSet) {
            LEGACY_ERR("Result message=%s, you can execute 'kynpureport -r' to view the setting result.", result);
        } else {
            LEGACY_ERR("Result message=%s.", result);
        }
        return -1;
    }
    if (isSet) {
        KynPrintOut(KYN_LEVEL_INFO, "Set device log level success! log level string=%s, device id=%u.", info->value,
                    info->deviceId);
    } else {
        KynPrintOut(KYN_LEVEL_INFO, "The system log level of device_id:%u is as follows:\n%s", info->deviceId, result);
    }
    return 0;
}

}  // namespace

// On success flag tells the caller what is left to do: 1 means info describes an export still to
// be run, 0 means a level request was already carried out here. After -1 neither flag nor info
// should be relied on, and a call for help ends that way too.
int32_t KynOptionsOld(int32_t argc, char **argv, ArgInfo *info, char *flag)
{
    if (info == nullptr || flag == nullptr) {
        return -1;
    }
    info->printMode = KYN_PRINT_STDOUT;
    info->selfLogLevel = KYN_LEVEL_INFO;
    // Every tool log line of this style goes to standard output, also while
    // the options are read.
    KynSetLogPrintMode(info->printMode);
    KynPrintSetLogLevel(info->selfLogLevel);
    // With no arguments at all --docker cannot have been given, so in a container this is refused
    // at once; elsewhere it means the default export.
    if (argc < 2) {
        if (KynIsDockerEnv()) {
            LEGACY_ERR("%s", kDockerMsg);
            return -1;
        }
        info->cmdType = REPORT;
        info->subCmd = REPORT_DEFAULT;
        info->reportType = 0;
        *flag = 1;
        return 0;
    }
    if (GetOptions(argc, argv, info) != 0) {
        return -1;
    }
    if (info->cmdType == CONFIG_GET || info->cmdType == CONFIG_SET) {
        // Device 0 is filled in only now, since during parsing the "not given" mark is what lets
        // -a, -f, -t and a repeated -d detect an earlier -d.
        if (info->deviceId == KYN_DEVICE_NOT_GIVEN) {
            info->deviceId = 0;
        }
        *flag = 0;
        // What the parser did not consume starts at optind: "-g info extra" has argc 4 and optind
        // 3, so "extra" is listed. The test comes before RequestHandle so that a mistyped line
        // changes nothing on the device.
        if (optind < argc) {
            std::fputs("ERROR: invalid option: ", stdout);
            for (int32_t i = optind; i < argc; ++i) {
                std::printf("%s ", argv[i]);
            }
            std::fputc('\n', stdout);
            std::fflush(stdout);
            return -1;
        }
        // The outcome is told by the request's own lines. A refused or unsent request fails the run, as the config
        // subcommand does for the same refusal.
        return RequestHandle(info);
    }
    // Either an export was chosen, or no command and no device was given, as with --docker alone,
    // which also counts as an export. What falls through is a -d without any command.
    if (info->cmdType != INVALID_CMD || info->deviceId == KYN_DEVICE_NOT_GIVEN) {
        info->cmdType = REPORT;
        *flag = 1;
        return 0;
    }
    LEGACY_ERR("-d must use with -g or -m or -e or -r.");
    return -1;
}
