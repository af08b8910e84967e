// Creates master keys in a range of domains of a key store pair, as one of
// several processes sharing the pair.
//   keyagent_ksf_worker <main ksf> <backup ksf> <first domain> <count>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keyagent/ka_quill.h"
#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to, "usage: keyagent_ksf_worker MAIN-KSF BACKUP-KSF FIRST-DOMAIN COUNT\nCreates master keys in COUNT domains from FIRST-DOMAIN of a key store pair.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 5) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    KsfPaths paths = {argv[1], argv[2], 0};
    int ret = InitQuill(&paths);
    if (ret != 0) {
        printf("init=%d\n", ret);
        return 1;
    }
    unsigned first = static_cast<unsigned>(atoi(argv[3]));
    unsigned count = static_cast<unsigned>(atoi(argv[4]));
    int failures = 0;
    for (unsigned d = first; d < first + count; ++d) {
        if (CreateMkForDomain(d) != 0) {
            ++failures;
        }
    }
    UnInitQuill();
    printf("failures=%d\n", failures);
    return failures == 0 ? 0 : 1;
}
