// The report dispatcher and the legacy option set are not built yet: they
// refuse, so a run ends with a clear failure instead of doing half a job.
#include "kyn_log.h"
#include "kyn_options.h"

int32_t KynReport(ArgInfo *info)
{
    (void)info;
    KYN_LOG_ERR("log export is not available in this build");
    return -1;
}

int32_t KynOptionsOld(int32_t argc, char **argv, ArgInfo *info, char *flag)
{
    (void)argc;
    (void)argv;
    (void)info;
    (void)flag;
    KynConsoleError("The single-letter option style is not available in this build, use 'kynpureport help'.");
    return -1;
}
