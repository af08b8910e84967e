// NPU back-end members that convert the driver's answer. They take the same
// road as the pass-through members (logic id, driver call, failure line
// unless "not supported", code conversion) and then build names, convert
// units, compute percentages or join several driver answers.
#include <cstddef>
#include <cstring>

#include "boundsafe.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_i2c.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_npu_convert.h"

namespace {

// Turns driver answers about an NPU into the library's public records. A typical getter rejects
// null outputs, resolves the logic id, calls the driver, then converts units, derives a percentage
// or merges several answers. Some build on others: the v2 memory record and the DDR utilization
// come from the v3 memory query, and core usage first fetches its capability group. Functions that
// join several driver calls can return an error after part of the output is written, so callers
// should rely on the output only after success.
constexpr unsigned int kKiBShift = 10;
// All ones in the available size means that it is unknown; MemoryUtilization answers it with all
// ones in turn, which is no valid percentage.
constexpr unsigned long long kNoAvailableSize = ~0ULL;
constexpr unsigned int kNoUtilization = 0xFFFFFFFFu;
constexpr unsigned int kMaxPercent = 100;
constexpr unsigned int kComputingPowerAicore = 1;

constexpr char kCraneChipPrefix[] = "Zentra";
// Length without the terminator, 6 here. The first part of the chip name is written at this offset
// and so overwrites the prefix's terminator.
constexpr size_t kCranePrefixLen = sizeof(kCraneChipPrefix) - 1;
// Room for the part of a crane chip name before its '_', terminator included.
constexpr size_t kCraneBaseRoom = 26;

constexpr unsigned int kMediaUsageCmd = 0;
// 0x200 is 512, above any percentage, so the mark can share the field with the ratio. A marked
// field must not be read as a percentage.
constexpr unsigned int kMediaNotSupportedBit = 0x200;

constexpr unsigned int kProcessIdsItem = 8;
constexpr unsigned int kProcessMemoryItem = 9;
constexpr unsigned int kVnpuDdrTotalItem = 6;
constexpr unsigned int kVnpuDdrFreeItem = 7;
// The two 8-byte sizes lie side by side at 176 and 184, so the buffer has to hold at least 192
// bytes.
constexpr size_t kVnpuDdrTotalOffset = 176;
constexpr size_t kVnpuDdrFreeOffset = 184;

constexpr int kAllCapabilityGroups = -1;
constexpr int kAicoreTsId = 0;
constexpr unsigned int kCoreUsageCmd = 11;
constexpr unsigned int kCoreUsageBytes = 32;

int NullArgument(const VcmiSite &site)
{
    VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "input para error.");
    return VCMI_ERR_INVALID_PARA;
}

// A copy of a driver text field, always terminated in its public field.
int CopyChipText(char *dst, const unsigned char *src)
{
    // memcpy_s refuses the copy if the driver field is larger than the public one. The last byte
    // is cleared in either case, so the field ends properly even when the driver's text fills it.
    int err = memcpy_s(dst, VCMI_CHIP_NAME_LEN, src, VSMI_CHIP_TEXT_LEN);
    dst[VCMI_CHIP_NAME_LEN - 1] = '\0';
    return err;
}

// Crane chips report "<chip>_<npu>": the chip name is the product prefix and
// the first part, the NPU name the rest.
int CopyCraneChipName(vcmi_chip_info_v2 *info, const unsigned char *driverName)
{
    const char *name = reinterpret_cast<const char *>(driverName);
    // The driver's text may fill its field without a terminator, so both the length and the search
    // for '_' stay within the field.
    size_t len = strnlen(name, VSMI_CHIP_TEXT_LEN);
    const char *sep = static_cast<const char *>(std::memchr(name, '_', len));
    if (sep == nullptr) {
        VCMI_LOG_ERR("Input err parameter, chip name format is err.");
        return VCMI_ERR_INVALID_PARA;
    }
    // For "AB1_X2" base is 3: the chip name becomes "ZentraAB1" and the NPU name "X2".
    size_t base = static_cast<size_t>(sep - name);
    int err = strcpy_s(info->chip_name, sizeof(info->chip_name), kCraneChipPrefix);
    if (err == 0) {
        // Room for 26 characters with the terminator means a first part of at most 25. A longer
        // one makes strncpy_s fail instead of being cut short.
        err = strncpy_s(info->chip_name + kCranePrefixLen, kCraneBaseRoom, name, base);
    }
    if (err != 0) {
        VCMI_LOG_ERR("memcpy crane chipname failed.. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    err = memset_s(info->npu_name, sizeof(info->npu_name), 0, sizeof(info->npu_name));
    if (err != 0) {
        VCMI_LOG_ERR("memcpy crane npuname first failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    // Skips the separator: with len 6 and base 3 this copies 2 characters. A name that ends in '_'
    // gives a count of 0.
    err = strncpy_s(info->npu_name, sizeof(info->npu_name), sep + 1, len - base - 1);
    if (err != 0) {
        VCMI_LOG_ERR("memcpy crane npuname second failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

// Other chips have a single name, so the same driver text goes into both the chip name and the NPU
// name.
int CopyCommonChipName(vcmi_chip_info_v2 *info, const unsigned char *driverName)
{
    int err = CopyChipText(info->chip_name, driverName);
    if (err != 0) {
        VCMI_LOG_ERR("memcpy common chipname failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    err = CopyChipText(info->npu_name, driverName);
    if (err != 0) {
        VCMI_LOG_ERR("memcpy common npuname failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

// Percentage in use, rounded down: total 1000 and available 250 give 750 * 100 / 1000 = 75, while
// total 3 and available 2 give 33.
unsigned int MemoryUtilization(unsigned long long totalKiB, unsigned long long availableKiB)
{
    // Has to come before the size comparison: the marker exceeds any smaller total and would
    // otherwise be reported as 0 percent.
    if (availableKiB == kNoAvailableSize) {
        return kNoUtilization;
    }
    // Guards the division against a zero total and the unsigned subtraction against wrapping when
    // more is available than exists.
    if (totalKiB == 0 || totalKiB < availableKiB) {
        return 0;
    }
    // The product can pass 64 bits for absurd sizes; the quotient is at most 100.
    unsigned __int128 used = static_cast<unsigned __int128>(totalKiB - availableKiB) * kMaxPercent;
    return static_cast<unsigned int>(used / totalKiB);
}

// HBM stacks of egret and crane report their usable size; callers see the
// nominal one, and the difference counts as used.
struct HbmRounding {
    unsigned long long reportedMiB;
    unsigned long long nominalMiB;
};
constexpr HbmRounding kHbmRounding[] = {
    {7168, 8192}, {7680, 8192}, {14336, 16384}, {15360, 16384}, {30720, 32768},
};
static_assert(sizeof(kHbmRounding) / sizeof(kHbmRounding[0]) == 5, "five reported HBM sizes are rounded");

// One row per media engine. The member pointer says which public field takes the value, so a
// single loop can serve them all.
struct MediaEngine {
    unsigned int subCmd;
    const char *name;
    bool markNotSupported;  // "not supported" sets kMediaNotSupportedBit
    unsigned int vcmi_pixa_ratio_info::*field;
};
// The order matters: vcmi_get_npu_device_pixa_ratio_info returns the driver code of the last row
// queried.
constexpr MediaEngine kMediaEngines[] = {
    {1, "vdec", false, &vcmi_pixa_ratio_info::vdec_ratio},
    {2, "vpc", false, &vcmi_pixa_ratio_info::vpc_ratio},
    {3, "venc", true, &vcmi_pixa_ratio_info::venc_ratio},
    {4, "jpege", true, &vcmi_pixa_ratio_info::jpege_ratio},
    {5, "jpegd", false, &vcmi_pixa_ratio_info::jpegd_ratio},
};

// One resource query answered into `buf`; the raw driver code.
int ResourceQuery(unsigned int logicId, unsigned int kind, unsigned int objectId, unsigned int item, void *buf,
                  unsigned int len)
{
    // objectId is a process id, a vNPU id, or 0 when the pid list is fetched. The answer points at
    // the caller's buffer, so len must not exceed its real size.
    vsmi_resource_para para{kind, objectId, item};
    vsmi_resource_info answer{len, buf};
    return vsmi_get_resource_info(static_cast<int>(logicId), &para, &answer);
}

struct ElabelItem {
    const char *name;  // as the failure line names it
    size_t offset;
};

// Logs the reason as an operation line and the outcome as an error line, then hands the code back
// so that callers can return it directly. The text goes through "%s" and is not itself read as a
// format.
int VnpuMemoryRefused(const char *format, int code)
{
    VCMI_LOG_OP("%s", format);
    VCMI_LOG_ERR("Get vnpu memory failed. err is %d.", code);
    return code;
}

}  // namespace

// The vNPU memory of a main 52 sub 5 answer: total and free DDR of the vNPU
// that the answer names, stored behind the driver's fields. `bufSize` is the
// caller's buffer size before the driver wrote its answer.
int VcmiAddVnpuMemory(int cardId, int deviceId, void *buf, unsigned int bufSize)
{
    if (vcmi_get_nonroot_flag() != 0 || vcmi_get_vm_flag() != 0) {
        return VnpuMemoryRefused("Operation not permitted, VMs and non-root users are not supported.",
                                 VCMI_ERR_NO_PERMISSION);
    }
    // The flag only decides inside a container: outside one a flag that
    // can not be read does not fail the query.
    int envFlag = VCMI_ENV_PHYSICAL;
    int ret = vcmi_get_environment_flag(&envFlag);
    if (ret != VCMI_OK) {
        if (vcmi_get_container_flag() != 0) {
            VCMI_LOG_ERR("Get vnpu memory failed. err is %d.", ret);
            return ret;
        }
        envFlag = VCMI_ENV_PHYSICAL;
    }
    // Either sign is enough: the container flag, or an environment value that names a container.
    bool inContainer = vcmi_get_container_flag() != 0 || envFlag == VCMI_ENV_CONTAINER_ON_PHYSICAL ||
                       envFlag == VCMI_ENV_DRIVER_CONTAINER_ON_PHYSICAL || envFlag == VCMI_ENV_CONTAINER_IN_VM ||
                       envFlag == VCMI_ENV_DRIVER_CONTAINER_IN_VM;
    // Of the containers only VCMI_ENV_CONTAINER_ON_PHYSICAL passes. A set container flag with an
    // environment of VCMI_ENV_PHYSICAL is refused too, since the two disagree.
    if (inContainer && envFlag != VCMI_ENV_CONTAINER_ON_PHYSICAL) {
        return VnpuMemoryRefused("Operation not permitted, only privileged containers are supported.",
                                 VCMI_ERR_NO_PERMISSION);
    }
    if (buf == nullptr) {
        VCMI_LOG_ERR("buf is NULL.");
        VCMI_LOG_ERR("Get vnpu memory failed. err is %d.", VCMI_ERR_INVALID_PARA);
        return VCMI_ERR_INVALID_PARA;
    }
    if (!vcmi_chip_is_finch() || vcmi_is_soc_sub_type_0()) {
        VCMI_LOG_ERR("This device does not support getting vnpu memory.");
        VCMI_LOG_ERR("Get vnpu memory failed. err is %d.", VCMI_ERR_NOT_SUPPORT);
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The two sizes go behind the driver's record; a smaller buffer would be
    // written past its end.
    if (bufSize < kVnpuDdrFreeOffset + sizeof(unsigned long long)) {
        VCMI_LOG_ERR("buf size %u is too small for the vnpu memory.", bufSize);
        VCMI_LOG_ERR("Get vnpu memory failed. err is %d.", VCMI_ERR_INVALID_PARA);
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int logicId = 0;
    ret = VcmiLogicIdOf(VCMI_SITE, cardId, deviceId, &logicId);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Get vnpu memory failed. err is %d.", ret);
        return ret;
    }
    auto *bytes = static_cast<unsigned char *>(buf);
    unsigned int vnpuId = 0;
    // The vNPU id is the first word of the answer already in buf, so the driver's main query must
    // have succeeded before this call. memcpy is used because buf need not be aligned.
    std::memcpy(&vnpuId, bytes, sizeof(vnpuId));
    const struct {
        unsigned int item;
        size_t offset;
        const char *name;
    } sizes[] = {
        {kVnpuDdrTotalItem, kVnpuDdrTotalOffset, "DDR_TOTAL"},
        {kVnpuDdrFreeItem, kVnpuDdrFreeOffset, "DDR_FREE"},
    };
    for (const auto &s : sizes) {
        unsigned long long value = 0;
        int drv = ResourceQuery(logicId, VSMI_RESOURCE_VDEV, vnpuId, s.item, &value, sizeof(value));
        // Any nonzero code ends the function, "not supported" included. If the second query fails,
        // the total is already stored in buf and the free size is not.
        if (drv != 0) {
            if (VcmiDriverFailed(drv)) {
                VCMI_LOG_ERR("Failed to get %s. err is %d.", s.name, drv);
            }
            ret = vcmi_vsmi_errcode_convert(drv);
            VCMI_LOG_ERR("Get vnpu memory failed. err is %d.", ret);
            return ret;
        }
        std::memcpy(bytes + s.offset, &value, sizeof(value));
    }
    return VCMI_OK;
}

extern "C" {

// Fills both the chip name and the NPU name. driver_name must have VSMI_CHIP_TEXT_LEN readable
// bytes: the common path copies that fixed length wherever the text ends.
int vcmi_copy_npu_chip_name(struct vcmi_chip_info_v2 *chip_info, const unsigned char *driver_name)
{
    if (chip_info == nullptr || driver_name == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    int ret;
    if (vcmi_chip_is_crane()) {
        ret = CopyCraneChipName(chip_info, driver_name);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("copy crane chipname failed.. err is %d.", ret);
        }
    } else {
        ret = CopyCommonChipName(chip_info, driver_name);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("copy common chipname failed.. err is %d.", ret);
        }
    }
    return ret;
}

// Joins two driver calls: the texts from the chip info, then the core count from the computing
// power info. If the second fails, the texts are already in chip_info although an error is
// returned.
int vcmi_get_npu_chip_info(int card_id, int device_id, struct vcmi_chip_info_v2 *chip_info)
{
    if (chip_info == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    struct vsmi_chip_info drv;
    std::memset(&drv, 0, sizeof(drv));
    ret = VcmiDriverResult(VCMI_SITE, "vsmi_get_chip_info", vsmi_get_chip_info(static_cast<int>(logicId), &drv));
    if (ret != VCMI_OK) {
        return ret;
    }
    int err = CopyChipText(chip_info->chip_type, drv.chip_type);
    if (err != 0) {
        VCMI_LOG_ERR("call memcpy_s failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    ret = vcmi_copy_npu_chip_name(chip_info, drv.chip_name);
    if (ret != VCMI_OK) {
        // The log keeps the precise code; the caller gets VCMI_ERR_SECURE_FUNC even when the cause
        // was a crane name without '_'.
        VCMI_LOG_ERR("call vcmi_copy_npu_chip_name failed. err is %d.", ret);
        return VCMI_ERR_SECURE_FUNC;
    }
    err = CopyChipText(chip_info->chip_ver, drv.chip_ver);
    if (err != 0) {
        VCMI_LOG_ERR("call memcpy_s failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    // Lark stops before the computing power query, so aicore_cnt keeps whatever the caller had in
    // it.
    if (vcmi_chip_is_lark()) {
        return VCMI_OK;
    }
    struct vsmi_computing_power_info power;
    std::memset(&power, 0, sizeof(power));
    ret = VcmiDriverResult(VCMI_SITE, "vsmi_get_computing_power_info",
                           vsmi_get_computing_power_info(static_cast<int>(logicId), kComputingPowerAicore, &power));
    if (ret != VCMI_OK) {
        return ret;
    }
    chip_info->aicore_cnt = power.data1;
    return VCMI_OK;
}

int vcmi_get_npu_device_memory_info_v3(int card_id, int device_id, struct vcmi_memory_info_v3 *memory_info)
{
    // Tested before the null check, so egret and crane answer "not supported" whatever the pointer
    // is. The v2 form and the DDR utilization inherit this refusal.
    if (vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
        VCMI_LOG_ERR("Device egret crane is not support.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (memory_info == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    struct vsmi_memory_info_v2 drv;
    std::memset(&drv, 0, sizeof(drv));
    int ret = VcmiNpuCall(VCMI_SITE, "vsmi_get_memory_info_v2", card_id, device_id,
                          [&](int logic) { return vsmi_get_memory_info_v2(logic, &drv); });
    if (ret != VCMI_OK) {
        return ret;
    }
    // KiB to MiB, rounded down: 8388608 becomes 8192.
    memory_info->memory_size = drv.memory_size >> kKiBShift;
    memory_info->memory_available = drv.memory_available >> kKiBShift;
    memory_info->freq = drv.freq;
    memory_info->hugepagesize = drv.hugepagesize;
    memory_info->hugepages_total = drv.hugepages_total;
    memory_info->hugepages_free = drv.hugepages_free;
    // Uses the driver's unshifted values, so the rounding to MiB does not distort the percentage.
    memory_info->utiliz = MemoryUtilization(drv.memory_size, drv.memory_available);
    return VCMI_OK;
}

int vcmi_get_npu_device_memory_info_v2(int card_id, int device_id, struct vcmi_memory_info_v2 *memory_info)
{
    if (memory_info == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    struct vcmi_memory_info_v3 v3;
    std::memset(&v3, 0, sizeof(v3));
    int ret = vcmi_get_npu_device_memory_info_v3(card_id, device_id, &v3);
    if (ret != VCMI_OK) {
        return ret;
    }
    memory_info->memory_size = v3.memory_size;
    memory_info->freq = v3.freq;
    memory_info->utiliz = v3.utiliz;
    return VCMI_OK;
}

int vcmi_get_npu_device_utilization_rate(int card_id, int device_id, int kind, unsigned int *rate)
{
    if (rate == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    // DDR usage is computed from the memory sizes instead of being asked from the driver. The cap
    // further down does not apply here, so an unknown available size reaches the caller as
    // 0xFFFFFFFF.
    if (kind == VCMI_UTILIZATION_DDR) {
        struct vcmi_memory_info_v3 memory;
        std::memset(&memory, 0, sizeof(memory));
        int ret = vcmi_get_npu_device_memory_info_v3(card_id, device_id, &memory);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_get_npu_device_memory_info_v3 failed. err is %d.", ret);
            return ret;
        }
        *rate = memory.utiliz;
        return VCMI_OK;
    }
    unsigned int value = 0;
    int ret = VcmiNpuCall(VCMI_SITE, "vsmi_get_device_utilization_rate", card_id, device_id,
                          [&](int logic) { return vsmi_get_device_utilization_rate(logic, kind, &value); });
    // "Not supported" still sets the rate to 0 along with the error; other failures leave the
    // caller's value alone.
    if (ret == VCMI_ERR_NOT_SUPPORT) {
        VCMI_LOG_INFO("Invalid usage obtained through vsmi_get_device_utilization_rate. usage is %u", value);
        *rate = 0;
        return ret;
    }
    if (ret != VCMI_OK) {
        return ret;
    }
    // An impossible percentage such as 101 is reported as 0 with VCMI_OK; only the info line shows
    // that it was replaced.
    if (value > kMaxPercent) {
        VCMI_LOG_INFO("Invalid usage obtained through vsmi_get_device_utilization_rate. usage is %u", value);
        value = 0;
    }
    *rate = value;
    return VCMI_OK;
}

int vcmi_get_npu_hbm_info(int card_id, int device_id, struct vsmi_hbm_info *hbm_info)
{
    if (hbm_info == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    // Tells a failed logic id lookup from a driver answer. Without a driver call the record still
    // holds the caller's data, which must not be shifted.
    bool called = false;
    int ret = VcmiNpuCall(VCMI_SITE, "vsmi_get_hbm_info", card_id, device_id, [&](int logic) {
        called = true;
        return vsmi_get_hbm_info(logic, hbm_info);
    });
    if (!called) {
        return ret;
    }
    // Whatever the driver answered, the record is read in MiB from here on.
    hbm_info->memory_size >>= kKiBShift;
    hbm_info->memory_usage >>= kKiBShift;
    if (vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
        for (const HbmRounding &row : kHbmRounding) {
            // A reported 15360 with 1000 in use becomes 16384 with 1000 + 1024 = 2024 in use, so
            // the free amount stays at 14360. Sizes without a row pass unchanged.
            if (hbm_info->memory_size == row.reportedMiB) {
                hbm_info->memory_usage += row.nominalMiB - row.reportedMiB;
                hbm_info->memory_size = row.nominalMiB;
                break;
            }
        }
    }
    return ret;
}

int vcmi_get_npu_ecc_info(int card_id, int device_id, int memory_kind, struct vcmi_ecc_info *ecc_info)
{
    if (ecc_info == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    bool eccFamily = vcmi_chip_is_heron() || vcmi_chip_is_egret() || vcmi_chip_is_finch() || vcmi_chip_is_crane();
    // Egret and crane refuse DDR, finch refuses HBM, and heron takes both. The family refuses any
    // third kind, while chips outside it pass the kind on for the driver to judge.
    bool refused = ((vcmi_chip_is_egret() || vcmi_chip_is_crane()) && memory_kind == VCMI_ECC_MEMORY_DDR) ||
                   (vcmi_chip_is_finch() && memory_kind == VCMI_ECC_MEMORY_HBM) ||
                   (eccFamily && memory_kind != VCMI_ECC_MEMORY_DDR && memory_kind != VCMI_ECC_MEMORY_HBM);
    if (refused) {
        VCMI_LOG_ERR("input type is not support. input_type=%d", memory_kind);
        return VCMI_ERR_NOT_SUPPORT;
    }
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    struct vsmi_ecc_info record;
    static_assert(sizeof(record) == sizeof(*ecc_info), "the driver's ECC record is the public one");
    // The driver's record starts as a copy of the caller's, so fields that the driver leaves alone
    // come back unchanged when it is copied out again.
    std::memcpy(&record, ecc_info, sizeof(record));
    int drv = vsmi_get_ecc_info(static_cast<int>(logicId), memory_kind, &record);
    if (VcmiDriverFailed(drv)) {
        VCMI_LOG_ERR("call vsmi_get_ecc_info failed. err is %d.", drv);
    }
    std::memcpy(ecc_info, &record, sizeof(record));
    // Entered for "not supported" from the first query as well, as that does not count as a
    // failure. The second call then replaces drv and with it the function's result.
    if (eccFamily && !VcmiDriverFailed(drv) && !vcmi_is_soc_sub_type_0()) {
        struct vsmi_ecc_pages_info pages;
        std::memset(&pages, 0, sizeof(pages));
        drv = vsmi_get_total_ecc_isolated_pages_info(static_cast<int>(logicId), memory_kind, &pages);
        if (VcmiDriverFailed(drv)) {
            VCMI_LOG_ERR("call vsmi_get_total_ecc_isolated_pages_info failed.%d.", drv);
        } else if (drv == 0) {
            ecc_info->total_single_bit_error_cnt = pages.total_single_bit_error_cnt;
            ecc_info->total_double_bit_error_cnt = pages.total_double_bit_error_cnt;
            ecc_info->single_bit_isolated_pages_cnt = pages.single_bit_isolated_pages_cnt;
            ecc_info->double_bit_isolated_pages_cnt = pages.double_bit_isolated_pages_cnt;
        }
    }
    // Converts the code of the last driver call. A failed page query therefore returns an error
    // even though the basic counters are already in ecc_info.
    return vcmi_vsmi_errcode_convert(drv);
}

int vcmi_get_npu_device_pixa_ratio_info(int card_id, int device_id, struct vcmi_pixa_ratio_info *usage)
{
    if (usage == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    int drv = 0;
    for (const MediaEngine &engine : kMediaEngines) {
        unsigned int value = 0;
        unsigned int size = sizeof(value);
        drv = vsmi_get_device_info(static_cast<int>(logicId), kMediaUsageCmd, engine.subCmd, &value, &size);
        // A real failure stops the loop: fields of earlier engines are set, those of later ones
        // untouched.
        if (VcmiDriverFailed(drv)) {
            VCMI_LOG_ERR("vsmi_get_device_info %s failed. err is %d.", engine.name, drv);
            return vcmi_vsmi_errcode_convert(drv);
        }
        // Only venc and jpege get the mark. For the others the value is stored as it stands, which
        // is 0 if the driver wrote nothing.
        if (drv == VCMI_DRIVER_NOT_SUPPORTED && engine.markNotSupported) {
            value |= kMediaNotSupportedBit;
        }
        usage->*engine.field = value;
    }
    // After a full loop this is the code of the last engine, jpegd. An engine before it that is
    // not supported does not show in the result.
    return vcmi_vsmi_errcode_convert(drv);
}

// No capacity is passed in, so proc_info must have room for VCMI_MAX_PROC_NUM entries, the size of
// the pid list.
int vcmi_get_npu_proc_mem_info(int card_id, int device_id, struct vcmi_proc_mem_info *proc_info, int *proc_num)
{
    if (proc_info == nullptr || proc_num == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    unsigned int pids[VCMI_MAX_PROC_NUM] = {0};
    int drv = ResourceQuery(logicId, VSMI_RESOURCE_PROCESS, 0, kProcessIdsItem, pids, sizeof(pids));
    if (drv != 0) {
        if (VcmiDriverFailed(drv)) {
            VCMI_LOG_ERR("vsmi_get_resource_info get pids failed. err is %d.", drv);
        }
        return vcmi_vsmi_errcode_convert(drv);
    }
    int n = 0;
    for (unsigned int pid : pids) {
        // Pid 0 ends the list. The array starts zeroed, so slots that the driver does not fill
        // also stop the loop; with no process at all *proc_num becomes 0.
        if (pid == 0) {
            break;
        }
        unsigned long long memory = 0;
        drv = ResourceQuery(logicId, VSMI_RESOURCE_PROCESS, pid, kProcessMemoryItem, &memory, sizeof(memory));
        if (drv != 0) {
            if (VcmiDriverFailed(drv)) {
                VCMI_LOG_ERR("vsmi_get_resource_info failed get memory. err is %d.", drv);
            }
            // One failed memory query fails the whole call. Entries before it are written, but
            // *proc_num is not, so they must not be used.
            return vcmi_vsmi_errcode_convert(drv);
        }
        proc_info[n].proc_id = pid;
        proc_info[n].proc_mem_usage = memory;
        ++n;
    }
    *proc_num = n;
    return VCMI_OK;
}

int vcmi_npu_get_capability_group_info(int card_id, int device_id, int ts_id, int group_id,
                                       struct vsmi_capability_group_info *groups, int group_count)
{
    if (groups == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    // The driver always gets room for the maximum number of groups; the caller's possibly smaller
    // array is filled from this copy afterwards.
    struct vsmi_capability_group_info area[VSMI_MAX_CAPABILITY_GROUPS];
    std::memset(area, 0, sizeof(area));
    int drv = vsmi_get_capability_group(static_cast<int>(logicId), ts_id, group_id, area, VSMI_MAX_CAPABILITY_GROUPS);
    if (drv != 0) {
        if (VcmiDriverFailed(drv)) {
            VCMI_LOG_ERR("vsmi_get_capability_group failed. err is %d", drv);
        }
        return vcmi_vsmi_errcode_convert(drv);
    }
    // A group id of -1 asks for all groups and copies the whole area; any other id copies just the
    // first record.
    size_t wanted = group_id == kAllCapabilityGroups ? sizeof(area) : sizeof(area[0]);
    // A zero or negative count gives no room, so memcpy_s refuses. It also refuses when all groups
    // are wanted and the array holds fewer than VSMI_MAX_CAPABILITY_GROUPS; nothing is cut to fit.
    size_t room = group_count > 0 ? static_cast<size_t>(group_count) * sizeof(area[0]) : 0;
    int err = memcpy_s(groups, room, area, wanted);
    if (err != 0) {
        VCMI_LOG_ERR("memcpy_s vcmi_capability_group_info failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

int vcmi_npu_get_capability_group_aicore_usage(int card_id, int device_id, int group_id, unsigned int *usage)
{
    if (usage == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    struct vsmi_capability_group_info group;
    std::memset(&group, 0, sizeof(group));
    // Supplies the mask and number of cores that select the entries to average below. One slot is
    // enough for a single group.
    int ret = vcmi_npu_get_capability_group_info(card_id, device_id, kAicoreTsId, group_id, &group, 1);
    if (ret != VCMI_OK) {
        return ret;
    }
    unsigned int logicId = 0;
    ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    unsigned char coreUsage[kCoreUsageBytes] = {0};
    unsigned int size = sizeof(coreUsage);
    int drv = vsmi_get_device_info(static_cast<int>(logicId), kCoreUsageCmd, 0, coreUsage, &size);
    if (drv != 0) {
        if (VcmiDriverFailed(drv)) {
            VCMI_LOG_ERR("vsmi_get_device_info failed. err is %d", drv);
        }
        return vcmi_vsmi_errcode_convert(drv);
    }
    unsigned int sum = 0;
    unsigned int taken = 0;
    // Averages the first aicore_number cores whose mask bit is set, rounded down. With mask 0b1011
    // and number 2, cores 0 and 1 count and core 3 does not; usages 40 and 61 give 101 / 2 = 50.
    // If no core is taken the result is 0, which avoids dividing by zero.
    for (unsigned int core = 0; core < kCoreUsageBytes && taken < group.aicore_number; ++core) {
        if ((group.aicore_mask >> core) & 1u) {
            sum += coreUsage[core];
            ++taken;
        }
    }
    *usage = taken == 0 ? 0 : sum / taken;
    return VCMI_OK;
}

int vcmi_get_npu_device_elable_info(int card_id, int device_id, struct vcmi_elabel_info_v2 *elabel_info)
{
    if (elabel_info == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    unsigned int logicId = 0;
    int ret = VcmiLogicIdOf(VCMI_SITE, card_id, device_id, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    unsigned int sn = 0, mf = 0, pn = 0, model = 0;
    (void)vcmi_get_host_elabel_item_ids(&sn, &mf, &pn, &model);
    // Pairs each item id with the place of its field in the public record. The model row must stay
    // last, because the return value is taken from the final pass.
    const struct {
        unsigned int item;
        ElabelItem field;
    } items[] = {
        {sn, {"sn", offsetof(vcmi_elabel_info_v2, serial_number)}},
        {mf, {"mf", offsetof(vcmi_elabel_info_v2, manufacturer)}},
        {pn, {"pn", offsetof(vcmi_elabel_info_v2, product_name)}},
        {model, {"model", offsetof(vcmi_elabel_info_v2, model)}},
    };
    int modelResult = 0;
    for (const auto &it : items) {
        char *field = reinterpret_cast<char *>(elabel_info) + it.field.offset;
        int len = VCMI_ELABEL_FIELD_LEN;
        int drv = vsmi_dft_get_elable(static_cast<int>(logicId), static_cast<int>(it.item), field, &len);
        // A missing item does not end the query: its field gets the default text and the loop goes
        // on. On success the last byte is cleared, as the driver may fill the field completely.
        if (drv != 0) {
            if (VcmiDriverFailed(drv)) {
                VCMI_LOG_ERR("vsmi_dft_get_elable %s failed.%d.", it.field.name, drv);
            }
            vcmi_set_default_elabel_str(field, VCMI_ELABEL_FIELD_LEN);
        } else {
            field[VCMI_ELABEL_FIELD_LEN - 1] = '\0';
        }
        modelResult = drv;
    }
    // Only "not supported" on the model item reaches the caller. Other failures show in the log
    // and as default texts, with VCMI_OK returned.
    return modelResult == VCMI_DRIVER_NOT_SUPPORTED ? VCMI_ERR_NOT_SUPPORT : VCMI_OK;
}

int vcmi_get_board_info_for_develop(struct vcmi_board_info *board_info)
{
    if (board_info == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    constexpr unsigned char kWrenAddress = 0x20;
    constexpr unsigned char kOtherAddress = 0x21;
    unsigned char bytes[2] = {0};
    bool wren = vcmi_chip_is_wren();
    int ret = vcmi_i2c_read_board_id(wren ? kWrenAddress : kOtherAddress, bytes, sizeof(bytes));
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_i2c_read_board_id failed. err is %d.", ret);
        return ret;
    }
    board_info->board_id = bytes[1];
    // Byte 0 packs two numbers. On boards other than wren, 0xA5 splits into pcb_id 0xA from the
    // high four bits and bom_id 0x5 from the low four.
    board_info->pcb_id = wren ? bytes[0] >> 3 : bytes[0] >> 4;
    board_info->bom_id = wren ? bytes[0] : bytes[0] & 0xfu;
    return VCMI_OK;
}

// Takes a logic id directly, so no card or device lookup happens here. It fills the newer record
// from the older driver call, and leaves it untouched if that call fails.
int vcmi_get_pcie_info_win(unsigned int logic_id, struct vsmi_pcie_info_v2 *pcie_info)
{
    if (pcie_info == nullptr) {
        return NullArgument(VCMI_SITE);
    }
    struct vsmi_pcie_info v1;
    std::memset(&v1, 0, sizeof(v1));
    int ret = VcmiDriverResult(VCMI_SITE, "vsmi_get_pcie_info", vsmi_get_pcie_info(static_cast<int>(logic_id), &v1));
    if (ret != VCMI_OK) {
        return ret;
    }
    pcie_info->venderid = v1.venderid;
    pcie_info->subvenderid = v1.subvenderid;
    pcie_info->deviceid = v1.deviceid;
    pcie_info->subdeviceid = v1.subdeviceid;
    // The older record is not a source for the domain, so it is fixed at 0.
    pcie_info->domain = 0;
    pcie_info->bdf_busid = v1.bdf_busid;
    pcie_info->bdf_deviceid = v1.bdf_deviceid;
    pcie_info->bdf_funcid = v1.bdf_funcid;
    return VCMI_OK;
}

}  // extern "C"
