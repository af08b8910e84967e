// The one reader of bytes that come from outside the process (HDC fragments,
// message headers, dump chunks): a position and the bytes left, every read
// checked against what is left.
#ifndef ZDX_BYTE_READER_H
#define ZDX_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Zdx {

class ByteReader {
public:
    ByteReader(const void *data, size_t size) : p_(static_cast<const uint8_t *>(data)), left_(data ? size : 0) {}

    size_t Left() const { return left_; }
    const uint8_t *Position() const { return p_; }

    // Little-endian integers (the byte order of every platform of the system).
    template <typename T>
    bool Read(T *out)
    {
        if (left_ < sizeof(T)) {
            return false;
        }
        T v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) {
            v = static_cast<T>(v | (static_cast<T>(p_[i]) << (8 * i)));
        }
        *out = v;
        Skip(sizeof(T));
        return true;
    }

    // A view of the next n bytes.
    bool Take(size_t n, const uint8_t **out)
    {
        if (left_ < n) {
            return false;
        }
        *out = p_;
        Skip(n);
        return true;
    }

    bool Skip(size_t n)
    {
        if (left_ < n) {
            return false;
        }
        p_ += n;
        left_ -= n;
        return true;
    }

private:
    const uint8_t *p_;
    size_t left_;
};

}  // namespace Zdx

#endif
