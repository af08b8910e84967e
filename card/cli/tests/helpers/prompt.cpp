// Asks the operator's yes/no question once and exits with the answer's
// code, so tests drive the prompt through a real standard input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "npu_common.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: npuctl_prompt\n"
                 "Asks the operator's yes/no question once on standard input and exits with the\n"
                 "answer's code.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc != 1) {
        Usage(stderr);
        return 2;
    }
    std::exit(npu_confirm_prompt());
}
