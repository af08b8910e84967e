// zentra_sim_collector: the device-log collector of the simulated machine,
// whose chips have no log daemon to collect from. A host tree carries it as
// <root>/usr/local/bin/kynpureport (scripts/sim), so a collector that npuctl
// starts there stays in the process list, is found again by the next run
// and is stopped by a reset or a clear. It takes the command line npuctl
// gives a collector ("report" and its options), writes its arguments, one a
// line, to "collector.args" in its working folder (the card's folder) and
// waits until it is stopped, at most ZENTRA_SIM_COLLECTOR_SECONDS seconds
// (one hour by default), so a forgotten one does not stay for ever. A
// setting that is no number of 0 to 604800 is refused (exit status 2) before
// anything is written.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "testsupport/helper_cli.h"

namespace {

constexpr long kDefaultSeconds = 3600;
constexpr long kMaxSeconds = 7 * 24 * 3600;

// How long it stays: ZENTRA_SIM_COLLECTOR_SECONDS, the default when unset or
// empty; false for a setting that is no number of 0 to kMaxSeconds.
bool Lifetime(long *seconds)
{
    const char *text = std::getenv("ZENTRA_SIM_COLLECTOR_SECONDS");
    if (text == nullptr || *text == '\0') {
        *seconds = kDefaultSeconds;
        return true;
    }
    return testsupport::ParseNumber(text, 0, kMaxSeconds, seconds);
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zentra_sim_collector report [OPTION...]\n"
                 "Writes its arguments, one a line, to collector.args in its working folder and\n"
                 "waits until it is stopped (at most ZENTRA_SIM_COLLECTOR_SECONDS, one hour).\n");
}

}  // namespace

int main(int argc, char **argv)
{
    // Only a collector's command line: anything else (a mistyped option, no
    // command at all) would otherwise wait an hour for nothing.
    if (argc < 2 || std::strcmp(argv[1], "report") != 0) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    long seconds = 0;
    if (!Lifetime(&seconds)) {
        std::fprintf(stderr, "zentra_sim_collector: ZENTRA_SIM_COLLECTOR_SECONDS must be a number of seconds from 0 to %ld, not \"%s\"\n",
                     kMaxSeconds, std::getenv("ZENTRA_SIM_COLLECTOR_SECONDS"));
        return testsupport::BadCommandLine(Usage);
    }
    {
        std::ofstream out("collector.args", std::ios::trunc);
        for (int i = 1; i < argc; ++i) {
            out << argv[i] << "\n";
        }
        out.close();
        if (!out) {
            std::fprintf(stderr, "zentra_sim_collector: collector.args: write failed\n");
            return 1;
        }
    }
    struct timespec left = {seconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
}
