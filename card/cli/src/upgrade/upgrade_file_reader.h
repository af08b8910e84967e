// Reading an upgrade file (a package or a raw image) once, whole, into
// memory: the bytes that are checked are the bytes later unpacked or sent.
// The file is read in pieces and a caller may look at what has arrived
// after each one, so the payload can be hashed while the rest is read.
#ifndef UPGRADE_UPGRADE_FILE_READER_H
#define UPGRADE_UPGRADE_FILE_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Room a file is read into: the read fills it whole (or the bytes are not
// used), so it is not cleared first; for an 8 MiB package the clearing
// costs as much as the read.
template <typename T>
struct npu_uncleared_allocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <typename U>
    void construct(U *p) noexcept
    {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using npu_file_bytes = std::vector<uint8_t, npu_uncleared_allocator<uint8_t>>;

// The first piece is small so that the head and the signed blocks before
// the payload are in early; the rest comes in large pieces.
constexpr size_t kUpgradeFirstPiece = 64u << 10;
constexpr size_t kUpgradePiece = 256u << 10;

// One upgrade file being read: measured and checked when opened, then read
// piece by piece into a buffer that has the file's size from the start and
// is not moved. A file that ends early or grows is refused.
class UpgradeFileReader {
public:
    UpgradeFileReader() = default;
    ~UpgradeFileReader();
    UpgradeFileReader(const UpgradeFileReader &) = delete;
    UpgradeFileReader &operator=(const UpgradeFileReader &) = delete;

    // A regular file of at most 8 MiB: 0, -9001 (path or size), -9014.
    int Open(const char *path, npu_file_bytes *bytes);
    // The next piece, or the final check that nothing follows the measured
    // size: 0 or -9014. Only after Done is the file known to be whole.
    int ReadPiece();
    // Leading bytes of the buffer that hold the file; they stay as they are.
    uint64_t Filled() const { return filled_; }
    bool Done() const { return done_; }

private:
    int fd_ = -1;
    npu_file_bytes *bytes_ = nullptr;
    uint64_t filled_ = 0;
    bool done_ = false;
};

// Told, after each piece, how many leading bytes of the buffer now hold the
// file; they stay as they are.
using npu_piece_sink = std::function<void(uint64_t filled)>;

// The whole file read once: the codes of Open and ReadPiece.
int npu_read_upgrade_file(const char *path, npu_file_bytes *bytes, const npu_piece_sink &arrived = nullptr);

#endif
