// Driver channel report bytes read back as collector and AI-CPU records.
#include <cstddef>
#include <cstdint>

#include "channel_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)devproftools::ReadCollectorRecords(data, size);
    (void)devproftools::ReadAicpuRecords(data, size);
    return 0;
}
