/*
 * Takes the command line from raw arguments to a dispatched request. KynOptions resets an ArgInfo,
 * lets the legacy parser or KynOptionsHandle fill it, refuses leftover arguments, applies the log
 * settings and hands the record to KynHandleArgInfo. The not-given markers let later steps tell a
 * missing option from a given one, so the reset must come before parsing. The global optind
 * carries the parse position to the leftover check.
 */
#include "kyn_options.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "kyn_device.h"
#include "kyn_log.h"
#include "kyn_utils.h"

namespace {

constexpr int32_t KYN_STOP = -1;

}  // namespace

void KynInitArgInfo(ArgInfo *info)
{
    *info = {};
    info->cmdType = INVALID_CMD;
    info->subCmd = INVALID_TYPE;
    info->deviceId = KYN_DEVICE_NOT_GIVEN;
    info->valueLen = 0;
    info->coreSwitch = -1;
    info->reportType = 0;
    info->dockerFlag = 0;
    info->printMode = -1;
    info->selfLogLevel = KYN_LOG_LEVEL_NOT_GIVEN;
}

FileAgeingParam KynGetAgeingParam(const ArgInfo *info)
{
    FileAgeingParam param;
    // Copying the bytes avoids any alignment demand on value. KynSetAgeingParam writes the same
    // layout, so the two must change together.
    std::memcpy(&param, info->value, sizeof(param));
    return param;
}

void KynSetAgeingParam(ArgInfo *info, const FileAgeingParam &param)
{
    std::memcpy(info->value, &param, sizeof(param));
}

int32_t KynSetDockerFlag(ArgInfo *info)
{
    if (!KynIsDockerEnv()) {
        KynConsoleError("--docker only used in docker env.");
        return -1;
    }
    info->dockerFlag = 1;
    return 0;
}

int32_t KynSetDeviceId(ArgInfo *info, const char *arg)
{
    if (arg == nullptr) {
        KYN_LOG_ERR("arg is NULL.");
        return -1;
    }
    // The marker doubles as the repeat check, so it must lie outside the accepted ids.
    if (info->deviceId != KYN_DEVICE_NOT_GIVEN) {
        KynConsoleError("Input device id repeatedly.");
        return -1;
    }
    int64_t id = 0;
    if (LogStrToInt(arg, &id) != 0) {
        KynConsoleError("Invalid device id %s.", arg);
        return -1;
    }
    // The range is tested on the 64-bit number before narrowing: 65536 cast to uint16_t would pass
    // as device 0.
    if (id < 0 || id >= KYN_MAX_DEV_NUM) {
        KynConsoleError("Input device id %s, out of range 0-%d.", arg, KYN_MAX_DEV_NUM - 1);
        return -1;
    }
    if (KynCheckDeviceId(static_cast<uint32_t>(id)) != 0) {
        KynConsoleError("Input device id %s invalid.", arg);
        return -1;
    }
    info->deviceId = static_cast<uint16_t>(id);
    return 0;
}

int32_t KynOptionsHandle(int32_t argc, char **argv, ArgInfo *info)
{
    if (argv == nullptr) {
        KYN_LOG_ERR("argv is NULL.");
        return KYN_STOP;
    }
    if (argv[0] == nullptr) {
        KYN_LOG_ERR("argv[0] is NULL.");
        return KYN_STOP;
    }
    const char *word = argv[0];
    if (std::strcmp(word, "config") == 0) {
        if (KynGetConfigOptions(argc, argv, info) != 0) {
            return KYN_STOP;
        }
    } else if (std::strcmp(word, "report") == 0) {
        if (KynGetReportOptions(argc, argv, info) != 0) {
            return KYN_STOP;
        }
    } else if (std::strcmp(word, "help") == 0) {
        // Help and version return the stop code although they worked, which keeps KynOptions from
        // dispatching a request that was never filled.
        KynPrintHelp();
        return KYN_STOP;
    } else if (std::strcmp(word, "version") == 0) {
        std::printf("kynpureport version: %s\n", KYN_VERSION);
        return KYN_STOP;
    } else {
        std::printf("ERROR: Invalid subcommand: %s.\n", word);
        KynPrintHelp();
        return KYN_STOP;
    }
    // This waits until parsing is done, because an option handler is what sets dockerFlag.
    if (KynIsDockerEnv() && info->dockerFlag == 0) {
        KynConsoleError("kynpureport in docker should be used with --docker.");
        return KYN_STOP;
    }
    return 0;
}

int32_t KynHandleArgInfo(ArgInfo *info)
{
    int32_t ret;
    switch (info->cmdType) {
        case CONFIG_GET:
        case CONFIG_SET:
            // Configuration requests fall back to device 0. Reports keep the marker, and the
            // continuous export receives it as it is.
            if (info->deviceId == KYN_DEVICE_NOT_GIVEN) {
                info->deviceId = 0;
            }
            ret = KynConfig(info);
            break;
        case REPORT:
        case REPORT_PERMANENT:
            ret = KynReport(info);
            break;
        default:
            ret = -1;
            break;
    }
    if (ret != 0) {
        KynConsoleError("Process failed, check syslog for more information.");
    }
    return ret;
}

int32_t KynOptions(int32_t argc, char **argv)
{
    if (argv == nullptr) {
        KYN_LOG_ERR("argv is NULL.");
        return -1;
    }
    ArgInfo info;
    KynInitArgInfo(&info);
    // argc is tested first, so argv[1] is not read when the program is run without arguments.
    if (argc < 2 || argv[1][0] == '-') {
        char flag = 1;
        if (KynOptionsOld(argc, argv, &info, &flag) != 0) {
            return -1;
        }
        if (flag == 0) {
            return 0;
        }
    } else {
        if (KynOptionsHandle(argc - 1, argv + 1, &info) != 0) {
            return -1;
        }
        // The parser counted from the subcommand.
        optind += 1;
    }
    // For a subcommand with one option and its value, argc is 4 and the parser, seeing three
    // words, stops at 3. The correction above makes that 4, so nothing is left over.
    if (optind < argc) {
        std::fputs("ERROR: invalid option: ", stdout);
        for (int32_t i = optind; i < argc; ++i) {
            std::printf("%s ", argv[i]);
        }
        std::fputc('\n', stdout);
        return -1;
    }
    // Defaults go in before the settings are applied, since -1 is only a marker and not a print
    // mode.
    if (info.printMode == -1) {
        info.printMode = KYN_PRINT_SYSLOG;
    }
    if (info.selfLogLevel == KYN_LOG_LEVEL_NOT_GIVEN) {
        info.selfLogLevel = KYN_LEVEL_INFO;
    }
    KynSetLogPrintMode(info.printMode);
    KynPrintSetLogLevel(info.selfLogLevel);
    return KynHandleArgInfo(&info);
}
