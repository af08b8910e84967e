// Prints the descriptors this program was started with, in ascending order
// and separated by blanks, then a line end (the listing's own descriptor is
// left out).
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <set>

#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to, "usage: platform_fd_list\nPrints the descriptors it was started with, in ascending order.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc != 1) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        std::perror("platform_fd_list: /proc/self/fd");
        return 1;
    }
    std::set<int> fds;
    while (const struct dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            fds.insert(std::atoi(entry->d_name));
        }
    }
    fds.erase(dirfd(dir));
    closedir(dir);
    const char *sep = "";
    for (int fd : fds) {
        std::printf("%s%d", sep, fd);
        sep = " ";
    }
    std::printf("\n");
    return 0;
}
