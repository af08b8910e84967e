// /proc entry names as process ids: an accepted name is exactly the decimal
// text of its id, so no two names stand for one process.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proc_sample_text.h"

using namespace Analysis::Vtvp::JobWrapper;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view name(reinterpret_cast<const char *>(data), size);
    uint32_t pid = 0;
    if (ProcText::PidFromEntryName(name, pid) && std::to_string(pid) != name) {
        __builtin_trap();
    }
    return 0;
}
