// Creates master keys in a range of domains of a key store pair, as one of
// several processes sharing the pair.
//   keyagent_ksf_worker <main ksf> <backup ksf> <first domain> <count>
#include <cstdio>
#include <cstdlib>

#include "keyagent/ka_quill.h"

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s <main> <backup> <first domain> <count>\n", argv[0]);
        return 2;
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
