// System processor statistics files: whatever /proc/stat holds, the sample
// keeps only lower-cased "cpu" lines, each whole and newline-ended.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "proc_sample_text.h"

using namespace Analysis::Vtvp::JobWrapper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::string leading;
    std::istringstream first(input);
    ProcText::AppendLeadingCpuLines(first, leading);
    std::string one;
    std::istringstream second(input);
    const bool found = ProcText::AppendFirstCpuLine(second, one);
    if (leading.size() > input.size() + 1 || (!leading.empty() && leading.back() != '\n')) {
        __builtin_trap();
    }
    // The first line of a non-empty leading run is the first cpu line.
    if (!leading.empty() && (!found || leading.compare(0, one.size(), one) != 0)) {
        __builtin_trap();
    }
    return 0;
}
