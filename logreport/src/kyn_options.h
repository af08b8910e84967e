// The command line of kynpureport: the choice between the subcommand and the
// legacy style, the option tables and handlers of `config` and `report`, and
// the dispatch of the parsed record.
#ifndef LOGREPORT_KYN_OPTIONS_H
#define LOGREPORT_KYN_OPTIONS_H

#include <getopt.h>

#include <cstdint>

#include "kyn_args.h"

constexpr char KYN_VERSION[] = "1.2.1";
// The largest icache check range, in KB.
constexpr uint32_t KYN_ICACHE_RANGE_MAX = 0x20000;
constexpr uint32_t KYN_CORE_ID_MAX = 254;
constexpr uint32_t KYN_CORE_ID_COUNT = 4;

extern const struct option CONFIG_OPTS[];
extern const struct option REPORT_OPTS[];

// The whole entry: 0, or -1 on failure and after help or version.
int32_t KynOptions(int32_t argc, char **argv);
// Subcommand dispatch over the arguments without the program name: 0 go on,
// -1 stop.
int32_t KynOptionsHandle(int32_t argc, char **argv, ArgInfo *info);
int32_t KynGetConfigOptions(int32_t argc, char **argv, ArgInfo *info);
int32_t KynGetReportOptions(int32_t argc, char **argv, ArgInfo *info);
int32_t KynHandleArgInfo(ArgInfo *info);

// Shared by both subcommands.
int32_t KynSetDeviceId(ArgInfo *info, const char *arg);
int32_t KynSetDockerFlag(ArgInfo *info);

// config
int32_t HandleCommonCmd(ArgInfo *info, int32_t code, const char *arg);
int32_t HandleAicErrorCmd(ArgInfo *info, int32_t code, const char *arg);
int32_t HandleLogLevelCmd(ArgInfo *info, int32_t code, const char *arg);
int32_t KynSetIcacheRange(ArgInfo *info, const char *arg);
int32_t KynSetAcceleratorRecover(ArgInfo *info, const char *arg);
int32_t KynSetCoreSwitch(ArgInfo *info, ConfigType type, const char *arg);
int32_t KynSetCoreId(ArgInfo *info, const char *arg);
int32_t KynHandleCoreId(const char *arg, CoreMask *mask);
int32_t KynSetSingleCommit(ArgInfo *info, const char *arg);
int32_t KynSetLogLevel(ArgInfo *info, LogLevelType type, const char *arg);
int32_t KynCheckLevelStr(LogLevelType type, const char *level);
int32_t KynConfigCmdCheck(ArgInfo *info);

// report
int32_t KynReportPermanentCmd(ArgInfo *info, int32_t code, const char *arg);
int32_t KynReportLogCmd(ArgInfo *info, int32_t code, const char *arg);
int32_t KynSetReportType(ArgInfo *info, const char *arg);
int32_t KynReportCommonCmd(ArgInfo *info, int32_t code, const char *arg);
int32_t KynSetLogPrint(ArgInfo *info, const char *arg);
int32_t KynSetSelfLogLevel(ArgInfo *info, const char *arg);
int32_t KynOptionGetValueInRange(const char *arg, const char *name, int32_t *out, int32_t min, int32_t max);
int32_t KynReportCmdCheck(ArgInfo *info);

// Help texts on standard output.
void KynPrintHelp();
void KynPrintConfigHelp();
void KynPrintReportHelp();

// Carried out by the configuration request, the report dispatcher and the
// legacy option set.
int32_t KynConfig(ArgInfo *info);
int32_t KynReport(ArgInfo *info);
// 0 or -1; *flag 1: an export is to run, 0: the request was carried out.
int32_t KynOptionsOld(int32_t argc, char **argv, ArgInfo *info, char *flag);

#endif
