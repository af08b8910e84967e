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

// Far above any domain a store holds, and first + count stays far from
// wrapping.
constexpr int MAX_DOMAINS = 1000000;

// A domain number or count of the command line.
bool Domain(const char *text, unsigned *out)
{
    int v = 0;
    if (!testsupport::ParseCount(text, MAX_DOMAINS, &v)) {
        return false;
    }
    *out = static_cast<unsigned>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    unsigned first = 0;
    unsigned count = 0;
    if (testsupport::WantsHelp(argc, argv) || argc != 5 || !Domain(argv[3], &first) || !Domain(argv[4], &count)) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    KsfPaths paths = {argv[1], argv[2], 0};
    int ret = InitQuill(&paths);
    if (ret != 0) {
        printf("init=%d\n", ret);
        return 1;
    }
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
