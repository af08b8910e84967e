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
constexpr size_t kUpgradePiece = 1u << 20;

// Told, after each piece, how many leading bytes of the buffer now hold the
// file; they stay as they are. The buffer has the file's size from the
// start and is not moved while the file is read.
using npu_piece_sink = std::function<void(uint64_t filled)>;

// The whole file (a regular file of at most 8 MiB) read once: 0, -9001
// (path or size), -9014 (open, read, or a file that changed size meanwhile).
int npu_read_upgrade_file(const char *path, npu_file_bytes *bytes, const npu_piece_sink &arrived = nullptr);

#endif
