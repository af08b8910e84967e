// Reads standard input with gets_s into a buffer of the size given as the
// first argument and prints each result as [text] or (null).
#include <cstdio>
#include <cstdlib>

#include "boundsafe.h"

int main(int argc, char **argv)
{
    size_t size = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
    char buf[256];
    for (int i = 0; i < 8; ++i) {
        char *r = gets_s(buf, size);
        if (r == nullptr) {
            std::printf("(null)\n");
            break;
        }
        std::printf("[%s]\n", r);
    }
    return 0;
}
