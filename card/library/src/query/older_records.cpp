// The older records: each member reads the current record and converts it
// into the shorter one older callers were built against, plus the older
// computing-power and CPU-frequency queries.
#include <cstddef>
#include <cstring>

#include "boundsafe.h"
#include "query/query_pattern.h"
#include "vcmi_device.h"
#include "vcmi_npu.h"
#include "vcmi_older.h"
#include "vcmi_query.h"

namespace {

// Where the older label's serial number comes from: version 2 keeps a
// reserved field in front of it.
static_assert(offsetof(vcmi_elabel_info_v2, serial_number) == 4 * VCMI_ELABEL_FIELD_LEN, "version 2 label layout");
// Three fields precede the serial number here and four in version 2, so a flat copy would land
// every later field one slot off. That is why vcmi_copy_elabel_info pairs the fields by name.
static_assert(offsetof(vcmi_elabel_info, serial_number) == 3 * VCMI_ELABEL_FIELD_LEN, "older label layout");
static_assert(sizeof(vcmi_chip_info) == 100, "older chip record: the first 100 bytes of version 2");
// The three values are the ones vcmi_get_ecc_info assigns one by one. A field added to the older
// record would stop the build here instead of reaching callers unset.
static_assert(sizeof(vcmi_ecc_info_v1) == 3 * sizeof(unsigned int), "older ECC record");

// Chips whose older records were never offered.
bool OlderRecordsRefused() { return vcmi_chip_is_egret() || vcmi_chip_is_crane(); }

// One text field into its older field. A source that fills its whole field
// without a terminator does not fit: the count stays within the field so
// nothing past it is read.
int CopyLabelText(char *dst, const char *src)
{
    // A five-character text gives a count of 5 and takes six bytes with its terminator. A source
    // with no terminator gives the full VCMI_ELABEL_FIELD_LEN, which leaves no room for one, so
    // strncpy_s reports an error instead of cutting the text short.
    size_t count = strnlen(src, VCMI_ELABEL_FIELD_LEN);
    int err = strncpy_s(dst, VCMI_ELABEL_FIELD_LEN, src, count);
    if (err != 0) {
        VCMI_LOG_ERR("strncpy_s failed. err is %d", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

}  // namespace

extern "C" {

// Copying stops at the first field that fails, so on an error the earlier fields may already hold
// new text. Callers should use the older record only after VCMI_OK.
int vcmi_copy_elabel_info(struct vcmi_elabel_info *elabel_info, const struct vcmi_elabel_info_v2 *elabel_info_v2)
{
    if (elabel_info == nullptr || elabel_info_v2 == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "elabel_info is invalid.");
    }
    const struct {
        char *dst;
        const char *src;
    } fields[] = {
        {elabel_info->product_name, elabel_info_v2->product_name},
        {elabel_info->model, elabel_info_v2->model},
        {elabel_info->manufacturer, elabel_info_v2->manufacturer},
        {elabel_info->serial_number, elabel_info_v2->serial_number},
    };
    for (const auto &field : fields) {
        int ret = CopyLabelText(field.dst, field.src);
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    return VCMI_OK;
}

int vcmi_get_card_elabel(int card_id, struct vcmi_elabel_info *elabel_info)
{
    if (elabel_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "elabel_info is invalid.");
    }
    // Tested after the pointer, so a null argument is reported as such even on chips that refuse
    // the older records.
    if (OlderRecordsRefused()) {
        VCMI_LOG_ERR("This device does not support.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // The version 2 record is read into a local, so a failed read leaves the caller's record
    // untouched. Zeroing it first makes any field the query does not fill read as empty text.
    struct vcmi_elabel_info_v2 current;
    std::memset(&current, 0, sizeof(current));
    int ret = vcmi_get_card_elabel_v2(card_id, &current);
    if (ret != VCMI_OK) {
        return ret;
    }
    return vcmi_copy_elabel_info(elabel_info, &current);
}

int vcmi_get_ecc_info(int card_id, int device_id, unsigned int input_type, struct vcmi_ecc_info_v1 *ecc_info)
{
    if (ecc_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "device_ecc_info is NULL");
    }
    struct vcmi_ecc_info current;
    std::memset(&current, 0, sizeof(current));
    int ret = vcmi_get_device_ecc_info(card_id, device_id, input_type, &current);
    // The caller's record is written only on success. Just these three values are carried over;
    // whatever else the current record holds is dropped.
    if (ret == VCMI_OK) {
        ecc_info->enable_flag = current.enable_flag;
        ecc_info->single_bit_error_cnt = current.single_bit_error_cnt;
        ecc_info->double_bit_error_cnt = current.double_bit_error_cnt;
    }
    return ret;
}

// The caller's list must have room for VCMI_OLD_ERROR_CODE_LIST entries, whatever count comes
// back, since no length is passed in. error_width receives the size of one code in bytes, 4 where
// unsigned int is 32 bits.
int vcmi_get_device_errorcode(int card_id, int device_id, int *error_count, unsigned int *error_code_list,
                              int *error_width)
{
    if (error_count == nullptr || error_code_list == nullptr || error_width == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "error_count or error_code_list or error_width is invalid.");
    }
    if (OlderRecordsRefused()) {
        VCMI_LOG_ERR("This device does not support.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Starts as zeros, so entries the query does not fill reach the caller as 0. error_count is
    // handed straight to the query, while the codes wait here until it has succeeded.
    unsigned int codes[VCMI_OLD_ERROR_CODE_LIST] = {0};
    int ret = vcmi_get_device_errorcode_v2(card_id, device_id, error_count, codes, VCMI_OLD_ERROR_CODE_LIST);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_errorcode_v2 failed. err is %d.", ret);
        return ret;
    }
    // Copies the whole array, not just the reported codes: with two errors, the remaining entries
    // of the caller's list are overwritten as well.
    int err = memcpy_s(error_code_list, sizeof(codes), codes, sizeof(codes));
    if (err != 0) {
        VCMI_LOG_ERR("memcpy_s failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    *error_width = static_cast<int>(sizeof(codes[0]));
    return VCMI_OK;
}

// The figure returned is the AI core count from the chip record, not a measured rate.
// VCMI_COMPUTING_POWER_AICORE is the only type accepted, and any other is refused before the
// device is queried.
int vcmi_get_computing_power_info(int card_id, int device_id, int type, int *computing_power)
{
    if (computing_power == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "computing_power is NULL");
    }
    if (type != VCMI_COMPUTING_POWER_AICORE) {
        return VcmiRefuseArgument(VCMI_SITE, "type %d is invalid.", type);
    }
    // The device type is ignored, and only the chip decides: lark and wren are refused, the rest
    // are allowed.
    auto restriction = [](vcmi_device_type) {
        return vcmi_chip_is_lark() || vcmi_chip_is_wren() ? VCMI_ERR_NOT_SUPPORT : VCMI_OK;
    };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Silent}, card_id, device_id, restriction,
        [&] {
            // The count is taken from a local record, so computing_power is written only once the
            // chip query has succeeded.
            struct vcmi_chip_info chip;
            std::memset(&chip, 0, sizeof(chip));
            int ret = vcmi_get_device_chip_info(card_id, device_id, &chip);
            if (ret != VCMI_OK) {
                VCMI_LOG_ERR("vcmi_get_device_chip_info failed. err is %d.", ret);
                return ret;
            }
            *computing_power = static_cast<int>(chip.aicore_cnt);
            return VCMI_OK;
        },
        kVcmiNotServed, kVcmiNotServed);
}

int vcmi_get_device_cpu_freq_info(int card_id, int device_id, int *cpu_freq)
{
    if (cpu_freq == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "cpu_freq is NULL");
    }
    // The reverse of the computing-power rule: everything is refused except the finch 630m board,
    // so a new board stays unsupported until it is added here.
    auto restriction = [](vcmi_device_type) { return vcmi_is_finch_630m_board() ? VCMI_OK : VCMI_ERR_NOT_SUPPORT; };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::InfoNotSupport}, card_id, device_id, restriction,
        [&] {
            // The query fills an unsigned value while the older signature returns an int. Going
            // through a local allows the conversion and leaves cpu_freq unchanged on failure.
            unsigned int freq = 0;
            int ret = vcmi_get_npu_device_cpu_freq_info(card_id, device_id, &freq);
            if (ret == VCMI_OK) {
                *cpu_freq = static_cast<int>(freq);
            }
            return ret;
        },
        kVcmiNotServed, kVcmiNotServed);
}

}  // extern "C"
