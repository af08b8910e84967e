// The data-model interpreter on any bytes: either a product table (chosen
// by the first byte) over the rest, or a table made of the input's own
// 44-byte elements (any types, jumps into the product's tables included)
// over what follows it.
#include <cstring>
#include <vector>

#include "bbox_data_model.h"
#include "bbox_fuzz_support.h"
#include "bbox_plaintext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const char *out = bbox_fuzz::OutDir();
    if ((data[1] & 1) == 0) {
        const BboxPlaintextTableMap *map = BboxGetDataModelMap();
        size_t rows = 0;
        while (map[rows].fname != nullptr) {
            ++rows;
        }
        std::vector<uint8_t> buf = bbox_fuzz::Writable(data, size, 0, 2);
        (void)BboxPlaintextData(out, map[data[0] % rows].type, buf.data(), static_cast<uint32_t>(size - 2));
    } else {
        size_t n = data[0] % 12;
        size_t tableBytes = n * sizeof(ModelElement);
        if (size < 2 + tableBytes) {
            return 0;
        }
        std::vector<ModelElement> table(n);
        if (n != 0) {
            std::memcpy(table.data(), data + 2, tableBytes);
        }
        std::vector<uint8_t> buf = bbox_fuzz::Writable(data, size, 0, 2 + tableBytes);
        FileHdlT file{out, "fuzz.txt", -1};
        (void)BboxPlaintextRunTable(&file, table.data(), static_cast<uint32_t>(n), buf.data(),
                                    static_cast<uint32_t>(size - 2 - tableBytes));
    }
    bbox_fuzz::ClearOut();
    return 0;
}
