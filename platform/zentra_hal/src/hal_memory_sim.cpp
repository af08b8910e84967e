// Stand-in for the driver library's device memory read: each region of a chip
// is an image file named by the chip's `memory.<type>` key (a path relative to
// the machine description's folder, or absolute). `memory.<type>.size` makes
// the region larger than its file; the bytes past the file's end read as zero.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "hal_sim_paths.h"
#include "sim/sim.h"
#include "zentra_hal.h"

using zsim::ChipView;
using zsim::kInvalidArg;
using zsim::kNotSupported;
using zsim::kOk;

namespace {

// Copies region bytes [offset, offset + len) of the image into buf.
int ReadRegion(const ChipView &c, unsigned int memType, unsigned int offset, unsigned char *buf, unsigned int len)
{
    const std::string key = "memory." + std::to_string(memType);
    auto name = c.Text(key);
    if (!name) {
        return kNotSupported;
    }
    int fd = open(zsim::BesideMachine(*name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return zsim::kInternal;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return zsim::kInternal;
    }
    unsigned long long fileSize = static_cast<unsigned long long>(st.st_size);
    unsigned long long regionSize = static_cast<unsigned long long>(c.Int(key + ".size").value_or(
        static_cast<long long>(fileSize)));
    unsigned long long end = static_cast<unsigned long long>(offset) + len;
    if (end > regionSize) {
        close(fd);
        return kInvalidArg;
    }
    std::memset(buf, 0, len);
    unsigned long long done = 0;
    unsigned long long fromFile = offset >= fileSize ? 0 : std::min<unsigned long long>(len, fileSize - offset);
    while (done < fromFile) {
        ssize_t n = pread(fd, buf + done, fromFile - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            close(fd);
            return zsim::kInternal;
        }
        done += static_cast<unsigned long long>(n);
    }
    close(fd);
    return kOk;
}

}  // namespace

extern "C" {

ZSIM_EXPORT int drvMemRead(unsigned int phyId, unsigned int memType, unsigned int offset, unsigned char *buf,
                           unsigned int len)
{
    return zsim::PhyAnswer("drvMemRead", phyId, {phyId, memType, offset, len}, [&](const ChipView &c) {
        if (buf == nullptr || len == 0) {
            return kInvalidArg;
        }
        return ReadRegion(c, memType, offset, buf, len);
    });
}

}  // extern "C"
