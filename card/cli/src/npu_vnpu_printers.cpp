// The two tables of info-vnpu: the chip's free and total resources, and
// one row per vNPU. Cells are formatted into fixed texts first; a value the
// device marks as not available (-1, all bits set) reads "NA".
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "npu_chip_handler_support.h"
#include "npu_chip_info.h"
#include "npu_info_printers.h"
#include "npu_vnpu_records.h"

namespace {

constexpr char kLogUnit[] = "npu_info";

// Room for two 32-bit numbers and a slash: "%d/%d" needs at most 11 + 1 + 11 characters and the
// terminator, 24 in all.
constexpr size_t kCellLen = 32;
constexpr unsigned int kVnpuMainCmd = 52;
constexpr unsigned int kVnpuOneSub = 0;
constexpr char kSeparator[] =
    "+-------------------------------------------------------------------------------+";

// Float counts of the device as the table shows them; out-of-range values
// (which a conversion would not survive) read 0.
unsigned int ToUnsigned(float v)
{
    // The upper bound is 2 to the power of 32, the first value that no longer fits. Fractions are
    // cut off, so 3.7 reads 3; NaN and infinity fail isfinite and read 0.
    return std::isfinite(v) && v >= 0.0F && v < 4294967296.0F ? static_cast<unsigned int>(v) : 0U;
}

int ToSigned(float v)
{
    return std::isfinite(v) && v > -2147483649.0F && v < 2147483648.0F ? static_cast<int>(v) : 0;
}

using Record = const unsigned char *;

float F32(Record r, size_t len, size_t at)
{
    return npu_record_field<float>(r, len, at);
}

// One "%d/%d" media cell; `name` is the cell's word in the failure line.
void MediaCell(char *cell, Record freeRec, Record totalRec, size_t freeAt, size_t totalAt, const char *name)
{
    // The free value alone decides between "NA/NA" and numbers; the total is not tested. Free 2.0
    // and total 4.0 give "2/4". The comparison is exact, which works because -1 has an exact float
    // form.
    const float freeValue = F32(freeRec, NPU_VNPU_FREE_LEN, freeAt);
    int ret = freeValue == -1.0F
                  ? sprintf_s(cell, kCellLen, "NA/NA")
                  : sprintf_s(cell, kCellLen, "%d/%d", ToSigned(freeValue), ToSigned(F32(totalRec, NPU_VNPU_TOTAL_LEN, totalAt)));
    if (ret < 0) {
        std::printf("generate_%s_info call sprintf_s failed. ret is %d\n", name, ret);
    }
}

// A cell of at most `width` characters, "NA" when not available.
void BoundedCell(char *cell, size_t width, bool available, const char *fmt, unsigned long long value)
{
    if (!available) {
        (void)strcpy_s(cell, width + 1, "NA");
        return;
    }
    (void)snprintf_truncated_s(cell, width + 1, fmt, value);
}

}  // namespace

// Builds all nine cells before printing, so a formatting failure is reported above the table and
// does not break into it. The free and total records have separate lengths and offset tables,
// which must not be mixed.
void printf_vnpu_static_info(uint32_t vnpu_count, const unsigned char *free_record, const unsigned char *total_record)
{
    const npu_vnpu_resource_offsets &f = NPU_VNPU_FREE_AT;
    const npu_vnpu_resource_offsets &t = NPU_VNPU_TOTAL_AT;
    char aicore[kCellLen] = {0};
    char memory[kCellLen] = {0};
    char aicpu[kCellLen] = {0};
    char vpc[kCellLen] = {0};
    char venc[kCellLen] = {0};
    char vdec[kCellLen] = {0};
    char jpegd[kCellLen] = {0};
    char jpege[kCellLen] = {0};
    char pngd[kCellLen] = {0};

    // Core counts arrive as floats like the media counts but are shown unsigned, which is why
    // MediaCell is not used for them.
    const float freeCores = F32(free_record, NPU_VNPU_FREE_LEN, f.aicore);
    int ret = freeCores == -1.0F ? sprintf_s(aicore, sizeof(aicore), "NA/NA")
                                 : sprintf_s(aicore, sizeof(aicore), "%u/%u", ToUnsigned(freeCores),
                                             ToUnsigned(F32(total_record, NPU_VNPU_TOTAL_LEN, t.aicore)));
    if (ret < 0) {
        std::printf("generate_aicore_info call sprintf_s failed. ret is %d\n", ret);
    }

    const uint64_t freeMemory = npu_record_field<uint64_t>(free_record, NPU_VNPU_FREE_LEN, f.memory);
    // The shift divides by 1024 to reach the GB of the heading: 32768 becomes 32. The total is
    // then adjusted in place by the rounding helper, while the free amount below is shifted and
    // nothing more.
    uint64_t totalGb = npu_record_field<uint64_t>(total_record, NPU_VNPU_TOTAL_LEN, t.memory) >> 10;
    npu_vnpu_mem_total_round(&totalGb);
    // The marker is tested on the raw value, because after the shift the upper ten bits are zero
    // and it would no longer match.
    ret = freeMemory == ~0ULL ? sprintf_s(memory, sizeof(memory), "NA/NA")
                              : sprintf_s(memory, sizeof(memory), "%llu/%llu",
                                          static_cast<unsigned long long>(freeMemory >> 10),
                                          static_cast<unsigned long long>(totalGb));
    if (ret < 0) {
        std::printf("generate_mem_info call sprintf_s failed. ret is %d\n", ret);
    }

    const uint16_t freeCpus = npu_record_field<uint16_t>(free_record, NPU_VNPU_FREE_LEN, f.aicpu);
    // This field has 16 bits, so all bits set is 0xFFFF here and not the 64-bit marker used for
    // memory.
    ret = freeCpus == 0xFFFF ? sprintf_s(aicpu, sizeof(aicpu), "NA/NA")
                             : sprintf_s(aicpu, sizeof(aicpu), "%hu/%hu", freeCpus,
                                         npu_record_field<uint16_t>(total_record, NPU_VNPU_TOTAL_LEN, t.aicpu));
    if (ret < 0) {
        std::printf("generate_aicpu_info call sprintf_s failed. ret is %d\n", ret);
    }

    MediaCell(vpc, free_record, total_record, f.vpc, t.vpc, "vpc");
    MediaCell(venc, free_record, total_record, f.venc, t.venc, "venc");
    MediaCell(vdec, free_record, total_record, f.vdec, t.vdec, "vdec");
    MediaCell(jpegd, free_record, total_record, f.jpegd, t.jpegd, "jpegd");
    MediaCell(jpege, free_record, total_record, f.jpege, t.jpege, "jpegd");
    MediaCell(pngd, free_record, total_record, f.pngd, t.pngd, "pngd");

    std::puts(kSeparator);
    std::puts("| NPU resource static info as follow:                                           |");
    std::puts("| Format:Free/Total                   NA: Currently, query is not supported.    |");
    std::puts("| AICORE    Memory    AICPU    VPC    VENC    VDEC    JPEGD    JPEGE    PNGD    |");
    std::puts("|            GB                                                                 |");
    std::puts("|===============================================================================|");
    // Each width plus the space after it equals the distance between headings, such as 9 + 1 for
    // AICORE. Widths are minimums, so a longer cell pushes the right border out.
    std::printf("| %-9s %-9s %-8s %-6s %-7s %-7s %-8s %-8s %-8s|\n", aicore, memory, aicpu, vpc, venc, vdec, jpegd,
                jpege, pngd);
    std::puts(kSeparator);
    std::printf("| Total number of vnpu: %-2u                                                      |\n", vnpu_count);
    std::puts(kSeparator);
}

void printf_each_vnpu_info(int card, int chip, const uint32_t *vnpu_ids, uint32_t count)
{
    std::puts("|  Vnpu ID  |  Vgroup ID     |  Container ID  |  Status  |  Template Name       |");
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char one[NPU_VNPU_ONE_LEN] = {0};
        // The buffer serves both ways: its first bytes tell the device which vNPU is meant, and
        // the answer is then read from the same buffer.
        std::memcpy(one, &vnpu_ids[i], sizeof(vnpu_ids[i]));
        // Set again for each vNPU, because the call receives its address and may change it.
        unsigned int size = sizeof(one);
        int ret = vcmi_get_device_info(card, chip, kVnpuMainCmd, kVnpuOneSub, one, &size);
        // A failed query is logged and does not end the loop, so the remaining vNPUs still get
        // their rows.
        if (ret != VCMI_OK) {
            NPU_LOG_ERR("get vdev resource failed. ret is %d, vdev_id=%u", ret, vnpu_ids[i]);
        }
        const uint32_t vgroup = npu_record_field<uint32_t>(one, sizeof(one), NPU_VNPU_VGROUP_AT);
        const uint64_t container = npu_record_field<uint64_t>(one, sizeof(one), NPU_VNPU_CONTAINER_AT);
        const uint32_t status = npu_record_field<uint32_t>(one, sizeof(one), NPU_VNPU_STATUS_AT);
        char vgroupCell[13] = {0};
        char containerCell[13] = {0};
        char statusCell[3] = {0};
        char templateCell[16] = {0};
        // The width passed is one less than the array size, which leaves room for the terminator;
        // the same holds for the next two cells.
        BoundedCell(vgroupCell, 12, vgroup != 0xFFFFFFFFu, "%-12llu", vgroup);
        // Hexadecimal, padded with zeros to 12 digits: 0x1a2b reads 000000001a2b. A value with
        // more digits keeps its first 12.
        BoundedCell(containerCell, 12, container != ~0ULL, "%012llx", container);
        BoundedCell(statusCell, 2, status != 0xFFFFFFFFu, "%-2llu", status);
        // A first byte of 0xFF marks a missing name, so the text is not read in that case.
        if (one[NPU_VNPU_TEMPLATE_AT] == 0xFF) {
            (void)strcpy_s(templateCell, sizeof(templateCell), "NA");
        } else {
            // The name may fill its whole field without a terminator. strnlen bounds the length
            // and the precision passes it on, so reading stops at the end of the field.
            const char *name = reinterpret_cast<const char *>(one + NPU_VNPU_TEMPLATE_AT);
            (void)snprintf_truncated_s(templateCell, sizeof(templateCell), "%-15.*s",
                                       static_cast<int>(strnlen(name, NPU_VNPU_TEMPLATE_LEN)), name);
        }
        std::puts(kSeparator);
        std::printf("|  %-4u     |  %-12s  |  %-12s  |  %-2s      |  %-15s     |\n", vnpu_ids[i], vgroupCell,
                    containerCell, statusCell, templateCell);
    }
    std::puts(kSeparator);
}
