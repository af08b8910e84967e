// What the continuous export hands its file manager from a device: log
// packets (header and payload) and the names of received files. Everything
// written or deleted stays below a scratch export root, and no name the
// store would refuse is registered.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_scratch.h"
#include "kyn_file_mgr.h"

namespace {

// A private folder with the root below it, removed when the process ends.
std::string Root()
{
    std::string dir = FuzzScratch("kyn_file_mgr_fuzz", KynFileMgrExit);
    std::string root = dir + "/root";
    std::filesystem::create_directory(root);
    // Small limits, so rotation and aging happen within a few inputs.
    FileAgeingParam p{2, 1, 2, 1, 2, 1, 2, 1, 2, 2, 1, 1, 1};
    if (KynFileMgrInit(&p, root.c_str()) != 0) {
        std::abort();
    }
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string root = Root();
    if (size < 2) {
        return 0;
    }
    uint32_t master = data[1] % 70;
    if (data[0] % 2 == 0) {
        (void)KynFileMgrWriteDeviceYlog(data + 2, static_cast<uint32_t>(size - 2), master);
    } else {
        std::vector<char> name(data + 2, data + size);
        // The store and the registration share one rule: a name the store
        // refuses is never registered.
        const std::string text =
            name.empty() ? std::string() : std::string(name.data(), strnlen(name.data(), name.size()));
        const char *refused = KynFileMgrStoreRefusal(root + "/" + text);
        if (KynFileMgrSaveFile(name.data(), static_cast<uint32_t>(name.size()), master) == 0 && refused != nullptr) {
            std::abort();
        }
    }
    for (const auto &e : std::filesystem::directory_iterator(FuzzScratchDir())) {
        if (e.path() != root) {
            std::abort();
        }
    }
    return 0;
}
