// A private scratch folder for a fuzz target that writes files: made once
// below the temporary folder, removed (after `cleanup`) when the process
// ends.
#ifndef LOGREPORT_FUZZ_SCRATCH_H
#define LOGREPORT_FUZZ_SCRATCH_H

#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string &FuzzScratchDir()
{
    static std::string dir;
    return dir;
}

inline void (*&FuzzScratchCleanup())()
{
    static void (*cleanup)() = nullptr;
    return cleanup;
}

inline void FuzzScratchRemove()
{
    if (FuzzScratchCleanup() != nullptr) {
        FuzzScratchCleanup()();
    }
    std::error_code ec;
    std::filesystem::remove_all(FuzzScratchDir(), ec);
}

inline std::string FuzzScratch(const char *name, void (*cleanup)() = nullptr)
{
    std::string dir = (std::filesystem::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
    if (mkdtemp(dir.data()) == nullptr) {
        std::abort();
    }
    FuzzScratchDir() = dir;
    FuzzScratchCleanup() = cleanup;
    std::atexit(FuzzScratchRemove);
    return dir;
}

#endif
