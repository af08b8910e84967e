// A dump chunk payload as a peer may send it.
#include <cstddef>
#include <cstdint>

#include "dump_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Zdx::DumpChunkView chunk;
    if (Zdx::ParseDumpChunk(data, size, &chunk) && chunk.bufLen > 0) {
        volatile char last = chunk.data[chunk.bufLen - 1];
        (void)last;
    }
    Zdx::OpStatsResult stats;
    (void)Zdx::ParseOpStats(data, size, &stats);
    return 0;
}
