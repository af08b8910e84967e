// One received message, as a peer may send it, through every reader of the
// message protocol.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zdx_msg_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 0x7FFFFFFF) {
        return 0;
    }
    int len = static_cast<int>(size);
    std::string text;
    (void)Zdx::ParseStringReply(data, len, text);
    (void)Zdx::ParseResponse(data, len);
    Zdx::FileChunkView chunk;
    if (Zdx::ParseFileChunk(data, len, &chunk) == 0 && !chunk.control && chunk.sliceLen > 0) {
        volatile uint8_t sink = chunk.data[chunk.sliceLen - 1];
        (void)sink;
    }
    return 0;
}
