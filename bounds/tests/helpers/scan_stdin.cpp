// Reads standard input with scanf_s the way the system's prompts and tools
// do; the first argument picks how:
//   words         "%s" into 256 bytes until a call does not assign one word
//   number-rest   "%d", then the rest of the line with gets_s
//   stdin-stream  fscanf_s(stdin, "%d,%d"), then the next character
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: bounds_scan_stdin [words|number-rest|stdin-stream]\n"
                 "Reads standard input with scanf_s and prints what each call assigned:\n"
                 "  words         \"%%s\" into 256 bytes until a call does not assign one word (the default)\n"
                 "  number-rest   \"%%d\", then the rest of the line with gets_s\n"
                 "  stdin-stream  fscanf_s(stdin, \"%%d,%%d\"), then the next character\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    if (argc > 2) {
        return testsupport::BadCommandLine(Usage);
    }
    const char *mode = argc > 1 ? argv[1] : "words";
    if (std::strcmp(mode, "words") == 0) {
        char buf[256];
        for (;;) {
            buf[0] = '\0';
            int r = scanf_s("%s", buf, static_cast<unsigned int>(sizeof buf));
            std::printf("%d:[%s]\n", r, buf);
            if (r != 1) {
                break;
            }
        }
    } else if (std::strcmp(mode, "number-rest") == 0) {
        int v = 0;
        int r = scanf_s("%d", &v);
        std::printf("%d:%d\n", r, v);
        char line[64];
        const char *rest = gets_s(line, sizeof line);
        std::printf("[%s]\n", rest != nullptr ? rest : "(null)");
    } else if (std::strcmp(mode, "stdin-stream") == 0) {
        int a = 0, b = 0;
        int r = fscanf_s(stdin, "%d,%d", &a, &b);
        std::printf("%d:%d,%d\n", r, a, b);
        std::printf("next:%c\n", std::getchar());
    } else {
        return testsupport::BadCommandLine(Usage);
    }
    return 0;
}
