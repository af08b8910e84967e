// Starts the agent's logs from a configuration file and writes lines, as
// the daemon would. Tests run it as another user and as several processes.
//   keyagent_log_probe <conf|-> <count> <level> <text> [run|sec|op]
// Prints "init=<code>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "keyagent/ka_log.h"

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s <conf|-> <count> <level> <text> [run|sec|op]\n", argv[0]);
        return 2;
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
