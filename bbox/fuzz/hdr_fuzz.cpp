// The HDR snapshot tables on a snapshot written sparsely by the input: a
// sequence of (u32 offset, u16 length, bytes) pieces placed into a zeroed
// snapshot.
#include <cstring>
#include <vector>

#include "bbox_fuzz_support.h"
#include "bbox_rdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::vector<uint8_t> snapshot(BBOX_HDR_LEN);
    std::memset(snapshot.data(), 0, snapshot.size());
    size_t at = 0;
    while (size - at >= 6) {
        uint32_t off = static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
                       static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
        size_t len = static_cast<size_t>(data[at + 4]) | static_cast<size_t>(data[at + 5]) << 8;
        at += 6;
        len = len < size - at ? len : size - at;
        off %= BBOX_HDR_LEN;
        size_t room = BBOX_HDR_LEN - off;
        std::memcpy(snapshot.data() + off, data + at, len < room ? len : room);
        at += len;
    }
    (void)BboxHdrDump(reinterpret_cast<char *>(snapshot.data()), BBOX_HDR_LEN, bbox_fuzz::OutDir());
    bbox_fuzz::ClearOut();
    return 0;
}
