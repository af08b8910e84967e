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

namespace {

constexpr char kLogUnit[] = "npu_upgrade_file";

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) {
            (void)close(fd);
        }
    }
};

enum class Span { Read, Failed, EndedEarly };

// Fills [from, to) of the buffer.
Span ReadSpan(int fd, uint8_t *buffer, size_t from, size_t to)
{
    while (from < to) {
        ssize_t n = read(fd, buffer + from, to - from);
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

int npu_read_upgrade_file(const char *path, npu_file_bytes *bytes, const npu_piece_sink &arrived)
{
    char real[NPU_REAL_PATH_LEN];
    if (npu_get_real_path(path, real, sizeof(real)) != NPU_OK) {
        NPU_LOG_ERR("Upgrade file path is illegal.");
        return NPU_ERR_PARAM;
    }
    Fd f;
    f.fd = open(real, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (f.fd < 0 || fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        NPU_LOG_ERR("open upgrade file failed, errno %d", errno);
        return NPU_ERR_FILE;
    }
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > hpm::kMaxPackageSize) {
        NPU_LOG_ERR("cms file is too large, file_len = %lld", static_cast<long long>(st.st_size));
        return NPU_ERR_PARAM;
    }
    bytes->resize(static_cast<size_t>(st.st_size));
    const size_t size = bytes->size();
    size_t got = 0;
    while (got < size) {
        size_t end = got + std::min(size - got, got == 0 ? kUpgradeFirstPiece : kUpgradePiece);
        switch (ReadSpan(f.fd, bytes->data(), got, end)) {
            case Span::Read:
                break;
            case Span::Failed:
                NPU_LOG_ERR("read upgrade file failed, errno %d", errno);
                return NPU_ERR_FILE;
            case Span::EndedEarly:
                NPU_LOG_ERR("upgrade file changed while read");
                return NPU_ERR_FILE;
        }
        got = end;
        if (arrived) {
            arrived(got);
        }
    }
    // A file that grew meanwhile is not the file that was measured.
    uint8_t extra = 0;
    if (read(f.fd, &extra, 1) != 0) {
        NPU_LOG_ERR("upgrade file changed while read");
        return NPU_ERR_FILE;
    }
    return NPU_OK;
}
