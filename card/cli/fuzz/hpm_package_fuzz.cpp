// The upgrade package reader on any bytes: head, layout, the file list's
// digest entry and the record walk for a board-specific and a generic name.
#include <cstddef>
#include <cstdint>

#include "hpm_package.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    hpm::View package(data, size);
    hpm::Layout layout;
    if (hpm::ParseLayout(package, &layout) != hpm::LayoutError::TooShortForHead) {
        hpm::DigestEntry entry;
        (void)hpm::FindDigestEntry(layout.fileList, &entry);
    }
    if (layout.payloadOffset != 0) {
        hpm::RecordMatch match;
        (void)hpm::FindRecord(package, layout, "b1_02.tar.gz", &match);
        (void)hpm::FindRecord(package, layout, "b1_", &match);
    }
    return 0;
}
