// Another invocation of the tool, as far as the lock files go: opens the
// lock file <dir>/<name>, tries to take its lock for <cycles> rounds and
// exits with the result's code (0 when it got the lock).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "npu_file_operate.h"
#include "testsupport/helper_cli.h"

namespace {

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: npuctl_lock_try FOLDER NAME CYCLES\n"
                 "Opens the lock file FOLDER/NAME, tries to take its lock for CYCLES rounds and\n"
                 "exits with the result's code (0 when it got the lock).\n");
}

}  // namespace

int main(int argc, char **argv)
{
    int cycles = 0;
    if (testsupport::WantsHelp(argc, argv) || argc != 4 || !testsupport::ParseCount(argv[3], 1000000, &cycles)) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    int fd = -1;
    int ret = npu_create_lock_file(argv[1], argv[2], &fd);
    if (ret == 0) {
        ret = npu_set_file_lock(fd, static_cast<uint32_t>(cycles));
        npu_set_file_unlock(fd);
    }
    std::exit(ret);
}
