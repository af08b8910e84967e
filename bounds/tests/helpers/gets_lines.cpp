// Reads standard input with gets_s into a buffer of 256 bytes, telling gets_s
// the size given as the argument (0 to 256, 16 when not given), and prints
// each result, up to 8 lines, as [text] or (null).
#include <cstdio>

#include "boundsafe.h"
#include "testsupport/helper_cli.h"

namespace {

constexpr int kBufferSize = 256;

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: bounds_gets_lines [SIZE]\n"
                 "Reads standard input with gets_s, SIZE (0..%d, default 16) bytes a call, and prints\n"
                 "each line as [text], then (null) once gets_s returns nothing (at most 8 lines).\n",
                 kBufferSize);
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    int size = 16;
    // A size past the buffer would let gets_s write beyond it.
    if (argc > 2 || (argc == 2 && !testsupport::ParseCount(argv[1], kBufferSize, &size))) {
        return testsupport::BadCommandLine(Usage);
    }
    char buf[kBufferSize];
    for (int i = 0; i < 8; ++i) {
        char *r = gets_s(buf, static_cast<size_t>(size));
        if (r == nullptr) {
            std::printf("(null)\n");
            break;
        }
        std::printf("[%s]\n", r);
    }
    return 0;
}
