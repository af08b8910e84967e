#include "kyn_bbox_hook.h"

#include "kyn_log.h"

// Until the dump is built, an export that asked for a dump mode fails (its
// logs are still exported) and a plain export says what it left out.
int32_t KynBboxStartDump(int32_t devId, const char *path, int32_t pSize, const BboxDumpOpt *opt)
{
    (void)devId;
    if (path == nullptr || pSize <= 0 || opt == nullptr) {
        return -1;
    }
    if (opt->all || opt->force || opt->vmcore || opt->heartBeatLost) {
        KYN_LOG_ERR("black-box dump is not available in this build, the requested dump did not run.");
        return -1;
    }
    KYN_LOG_WARN("black-box dump is not available in this build, nothing dumped.");
    return 0;
}

void KynBboxStopDump() {}
