// Services of the agent that this build does not have yet: they start
// nothing, so the daemon runs with its plug-in loaded and idles.
#include "daemon.h"
#include "keyagent/ka_log.h"

namespace keyagent {

int StartVaultServer(KeyagentState *)
{
    LogMsg(KA_LOG_WARN, "The vault server thread is not available in this build.");
    return 0;
}

int StartVaultClient(KeyagentState *)
{
    LogMsg(KA_LOG_WARN, "The vault client thread is not available in this build.");
    return 0;
}

}  // namespace keyagent
