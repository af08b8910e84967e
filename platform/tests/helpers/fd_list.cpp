// Prints the descriptors this program was started with, in ascending order
// and separated by blanks, then a line end (the listing's own descriptor is
// left out).
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <set>

int main()
{
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return 2;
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
