// The legacy option set is not built yet: it refuses, so a run ends with a
// clear failure instead of doing half a job.
#include "kyn_log.h"
#include "kyn_options.h"

int32_t KynOptionsOld(int32_t argc, char **argv, ArgInfo *info, char *flag)
{
    (void)argc;
    (void)argv;
    (void)info;
    (void)flag;
    KynConsoleError("The single-letter option style is not available in this build, use 'kynpureport help'.");
    return -1;
}
