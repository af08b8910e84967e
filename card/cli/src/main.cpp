// npuctl: the card management tool. The exit status is the low byte of
// the command's result code (-9001 exits 215).
#include <cstdlib>

#include "npu_dispatch.h"

int main(int argc, char **argv)
{
    std::exit(npu_cmd_dispatch(argc, argv));
}
