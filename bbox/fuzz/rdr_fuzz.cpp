// The black-box image parser on any image (the input, zero-filled to the
// smallest image size): head texts, the OS area and every module area.
#include "bbox_fuzz_support.h"
#include "bbox_rdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> image = bbox_fuzz::Writable(data, size, BBOX_RDR_MIN_LEN);
    (void)BboxParseBboxDdrData(0, reinterpret_cast<char *>(image.data()), static_cast<uint32_t>(image.size()),
                               bbox_fuzz::OutDir());
    bbox_fuzz::ClearOut();
    return 0;
}
