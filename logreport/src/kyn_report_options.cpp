// Options of `kynpureport report` and the limits of the continuous export.
#include <cstdio>
#include <cstring>

#include "kyn_log.h"
#include "kyn_options.h"
#include "kyn_utils.h"
#include "mm_sys.h"

// Turns the words after `kynpureport report` into an ArgInfo and completes the limits of the
// continuous export. KynGetReportOptions sets the starting state, hands each option to one of
// three handlers and gives up at the first refusal; KynReportCmdCheck then settles what depends on
// the whole line. Order matters for the limits, which are accepted only after --permanent, while
// -a, -f and -t clash with it on either side. The limit tables are indexed by option code and have
// to stay in step with each other. A limit of 0 means not given, so 0 can't be a valid value.
const struct option REPORT_OPTS[] = {
    {"docker", no_argument, nullptr, REPORT_ARGS_DOCKER},
    {"all", no_argument, nullptr, REPORT_ARGS_REPORT_ALL},
    {"type", required_argument, nullptr, REPORT_ARGS_REPORT_TYPE},
    {"force", no_argument, nullptr, REPORT_ARGS_REPORT_FORCE},
    {"print", required_argument, nullptr, REPORT_ARGS_PRINT},
    {"log_level", required_argument, nullptr, REPORT_ARGS_KYN_LOG_LEVEL},
    {"device", required_argument, nullptr, REPORT_ARGS_DEVICE},
    {"permanent", no_argument, nullptr, REPORT_ARGS_PERMANENT},
    {"sys_log_num", required_argument, nullptr, REPORT_ARGS_SYS_LOG_NUM},
    {"sys_log_size", required_argument, nullptr, REPORT_ARGS_SYS_LOG_SIZE},
    {"fw_log_num", required_argument, nullptr, REPORT_ARGS_FW_LOG_NUM},
    {"fw_log_size", required_argument, nullptr, REPORT_ARGS_FW_LOG_SIZE},
    {"event_log_num", required_argument, nullptr, REPORT_ARGS_EVENT_LOG_NUM},
    {"event_log_size", required_argument, nullptr, REPORT_ARGS_EVENT_LOG_SIZE},
    {"sec_log_num", required_argument, nullptr, REPORT_ARGS_SEC_LOG_NUM},
    {"sec_log_size", required_argument, nullptr, REPORT_ARGS_SEC_LOG_SIZE},
    {"stackcore_num", required_argument, nullptr, REPORT_ARGS_STACKCORE_NUM},
    {"fault_event_num", required_argument, nullptr, REPORT_ARGS_FAULT_EVENT_NUM},
    {"bbox_num", required_argument, nullptr, REPORT_ARGS_BBOX_NUM},
    {"ylogd_log_num", required_argument, nullptr, REPORT_ARGS_YLOGD_LOG_NUM},
    {"app_dir_num", required_argument, nullptr, REPORT_ARGS_DEVICE_APP_DIR_NUM},
    {"help", no_argument, nullptr, REPORT_ARGS_REPORT_HELP},
    {nullptr, 0, nullptr, 0},
};

// The four leading rows belong to codes that carry no limit. As an example, row 12 serves
// --stackcore_num: it takes 1 to 100 and becomes 50 when the option is absent. A lower bound of 0
// would defeat the test for repeated options and let the default overwrite a given value.
const PermanentArgRange PERMANENT_ARGS_RANGE[PERMANENT_ARGS_COUNT] = {
    {0, 0, 0},     {0, 0, 0},   {0, 0, 0},  {0, 0, 0},
    {1, 1000, 10}, {1, 100, 10}, {1, 1000, 10}, {1, 100, 10}, {1, 1000, 10}, {1, 100, 10},
    {1, 1000, 10}, {1, 100, 10}, {1, 100, 50},  {1, 100, 10}, {1, 10000, 1000}, {1, 100, 2},
    {1, 100, 8},
};

// Same index as the ranges and fields. A line inserted at another position would describe the
// wrong option.
const char *const g_permanentHelpMsg[PERMANENT_ARGS_COUNT] = {
    "",
    "",
    "",
    "",
    "    --sys_log_num        Set max syslog file num",
    "    --sys_log_size       Set max syslog file size, unit Mb",
    "    --fw_log_num         Set max firmware log file num",
    "    --fw_log_size        Set max firmware log file size, unit Mb",
    "    --event_log_num      Set max event log file num",
    "    --event_log_size     Set max event log file size, unit Mb",
    "    --sec_log_num        Set max security log file num",
    "    --sec_log_size       Set max security log file size, unit Mb",
    "    --stackcore_num      Set max stackcore file num",
    "    --fault_event_num    Set max fault event directory num",
    "    --bbox_num           Set max bbox event directory num",
    "    --ylogd_log_num      Set max ylogdlog file num",
    "    --app_dir_num        Set max device app directory num",
};

// Member pointers let one piece of code read and write whichever limit a code stands for. The null
// entries must not be applied to an object, so callers first make sure that the code is a limit
// code.
uint32_t FileAgeingParam::*const PERMANENT_ARGS_FIELD[PERMANENT_ARGS_COUNT] = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    &FileAgeingParam::sysLogFileNum,
    &FileAgeingParam::sysLogFileSize,
    &FileAgeingParam::firmwareLogFileNum,
    &FileAgeingParam::firmwareLogFileSize,
    &FileAgeingParam::eventLogFileNum,
    &FileAgeingParam::eventLogFileSize,
    &FileAgeingParam::securityLogFileNum,
    &FileAgeingParam::securityLogFileSize,
    &FileAgeingParam::stackcoreFileNum,
    &FileAgeingParam::faultEventDirNum,
    &FileAgeingParam::bboxDirNum,
    &FileAgeingParam::ylogdLogFileNum,
    &FileAgeingParam::deviceAppDirNum,
};

namespace {

// The t and d options take a value. A short option is reported as its letter, so -a and --all meet
// in one branch only while REPORT_ARGS_REPORT_ALL equals 'a'; the same holds for the other
// letters.
constexpr char kReportShortOpts[] = "t:afhd:";
// The highest ReportLogType, one below MAX_TYPE_NUM. A new type needs this bound and the message
// in KynSetReportType changed together.
constexpr int32_t kReportTypeMax = 5;

// Finds the long name for error messages, even when the short form was typed. An unknown code
// gives "" and not null, so the result can go straight to %s.
const char *ReportOptionName(int32_t code)
{
    for (const struct option *o = REPORT_OPTS; o->name != nullptr; ++o) {
        if (o->val == code) {
            return o->name;
        }
    }
    return "";
}

// Relies on the limit codes being consecutive. A new one has to lie between these two ends, as
// KynReportCmdCheck walks the same span to set defaults.
bool IsLimitCode(int32_t code)
{
    return code >= REPORT_ARGS_SYS_LOG_NUM && code <= REPORT_ARGS_DEVICE_APP_DIR_NUM;
}

struct SelfLogLevelName {
    const char *name;
    int32_t level;
};

// KynSetSelfLogLevel compares these exactly, so "Error" is refused. Its message names entries 0 to
// 3 one by one and does not grow with the table.
constexpr SelfLogLevelName kSelfLogLevels[] = {
    {"error", KYN_LEVEL_ERROR},
    {"warning", KYN_LEVEL_WARNING},
    {"info", KYN_LEVEL_INFO},
    {"debug", KYN_LEVEL_DEBUG},
};

}  // namespace

int32_t KynOptionGetValueInRange(const char *arg, const char *name, int32_t *out, int32_t min, int32_t max)
{
    int64_t value = 0;
    if (LogStrToInt(arg, &value) != 0) {
        KynConsoleError("Invalid value '%s' for --%s , please input a number in range[%d-%d].", arg, name, min, max);
        return -1;
    }
    // Compared in 64 bits before narrowing: 4294967297 is refused here, where a cast made first
    // would turn it into 1. *out is written on success only.
    if (value < min || value > max) {
        KynConsoleError("Invalid value '%s' for --%s, please input in range [%d-%d].", arg, name, min, max);
        return -1;
    }
    *out = static_cast<int32_t>(value);
    return 0;
}

int32_t KynReportPermanentCmd(ArgInfo *info, int32_t code, const char *arg)
{
    if (code == REPORT_ARGS_PERMANENT) {
        // Catches -a, -f or -t given before --permanent; KynReportLogCmd catches them given after
        // it.
        if (info->subCmd != REPORT_DEFAULT) {
            KynConsoleError("-a,-f,-t cannot be used together with --permanent.");
            return -1;
        }
        if (info->cmdType == REPORT_PERMANENT) {
            KynConsoleError("Input --permanent repeatedly.");
            return -1;
        }
        info->cmdType = REPORT_PERMANENT;
        return 0;
    }
    if (!IsLimitCode(code)) {
        return -1;
    }
    const char *name = ReportOptionName(code);
    if (info->cmdType != REPORT_PERMANENT) {
        KynConsoleError("Must input --permanent before input --%s.", name);
        return -1;
    }
    // A local copy, stored back only after the value has passed its checks, so a refused option
    // leaves the limits in info unchanged.
    FileAgeingParam param = KynGetAgeingParam(info);
    uint32_t &field = param.*PERMANENT_ARGS_FIELD[code];
    // Valid values start at 1, so anything but 0 shows that the option was seen before, even with
    // the same value. This needs limits that are zero when parsing begins.
    if (field != 0) {
        KynConsoleError("Repeatedly input --%s.", name);
        return -1;
    }
    int32_t value = 0;
    const PermanentArgRange &range = PERMANENT_ARGS_RANGE[code];
    if (KynOptionGetValueInRange(arg, name, &value, range.min, range.max) != 0) {
        return -1;
    }
    field = static_cast<uint32_t>(value);
    KynSetAgeingParam(info, param);
    return 0;
}

int32_t KynSetReportType(ArgInfo *info, const char *arg)
{
    int64_t type = 0;
    if (LogStrToInt(arg, &type) != 0 || type < 0 || type > kReportTypeMax) {
        KynConsoleError("Input type %s invalid, please input {0|1|2|3|4|5}", arg != nullptr ? arg : "");
        return -1;
    }
    // Set together with subCmd: type 0 asked for by -t differs from no option at all just by
    // subCmd being REPORT_TYPE, and a second -t is recognised by it.
    info->reportType = static_cast<int32_t>(type);
    info->subCmd = REPORT_TYPE;
    return 0;
}

int32_t KynReportLogCmd(ArgInfo *info, int32_t code, const char *arg)
{
    if (info->cmdType != REPORT) {
        KynConsoleError("-a,-f,-t cannot be used together with --permanent.");
        return -1;
    }
    // The first of the three options moves subCmd away from REPORT_DEFAULT, so "-a -t 2" fails at
    // -t and "-a -a" at the second -a.
    if (info->subCmd != REPORT_DEFAULT) {
        KynConsoleError("-a,-f,-t only support one option at a time.");
        return -1;
    }
    switch (code) {
        case REPORT_ARGS_REPORT_ALL:
            info->subCmd = REPORT_ALL;
            info->reportType = 0;
            return 0;
        case REPORT_ARGS_REPORT_FORCE:
            info->subCmd = REPORT_FORCE;
            info->reportType = 0;
            return 0;
        case REPORT_ARGS_REPORT_TYPE:
            return KynSetReportType(info, arg);
        default:
            return -1;
    }
}

int32_t KynSetLogPrint(ArgInfo *info, const char *arg)
{
    // -1 stands for not given. KynGetReportOptions does not reset this field, so its caller must
    // have set it beforehand.
    if (info->printMode != -1) {
        KynConsoleError("Duplicate input --print.");
        return -1;
    }
    // Whole strings are compared, not numbers: "01" is refused.
    if (arg != nullptr && std::strcmp(arg, "0") == 0) {
        info->printMode = KYN_PRINT_SYSLOG;
    } else if (arg != nullptr && std::strcmp(arg, "1") == 0) {
        info->printMode = KYN_PRINT_STDOUT;
    } else {
        KynConsoleError("Input --print %s is invalid, please input 0 or 1.", arg != nullptr ? arg : "");
        return -1;
    }
    return 0;
}

int32_t KynSetSelfLogLevel(ArgInfo *info, const char *arg)
{
    // The mark for not given has to be in place before parsing here as well, since
    // KynGetReportOptions leaves this field alone.
    if (info->selfLogLevel != KYN_LOG_LEVEL_NOT_GIVEN) {
        KynConsoleError("Duplicate input --log_level.");
        return -1;
    }
    for (const SelfLogLevelName &l : kSelfLogLevels) {
        if (arg != nullptr && std::strcmp(arg, l.name) == 0) {
            info->selfLogLevel = l.level;
            return 0;
        }
    }
    KynConsoleError("Input --log_level %s is invalid, please input %s, %s, %s or %s.", arg != nullptr ? arg : "",
                    kSelfLogLevels[0].name, kSelfLogLevels[1].name, kSelfLogLevels[2].name, kSelfLogLevels[3].name);
    return -1;
}

int32_t KynReportCommonCmd(ArgInfo *info, int32_t code, const char *arg)
{
    switch (code) {
        case REPORT_ARGS_DOCKER:
            return KynSetDockerFlag(info);
        case REPORT_ARGS_PRINT:
            return KynSetLogPrint(info, arg);
        case REPORT_ARGS_KYN_LOG_LEVEL:
            return KynSetSelfLogLevel(info, arg);
        case REPORT_ARGS_DEVICE:
            return KynSetDeviceId(info, arg);
        case REPORT_ARGS_REPORT_HELP:
            // Help reports failure on purpose of control flow: the -1 ends the parsing, so no
            // export follows the printed text.
            KynPrintReportHelp();
            return -1;
        default:
            return -1;
    }
}

int32_t KynReportCmdCheck(ArgInfo *info)
{
    if (info->cmdType == REPORT) {
        // Without -a, -f or -t the type becomes 0, the same as with -a or -f; subCmd still tells
        // these cases apart.
        if (info->reportType == KYN_REPORT_TYPE_NOT_GIVEN) {
            info->reportType = 0;
        }
        // Tested after the last option and not when -d is read, because "-d 1 --permanent" is
        // valid and --permanent may come later.
        if (info->deviceId != KYN_DEVICE_NOT_GIVEN) {
            KynConsoleError("-d,--device can only be used together with --permanent.");
            return -1;
        }
        return 0;
    }
    if (info->cmdType == REPORT_PERMANENT) {
        FileAgeingParam param = KynGetAgeingParam(info);
        for (int32_t code = REPORT_ARGS_SYS_LOG_NUM; code <= REPORT_ARGS_DEVICE_APP_DIR_NUM; ++code) {
            uint32_t &field = param.*PERMANENT_ARGS_FIELD[code];
            // Fills just the gaps: with --permanent --ylogd_log_num 5 that limit stays 5, while
            // --app_dir_num, not given, becomes 8. Afterwards no limit is 0.
            if (field == 0) {
                field = static_cast<uint32_t>(PERMANENT_ARGS_RANGE[code].def);
            }
        }
        KynSetAgeingParam(info, param);
    }
    return 0;
}

int32_t KynGetReportOptions(int32_t argc, char **argv, ArgInfo *info)
{
    // The run counts as one-shot until --permanent changes cmdType, which is why a limit placed
    // before --permanent is refused.
    info->cmdType = REPORT;
    info->subCmd = REPORT_DEFAULT;
    info->reportType = KYN_REPORT_TYPE_NOT_GIVEN;
    // A fresh scan: the parser keeps its state between calls.
    optind = 0;
    int32_t code;
    while ((code = mmGetOptLong(argc, argv, kReportShortOpts, REPORT_OPTS, nullptr)) != -1) {
        int32_t ret;
        if (code == REPORT_ARGS_PERMANENT || IsLimitCode(code)) {
            ret = KynReportPermanentCmd(info, code, mmGetOptArg());
        } else if (code == REPORT_ARGS_REPORT_ALL || code == REPORT_ARGS_REPORT_FORCE ||
                   code == REPORT_ARGS_REPORT_TYPE) {
            ret = KynReportLogCmd(info, code, mmGetOptArg());
        } else if (code == REPORT_ARGS_DOCKER || code == REPORT_ARGS_PRINT || code == REPORT_ARGS_KYN_LOG_LEVEL ||
                   code == REPORT_ARGS_DEVICE || code == REPORT_ARGS_REPORT_HELP) {
            ret = KynReportCommonCmd(info, code, mmGetOptArg());
        } else {
            // Unknown options and missing values end up here, as the parser returns a code that
            // matches no branch.
            ret = -1;
        }
        // Options handled before the failing one have already changed info, so after -1 its
        // contents are incomplete.
        if (ret != 0) {
            return -1;
        }
    }
    return KynReportCmdCheck(info);
}
