// The system library's option parser and its process-wide globals.
#include <getopt.h>
#include <unistd.h>

#include "portos.h"

extern "C" {

// Passes option parsing to getopt and getopt_long and opens their globals to callers. Each parse
// call moves optind and may replace optarg and optopt, so read them before the next call. This
// state belongs to the process, not to a thread.
int32_t mmGetOpt(int32_t argc, char *const *argv, const char *opts)
{
    return getopt(argc, argv, opts);
}

int32_t mmGetOptLong(int32_t argc, char *const *argv, const char *opts,
                     const mmStructOption *longOpts, int32_t *longIndex)
{
    return getopt_long(argc, argv, opts, longOpts, longIndex);
}

char *mmGetOptArg(void) { return optarg; }

void mmSetOptArg(char *str) { optarg = str; }

int32_t mmGetOptInd(void) { return optind; }

// Setting 1 restarts the scan at argv[1].
void mmSetOptInd(int32_t index) { optind = index; }

int32_t mmGetOptErr(void) { return opterr; }

void mmSetOptErr(int32_t value) { opterr = value; }

int32_t mmGetOptOpt(void) { return optopt; }

void mmSetOpOpt(int32_t value) { optopt = value; }

}  // extern "C"
