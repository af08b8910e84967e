// Child program of the process tests: ends the way its arguments say.
//   proc_child exit N      exits with code N
//   proc_child signal N    ends by signal N
//   proc_child print TEXT  writes TEXT and a line end to standard output
//   proc_child env NAME    writes the variable's value, or "(unset)"
//   proc_child stderr TEXT writes TEXT and a line end to standard error
//   proc_child fds -       writes the descriptors it started with
#include <dirent.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    fprintf(to,
            "usage: osal_proc_child exit|signal|print|env|stderr|fds ARG\n"
            "Ends the way its arguments say: exit N, signal N, print TEXT, env NAME,\n"
            "stderr TEXT, fds -.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 3) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    const char *mode = argv[1];
    const char *arg = argv[2];
    int number = 0;
    if (strcmp(mode, "exit") == 0) {
        if (!testsupport::ParseCount(arg, 255, &number)) {
            return testsupport::BadCommandLine(Usage);
        }
        return number;
    }
    if (strcmp(mode, "signal") == 0) {
        if (!testsupport::ParseCount(arg, SIGRTMAX, &number) || number == 0) {
            return testsupport::BadCommandLine(Usage);
        }
        const int sig = number;
        signal(sig, SIG_DFL);
        raise(sig);
        return 65;
    }
    if (strcmp(mode, "print") == 0) {
        printf("%s\n", arg);
        return 0;
    }
    if (strcmp(mode, "stderr") == 0) {
        fprintf(stderr, "%s\n", arg);
        return 0;
    }
    if (strcmp(mode, "env") == 0) {
        const char *v = getenv(arg);
        printf("%s\n", v != nullptr ? v : "(unset)");
        return 0;
    }
    if (strcmp(mode, "fds") == 0) {
        DIR *dir = opendir("/proc/self/fd");
        if (dir == nullptr) {
            return 66;
        }
        while (const struct dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(dir)) {
                printf("%s ", entry->d_name);
            }
        }
        closedir(dir);
        printf("\n");
        return 0;
    }
    return testsupport::BadCommandLine(Usage);
}
