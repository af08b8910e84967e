// The command-line contract our own helper programs (stand-ins, demos, test
// writers and drivers) share: -h and --help print the usage on standard
// output and exit 0, a command line no reading accepts prints it on standard
// error and exits 2, and numbers on the command line are plain decimals.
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

// A number of the command line, a script line or a setting: decimal digits,
// a minus before them only when `min` is below 0, nothing before or behind
// them (no blank, no plus), from `min` to `max`. `*out` is left alone when
// the text is refused.
inline bool ParseNumber(const char *text, long min, long max, long *out)
{
    const char *digits = text[0] == '-' && min < 0 ? text + 1 : text;
    if (digits[0] < '0' || digits[0] > '9') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    *out = v;
    return true;
}

// A count: a decimal from 0 to `max`, nothing before or behind it.
inline bool ParseCount(const char *text, long max, long *out)
{
    return ParseNumber(text, 0, max, out);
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
