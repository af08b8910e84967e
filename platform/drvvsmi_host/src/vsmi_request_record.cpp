/*
 * Saves the raw buffer of a device-information request to a file, and takes an answer size from
 * the chip's description. Both names come from the same command pair: main 52, sub 3 gives the
 * file "device_info.52.3" and the key "device_info.52.3.size".
 */
#include "vsmi_request_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vsim {

namespace {

std::string CommandName(unsigned int mainCmd, unsigned int subCmd)
{
    return "device_info." + std::to_string(mainCmd) + "." + std::to_string(subCmd);
}

}  // namespace

void RecordDeviceInfoRequest(unsigned int mainCmd, unsigned int subCmd, const void *buf, unsigned int size)
{
    const char *dir = std::getenv("ZENTRA_SIM_REQUEST_DIR");
    if (dir == nullptr || *dir == '\0' || buf == nullptr) {
        return;
    }
    std::string path = std::string(dir) + "/" + CommandName(mainCmd, subCmd);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    const auto *p = static_cast<const unsigned char *>(buf);
    size_t done = 0;
    // write may take fewer bytes than asked, so each round resumes at p + done.
    while (done < size) {
        ssize_t n = ::write(fd, p + done, size - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

void AnswerSize(const zsim::ChipView &c, unsigned int mainCmd, unsigned int subCmd, unsigned int *size)
{
    // A missing or negative value leaves *size as the caller set it.
    if (auto n = c.Int(CommandName(mainCmd, subCmd) + ".size"); n && *n >= 0) {
        *size = static_cast<unsigned int>(*n);
    }
}

}  // namespace vsim
