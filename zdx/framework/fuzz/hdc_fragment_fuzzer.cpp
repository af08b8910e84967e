// Driver buffers as a peer may send them, joined into one message: the input
// is a list of buffers, each led by a 2-byte length.
#include <cstddef>
#include <cstdint>

#include "zdx_byte_reader.h"
#include "zdx_hdc.h"
#include "zdx_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Zdx::ByteReader in(data, size);
    Zdx::HdcFragmentAssembler message;
    uint16_t len = 0;
    const uint8_t *buf = nullptr;
    while (in.Read(&len) && in.Take(len, &buf)) {
        if (!message.Add(buf, len)) {
            return 0;
        }
    }
    if (message.Complete()) {
        Zdx::IdeXfree(message.Take());
    }
    return 0;
}
