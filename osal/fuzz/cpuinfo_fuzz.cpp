// The CPU description parser on any file content: the bytes are handed to it
// as a file (an in-memory one, named through /proc/self/fd).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../src/mm_cpuinfo_internal.h"
#include "portos.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = memfd_create("cpuinfo", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    mmCpuInfoEntry *entries = nullptr;
    int32_t count = 0;
    if (portos_internal_cpuinfo_from_file(path.c_str(), &entries, &count) == MM_OK) {
        if (entries == nullptr || count < 1) {
            std::abort();
        }
        for (int32_t i = 0; i < count; ++i) {
            if (entries[i].ncounts < 0) {
                std::abort();  // a count is never negative
            }
        }
        mmCpuInfoFree(entries, count);
    }
    close(fd);
    return 0;
}
