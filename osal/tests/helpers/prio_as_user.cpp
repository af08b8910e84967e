// Tries the privileged thread and priority calls and prints what each gave,
// one "name=result errno" line per call. The tests run it as an ordinary user.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "portos.h"
#include "testsupport/helper_cli.h"

namespace {

int g_ran = 0;

void *Body(void *)
{
    g_ran = 1;
    return nullptr;
}

void Report(const char *name, int rc) { std::printf("%s=%d %d\n", name, rc, rc == 0 ? 0 : mmGetErrorCode()); }

void Usage(FILE *to)
{
    std::fprintf(to, "usage: osal_prio_as_user\nTries the privileged thread and priority calls and prints what each gave.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 1) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    mmUserBlock_t block{Body, nullptr};
    mmThread thread{};
    int rc = mmCreateTaskWithAttr(&thread, &block);
    Report("createTaskWithAttr", rc);
    if (rc == MM_OK) {
        mmJoinTask(&thread);
    }
    std::printf("ran=%d\n", g_ran);

    mmThread self = pthread_self();
    Report("setThreadPrio", mmSetThreadPrio(&self, 10));
    // Lowering the nice value needs privilege; raising it does not.
    Report("setProcessPrioDown", mmSetProcessPrio(0, -5));
    Report("setProcessPrioUp", mmSetProcessPrio(0, 19));
    std::printf("processPrio=%d\n", mmGetProcessPrio(0));
    return 0;
}
