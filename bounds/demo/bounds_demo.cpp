// A short tour of the bounds-checked functions for `make demo`.
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: bounds_demo\n"
                 "Calls the bounds-checked functions with arguments that fit and that do not,\n"
                 "and prints each call's return code and what it left in the destination.\n");
}

// The destination is passed as a pointer and read only here, after the checked call in the same
// argument list has returned, so the text shown is what that call left.
void Show(const char *call, int code, const char *dest)
{
    std::printf("  %-44s -> %3d  dest=\"%s\"\n", call, code, dest);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 1) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    // Room for seven characters and a terminator: card0 needs 6 bytes and fits, temperature needs
    // 12 and is refused with 162 (34 + 128).
    char d[8];

    std::strcpy(d, "old");
    Show("strcpy_s(d, 8, \"card0\")", strcpy_s(d, sizeof d, "card0"), d);
    Show("strcpy_s(d, 8, \"temperature\")  too long", strcpy_s(d, sizeof d, "temperature"), d);
    // Refilled because the refused copy left an empty string. Adding -0 makes npu-0, and adding
    // -chip would then need 11 bytes.
    std::strcpy(d, "npu");
    Show("strcat_s(d, 8, \"-0\")", strcat_s(d, sizeof d, "-0"), d);
    Show("strcat_s(d, 8, \"-chip\")  too long", strcat_s(d, sizeof d, "-chip"), d);
    std::strcpy(d, "keep");
    // A size of 0 gives 34 without the +128 mark, so keep stays in place.
    Show("strcpy_s(d, 0, \"x\")  size 0", strcpy_s(d, 0, "x"), d);
    Show("strncpy_s(d, 8, \"abcdef\", 3)", strncpy_s(d, sizeof d, "abcdef", 3), d);

    unsigned char raw[4] = {1, 2, 3, 4};
    int rc = memcpy_s(raw, sizeof raw, "12345678", 8);
    std::printf("  %-44s -> %3d  dest=%02x %02x %02x %02x (cleared)\n",
                "memcpy_s(raw, 4, src, 8)  does not fit", rc, raw[0], raw[1], raw[2], raw[3]);

    // A writable array, since the tokenizer ends tokens in place.
    char line[] = "temp;power;;memory";
    char *ctx = nullptr;
    std::printf("  strtok_s over \"temp;power;;memory\":");
    for (char *t = strtok_s(line, ";", &ctx); t != nullptr; t = strtok_s(nullptr, ";", &ctx)) {
        std::printf(" [%s]", t);
    }
    std::printf("\n");

    // card3:ok takes 9 bytes with its terminator and fits; card3:temperature needs 18, so the
    // truncating call has room only for card3:tempe.
    char out[12];
    int n = sprintf_s(out, sizeof out, "card%d:%s", 3, "ok");
    Show("sprintf_s(out, 12, \"card%d:%s\", 3, \"ok\")", n, out);
    n = sprintf_s(out, sizeof out, "card%d:%s", 3, "temperature");
    Show("sprintf_s(...) too long", n, out);
    n = snprintf_truncated_s(out, sizeof out, "card%d:%s", 3, "temperature");
    Show("snprintf_truncated_s(...) cut", n, out);
    return 0;
}
