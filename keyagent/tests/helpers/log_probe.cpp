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

void Usage(FILE *to)
{
    std::fprintf(to, "usage: keyagent_log_probe CONF|- COUNT LEVEL TEXT [run|sec|op]\nStarts the agent's logs from CONF (- for none), writes COUNT lines of TEXT at\nLEVEL into the run, security or operation log; prints \"init=<code>\".\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc < 5 || argc > 6) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    const char *conf = strcmp(argv[1], "-") == 0 ? nullptr : argv[1];
    int count = atoi(argv[2]);
    int level = atoi(argv[3]);
    std::string which = argc > 5 ? argv[5] : "run";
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
