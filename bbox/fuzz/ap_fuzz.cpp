// The OS (AP) area parser on any area (the input, zero-filled to the
// area's head size when shorter).
#include "bbox_ap.h"
#include "bbox_fuzz_support.h"
#include "bbox_rdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> area = bbox_fuzz::Writable(data, size, BBOX_AP_ROOT_SIZE);
    BboxDdrdumpAp(area.data(), static_cast<uint32_t>(area.size()), bbox_fuzz::OutDir());
    bbox_fuzz::ClearOut();
    return 0;
}
