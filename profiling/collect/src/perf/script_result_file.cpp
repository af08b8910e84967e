// Result files of the script jobs: made empty before a collection, read in
// pieces after it, each piece handed to the collector route or uploaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "boundsafe.h"
#include "collector_proxy.h"
#include "prof_collect_script.h"
#include "prof_log.h"
#include "uploader.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::common::utils::Utils;

namespace {

// A result file opened for reading: a regular file reached without a link
// at its own name (a planted link or FIFO is not read), closed by its owner.
class ResultFile {
public:
    explicit ResultFile(const std::string &path)
        : fd_(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC))
    {
        struct stat st {};
        if (fd_ >= 0 && (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))) {
            Close();
        }
        if (fd_ < 0) {
            PROF_LOGW("%s is no regular file of its own, not read", path.c_str());
        }
    }
    ~ResultFile() { Close(); }
    ResultFile(const ResultFile &) = delete;
    ResultFile &operator=(const ResultFile &) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // Up to `want` bytes; fewer only at the end of the file or on an error.
    uint64_t Read(uint8_t *out, uint64_t want) const
    {
        uint64_t got = 0;
        while (got < want) {
            const ssize_t n = read(fd_, out + got, want - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<uint64_t>(n);
        }
        return got;
    }

private:
    void Close()
    {
        if (fd_ >= 0) {
            (void)close(fd_);
            fd_ = -1;
        }
    }

    int fd_;
};

// A piece goes to the collector route when that is on (its answer is not
// acted on: the route copies the piece), else to the job's uploader.
int HandOnPiece(const std::shared_ptr<ProfileFileChunk> &piece, const std::string &uploaderId)
{
    auto *proxy = ZdprofCollectorProxy::instance();
    if (proxy->ZdprofStarted()) {
        (void)proxy->Report(piece);
        return 0;
    }
    return analysis::vtvp::transport::UploaderMgr::instance()->UploadData(uploaderId, piece);
}

}  // namespace

bool EmptyResultFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    (void)close(fd);
    return true;
}

PieceLabel LabelPieces(const std::string &dataFile, const analysis::vtvp::message::JobContext &ctx,
                       const std::string &uploaderId, const char *kind)
{
    return PieceLabel{Utils::PackDotInfo(dataFile, ctx.tag), Utils::PackDotInfo(ctx.job_id, ctx.dev_id), uploaderId,
                      kind};
}

int64_t SendFilePieces(const std::string &path, analysis::vtvp::common::memory::Chunk &buffer,
                       const PieceLabel &label)
{
    uint8_t *data = buffer.GetBuffer();
    const uint64_t size = buffer.GetBufferSize();
    if (data == nullptr || size < 2) {
        return -1;
    }
    ResultFile file(path);
    if (!file.IsOpen()) {
        return -1;
    }
    int64_t total = 0;
    for (bool more = true; more;) {
        (void)memset_s(data, size, 0, size);
        const uint64_t got = file.Read(data, size - 1);
        more = got == size - 1;
        std::shared_ptr<ProfileFileChunk> piece;
        try {
            piece = std::make_shared<ProfileFileChunk>();
            piece->chunk.assign(reinterpret_cast<const char *>(data), got);
            piece->fileName = label.fileName;
            piece->extraInfo = label.extraInfo;
        } catch (const std::exception &e) {
            PROF_LOGE("make shared failed, message: %s", e.what());
            break;
        }
        piece->offset = -1;
        piece->chunkSize = got;
        piece->isLastChunk = false;
        piece->chunkModule = 3;
        if (HandOnPiece(piece, label.uploaderId) != 0) {
            PROF_LOGE("Upload %s data failed , jobId: %s", label.kind, label.uploaderId.c_str());
        }
        total += static_cast<int64_t>(got);
    }
    return total;
}

}  // namespace Analysis::Vtvp::JobWrapper
