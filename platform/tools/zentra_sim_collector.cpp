// zentra_sim_collector: the device-log collector of the simulated machine,
// whose chips have no log daemon to collect from. A host tree carries it as
// <root>/usr/local/bin/kynpureport (scripts/sim), so a collector that npuctl
// starts there stays in the process list, is found again by the next run
// and is stopped by a reset or a clear. It takes the command line npuctl
// gives a collector ("report" and its options), writes its arguments, one a
// line, to "collector.args" in its working folder (the card's folder) and
// waits until it is stopped, at most ZENTRA_SIM_COLLECTOR_SECONDS seconds
// (one hour by default), so a forgotten one does not stay for ever.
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

long Lifetime()
{
    const char *text = std::getenv("ZENTRA_SIM_COLLECTOR_SECONDS");
    if (text == nullptr || *text == '\0') {
        return kDefaultSeconds;
    }
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < 0 || v > kMaxSeconds) {
        return kDefaultSeconds;
    }
    return v;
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
    struct timespec left = {Lifetime(), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return 0;
}
