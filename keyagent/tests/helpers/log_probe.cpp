// Starts the agent's logs from a configuration file and writes lines, as
// the daemon would. Tests run it as another user and as several processes.
//   keyagent_log_probe <conf|-> <count> <level> <text> [run|sec|op]
// Prints "init=<code>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keyagent/ka_log.h"
#include "testsupport/helper_cli.h"

namespace {

constexpr int MAX_LINES = 1000000;
constexpr int MAX_LEVEL = 255;

void Usage(FILE *to)
{
    std::fprintf(to, "usage: keyagent_log_probe CONF|- COUNT LEVEL TEXT [run|sec|op]\nStarts the agent's logs from CONF (- for none), writes COUNT lines of TEXT at\nLEVEL into the run, security or operation log; prints \"init=<code>\".\n");
}

}  // namespace

int main(int argc, char **argv)
{
    int count = 0;
    int level = 0;
    const std::string which = argc > 5 ? argv[5] : "run";
    // A log name that is none of the three would write to the run log as if
    // it had been asked for.
    if (testsupport::WantsHelp(argc, argv) || argc < 5 || argc > 6 ||
        !testsupport::ParseCount(argv[2], MAX_LINES, &count) || !testsupport::ParseCount(argv[3], MAX_LEVEL, &level) ||
        (which != "run" && which != "sec" && which != "op")) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    const char *conf = strcmp(argv[1], "-") == 0 ? nullptr : argv[1];
    int ret = InitLog(KA_LOG_TYPE_KEYAGENT, KA_LOG_INFO, conf);
    printf("init=%d\n", ret);
    fflush(stdout);
    for (int i = 0; i < count; ++i) {
        if (which == "sec") {
            SecLogMsg(level, "%s %d", argv[4], i);
        } else if (which == "op") {
            OpLogMsg(level, "%s %d", argv[4], i);
        } else {
            LogMsg(level, "%s %d", argv[4], i);
        }
    }
    return 0;
}
