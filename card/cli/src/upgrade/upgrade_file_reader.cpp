// Reading an upgrade file once, in pieces.
#include "upgrade_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hpm_package.h"
#include "npu_common.h"
#include "npu_errcode.h"
#include "npu_log.h"
#include "vcmi.h"

namespace {

// An upgrade file is opened and measured once, then read into a buffer of exactly that size. Open
// must succeed before pieces are read, and each piece continues where the last one ended. The read
// that reaches the measured size also probes for one more byte, and only then is the file marked
// done. The buffer belongs to the caller and must outlive the reader's use of it.
constexpr char kLogUnit[] = "npu_upgrade_file";

enum class Span { Read, Failed, EndedEarly };

// Fills [from, to) of the buffer.
Span ReadSpan(int fd, uint8_t *buffer, size_t from, size_t to)
{
    while (from < to) {
        ssize_t n = read(fd, buffer + from, to - from);
        // A read interrupted by a signal has moved no data and is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return Span::Failed;
        }
        if (n == 0) {
            return Span::EndedEarly;
        }
        from += static_cast<size_t>(n);
    }
    return Span::Read;
}

}  // namespace

UpgradeFileReader::~UpgradeFileReader()
{
    if (fd_ >= 0) {
        (void)close(fd_);
    }
}

int UpgradeFileReader::Open(const char *path, npu_file_bytes *bytes)
{
    char real[NPU_REAL_PATH_LEN];
    if (npu_get_real_path(path, real, sizeof(real)) != NPU_OK) {
        NPU_LOG_ERR("Upgrade file path is illegal.");
        return NPU_ERR_PARAM;
    }
    // Kept in the member at once, so the destructor closes it on the error returns below as well.
    fd_ = vcmi_open_regular_file(real);
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        NPU_LOG_ERR("open upgrade file failed, errno %d", errno);
        return NPU_ERR_FILE;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > hpm::kMaxPackageSize) {
        NPU_LOG_ERR("cms file is too large, file_len = %lld", static_cast<long long>(st.st_size));
        return NPU_ERR_PARAM;
    }
    bytes->resize(static_cast<size_t>(st.st_size));
    bytes_ = bytes;
    return NPU_OK;
}

int UpgradeFileReader::ReadPiece()
{
    if (bytes_ == nullptr || done_) {
        return NPU_ERR_FILE;
    }
    const size_t size = bytes_->size();
    const size_t got = static_cast<size_t>(filled_);
    // A 600 KiB file arrives as 64, 256, 256 and 24 KiB. An empty file gives end 0 and goes
    // straight to the growth check.
    const size_t end = got + std::min(size - got, got == 0 ? kUpgradeFirstPiece : kUpgradePiece);
    switch (ReadSpan(fd_, bytes_->data(), got, end)) {
        case Span::Read:
            break;
        case Span::Failed:
            NPU_LOG_ERR("read upgrade file failed, errno %d", errno);
            return NPU_ERR_FILE;
        case Span::EndedEarly:
            NPU_LOG_ERR("upgrade file changed while read");
            return NPU_ERR_FILE;
    }
    if (end == size) {
        // A file that grew meanwhile is not the file that was measured.
        uint8_t extra = 0;
        // Only 0, the end of the file, passes; an extra byte and a read error are both refused.
        if (read(fd_, &extra, 1) != 0) {
            NPU_LOG_ERR("upgrade file changed while read");
            return NPU_ERR_FILE;
        }
        done_ = true;
    }
    filled_ = end;
    return NPU_OK;
}

int npu_read_upgrade_file(const char *path, npu_file_bytes *bytes, const npu_piece_sink &arrived)
{
    UpgradeFileReader reader;
    int ret = reader.Open(path, bytes);
    while (ret == NPU_OK && !reader.Done()) {
        const uint64_t before = reader.Filled();
        ret = reader.ReadPiece();
        // An empty file completes without a call to arrived, since nothing was added.
        if (ret == NPU_OK && arrived && reader.Filled() > before) {
            arrived(reader.Filled());
        }
    }
    return ret;
}
