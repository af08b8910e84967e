// Every help text of the subcommand style.
#include <cstdio>

#include "kyn_options.h"

namespace {

// Goes out through fputs, so nothing in it is read as a format and a percent sign could be written
// plainly here, unlike in kConfigHelp.
constexpr char kHelp[] =
    "Usage: kynpureport <subcommand> [OPTIONS]\n"
    "subcommand:\n"
    "   config               configure settings and queries\n"
    "   report               get device log\n"
    "   help                 get help information\n"
    "   version              get version information\n"
    "\n"
    "get options information by kynpureport <subcommand> --help\n"
    "Example:\n"
    "\tkynpureport config --help\n";

// This text is itself a printf format. Its single %u, on the --icachecheck line, takes the upper
// limit from KynPrintConfigHelp. A literal percent sign added here must be doubled, and a further
// conversion needs a matching argument in that call.
constexpr char kConfigHelp[] =
    "Usage: kynpureport config (--get | --set) [OPTIONS]\n"
    "Example:\n"
    "\tkynpureport config --get --device 0                           Get device 0 configure\n"
    "\tkynpureport config --set --icachecheck 256 --device 0         Set device 0 icahce check range 256KB before "
    "and after the PC pointer\n"
    "\tkynpureport config --set --aic_switch 0 --coreid 1,2 -d 0     Disable the aicore whose core id is 1 and 2\n"
    "\tkynpureport config --set --aic_switch 1 --coreid 0xFFFF -d 0  Enable device 0 all ai vector core\n"
    "\tkynpureport config --set --log --global info -d 0             Set device 0 global log level to info\n"
    "\tkynpureport config --set --log --module FMK:debug -d 1        Set device 1 FMK module log level to debug\n"
    "Options:\n"
    "    --docker                     Docker flag, kynpureport in docker must be explicitly used with this flag\n"
    "    -d, --device                 Device ID, default is 0\n"
    "    -h, --help                   Help\n"
    "\n"
    "Get device configurations:\n"
    "    --get                        Get device configurations flag\n"
    "\n"
    "Set device configurations:\n"
    "    --set                        Set device configurations flag, the following options must be entered after "
    "this flag\n"
    "    --icachecheck                Set device icache check range, unit KB, max value:%u\n"
    "    --accelerator_recover {0|1}  Set TS accelerator auto recover(1) or not(0)\n"
    "    --singlecommit {0|1}         Set enable(1) or disable(0) aic singlecommit mode\n"
    "    --aic_switch {0|1}           Use with '--coreid' to disable(0) or enable(1) ai core\n"
    "    --aiv_switch {0|1}           Use with '--coreid' to disable(0) or enable(1) ai vector core\n"
    "    --coreid                     Use with '--aic_switch' or '--aiv_switch' to select core id, maximum of 4 "
    "values can be entered at the same time\n"
    "                                 Specially, input '0xFFFF' means all core(only support enable)\n"
    "\n"
    "Set device log level:\n"
    "    --log                        Set log level flag, the following options must be entered after '--set' and "
    "this flag\n"
    "    -g, --global                 Set global log level, option: error, info, warning, debug, null\n"
    "    -m, --module                 Set module log level, option: error, info, warning, debug, null\n"
    "    -e, --event                  Set event log level, option: enable, disable\n";

// First of three blocks that KynPrintReportHelp joins. It ends without a newline because the
// joining format adds one after each block. The blocks are passed as %s arguments, so their own
// text is not read as a format.
constexpr char kReportHelpUsage[] =
    "Usage: kynpureport report [OPTIONS]\n"
    "Example:\n"
    "\tkynpureport report               Export all log and file\n"
    "\tkynpureport report --all         Export all log and file, device event information in the bbox\n"
    "\tkynpureport report --type 1      Export device log, include ylog, message and system_info\n"
    "\tkynpureport report --permanent   Continuously export device ylog\n"
    "Options:\n"
    "    --docker             Docker flag, kynpureport in docker must be explicitly used with this flag\n"
    "    -d, --device         Device ID, default is 0, can only be used together with --permanent\n"
    "    --print              Set the output location of kynpureport logs, option: 0(syslog, default is 0), "
    "1(stdout)\n"
    "    --log_level          Set log level of kynpureport, option: debug, info(default is info), warning, error\n"
    "    -h, --help           Help information";

// The leading newline, together with the one the format puts after the block before, makes the
// blank line between the sections.
constexpr char kReportHelpOnce[] =
    "\n"
    "Export device logs and files at a time:\n"
    "    -a, --all            Export all log and file, device event information in the bbox\n"
    "    -f, --force          Export all log and file, device event information in the bbox, historical "
    "maintenance and measurement information in the bbox\n"
    "    -t, --type           Export type: 0(all log and file, default is 0), 1(ylog, message and system_info), "
    "2(bbox, current register), 3(stackcore), 4(vmcore), 5(driver proc)";

// Only the heading of the continuous export and its switch are fixed text. The options that belong
// under it are printed row by row from tables after this block, so it has to stay the last of the
// three.
constexpr char kReportHelpPermanent[] =
    "\n"
    "Continuously exporting device logs:\n"
    "    --permanent          Continuously Exporting Device log flag, the following options must be entered after "
    "this flag";

}  // namespace

// The text ends in its own newline, which matters because fputs, unlike puts, adds none.
void KynPrintHelp()
{
    std::fputs(kHelp, stdout);
}

void KynPrintConfigHelp()
{
    // The limit shown to the user is the constant itself, so the help follows when the constant
    // changes. The %u needs an argument of unsigned int type.
    std::printf(kConfigHelp, KYN_ICACHE_RANGE_MAX);
}

void KynPrintReportHelp()
{
    // The final newline puts the first option of the loop below on a line of its own.
    std::printf("%s\n%s\n%s\n", kReportHelpUsage, kReportHelpOnce, kReportHelpPermanent);
    // Both end codes are included. Each code indexes the range table and the message table alike,
    // so the two must keep the order of the enum and have a row for every code between these ends;
    // a new option placed between them then shows up in the help without a change here.
    for (int32_t code = REPORT_ARGS_SYS_LOG_NUM; code <= REPORT_ARGS_DEVICE_APP_DIR_NUM; ++code) {
        const PermanentArgRange &r = PERMANENT_ARGS_RANGE[code];
        // Range and default come from the table, not from the message, so a message should hold
        // only the option and its meaning. Each line gets its newline here.
        std::printf("%s, range [%d-%d], default %d\n", g_permanentHelpMsg[code], r.min, r.max, r.def);
    }
}
