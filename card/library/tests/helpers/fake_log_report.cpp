// Stands in for the log report tool started for permanent collection: writes
// "<ZENTRA_FAKE_REPORT_DIR>/<pid>" holding its working folder and then its
// arguments, one a line, starts a child of its own there (its pid in
// "<pid>.child") as a real tool's helpers would, and waits until it is
// stopped (at most two minutes, so a test that fails half-way leaves nothing
// behind for long; the child waits as long).
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "testsupport/helper_cli.h"

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        std::printf("usage: vcmi_fake_log_report [ARGUMENT...]\n"
                    "Records its folder and arguments in $ZENTRA_FAKE_REPORT_DIR/<pid>, then waits to be\n"
                    "stopped (at most two minutes).\n");
        return 0;
    }
    const char *dir = std::getenv("ZENTRA_FAKE_REPORT_DIR");
    // Only where it reports (a test that watches it) does it start a child.
    // The child holds the write end of a pipe until its exec closes it.
    int started[2] = {-1, -1};
    const pid_t child = dir != nullptr && pipe2(started, O_CLOEXEC) == 0 ? fork() : -1;
    if (child == 0) {
        // A program of another name: the library must not take it for a
        // collector of its own.
        execl("/bin/sleep", "sleep", "120", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (started[0] >= 0) {
        // Its record is written only once the child runs the other program:
        // until its exec the child's command line is this collector's.
        (void)close(started[1]);
        char byte;
        while (read(started[0], &byte, 1) < 0 && errno == EINTR) {
        }
        (void)close(started[0]);
    }
    if (dir != nullptr) {
        if (child > 0) {
            std::ofstream(std::string(dir) + "/" + std::to_string(getpid()) + ".child") << child << "\n";
        }
        char cwd[4096];
        std::string path = std::string(dir) + "/" + std::to_string(getpid());
        std::string tmp = path + ".tmp";
        {
            std::ofstream out(tmp);
            out << (getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?") << "\n";
            for (int i = 1; i < argc; ++i) {
                out << argv[i] << "\n";
            }
        }
        std::rename(tmp.c_str(), path.c_str());
    }
    for (int i = 0; i < 120; ++i) {
        sleep(1);
    }
    return 0;
}
