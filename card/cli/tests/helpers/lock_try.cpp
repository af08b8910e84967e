// Another invocation of the tool, as far as the lock files go: opens the
// lock file <dir>/<name>, tries to take its lock for <cycles> rounds and
// exits with the result's code (0 when it got the lock).
#include <cstdint>
#include <cstdlib>

#include "npu_file_operate.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        return 2;
    }
    int fd = -1;
    int ret = npu_create_lock_file(argv[1], argv[2], &fd);
    if (ret == 0) {
        ret = npu_set_file_lock(fd, static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
        npu_set_file_unlock(fd);
    }
    std::exit(ret);
}
