// What every black-box parser fuzz target shares: a scratch output folder
// of its own under the temporary directory (emptied after every input and
// removed at exit) and a silent dump log.
#ifndef BBOX_FUZZ_BBOX_FUZZ_SUPPORT_H
#define BBOX_FUZZ_BBOX_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "bbox_log.h"

namespace bbox_fuzz {

inline std::string &OutDirStorage()
{
    static std::string dir;
    return dir;
}

inline void RemoveOutDir()
{
    std::error_code ec;
    std::filesystem::remove_all(OutDirStorage(), ec);
}

inline const char *OutDir()
{
    std::string &dir = OutDirStorage();
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/bbox_fuzz_XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            std::abort();
        }
        dir = name.data();
        std::atexit(RemoveOutDir);
        // Level 0 lets no line through.
        BboxDumpLogSetLogConfig(1, 0);
    }
    return dir.c_str();
}

// Empties the output folder after an input.
inline void ClearOut()
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(OutDir(), ec)) {
        std::filesystem::remove_all(entry.path(), ec);
    }
}

// A writable copy of the input with at least `min` bytes (zero-filled).
inline std::vector<uint8_t> Writable(const uint8_t *data, size_t size, size_t min = 0, size_t skip = 0)
{
    std::vector<uint8_t> buf;
    if (size > skip) {
        buf.assign(data + skip, data + size);
    }
    if (buf.size() < min) {
        buf.resize(min, 0);
    }
    if (buf.empty()) {
        buf.push_back(0);
    }
    return buf;
}

}  // namespace bbox_fuzz

#endif
