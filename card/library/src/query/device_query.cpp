// Public device queries. Each member checks its own arguments and then
// takes the road of VcmiRunQuery (query_pattern.h); a row differs only in
// its messages, its restrictions and which back-ends serve it.
#include <cstring>

#include "boundsafe.h"
#include "query/query_pattern.h"
#include "vcmi_cpu.h"
#include "vcmi_device.h"
#include "vcmi_elabel.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"
#include "vcmi_npu.h"
#include "vcmi_npu_convert.h"
#include "vcmi_query.h"
#include "vcmi_topo.h"

namespace {

// vcmi_get_device_info handles this main command apart from the rest: it has its own product check
// and is sent to card 0, device 0.
constexpr unsigned int kPkcsCmd = 53;
// Highest main command vcmi_get_device_info lets through; 0x8004 is refused as an invalid
// argument.
constexpr unsigned int kMaxReadCmd = 0x8003;
// The crane sensor that vcmi_get_device_sensor_info may have to read through another card.
constexpr unsigned int kCraneBoardSensor = 12;
// Start value for the label position in vcmi_get_card_elabel_v2. If it is still there after a
// successful lookup, the card has no label device.
constexpr int kLabelDeviceMissing = -1;

// A board record of the driver is the public one.
static_assert(sizeof(vsmi_board_info) == sizeof(vcmi_board_info), "board records share their layout");

// MCU and CPU devices name their own slot.
template <typename Backend>
int WithDeviceSlot(int deviceId, vcmi_board_info *info, Backend &&backend)
{
    // The slot is written after the back-end has filled the record, so the back-end cannot
    // overwrite it, and only on success. Device 3, for example, ends up with slot_id 3.
    int ret = backend();
    if (ret == VCMI_OK) {
        info->slot_id = static_cast<unsigned int>(deviceId);
    }
    return ret;
}

// The caller's record is copied in before the call and back after it, whatever the result, so
// fields the driver does not write keep their earlier values. Both copies depend on the size check
// above.
int NpuBoardInfo(int cardId, int deviceId, vcmi_board_info *info)
{
    vsmi_board_info record;
    std::memcpy(&record, info, sizeof(record));
    int ret = vcmi_get_npu_board_info(cardId, deviceId, &record);
    std::memcpy(info, &record, sizeof(record));
    return ret;
}

// Gives the refusal the type int, the same as a back-end call, so a lambda can return either one
// under a single deduced type.
int NotSupported()
{
    return VCMI_ERR_NOT_SUPPORT;
}

// Fills these four text fields with the default label text. Other fields of the record are left as
// they are.
void SetNa(vcmi_elabel_info_v2 *label)
{
    vcmi_set_default_elabel_str(label->serial_number, VCMI_ELABEL_FIELD_LEN);
    vcmi_set_default_elabel_str(label->manufacturer, VCMI_ELABEL_FIELD_LEN);
    vcmi_set_default_elabel_str(label->product_name, VCMI_ELABEL_FIELD_LEN);
    vcmi_set_default_elabel_str(label->model, VCMI_ELABEL_FIELD_LEN);
}

}  // namespace

// Logs the reason and always returns VCMI_ERR_INVALID_PARA, so a caller can refuse and return in
// one statement. The text is formatted first and then logged through "%s", so a percent sign in
// the finished message is not read as a format.
int VcmiRefuseArgument(const VcmiSite &site, const char *format, ...)
{
    char text[VCMI_LOG_MSG_MAX];
    va_list args;
    va_start(args, format);
    (void)VcmiFormatTruncated(text, sizeof(text), format, args);
    va_end(args);
    VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "%s", text);
    return VCMI_ERR_INVALID_PARA;
}

// The query's unserved setting picks only the wording and level of the log line. The result is
// VCMI_ERR_NOT_SUPPORT in each case, including Silent, which logs nothing.
int VcmiUnservedType(const VcmiQuery &query, vcmi_device_type type)
{
    int t = static_cast<int>(type);
    switch (query.unserved) {
        case VcmiUnserved::Error:
            VcmiLogAt(query.site, VCMI_LOG_LEVEL_ERR, "device_type %d is error.", t);
            break;
        case VcmiUnserved::NotSupport:
            VcmiLogAt(query.site, VCMI_LOG_LEVEL_ERR, "device_type %d is not support.", t);
            break;
        case VcmiUnserved::InfoNotSupport:
            VcmiLogAt(query.site, VCMI_LOG_LEVEL_INFO, "device_type is not support.%d.", t);
            break;
        // A Text query built without its text logs an empty line instead of passing null to "%s".
        case VcmiUnserved::Text:
            VcmiLogAt(query.site, VCMI_LOG_LEVEL_ERR, "%s", query.unservedText != nullptr ? query.unservedText : "");
            break;
        case VcmiUnserved::Silent:
            break;
    }
    return VCMI_ERR_NOT_SUPPORT;
}

// Hands the lookup's code back unchanged. The tail is added straight after the full stop; the HBM
// query uses it for a line break.
int VcmiTypeLookupFailed(const VcmiQuery &query, int code)
{
    VcmiLogAt(query.site, VCMI_LOG_LEVEL_ERR, "vcmi_get_device_type failed. err is %d.%s", code,
              query.typeFailureTail != nullptr ? query.typeFailureTail : "");
    return code;
}

extern "C" {

// The three lambdas are the NPU, MCU and CPU roads, in that order, as in the queries below. Only
// the NPU road needs device_id; the other two find their device from the card alone.
int vcmi_get_device_chip_info_v2(int card_id, int device_id, struct vcmi_chip_info_v2 *chip_info)
{
    if (chip_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "chip_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_chip_info(card_id, device_id, chip_info); },
        [&] { return vcmi_mcu_get_chip_info(card_id, chip_info); },
        [&] { return vcmi_cpu_get_chip_info(card_id, chip_info); });
}

// Serves the older, shorter record by running the v2 query into a local. The caller's record stays
// untouched if that query fails.
int vcmi_get_device_chip_info(int card_id, int device_id, struct vcmi_chip_info *chip_info)
{
    if (chip_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "chip_info is invalid.");
    }
    struct vcmi_chip_info_v2 v2;
    std::memset(&v2, 0, sizeof(v2));
    int ret = vcmi_get_device_chip_info_v2(card_id, device_id, &v2);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_chip_info_v2 failed. err is %d.", ret);
        return ret;
    }
    // The count is the size of the older record, so only the leading part of v2 is copied. This
    // holds only while vcmi_chip_info lays out its fields as the start of vcmi_chip_info_v2.
    int err = memcpy_s(chip_info, sizeof(*chip_info), &v2, sizeof(*chip_info));
    if (err != 0) {
        VCMI_LOG_ERR("memcpy_s chip_info_v2 to chip_info failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

// Only NPU chips answer. kVcmiNotServed in the MCU and CPU places makes those types end as
// unserved, with the wording chosen by VcmiUnserved::Error.
int vcmi_get_device_pcie_info(int card_id, int device_id, struct vsmi_pcie_info *pcie_info)
{
    if (pcie_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "pcie_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_pcie_info(card_id, device_id, pcie_info); }, kVcmiNotServed, kVcmiNotServed);
}

// The vNPU search in VM mode builds its sysfs path from the domain, bus, device and function
// returned here.
int vcmi_get_device_pcie_info_v2(int card_id, int device_id, struct vsmi_pcie_info_v2 *pcie_info)
{
    if (pcie_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "pcie_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_pcie_info_v2(card_id, device_id, pcie_info); }, kVcmiNotServed, kVcmiNotServed);
}

// For an MCU or CPU the slot becomes the device id, while for an NPU it stays as the driver
// reported it. vcmi_get_card_board_info later replaces either with 0.
int vcmi_get_device_board_info(int card_id, int device_id, struct vcmi_board_info *board_info)
{
    if (board_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "board_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return NpuBoardInfo(card_id, device_id, board_info); },
        [&] {
            return WithDeviceSlot(device_id, board_info, [&] { return vcmi_mcu_get_board_info(card_id, board_info); });
        },
        [&] {
            return WithDeviceSlot(device_id, board_info, [&] { return vcmi_cpu_get_board_info(card_id, board_info); });
        });
}

// The wren test sits inside the NPU road, so MCU and CPU labels are read the same way on wren as
// elsewhere. On wren neither the card nor the device id takes part: the label comes from one fixed
// bus.
int vcmi_get_device_elabel_info(int card_id, int device_id, struct vcmi_elabel_info_v2 *elabel_info)
{
    if (elabel_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "elabel_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] {
            // Wren chips keep their label in the EEPROM behind the chip's bus.
            if (vcmi_chip_is_wren()) {
                return vcmi_i2c_get_npu_device_elable_info(VCMI_ELABEL_NPU_BUS, elabel_info);
            }
            return vcmi_get_npu_device_elable_info(card_id, device_id, elabel_info);
        },
        [&] { return vcmi_mcu_get_elabel_info(card_id, elabel_info); },
        [&] { return vcmi_host_cpu_get_elabel_info(card_id, elabel_info); });
}

// On heron the MCU road answers not supported without asking the MCU; the NPU road is the same for
// every chip family.
int vcmi_get_device_power_info(int card_id, int device_id, int *power)
{
    if (power == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "power is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_power_info(card_id, device_id, power); },
        [&] { return vcmi_chip_is_heron() ? NotSupported() : vcmi_mcu_get_power_info(card_id, power); },
        kVcmiNotServed);
}

// Heron and egret are refused whatever the device type, and on other chips only the NPU road
// answers.
int vcmi_get_device_pcie_error_cnt(int card_id, int device_id, struct vsmi_pcie_err_rate *pcie_err_code_info)
{
    if (pcie_err_code_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "pcie_err_code_info is invalid.");
    }
    // The device type argument is ignored, because the refusal depends on the chip family alone.
    auto restriction = [](vcmi_device_type) {
        if (vcmi_chip_is_heron() || vcmi_chip_is_egret()) {
            VCMI_LOG_ERR("This device does not support.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        return VCMI_OK;
    };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, restriction,
        [&] { return vcmi_get_npu_device_pcie_error(card_id, device_id, pcie_err_code_info); }, kVcmiNotServed,
        kVcmiNotServed);
}

// input_type is unsigned, so the single upper bound covers the whole range and VCMI_DIE_TYPE_VDIE
// itself is still accepted. The MCU has no die id to give.
int vcmi_get_device_die_v2(int card_id, int device_id, unsigned int input_type, struct vsmi_die_id *die_id)
{
    if (die_id == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "die_id is NULL");
    }
    if (input_type > VCMI_DIE_TYPE_VDIE) {
        return VcmiRefuseArgument(VCMI_SITE, "input_type is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_die(card_id, device_id, static_cast<int>(input_type), die_id); },
        kVcmiNotServed, [&] { return vcmi_cpu_get_device_die(card_id, input_type, die_id); });
}

// Each of the three device types has its own source of health here, so no type is refused as
// unserved.
int vcmi_get_device_health(int card_id, int device_id, unsigned int *health)
{
    if (health == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "health is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_health(card_id, device_id, health); },
        [&] { return vcmi_mcu_get_health(card_id, health); },
        [&] { return vcmi_cpu_get_device_health(card_id, health); });
}

// Codes are gathered in a local array and copied out only after the count has been checked. On an
// error from the query or the length check, neither error_count nor the list is written.
int vcmi_get_device_errorcode_v2(int card_id, int device_id, int *error_count, unsigned int *error_code_list,
                                 unsigned int list_len)
{
    if (error_count == nullptr || error_code_list == nullptr || list_len == 0) {
        return VcmiRefuseArgument(VCMI_SITE, "error_count or error_code_list is invalid.");
    }
    unsigned int codes[VCMI_ERROR_CODE_LIST_MAX] = {0};
    int count = 0;
    // Every back-end failure is reported alike; a count the list cannot hold
    // counts as one.
    auto collected = [&](int ret) {
        // A count outside the local array would make the later copy read past it, so a negative
        // count or one above VCMI_ERROR_CODE_LIST_MAX is treated as a failure. The original code
        // goes to the log and the caller gets VCMI_ERR_INTERNAL.
        if (ret == VCMI_OK && (count < 0 || count > VCMI_ERROR_CODE_LIST_MAX)) {
            ret = VCMI_ERR_INTERNAL;
        }
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("get device error code failed. err is %d.", ret);
            return VCMI_ERR_INTERNAL;
        }
        return VCMI_OK;
    };
    int ret = VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return collected(vcmi_get_npu_device_errorcode(card_id, device_id, &count, codes)); },
        [&] { return collected(vcmi_mcu_get_device_errorcode(card_id, &count, codes, VCMI_ERROR_CODE_LIST_MAX)); },
        [&] { return collected(vcmi_cpu_get_device_errorcode(card_id, &count, codes, VCMI_ERROR_CODE_LIST_MAX)); });
    if (ret != VCMI_OK) {
        return ret;
    }
    // The cast is sound because collected has already refused negative counts. With list_len 4 and
    // 6 codes the call fails whole: no partial list is delivered.
    if (static_cast<unsigned int>(count) > list_len) {
        VCMI_LOG_ERR("list_len %u is smaller than err_code_count %d.", list_len, count);
        return VCMI_ERR_INVALID_PARA;
    }
    // With no codes the list keeps its old contents, so callers must read only the first
    // *error_count entries.
    if (count > 0) {
        int err = memcpy_s(error_code_list, static_cast<size_t>(list_len) * sizeof(unsigned int), codes,
                           static_cast<size_t>(count) * sizeof(unsigned int));
        if (err != 0) {
            VCMI_LOG_ERR("call memcpy_s failed. err is %d.", err);
            return VCMI_ERR_SECURE_FUNC;
        }
    }
    *error_count = count;
    return VCMI_OK;
}

// The size test is signed, so a negative buff_size is refused as well. CPU devices report codes
// through vcmi_get_device_errorcode_v2 but have no text for them here.
int vcmi_get_device_errorcode_string(int card_id, int device_id, unsigned int error_code, unsigned char *error_info,
                                     int buff_size)
{
    if (error_info == nullptr || buff_size < VCMI_ERROR_TEXT_MIN) {
        return VcmiRefuseArgument(VCMI_SITE, "error_info or buff_size %d is invalid.", buff_size);
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_errorcode_string(card_id, device_id, error_code, error_info, buff_size); },
        [&] { return vcmi_mcu_get_device_errorcode_string(card_id, error_code, error_info, buff_size); },
        kVcmiNotServed);
}

// NPU only. The count tells a caller how many flash_index values it can ask
// vcmi_get_device_flash_info_v2 about.
int vcmi_get_device_flash_count(int card_id, int device_id, unsigned int *flash_count)
{
    if (flash_count == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "flash_count is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_flash_count(card_id, device_id, flash_count); }, kVcmiNotServed,
        kVcmiNotServed);
}

// flash_index is not checked here and goes to the NPU back-end as given.
int vcmi_get_device_flash_info_v2(int card_id, int device_id, unsigned int flash_index,
                                  struct vsmi_flash_info *flash_info)
{
    if (flash_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "flash_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_flash_info(card_id, device_id, flash_index, flash_info); }, kVcmiNotServed,
        kVcmiNotServed);
}

// NPU only; for MCU and CPU devices the record is not filled and the call ends as unserved.
int vcmi_get_device_aicore_info(int card_id, int device_id, struct vsmi_aicore_info *aicore_info)
{
    if (aicore_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "aicore_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_aicore_info(card_id, device_id, aicore_info); }, kVcmiNotServed, kVcmiNotServed);
}

int vcmi_get_device_aicpu_info(int card_id, int device_id, struct vsmi_aicpu_info *aicpu_info)
{
    if (aicpu_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "aicpu_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_aicpu_info(card_id, device_id, aicpu_info); }, kVcmiNotServed, kVcmiNotServed);
}

// Only the NPU road can answer, so an MCU or CPU device id gives an error and not a time.
int vcmi_get_device_system_time(int card_id, int device_id, unsigned int *time)
{
    if (time == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "time is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_system_time(card_id, device_id, time); }, kVcmiNotServed, kVcmiNotServed);
}

// The value is a signed int, so callers must not treat a negative reading as an error; the return
// code alone tells success.
int vcmi_get_device_temperature(int card_id, int device_id, int *temperature)
{
    if (temperature == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "temperature is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_temperature(card_id, device_id, temperature); },
        [&] { return vcmi_mcu_get_temperature(card_id, temperature); }, kVcmiNotServed);
}

// A null pointer is refused without a log line, unlike in most of the queries around it.
int vcmi_get_device_voltage(int card_id, int device_id, unsigned int *voltage)
{
    if (voltage == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_voltage(card_id, device_id, voltage); },
        [&] {
            // Server boards of these chips read their voltages elsewhere.
            if ((vcmi_chip_is_egret() || vcmi_chip_is_crane()) && vcmi_is_server_mode()) {
                return NotSupported();
            }
            return vcmi_mcu_get_voltage(card_id, voltage);
        },
        kVcmiNotServed);
}

// The kind is checked against its upper bound before the cast to int, so the back-end never
// receives a value that turned negative.
int vcmi_get_device_ecc_info(int card_id, int device_id, unsigned int input_type, struct vcmi_ecc_info *ecc_info)
{
    if (ecc_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "device_ecc_info is invalid.");
    }
    if (input_type > VCMI_ECC_KIND_MAX) {
        return VcmiRefuseArgument(VCMI_SITE, "input type is invalid, input_type=%d", static_cast<int>(input_type));
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_ecc_info(card_id, device_id, static_cast<int>(input_type), ecc_info); },
        kVcmiNotServed, kVcmiNotServed);
}

// The NPU road receives the frequency kind. The CPU road does not, so for a CPU device every valid
// input_type gives the same reading.
int vcmi_get_device_frequency(int card_id, int device_id, unsigned int input_type, unsigned int *frequency)
{
    if (frequency == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "frequency is NULL");
    }
    if (input_type > VCMI_FREQUENCY_KIND_MAX) {
        return VcmiRefuseArgument(VCMI_SITE, "input_type is invalid. input_type=%d", static_cast<int>(input_type));
    }
    // Captures input_type because the refusal concerns one kind only: on egret the DDR frequency
    // is refused and the others pass.
    auto restriction = [&](vcmi_device_type) {
        if (vcmi_chip_is_egret() && input_type == VCMI_FREQUENCY_DDR) {
            VCMI_LOG_ERR("This device does not support DDR.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        return VCMI_OK;
    };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, restriction,
        [&] { return vcmi_get_npu_device_frequency(card_id, device_id, static_cast<int>(input_type), frequency); },
        kVcmiNotServed, [&] { return vcmi_cpu_get_device_frequency(card_id, frequency); });
}

// The third member of the query is the tail for a failed type lookup, so that log line ends with a
// line break.
int vcmi_get_device_hbm_info(int card_id, int device_id, struct vsmi_hbm_info *hbm_info)
{
    if (hbm_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "hbm_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport, "\n"}, card_id, device_id,
        kVcmiNoRestriction, [&] { return vcmi_get_npu_hbm_info(card_id, device_id, hbm_info); }, kVcmiNotServed,
        kVcmiNotServed);
}

// NPU and CPU devices have memory to report; an MCU does not and ends as unserved.
int vcmi_get_device_memory_info_v2(int card_id, int device_id, struct vcmi_memory_info_v2 *memory_info)
{
    if (memory_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "memory_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_memory_info_v2(card_id, device_id, memory_info); }, kVcmiNotServed,
        [&] { return vcmi_cpu_get_memory_info(card_id, memory_info); });
}

// The CPU back-end knows only the v2 record, so its answer is taken in a local and carried over
// field by field.
int vcmi_get_device_memory_info_v3(int card_id, int device_id, struct vcmi_memory_info_v3 *memory_info)
{
    if (memory_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "memory_info is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_memory_info_v3(card_id, device_id, memory_info); }, kVcmiNotServed,
        [&] {
            struct vcmi_memory_info_v2 v2;
            std::memset(&v2, 0, sizeof(v2));
            int ret = vcmi_cpu_get_memory_info(card_id, &v2);
            if (ret == VCMI_OK) {
                // These three fields are all that a CPU device supplies. Others of the v3 record
                // keep what the caller had in them, so it should be zeroed before the call.
                memory_info->memory_size = v2.memory_size;
                memory_info->freq = v2.freq;
                memory_info->utiliz = v2.utiliz;
            }
            return ret;
        });
}

// input_type is neither checked nor cast here; which kinds are valid is left to the NPU back-end.
int vcmi_get_device_utilization_rate(int card_id, int device_id, int input_type, unsigned int *utilization_rate)
{
    if (utilization_rate == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "utilization_rate is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_utilization_rate(card_id, device_id, input_type, utilization_rate); },
        kVcmiNotServed, kVcmiNotServed);
}

// Checks the sensor id, may redirect the card for one crane sensor, then asks the NPU back-end.
// The redirect has to come before the query, since card_id is used both to find the device and to
// read it.
int vcmi_get_device_sensor_info(int card_id, int device_id, unsigned int sensor_id,
                                union vsmi_sensor_reply *sensor_info)
{
    if (sensor_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "sensor_info is NULL");
    }
    if (sensor_id > VCMI_SENSOR_ID_MAX) {
        return VcmiRefuseArgument(VCMI_SITE, "sensor_id is invalid. sensor_id=%d", static_cast<int>(sensor_id));
    }
    // On main boards 24 and 25 this sensor of a chip is read through the
    // card of its partner chip.
    if (vcmi_chip_is_crane() && sensor_id == kCraneBoardSensor) {
        // The board is identified through the card's first chip. If that fails the caller gets
        // VCMI_ERR_INVALID_PARA, and the real code is only in the log.
        unsigned int mainboard = 0;
        int ret = vcmi_get_mainboard_id(card_id, 0, &mainboard);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("Failed to query main board id of card. err is %d", ret);
            return VCMI_ERR_INVALID_PARA;
        }
        if (vcmi_is_main_board_24_25(static_cast<int>(mainboard))) {
            // Overwrites the parameter itself, so the lambda, which captures by reference, reads
            // the partner card too. device_id stays as the caller gave it.
            card_id = vcmi_remap_card_id_by_chip_parity(card_id, device_id);
        }
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] {
            return vcmi_get_npu_soc_sensor_info(card_id, device_id, static_cast<int>(sensor_id), sensor_info);
        },
        kVcmiNotServed, kVcmiNotServed);
}

// Asks for the board id alone, whereas vcmi_get_board_id takes it from the full board record. All
// three device types are served.
int vcmi_get_device_board_id(int card_id, int device_id, unsigned int *board_id)
{
    if (board_id == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "board_id is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_board_id(card_id, device_id, board_id); },
        [&] { return vcmi_mcu_get_board_id(card_id, board_id); },
        [&] { return vcmi_cpu_get_board_id(card_id, board_id); });
}

// Gives the number of components, which a caller needs to size the table for
// vcmi_get_device_component_list.
int vcmi_get_device_component_count(int card_id, int device_id, unsigned int *component_count)
{
    if (component_count == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "component_count is invalid.");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_component_count(card_id, device_id, component_count); }, kVcmiNotServed,
        kVcmiNotServed);
}

// component_count is the number of entries the caller's table can hold. Zero is refused along with
// negative values.
int vcmi_get_device_component_list(int card_id, int device_id, unsigned int *component_table, int component_count)
{
    if (component_table == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "component_table is invalid.");
    }
    // A negative count would reach the driver as a huge one.
    if (component_count <= 0) {
        return VcmiRefuseArgument(VCMI_SITE, "component_count %d is invalid.", component_count);
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] {
            return vcmi_get_npu_device_component_list(card_id, device_id, component_table,
                                                      static_cast<unsigned int>(component_count));
        },
        kVcmiNotServed, kVcmiNotServed);
}

// The length is checked before the query, so the back-end can count on at least
// VCMI_VERSION_TEXT_MIN bytes. The component number is passed on unchecked.
int vcmi_get_device_component_static_version(int card_id, int device_id, unsigned int component,
                                             unsigned char *version_str, unsigned int len)
{
    if (version_str == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "version_str is invalid.");
    }
    if (len < VCMI_VERSION_TEXT_MIN) {
        return VcmiRefuseArgument(VCMI_SITE, "len %d is invalid.", static_cast<int>(len));
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] {
            return vcmi_get_npu_device_component_static_version(card_id, device_id, component, version_str, len);
        },
        kVcmiNotServed, kVcmiNotServed);
}

int vcmi_get_device_cgroup_info(int card_id, int device_id, struct vsmi_cgroup_info *cg_info)
{
    if (cg_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "cg_info is NULL");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_cgroup_info(card_id, device_id, cg_info); }, kVcmiNotServed,
        kVcmiNotServed);
}

int vcmi_get_device_llc_perf_para(int card_id, int device_id, struct vsmi_llc_perf_para *perf_para)
{
    if (perf_para == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "perf_para is NULL");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_llc_perf_para(card_id, device_id, perf_para); }, kVcmiNotServed,
        kVcmiNotServed);
}

// On egret board 40 the permission check comes even before the null check, so a caller who is not
// root on a physical machine gets the permission error. One who passes it is still refused by the
// restriction as not supported.
int vcmi_get_device_mac_count(int card_id, int device_id, int *count)
{
    if (vcmi_is_egret_board_40()) {
        int ret = VcmiRequire(VcmiRule::RootOnPhysicalMachine, VCMI_SITE);
        if (ret != VCMI_OK) {
            return ret;
        }
    }
    if (count == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "count is NULL");
    }
    auto restriction = [](vcmi_device_type) {
        if (vcmi_is_egret_board_40()) {
            VCMI_LOG_ERR("This device does not support get device mac count.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        return VCMI_OK;
    };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, restriction,
        [&] { return vcmi_get_npu_device_mac_count(card_id, device_id, count); }, kVcmiNotServed, kVcmiNotServed);
}

// Board 40 is refused before the query starts, so the ids are not looked at. The refusal goes to
// the operation log, not the error log.
int vcmi_get_device_network_health(int card_id, int device_id, unsigned int *result)
{
    if (result == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "result is NULL");
    }
    if (vcmi_is_egret_board_40()) {
        VCMI_LOG_OP("This device does not support get device network health.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_network_health(card_id, device_id, result); }, kVcmiNotServed,
        kVcmiNotServed);
}

// NPU only. The count bounds the fan ids worth passing to vcmi_get_device_fan_speed.
int vcmi_get_device_fan_count(int card_id, int device_id, int *count)
{
    if (count == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "count is NULL");
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_fan_count(card_id, device_id, count); }, kVcmiNotServed, kVcmiNotServed);
}

// Only negative fan ids are refused here; an id above the real number of fans reaches the
// back-end.
int vcmi_get_device_fan_speed(int card_id, int device_id, int fan_id, int *speed)
{
    if (speed == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "speed is NULL");
    }
    if (fan_id < 0) {
        return VcmiRefuseArgument(VCMI_SITE, "fan_id %d is invalid.", fan_id);
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_fan_speed(card_id, device_id, fan_id, speed); }, kVcmiNotServed,
        kVcmiNotServed);
}

// The one query here that the MCU alone answers, hence kVcmiNotServed in the NPU place. Boards
// other than station boards are refused by the restriction, which logs nothing itself.
int vcmi_get_device_boot_area(int card_id, int device_id, unsigned int *status)
{
    if (status == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "status is NULL");
    }
    auto restriction = [](vcmi_device_type) { return vcmi_is_station_board() ? VCMI_OK : VCMI_ERR_NOT_SUPPORT; };
    return VcmiRunQuery({VCMI_SITE, VcmiUnserved::InfoNotSupport}, card_id, device_id, restriction, kVcmiNotServed,
                        [&] { return vcmi_mcu_get_boot_area(card_id, status); }, kVcmiNotServed);
}

// Served on lark in any mode and on finch in card mode. A finch chip in server mode, for example,
// is refused as not supported.
int vcmi_get_device_ssh_enable(int card_id, int device_id, int *enable_flag)
{
    if (enable_flag == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "enable_flag is NULL");
    }
    auto restriction = [](vcmi_device_type) {
        return (vcmi_chip_is_lark() || (vcmi_chip_is_finch() && vcmi_is_card_mode())) ? VCMI_OK
                                                                                         : VCMI_ERR_NOT_SUPPORT;
    };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::InfoNotSupport}, card_id, device_id, restriction,
        [&] { return vcmi_get_npu_device_ssh_enable(card_id, device_id, enable_flag); }, kVcmiNotServed,
        kVcmiNotServed);
}

// Needs a finch chip and an NPU device. An unserved device type is logged at info level, so
// probing for this feature does not fill the error log.
int vcmi_get_device_pixa_ratio_info(int card_id, int device_id, struct vcmi_pixa_ratio_info *usage)
{
    if (usage == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "usage is NULL");
    }
    auto restriction = [](vcmi_device_type) { return vcmi_chip_is_finch() ? VCMI_OK : VCMI_ERR_NOT_SUPPORT; };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::InfoNotSupport}, card_id, device_id, restriction,
        [&] { return vcmi_get_npu_device_pixa_ratio_info(card_id, device_id, usage); }, kVcmiNotServed,
        kVcmiNotServed);
}

// Reads one byte of user configuration under the name "aicpu_config", so count_info needs room for
// a single byte. Only lark chips are served.
int vcmi_get_device_aicpu_count_info(int card_id, int device_id, unsigned char *count_info)
{
    if (count_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "count_info is NULL");
    }
    // One text serves both refusals, the wrong chip in the restriction and the wrong device type
    // in the query, so the log reads the same for either.
    constexpr char kRefusal[] = "This device does not support vcmi_get_device_aicpu_count_info.";
    auto restriction = [&](vcmi_device_type) {
        if (!vcmi_chip_is_lark()) {
            VCMI_LOG_ERR("%s", kRefusal);
            return VCMI_ERR_NOT_SUPPORT;
        }
        return VCMI_OK;
    };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Text, "", kRefusal}, card_id, device_id, restriction,
        [&] { return vcmi_get_npu_device_user_config(card_id, device_id, "aicpu_config", 1, count_info); },
        kVcmiNotServed, kVcmiNotServed);
}

// Both outputs are required, since the list has no meaning without its length. At least one of the
// listed board kinds or modes must apply, or the query is refused.
int vcmi_get_device_resource_info(int card_id, int device_id, struct vcmi_proc_mem_info *proc_info, int *proc_num)
{
    if (proc_info == nullptr || proc_num == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "proc_info or proc_num is null.");
    }
    auto restriction = [](vcmi_device_type) {
        bool served = vcmi_is_card_mode() || vcmi_is_plain_model_board() || vcmi_is_station_board() ||
                      vcmi_is_glint_board() || vcmi_is_server_mode();
        return served ? VCMI_OK : VCMI_ERR_NOT_SUPPORT;
    };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Error}, card_id, device_id, restriction,
        [&] {
            int ret = vcmi_get_npu_proc_mem_info(card_id, device_id, proc_info, proc_num);
            if (ret != VCMI_OK) {
                VCMI_LOG_ERR("vcmi_get_npu_proc_mem_info failed. err is %d.", ret);
            }
            return ret;
        },
        kVcmiNotServed, kVcmiNotServed);
}

// Tries the product type id first and falls back to the board ids only when that gives no name, so
// the board and the MCU are normally not queried.
int vcmi_get_card_product_type_str(int card_id, int device_id, char *product_type_str, int buf_size)
{
    if (product_type_str == nullptr || buf_size <= 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    const char *name = vcmi_product_name_by_type(vcmi_get_product_type_id());
    if (name == nullptr) {
        struct vcmi_board_info board{};
        int ret = vcmi_get_device_board_info(card_id, device_id, &board);
        // A board query that is merely unsupported is tolerated: the record was zeroed, so the
        // lookup goes on with board id 0. Other failures end the call.
        if (ret != VCMI_OK && ret != VCMI_ERR_NOT_SUPPORT) {
            VCMI_LOG_ERR("Failed to query board info of card %d.", card_id);
            return VCMI_ERR_INTERNAL;
        }
        unsigned int mcuBoardId = 0;
        // A failure is only logged. The id then stays 0 unless the call wrote it, and the table
        // lookup decides whether a name can still be found.
        ret = vcmi_mcu_get_board_id(card_id, &mcuBoardId);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_mcu_get_board_id fail! ret = %d.", ret);
        }
        name = vcmi_product_name_by_board_ids(static_cast<int>(board.board_id), static_cast<int>(mcuBoardId));
    }
    if (name == nullptr) {
        return VCMI_ERR_INTERNAL;
    }
    // A name that does not fit fails instead of being cut short: the buffer needs one byte more
    // than the name, so five letters need a buf_size of 6.
    if (strncpy_s(product_type_str, static_cast<size_t>(buf_size), name, std::strlen(name)) != 0) {
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

// Adds to vcmi_get_card_product_type_str a minimum buffer size, a device type check and a refusal
// on heron, egret and crane. VcmiUnserved::Silent keeps unserved device types out of the log.
int vcmi_get_product_type(int card_id, int device_id, char *product_type_str, int buf_size)
{
    if (product_type_str == nullptr || buf_size < VCMI_PRODUCT_TYPE_TEXT_MIN) {
        return VcmiRefuseArgument(VCMI_SITE, "vcmi_get_product_type product_type_str is null or buf size %d is invaild",
                                  buf_size);
    }
    auto restriction = [](vcmi_device_type) {
        return (vcmi_chip_is_heron() || vcmi_chip_is_egret() || vcmi_chip_is_crane()) ? VCMI_ERR_NOT_SUPPORT
                                                                                         : VCMI_OK;
    };
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::Silent}, card_id, device_id, restriction,
        [&] { return vcmi_get_card_product_type_str(card_id, device_id, product_type_str, buf_size); },
        kVcmiNotServed, kVcmiNotServed);
}

// Fetches the whole board record and returns one field of it. The output is written only on
// success.
int vcmi_get_board_id(int card_id, int device_id, unsigned int *board_id)
{
    if (board_id == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "board_id is NULL");
    }
    struct vcmi_board_info board{};
    int ret = vcmi_get_device_board_info(card_id, device_id, &board);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_board_info failed. err is %d.", ret);
        return ret;
    }
    *board_id = board.board_id;
    return VCMI_OK;
}

// Calls the driver through VcmiNpuCall, not VcmiRunQuery, so there is no MCU or CPU road and the
// lambda receives the logic id that the driver expects.
int vcmi_get_chip_info(int card_id, int device_id, struct vsmi_chip_info *chip_info)
{
    // A null record never reaches the driver.
    if (chip_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "chip_info is NULL");
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_chip_info", card_id, device_id,
                       [&](int logic) { return vsmi_get_chip_info(logic, chip_info); });
}

// Finds which device of the card holds the board id, reads its record and then adjusts it. The
// environment test comes first: for lark on a station board or in card mode, inside a VM or
// container, even invalid arguments get VCMI_ERR_NOT_SUPPORT.
int vcmi_get_card_board_info(int card_id, struct vcmi_board_info *board_info)
{
    if ((vcmi_get_vm_flag() || vcmi_get_container_flag()) && vcmi_chip_is_lark() &&
        (vcmi_is_station_board() || vcmi_is_card_mode())) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (card_id < 0) {
        return VcmiRefuseArgument(VCMI_SITE, "intput para card_id is invalid, card_id=%d.", card_id);
    }
    if (board_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "intput para board_info is NULL.");
    }
    int deviceId = 0;
    int ret = vcmi_get_board_id_pos_in_card(card_id, &deviceId);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_board_id_pos_in_card failed. err is %d", ret);
        return ret;
    }
    ret = vcmi_get_device_board_info(card_id, deviceId, board_info);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_board_info failed. err is %d", ret);
        return ret;
    }
    // On these chips the board and PCB ids are replaced by those of the develop lookup. If that
    // lookup fails, wren reports board id 0 and other chips keep the ids already read.
    if (vcmi_is_soc_sub_type_0()) {
        struct vcmi_board_info develop{};
        if (vcmi_get_board_info_for_develop(&develop) == VCMI_OK) {
            board_info->board_id = develop.board_id;
            board_info->pcb_id = develop.pcb_id;
        } else if (vcmi_chip_is_wren()) {
            board_info->board_id = 0;
        }
    }
    // The record describes the card and not one device, so the slot set by the device query, such
    // as the device id for an MCU, is cleared.
    board_info->slot_id = 0;
    return VCMI_OK;
}

// Finds the device that carries the card's label and reads it with the device query. Default texts
// are filled in only when no position is found; a failure of the label query itself leaves the
// record as that query left it.
int vcmi_get_card_elabel_v2(int card_id, struct vcmi_elabel_info_v2 *elabel_info)
{
    if (card_id < 0) {
        return VcmiRefuseArgument(VCMI_SITE, "card_id %d is invalid.", card_id);
    }
    if (elabel_info == nullptr) {
        return VcmiRefuseArgument(VCMI_SITE, "elabel_info is NULL");
    }
    int deviceId = kLabelDeviceMissing;
    int ret = vcmi_get_elabel_pos_in_card(card_id, &deviceId);
    // Both tests are needed, because a lookup may succeed without naming a device. The lookup's
    // own code is returned, so in that case the caller sees VCMI_OK with default texts in the
    // label.
    if (ret != VCMI_OK || deviceId == kLabelDeviceMissing) {
        VCMI_LOG_ERR("vcmi_get_elabel_pos_in_card failed.card_id = %d, err = %d, elabel_id=%d", card_id, ret,
                     deviceId);
        SetNa(elabel_info);
        return ret;
    }
    ret = vcmi_get_device_elabel_info(card_id, deviceId, elabel_info);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_elabel_info failed.card_id = %d, err= %d.", card_id, ret);
    }
    return ret;
}

// Passes a raw command to the driver after three gates: permission for the main command, the
// arguments, then the pair of main and sub command. ReadSummary uses it to count vNPUs, so a
// change to these gates also affects the split-state answers.
int vcmi_get_device_info(int card_id, int device_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf,
                         unsigned int *size)
{
    int permission = 0;
    int ret = vcmi_get_device_info_permission_type(main_cmd, &permission);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("input main_cmd is invalid. main_cmd=%d", static_cast<int>(main_cmd));
        return ret;
    }
    // Runs before the pointers are checked, so a caller without permission gets
    // VCMI_ERR_NO_PERMISSION even with a null buf. The lookup's own code is not passed on.
    if (vcmi_device_info_is_support(permission) != VCMI_OK) {
        VCMI_LOG_ERR("Device info isn't supported to query.");
        return VCMI_ERR_NO_PERMISSION;
    }
    if (buf == nullptr || size == nullptr || main_cmd > kMaxReadCmd) {
        return VcmiRefuseArgument(VCMI_SITE,
                                  "input para buf is NULL or para size is NULL or para main_cmd is invalid.main_cmd=%d.",
                                  static_cast<int>(main_cmd));
    }
    // Branches off before vcmi_check_device_info_cmd, so that check is not applied here. The
    // caller's card and device ids are ignored, and even invalid ones do not cause an error at
    // this point.
    if (main_cmd == kPkcsCmd) {
        if (!vcmi_is_product_3_to_6()) {
            VCMI_LOG_OP("This device does not support getting pkcs-enable status.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        return vcmi_get_npu_device_info(0, 0, main_cmd, sub_cmd, buf, size);
    }
    // Checks main and sub command together, as a valid main command may still come with a sub
    // command that must not be read. The check returns its error without a further log line here.
    ret = vcmi_check_device_info_cmd(main_cmd, sub_cmd);
    if (ret != VCMI_OK) {
        return ret;
    }
    return VcmiRunQuery(
        {VCMI_SITE, VcmiUnserved::NotSupport}, card_id, device_id, kVcmiNoRestriction,
        [&] { return vcmi_get_npu_device_info(card_id, device_id, main_cmd, sub_cmd, buf, size); }, kVcmiNotServed,
        kVcmiNotServed);
}

}  // extern "C"
