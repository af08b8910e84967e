// A device's file name and content as a fetch receives them: the name cut at
// its terminator, checked, and the file written below a scratch destination.
// Whatever the name, nothing may appear beside the destination, and a file
// refused, failed or removed leaves nothing below it either.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_scratch.h"
#include "kyn_device_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string root = FuzzScratch("kyn_device_file_fuzz");
    static const std::string dest = root + "/dest";
    // The name message is one byte-counted piece: its length comes first.
    size_t nameLen = size > 0 ? data[0] : 0;
    if (nameLen > size - (size > 0 ? 1 : 0)) {
        nameLen = size > 0 ? size - 1 : 0;
    }
    const char *name = reinterpret_cast<const char *>(data) + (size > 0 ? 1 : 0);
    std::string fileName = KynDeviceFileName(name, nameLen);
    bool kept = false;
    {
        KynDeviceFile file;
        if (file.Open(dest, fileName) == 0) {
            size_t rest = size - 1 - nameLen;
            if (write(file.Fd(), name + nameLen, rest) != static_cast<ssize_t>(rest)) {
                std::abort();
            }
            kept = rest % 2 == 0;
            if (kept) {
                file.Keep();
            } else {
                file.Remove();
            }
        }
    }
    std::error_code empty;
    if (!kept && std::filesystem::exists(dest) && !std::filesystem::is_empty(dest, empty)) {
        std::abort();
    }
    for (const auto &e : std::filesystem::directory_iterator(root)) {
        if (e.path() != dest) {
            std::abort();
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dest, ec);
    return 0;
}
