// The certificate commands (tls-client, tls-cfs); not in this build yet:
// they refuse with 111 and the usage text.
#include <cstdio>

#include "daemon.h"
#include "keyagent/ka_types.h"

namespace keyagent {

int CertOperation(int, char **argv)
{
    printf("The certificate commands are not available in this build.\n");
    PrintHelpInfo(argv[0]);
    return KA_ERR_PARAM;
}

}  // namespace keyagent
