// Services and commands of the agent that this build does not have yet.
// The commands refuse with 111 and the usage text; the services start
// nothing, so the daemon runs with its plug-in loaded and idles.
#include <cstdio>

#include "daemon.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_types.h"

namespace keyagent {

int CertOperation(int, char **argv)
{
    printf("The certificate commands are not available in this build.\n");
    PrintHelpInfo(argv[0]);
    return KA_ERR_PARAM;
}

int ModifyConfFile(int, char **argv)
{
    printf("The configuration editor is not available in this build.\n");
    PrintHelpInfo(argv[0]);
    return KA_ERR_PARAM;
}

int StartCfsService(KeyagentState *)
{
    LogMsg(KA_LOG_WARN, "The CFS service is not available in this build.");
    return 0;
}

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

int StartMonitors(KeyagentState *)
{
    return 0;
}

int InitKeyagentDb(KeyagentDb *)
{
    return 0;
}

void FreeKeyagentDb(KeyagentDb *) {}

}  // namespace keyagent
