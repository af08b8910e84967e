// The one reader of outside bytes in the agent's parsers: a cursor that
// carries what is left and refuses every read past it.
#ifndef KEYAGENT_BYTE_READER_H
#define KEYAGENT_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace keyagent {

class ByteReader {
public:
    ByteReader(const void *data, size_t len) : p_(static_cast<const unsigned char *>(data)), left_(len) {}

    size_t Left() const { return left_; }

    // Host byte order, as the agent's files and TLV buffers are written.
    bool ReadU32(uint32_t *out)
    {
        if (left_ < sizeof(uint32_t)) {
            return false;
        }
        memcpy(out, p_, sizeof(uint32_t));
        Skip(sizeof(uint32_t));
        return true;
    }

    bool ReadU32BigEndian(uint32_t *out)
    {
        if (left_ < sizeof(uint32_t)) {
            return false;
        }
        *out = (static_cast<uint32_t>(p_[0]) << 24) | (static_cast<uint32_t>(p_[1]) << 16) |
               (static_cast<uint32_t>(p_[2]) << 8) | static_cast<uint32_t>(p_[3]);
        Skip(sizeof(uint32_t));
        return true;
    }

    // A view of the next n bytes.
    bool Take(size_t n, const unsigned char **out)
    {
        if (n > left_) {
            return false;
        }
        *out = p_;
        Skip(n);
        return true;
    }

private:
    void Skip(size_t n)
    {
        p_ += n;
        left_ -= n;
    }

    const unsigned char *p_;
    size_t left_;
};

}  // namespace keyagent

#endif
