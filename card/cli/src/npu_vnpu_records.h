// The vNPU resource records of the device-information command 52 as the
// tool reads them: byte offsets of each field, read through one bounded
// reader so a short or odd answer never reads past its buffer.
#ifndef NPU_VNPU_RECORDS_H
#define NPU_VNPU_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#define NPU_VNPU_TOTAL_LEN 360
#define NPU_VNPU_FREE_LEN 224
#define NPU_VNPU_ONE_LEN 264
// The total record has room for 51 vNPU ids before its resource fields.
#define NPU_VNPU_MAX_IDS 51

// Offsets in the total (sub command 1) and free (sub command 2) records.
struct npu_vnpu_resource_offsets {
    size_t aicore;  // f32
    size_t memory;  // u64, MB
    size_t aicpu;   // u16
    size_t jpegd;   // f32 each from here
    size_t jpege;
    size_t vpc;
    size_t vdec;
    size_t pngd;
    size_t venc;
};
constexpr npu_vnpu_resource_offsets NPU_VNPU_TOTAL_AT = {208, 232, 262, 304, 308, 312, 316, 320, 324};
constexpr npu_vnpu_resource_offsets NPU_VNPU_FREE_AT = {72, 96, 126, 168, 172, 176, 180, 184, 188};
constexpr size_t NPU_VNPU_IDS_AT = 4;
// One vNPU (sub command 0).
constexpr size_t NPU_VNPU_TEMPLATE_AT = 8;
constexpr size_t NPU_VNPU_TEMPLATE_LEN = 20;
constexpr size_t NPU_VNPU_STATUS_AT = 28;
constexpr size_t NPU_VNPU_CONTAINER_AT = 40;
constexpr size_t NPU_VNPU_VGROUP_AT = 72;

// The value of type T at `offset` of a record of `len` bytes; 0 past it.
template <typename T>
T npu_record_field(const unsigned char *record, size_t len, size_t offset)
{
    T value{};
    if (offset <= len && sizeof(T) <= len - offset) {
        std::memcpy(&value, record + offset, sizeof(T));
    }
    return value;
}

#endif
