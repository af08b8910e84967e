// The message header, its values and the zeroing memory helpers every layer
// of the framework shares.
#ifndef ZDX_TYPES_H
#define ZDX_TYPES_H

#include <cstddef>
#include <cstdint>

#include "zdx_api.h"

namespace Zdx {

constexpr uint16_t ZDX_PROTO_MAGIC_VALUE = 0xC396;
constexpr uint8_t ZDX_PROTO_VERSION = 0x10;

enum MsgType : uint16_t {
    MSG_DATA = 0,
    MSG_CTRL = 1,
};

enum MsgStatus : uint16_t {
    MSG_STATUS_HAND_SHAKE = 0,
    MSG_STATUS_DUMP_END = 2,
    MSG_STATUS_FILE_LOAD = 3,
    MSG_STATUS_DATA_END = 6,  // ordinary data; as a control message, success
    MSG_STATUS_DUMP_QUEUE_FULL = 11,
    MSG_STATUS_LONG_LINK = 12,
};

// The 24-byte header in front of every message, in the machine's byte order.
struct MsgProto {
    uint16_t headInfo;
    uint8_t headVer;
    uint8_t order;
    uint16_t reqType;
    uint16_t devId;
    uint32_t totalLen;
    uint32_t sliceLen;
    uint32_t offset;
    uint16_t msgType;
    uint16_t status;
    uint8_t data[0];
};
static_assert(sizeof(MsgProto) == 24, "the header is 24 bytes on the wire");

constexpr size_t MSG_HEAD_LEN = sizeof(MsgProto);
// Transport handles: HDC handles or descriptors; all ones is none.
constexpr uint64_t ZDX_OPT_INVALID_HANDLE = ~0ull;

// size 0 gives null; otherwise size zeroed bytes, or null.
void *IdeXmalloc(size_t size);
// A new zeroed block of newSize bytes holding the first min(newSize,
// oldLength) bytes of old; old stays allocated.
void *IdeXrmalloc(const void *old, size_t oldLength, size_t newSize);
void IdeXfree(void *p);

// Frees with IdeXfree: for unique_ptr and shared_ptr of received buffers.
struct IdeXfreeDeleter {
    void operator()(void *p) const { IdeXfree(p); }
};

}  // namespace Zdx

#endif
