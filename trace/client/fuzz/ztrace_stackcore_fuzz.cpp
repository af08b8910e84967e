// The stack-core report over any bytes laid at the start of the fixed layout
// (the rest zero), as a dumper's file of the right size would be read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../src/trace_stackcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::vector<uint8_t> image(kScFileSize, 0);
    static int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const size_t n = size < kScFileSize ? size : kScFileSize;
    std::memcpy(image.data(), data, n);
    (void)TraceStackReportWrite(image.data(), "Linux fuzz 1.0\n", sink);
    std::memset(image.data(), 0, n);
    return 0;
}
