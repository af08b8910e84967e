// The command-line contract our own helper programs (stand-ins, demos, test
// writers and drivers) share: -h and --help print the usage on standard
// output and exit 0, a command line no reading accepts prints it on standard
// error and exits 2, and counts on the command line are plain decimals.
// Header-only, so a helper needs the include folder and nothing to link.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testsupport {

// What a helper program prints its usage with, to the stream it is given.
using UsagePrinter = void (*)(FILE *to);

// -h or --help alone on the command line; never taken as a name or a count.
inline bool WantsHelp(int argc, char **argv)
{
    return argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
}

// The answer to -h/--help: the usage on standard output, exit status 0.
inline int Help(UsagePrinter usage)
{
    usage(stdout);
    return 0;
}

// The answer to a bad command line: the usage on standard error, exit status 2.
inline int BadCommandLine(UsagePrinter usage)
{
    usage(stderr);
    return 2;
}

// Help when the command line asks for it, otherwise the bad command line's
// answer: for the one check that refuses everything but the reading taken.
inline int HelpOrBadCommandLine(int argc, char **argv, UsagePrinter usage)
{
    return WantsHelp(argc, argv) ? Help(usage) : BadCommandLine(usage);
}

// A count of the command line: a decimal from 0 to `max`, nothing behind it.
// `*out` is left alone when the text is refused.
inline bool ParseCount(const char *text, long max, long *out)
{
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// The same for an int; `max` is an int so every count taken fits.
inline bool ParseCount(const char *text, int max, int *out)
{
    long v = 0;
    if (!ParseCount(text, static_cast<long>(max), &v)) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

}  // namespace testsupport
