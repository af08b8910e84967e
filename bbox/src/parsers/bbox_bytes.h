// The one reader of device image bytes: a view of (pointer, size) whose every
// read names an offset and a width and fails, instead of reading, when the
// bytes are not all inside the view. Offsets and lengths are 64-bit, so a
// 32-bit sum taken from an image can never wrap before it is checked.
#ifndef BBOX_PARSERS_BBOX_BYTES_H
#define BBOX_PARSERS_BBOX_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

template <typename Byte>
class BboxBytesT {
    static_assert(std::is_same_v<std::remove_const_t<Byte>, uint8_t>, "a view of bytes");

public:
    BboxBytesT() = default;
    BboxBytesT(Byte *data, size_t size) : data_(data), size_(data != nullptr ? size : 0) {}
    template <typename Other>
    BboxBytesT(const BboxBytesT<Other> &other) : data_(other.Data()), size_(other.Size())
    {
    }

    Byte *Data() const { return data_; }
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }

    // True when [off, off + len) lies inside the view.
    bool Has(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }

    // The bytes [off, off + len), or false when they are not all inside.
    bool Sub(uint64_t off, uint64_t len, BboxBytesT *out) const
    {
        if (!Has(off, len)) {
            return false;
        }
        *out = BboxBytesT(data_ + off, static_cast<size_t>(len));
        return true;
    }

    // The bytes [off, off + len) cut at the end of the view; empty when off
    // is at or past the end.
    BboxBytesT Clip(uint64_t off, uint64_t len) const
    {
        if (off >= size_) {
            return BboxBytesT(data_ != nullptr ? data_ + size_ : nullptr, 0);
        }
        uint64_t left = size_ - off;
        return BboxBytesT(data_ + off, static_cast<size_t>(len < left ? len : left));
    }

    // A pointer to len bytes at off, or null when they are not all inside.
    Byte *Ptr(uint64_t off, uint64_t len) const { return Has(off, len) && data_ != nullptr ? data_ + off : nullptr; }

    // A little-endian unsigned value of 1 to 8 bytes.
    bool ReadLe(uint64_t off, uint32_t width, uint64_t *out) const
    {
        if (width == 0 || width > 8 || !Has(off, width)) {
            return false;
        }
        uint64_t v = 0;
        for (uint32_t i = width; i > 0; --i) {
            v = (v << 8) | data_[off + i - 1];
        }
        *out = v;
        return true;
    }
    bool U8(uint64_t off, uint8_t *out) const { return Read(off, out); }
    bool U16(uint64_t off, uint16_t *out) const { return Read(off, out); }
    bool U32(uint64_t off, uint32_t *out) const { return Read(off, out); }
    bool U64(uint64_t off, uint64_t *out) const { return Read(off, out); }
    // A field of a fixed layout whose absence reads as 0 (the caller checked
    // the layout's size, or a 0 is what a short image means).
    template <typename T>
    T Value(uint64_t off) const
    {
        T v = 0;
        (void)Read(off, &v);
        return v;
    }

    // Copies len bytes at off into dst; false (dst untouched) when they are
    // not all inside.
    bool Copy(uint64_t off, void *dst, size_t len) const
    {
        if (!Has(off, len)) {
            return false;
        }
        if (len != 0) {
            std::memcpy(dst, data_ + off, len);
        }
        return true;
    }

    // The text of a fixed-width field: up to its first zero byte or its
    // width, whichever comes first; the part outside the view is left out.
    std::string Text(uint64_t off, size_t width) const
    {
        BboxBytesT field = Clip(off, width);
        const void *nul = field.size_ != 0 ? std::memchr(field.data_, 0, field.size_) : nullptr;
        size_t n = nul != nullptr ? static_cast<size_t>(static_cast<const Byte *>(nul) - field.data_) : field.size_;
        return std::string(reinterpret_cast<const char *>(field.data_), n);
    }

private:
    template <typename T>
    bool Read(uint64_t off, T *out) const
    {
        uint64_t v = 0;
        if (!ReadLe(off, sizeof(T), &v)) {
            return false;
        }
        *out = static_cast<T>(v);
        return true;
    }

    Byte *data_ = nullptr;
    size_t size_ = 0;
};

using BboxBytes = BboxBytesT<uint8_t>;
using BboxConstBytes = BboxBytesT<const uint8_t>;

// A fixed layout read field by field; a field outside the bytes reads as 0.
struct BboxFields {
    BboxConstBytes bytes;
    uint8_t U8(uint64_t off) const { return bytes.Value<uint8_t>(off); }
    uint32_t U32(uint64_t off) const { return bytes.Value<uint32_t>(off); }
    uint64_t U64(uint64_t off) const { return bytes.Value<uint64_t>(off); }
};

#endif
