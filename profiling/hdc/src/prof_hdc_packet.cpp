// Profiling request packets.
#include <cstring>

#include "boundsafe.h"
#include "prof_hdc.h"
#include "prof_log.h"
#include "zdx_types.h"

namespace Analysis::Vtvp::Zdx {

namespace {

// The log texts of the two builders, which differ only in what they say.
struct PacketTexts {
    const char *badArgument;
    const char *tooLong;  // value length, head length
    const char *copyFailed;
};

// tooLong and copyFailed are themselves passed as format strings, so their conversions must match
// the arguments in BuildPacket: %u with the uint32_t length, %lu with the unsigned long head size,
// %d with the int error.
constexpr PacketTexts kProfilingTexts = {"input invalid parameter", "bigger than UINT32_MAX, value_len: %u, tlv_len: %lu",
                                         "memory copy failed, err: %d"};
constexpr PacketTexts kSessionTexts = {"[IdeCreatePacket]input invalid parameter",
                                       "[IdeCreatePacket]value_len: %u bytes, tlv_len: %lu bytes",
                                       "[IdeCreatePacket]memory copy failed, err: %d"};

// Shifts fix the byte order as little-endian whatever the host uses: 0x01020304 is stored as 04 03
// 02 01.
void PutU32(uint8_t *at, uint32_t v)
{
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
    at[2] = static_cast<uint8_t>(v >> 16);
    at[3] = static_cast<uint8_t>(v >> 24);
}

// Lays out type at offset 0, a zero word at 4, the value length at 8 and the value at
// PACKET_HEAD_LEN. The outputs are written after the last check, so a -1 return leaves them as the
// caller had them.
int BuildPacket(const PacketTexts &texts, cmd_class type, const char *value, uint32_t len, void **packet,
                int *packetLen)
{
    // A null value is refused even when len is 0.
    if (value == nullptr || packet == nullptr || packetLen == nullptr) {
        PROF_LOGE("%s", texts.badArgument);
        return -1;
    }
    if (len >= PACKET_VALUE_LIMIT) {
        PROF_LOGE(texts.tooLong, len, static_cast<unsigned long>(PACKET_HEAD_LEN));
        return -1;
    }
    // The sum is made in size_t so a large 32-bit len does not wrap. The extra byte is room behind
    // the value; packetLen does not count it.
    auto *buf = static_cast<uint8_t *>(::Zdx::IdeXmalloc(static_cast<size_t>(len) + PACKET_HEAD_LEN + 1));
    if (buf == nullptr) {
        PROF_LOGE("malloc memory failed");
        return -1;
    }
    PutU32(buf, static_cast<uint32_t>(type));
    PutU32(buf + 4, 0);
    PutU32(buf + 8, len);
    // With no value the packet is the head alone, and a 5-byte value gives a packetLen of
    // PACKET_HEAD_LEN + 5.
    if (len > 0) {
        int err = memcpy_s(buf + PACKET_HEAD_LEN, static_cast<size_t>(len) + 1, value, len);
        if (err != 0) {
            PROF_LOGE(texts.copyFailed, err);
            ::Zdx::IdeXfree(buf);
            return -1;
        }
    }
    *packet = buf;
    *packetLen = static_cast<int>(len + PACKET_HEAD_LEN);
    return 0;
}

}  // namespace

int DoZdxIdeCreatePacket(cmd_class type, const char *value, uint32_t len, void **packet, int *packetLen)
{
    return BuildPacket(kProfilingTexts, type, value, len, packet, packetLen);
}

int IdeCreatePacket(cmd_class type, const char *value, uint32_t len, void **packet, int *packetLen)
{
    return BuildPacket(kSessionTexts, type, value, len, packet, packetLen);
}

// Both outputs are cleared first, so after any failure the caller holds null and 0 and may still
// call ZdxIdeFreePacket.
int ZdxIdeCreatePacket(const void *value, int len, void *&packet, int &packetLen)
{
    packet = nullptr;
    packetLen = 0;
    // The packet length is an int: a negative value length, or one whose
    // packet length would not fit, is refused rather than wrapped.
    if (len < 0 || len > INT32_MAX - static_cast<int>(PACKET_HEAD_LEN)) {
        // The cast makes a negative length print as a large number: -1 appears as 4294967295.
        PROF_LOGE("bigger than UINT32_MAX, value_len: %u, tlv_len: %lu", static_cast<uint32_t>(len),
                  static_cast<unsigned long>(PACKET_HEAD_LEN));
        return -1;
    }
    void *built = nullptr;
    int builtLen = 0;
    int ret = DoZdxIdeCreatePacket(IDE_PROFILING_REQ, static_cast<const char *>(value), static_cast<uint32_t>(len),
                                   &built, &builtLen);
    if (ret == 0) {
        packet = built;
        packetLen = builtLen;
    }
    return ret;
}

// Clears the caller's pointer as well, which turns a second call into a no-op.
void ZdxIdeFreePacket(void *&packet)
{
    if (packet != nullptr) {
        ::Zdx::IdeXfree(packet);
        packet = nullptr;
    }
}

// Takes the pointer by value: the caller's copy still holds the old address and must not be used
// or freed again.
void IdeFreePacket(void *packet)
{
    ::Zdx::IdeXfree(packet);
}

}  // namespace Analysis::Vtvp::Zdx
