// The kernel log parsers on any area. The input is compact: its first 128
// bytes are the start of the management page (both layout markers lie
// there), the rest is the log data behind the 12 KiB head.
#include <cstring>
#include <vector>

#include "bbox_fuzz_support.h"
#include "bbox_klog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr size_t kManage = 128;
    if (size <= kManage) {
        return 0;
    }
    std::vector<uint8_t> area(BBOX_KLOG_HEAD_LEN + (size - kManage));
    std::memcpy(area.data() + BBOX_KLOG_MANAGE_OFFSET, data, kManage);
    std::memcpy(area.data() + BBOX_KLOG_HEAD_LEN, data + kManage, size - kManage);
    (void)BboxKlogDump(area.data(), static_cast<uint32_t>(area.size()), bbox_fuzz::OutDir());
    bbox_fuzz::ClearOut();
    return 0;
}
