// Asks the operator's yes/no question once and exits with the answer's
// code, so tests drive the prompt through a real standard input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "npu_common.h"
#include "testsupport/helper_cli.h"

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
    if (testsupport::WantsHelp(argc, argv) || argc != 1) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    std::exit(npu_confirm_prompt());
}
