// The configuration editor; not in this build yet: it refuses with 111 and
// the usage text.
#include <cstdio>

#include "daemon.h"
#include "keyagent/ka_types.h"

namespace keyagent {

int ModifyConfFile(int, char **argv)
{
    printf("The configuration editor is not available in this build.\n");
    PrintHelpInfo(argv[0]);
    return KA_ERR_PARAM;
}

}  // namespace keyagent
