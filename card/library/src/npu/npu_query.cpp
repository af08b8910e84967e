// NPU back-end queries. Each member runs the one road of VcmiNpuCall: logic
// id lookup, driver call, a failure line naming the driver function (never
// for "not supported"), code conversion. Rows differ only where noted.
#include <sys/stat.h>

#include <cstring>

#include "boundsafe.h"
#include "seam/sysroot.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_npu.h"
#include "vcmi_npu_convert.h"

namespace {

// Placed in the caller's output just before the health driver call, so a call that fails without
// writing leaves 4 there and not stale data.
constexpr int kHealthBeforeCall = 4;
// Sent as the main command with sub command 0 by the share-enable query.
constexpr unsigned int kShareEnableCmd = 0x8001;
constexpr unsigned int kNoLookupCmd = 53;  // goes to logic id 0 directly
// Works only as a pair with the sub command below: main command 52 with any other sub command gets
// the plain driver answer and no vNPU addition.
constexpr unsigned int kVnpuMemoryCmd = 52;
constexpr unsigned int kVnpuMemorySubCmd = 5;
// A shift of 4 bits equals the division by 16 in vcmi_get_npu_board_info, so the two queries must
// change together to keep reporting the same board id.
constexpr unsigned int kHeronBoardIdShift = 4;
constexpr unsigned int kCpuNumCfgSize = 16;
// Start value for the work mode query. Its low bit is set, so a driver call that leaves it
// untouched yields 255 & 1 = 1.
constexpr unsigned int kWorkModeUnset = 255;

// Tests for a marker file whose presence means there are no devices to list. The content and type
// of the file do not matter, only that stat succeeds.
bool RobindNotPresent()
{
    std::string path = zentra::SysPath("/run/robind_not_present");
    struct stat st;
    // The empty test comes first, so a path that could not be built counts as "marker absent" and
    // device listing goes on to ask the driver.
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" {

// The platform test runs ahead of the id lookup, so a board without PCIe support gets "not
// supported" even for a bad card or device id, and this branch logs nothing.
int vcmi_get_npu_pcie_info(int card_id, int device_id, struct vsmi_pcie_info *pcie_info)
{
    if (!vcmi_is_pcie_supported()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_pcie_info", card_id, device_id,
                       [&](int logic) { return vsmi_get_pcie_info(logic, pcie_info); });
}

// Same gate and order as the first PCIe query; only the driver function and the record type
// differ, so a change to the gate belongs in both.
int vcmi_get_npu_pcie_info_v2(int card_id, int device_id, struct vsmi_pcie_info_v2 *pcie_info)
{
    if (!vcmi_is_pcie_supported()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_pcie_info_v2", card_id, device_id,
                       [&](int logic) { return vsmi_get_pcie_info_v2(logic, pcie_info); });
}

// SoC boards of sub type 1 read the developer board record instead.
int vcmi_get_npu_board_info(int card_id, int device_id, struct vsmi_board_info *board_info)
{
    if (vcmi_is_soc_sub_type_1()) {
        // This path writes through board_info itself, so null has to be rejected here. The driver
        // path below passes the pointer on and tests it only before adjusting the id.
        if (board_info == nullptr) {
            return VCMI_ERR_INVALID_PARA;
        }
        // The card and device ids play no part on this path. Three fields are copied, and only on
        // success, so a failure leaves the caller's record as it was.
        struct vcmi_board_info develop{};
        int ret = vcmi_get_board_info_for_develop(&develop);
        if (ret == VCMI_OK) {
            board_info->board_id = develop.board_id;
            board_info->pcb_id = develop.pcb_id;
            board_info->bom_id = develop.bom_id;
        }
        return ret;
    }
    int ret = VcmiNpuCall(VCMI_SITE, "vsmi_get_board_info", card_id, device_id,
                          [&](int logic) { return vsmi_get_board_info(logic, board_info); });
    // Heron chips report the board id in the upper bits, also in what a
    // failed call left in the record.
    if (vcmi_chip_is_heron() && board_info != nullptr) {
        // Drops the low four bits, for example 0x1230 / 16 = 0x123. It runs whatever ret holds, so
        // it must happen exactly once per call; a second pass would lose another hex digit.
        board_info->board_id /= 16;
    }
    return ret;
}

// Returns only the board id, using a local record. The road is written out by hand instead of
// going through VcmiNpuCall because the failure line differs. Unlike vcmi_get_npu_board_info, it
// has no branch for SoC sub type 1.
int vcmi_get_npu_device_board_id(int card_id, int device_id, unsigned int *board_id)
{
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    // The record is local, so a failed driver call cannot leak partial data to the caller; zeroing
    // it first keeps unset fields defined.
    struct vsmi_board_info record;
    std::memset(&record, 0, sizeof(record));
    int drv = vsmi_get_board_info(static_cast<int>(logicId), &record);
    if (drv != 0 && drv != VCMI_DRIVER_NOT_SUPPORTED) {
        // The failure line of this member prints no code.
        VCMI_LOG_ERR("%s", "call vsmi_get_board_info failed. err is %.");
    }
    // The output is written on success only, and a null board_id is accepted: the caller then just
    // gets the status. On Heron a record id of 0x1230 becomes 0x123, as in the full board query.
    if (drv == 0 && board_id != nullptr) {
        *board_id = vcmi_chip_is_heron() ? record.board_id >> kHeronBoardIdShift : record.board_id;
    }
    return vcmi_vsmi_errcode_convert(drv);
}

// The driver fills an unsigned value while the caller expects an int, so a local sits between
// them. The caller's variable changes only on success, and a null power still returns the status
// of the call.
int vcmi_get_npu_device_power_info(int card_id, int device_id, int *power)
{
    unsigned int value = 0;
    int ret = VcmiNpuCall(VCMI_SITE, "vsmi_get_device_power_info", card_id, device_id,
                          [&](int logic) { return vsmi_get_device_power_info(logic, &value); });
    if (ret == VCMI_OK && power != nullptr) {
        *power = static_cast<int>(value);
    }
    return ret;
}

int vcmi_get_npu_device_pcie_error(int card_id, int device_id, struct vsmi_pcie_err_rate *error_rate)
{
    // Null is refused before the lookup, so the caller gets a parameter error even when the card
    // or device id is wrong too.
    if (error_rate == nullptr) {
        VCMI_LOG_ERR("input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_pcie_error_rate", card_id, device_id,
                       [&](int logic) { return vsmi_get_pcie_error_rate(logic, error_rate); });
}

// Picks one of two driver functions by die type, both filling the same record type. An unknown
// type is answered with "not supported", not with a parameter error, so callers cannot tell it
// from a chip that lacks the die by the code alone.
int vcmi_get_npu_device_die(int card_id, int device_id, int input_type, struct vsmi_die_id *die_id)
{
    if (input_type == VCMI_DIE_TYPE_VDIE) {
        return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_die", card_id, device_id,
                           [&](int logic) { return vsmi_get_device_die(logic, die_id); });
    }
    if (input_type == VCMI_DIE_TYPE_NDIE) {
        // These two chip families are turned away before the lookup and the driver call. The VDIE
        // branch above has no such limit.
        if (vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
            VCMI_LOG_ERR("This device does not support.");
            return VCMI_ERR_NOT_SUPPORT;
        }
        return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_ndie", card_id, device_id,
                           [&](int logic) { return vsmi_get_device_ndie(logic, die_id); });
    }
    VCMI_LOG_ERR("input_type %d is invalid.", input_type);
    return VCMI_ERR_NOT_SUPPORT;
}

int vcmi_get_npu_device_health(int card_id, int device_id, unsigned int *health)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_health", card_id, device_id, [&](int logic) {
        // The preset sits inside the lambda, so it happens only once the call is about to be made;
        // when the lookup fails, the caller's value stays untouched. The null test guards this
        // write alone, and the pointer still goes to the driver as given.
        if (health != nullptr) {
            *health = kHealthBeforeCall;
        }
        return vsmi_get_device_health(logic, health);
    });
}

// Two outputs are filled by one driver call: the number of errors and the list of codes. No list
// length is passed, so the caller's array must be large enough for whatever the driver reports.
int vcmi_get_npu_device_errorcode(int card_id, int device_id, int *error_count, unsigned int *error_code_list)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_errorcode", card_id, device_id,
                       [&](int logic) { return vsmi_get_device_errorcode(logic, error_count, error_code_list); });
}

int vcmi_get_npu_device_errorcode_string(int card_id, int device_id, unsigned int error_code,
                                         unsigned char *error_info, int buf_size)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_query_errorstring", card_id, device_id,
                       [&](int logic) { return vsmi_query_errorstring(logic, error_code, error_info, buf_size); });
}

int vcmi_get_npu_device_flash_count(int card_id, int device_id, unsigned int *flash_count)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_flash_count", card_id, device_id,
                       [&](int logic) { return vsmi_get_device_flash_count(logic, flash_count); });
}

int vcmi_get_npu_device_flash_info(int card_id, int device_id, unsigned int flash_index,
                                   struct vsmi_flash_info *flash_info)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_flash_info", card_id, device_id,
                       [&](int logic) { return vsmi_get_device_flash_info(logic, flash_index, flash_info); });
}

int vcmi_get_npu_aicore_info(int card_id, int device_id, struct vsmi_aicore_info *aicore_info)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_aicore_info", card_id, device_id,
                       [&](int logic) { return vsmi_get_aicore_info(logic, aicore_info); });
}

int vcmi_get_npu_aicpu_info(int card_id, int device_id, struct vsmi_aicpu_info *aicpu_info)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_aicpu_info", card_id, device_id,
                       [&](int logic) { return vsmi_get_aicpu_info(logic, aicpu_info); });
}

int vcmi_get_npu_device_boot_status(int card_id, int device_id, unsigned int *boot_status)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_boot_status", card_id, device_id,
                       [&](int logic) { return vsmi_get_device_boot_status(logic, boot_status); });
}

int vcmi_get_npu_system_time(int card_id, int device_id, unsigned int *time)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_system_time", card_id, device_id,
                       [&](int logic) { return vsmi_get_system_time(logic, time); });
}

int vcmi_get_npu_device_temperature(int card_id, int device_id, int *temperature)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_temperature", card_id, device_id,
                       [&](int logic) { return vsmi_get_device_temperature(logic, temperature); });
}

int vcmi_get_npu_device_voltage(int card_id, int device_id, unsigned int *voltage)
{
    // The trailing VCMI_ERR_INTERNAL is also given by the ssh, CPU frequency and share-enable
    // queries, while the other rows leave that argument out. Keep it when touching these calls.
    return VcmiNpuCall(
        VCMI_SITE, "vsmi_get_device_voltage", card_id, device_id,
        [&](int logic) { return vsmi_get_device_voltage(logic, voltage); }, VCMI_ERR_INTERNAL);
}

int vcmi_get_npu_device_frequency(int card_id, int device_id, int input_type, unsigned int *frequency)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_frequency", card_id, device_id,
                       [&](int logic) { return vsmi_get_device_frequency(logic, input_type, frequency); });
}

int vcmi_get_npu_soc_sensor_info(int card_id, int device_id, int sensor_id, union vsmi_sensor_reply *sensor_info)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_soc_sensor_info", card_id, device_id,
                       [&](int logic) { return vsmi_get_soc_sensor_info(logic, sensor_id, sensor_info); });
}

int vcmi_get_npu_device_component_count(int card_id, int device_id, unsigned int *component_count)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_component_count", card_id, device_id,
                       [&](int logic) { return vsmi_get_component_count(logic, component_count); });
}

int vcmi_get_npu_device_component_list(int card_id, int device_id, unsigned int *component_table,
                                       unsigned int component_count)
{
    // Callers size the list with the count query, and a failure here is
    // reported under that query's name.
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_component_count", card_id, device_id,
                       [&](int logic) { return vsmi_get_component_list(logic, component_table, component_count); });
}

int vcmi_get_npu_device_component_static_version(int card_id, int device_id, unsigned int component,
                                                 unsigned char *version_str, unsigned int len)
{
    // The driver function takes one more pointer than this interface offers. The local satisfies
    // it, and its value is not handed back to the caller.
    unsigned int scratch = 0;
    return VcmiNpuCall(VCMI_SITE, "vsmi_upgrade_get_component_static_version", card_id, device_id, [&](int logic) {
        return vsmi_upgrade_get_component_static_version(logic, component, version_str, len, &scratch);
    });
}

int vcmi_get_npu_device_cgroup_info(int card_id, int device_id, struct vsmi_cgroup_info *cg_info)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_device_cgroup_info", card_id, device_id,
                       [&](int logic) { return vsmi_get_device_cgroup_info(logic, cg_info); });
}

int vcmi_get_npu_device_llc_perf_para(int card_id, int device_id, struct vsmi_llc_perf_para *perf_para)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_llc_perf_para", card_id, device_id,
                       [&](int logic) { return vsmi_get_llc_perf_para(logic, perf_para); });
}

int vcmi_get_npu_device_mac_count(int card_id, int device_id, int *count)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_mac_count", card_id, device_id,
                       [&](int logic) { return vsmi_get_mac_count(logic, count); });
}

int vcmi_get_npu_device_mac(int card_id, int device_id, int mac_id, char *mac_addr, int len)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_mac_addr", card_id, device_id,
                       [&](int logic) { return vsmi_get_mac_addr(logic, mac_id, mac_addr, len); });
}

int vcmi_get_npu_device_gateway(int card_id, int device_id, int port_type, int port_id, struct vsmi_ip_addr *gateway)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_gateway_addr", card_id, device_id,
                       [&](int logic) { return vsmi_get_gateway_addr(logic, port_type, port_id, gateway); });
}

// Goes through the lookup by hand because one raw driver code needs its own answer, which has to
// be picked out before the general conversion.
int vcmi_get_npu_device_ip(int card_id, int device_id, int port_type, int port_id, struct vsmi_ip_addr *ip_address,
                           struct vsmi_ip_addr *mask_address)
{
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    constexpr int kNoAddress = 1;
    int drv = vsmi_get_device_ip_address(static_cast<int>(logicId), port_type, port_id, ip_address, mask_address);
    // Driver code 1 means the port has no address and becomes VCMI_ERR_NO_IP. This test must stay
    // ahead of VcmiDriverResult, which would otherwise convert 1 like any other code.
    if (drv == kNoAddress) {
        VCMI_LOG_ERR("call vsmi_get_device_ip_address failed. IP not exist. err is %d.", drv);
        return VCMI_ERR_NO_IP;
    }
    return VcmiDriverResult(VCMI_SITE, "vsmi_get_device_ip_address", drv);
}

int vcmi_get_npu_device_network_health(int card_id, int device_id, unsigned int *result)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_network_health", card_id, device_id,
                       [&](int logic) { return vsmi_get_network_health(logic, result); });
}

int vcmi_get_npu_device_fan_count(int card_id, int device_id, int *count)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_fan_count", card_id, device_id,
                       [&](int logic) { return vsmi_get_fan_count(logic, count); });
}

int vcmi_get_npu_device_fan_speed(int card_id, int device_id, int fan_id, int *speed)
{
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_fan_speed", card_id, device_id,
                       [&](int logic) { return vsmi_get_fan_speed(logic, fan_id, speed); });
}

int vcmi_get_npu_device_user_config(int card_id, int device_id, const char *config_name, unsigned int buf_size,
                                    unsigned char *buf)
{
    // Only this item has a fixed size: "cpu_num_cfg" with buf_size 8 is refused here, while
    // another name with 8 goes on to the driver. The null test must come first, since strcmp may
    // not be given null; a null name skips the check and is passed on.
    if (config_name != nullptr && std::strcmp(config_name, "cpu_num_cfg") == 0 && buf_size != kCpuNumCfgSize) {
        VCMI_LOG_ERR("buf_size invalid, the value should be 16!");
        return VCMI_ERR_INVALID_PARA;
    }
    return VcmiNpuCall(VCMI_SITE, "vsmi_get_user_config", card_id, device_id,
                       [&](int logic) { return vsmi_get_user_config(logic, config_name, buf_size, buf); });
}

int vcmi_get_npu_device_ssh_enable(int card_id, int device_id, int *enable_flag)
{
    // One byte, matching the length 1 given to the driver. It starts at 0 so that the "not
    // supported" case below has a defined value to report.
    unsigned char state = 0;
    int ret = VcmiNpuCall(
        VCMI_SITE, "vsmi_get_user_config", card_id, device_id,
        [&](int logic) { return vsmi_get_user_config(logic, "ssh_status", 1, &state); }, VCMI_ERR_INTERNAL);
    // A driver without the item answers "not supported": the state stays off.
    if (ret == VCMI_OK || ret == VCMI_ERR_NOT_SUPPORT) {
        // The byte is widened to the caller's int here instead of letting the driver write into
        // the int directly, which would set only one of its bytes. A null enable_flag is accepted.
        if (enable_flag != nullptr) {
            *enable_flag = state;
        }
        return VCMI_OK;
    }
    return ret;
}

// Reads a user config item into a local and follows the same rule as the ssh query: "not
// supported" is turned into success.
int vcmi_get_npu_device_cpu_freq_info(int card_id, int device_id, unsigned int *cpu_freq)
{
    unsigned int freq = 0;
    int ret = VcmiNpuCall(
        VCMI_SITE, "vsmi_get_user_config", card_id, device_id,
        [&](int logic) {
            // The driver's config interface works on bytes, so the four-byte integer is passed as
            // a byte buffer with its own size as the length.
            return vsmi_get_user_config(logic, "get_cpu_freq", sizeof(freq), reinterpret_cast<unsigned char *>(&freq));
        },
        VCMI_ERR_INTERNAL);
    // If the driver does not know the item and leaves freq alone, the caller receives VCMI_OK with
    // a frequency of 0, so 0 has to be read as "unknown". Other errors leave cpu_freq untouched.
    if (ret == VCMI_OK || ret == VCMI_ERR_NOT_SUPPORT) {
        if (cpu_freq != nullptr) {
            *cpu_freq = freq;
        }
        return VCMI_OK;
    }
    return ret;
}

int vcmi_get_npu_device_share_enable(int card_id, int device_id, int *enable_flag)
{
    return VcmiNpuCall(
        VCMI_SITE, "vsmi_get_device_info", card_id, device_id,
        [&](int logic) {
            // The driver takes the size by address, so it needs a variable. It describes
            // enable_flag as a buffer of one int.
            unsigned int size = sizeof(int);
            return vsmi_get_device_info(logic, kShareEnableCmd, 0, enable_flag, &size);
        },
        VCMI_ERR_INTERNAL);
}

// Main command 52 sub command 5 also reports the vNPU memory.
int vcmi_get_npu_device_info(int card_id, int device_id, unsigned int main_cmd, unsigned int sub_cmd, void *buf,
                             unsigned int *size)
{
    // This command skips the lookup, so card_id and device_id are ignored and even ids that match
    // no device reach the driver.
    if (main_cmd == kNoLookupCmd) {
        return VcmiDriverResult(VCMI_SITE, "vsmi_get_device_info", vsmi_get_device_info(0, main_cmd, sub_cmd, buf, size));
    }
    // The caller's buffer size is saved before the call because the driver receives the size
    // pointer and may change what it holds. A null size counts as 0 for the vNPU step.
    unsigned int bufSize = size != nullptr ? *size : 0;
    int ret = VcmiNpuCall(VCMI_SITE, "vsmi_get_device_info", card_id, device_id,
                          [&](int logic) { return vsmi_get_device_info(logic, main_cmd, sub_cmd, buf, size); });
    // Runs only after a successful call, since it adds to the data the driver has put in buf. Its
    // own result replaces ret, so a failure in this step fails the whole query.
    if (ret == VCMI_OK && main_cmd == kVnpuMemoryCmd && sub_cmd == kVnpuMemorySubCmd) {
        ret = VcmiAddVnpuMemory(card_id, device_id, buf, bufSize);
    }
    return ret;
}

// Waits for or reads one fault event through a filter. After the null check, each failure path
// clears the event, so the caller never sees a half-filled one.
int vcmi_get_npu_fault_event(int card_id, int device_id, int timeout, const struct vsmi_event_filter *filter,
                             struct vsmi_event *event)
{
    // Both pointers are used below without further tests: filter is read for the copy and event is
    // cleared on failure, so this check has to stay first.
    if (filter == nullptr || event == nullptr) {
        VCMI_LOG_ERR("input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    struct vsmi_event_filter copy;
    // The driver gets this copy, so the caller's const filter cannot be altered by the call.
    if (memcpy_s(&copy, sizeof(copy), filter, sizeof(*filter)) != 0) {
        (void)memset_s(event, sizeof(*event), 0, sizeof(*event));
        return VCMI_ERR_SECURE_FUNC;
    }
    int ret = VcmiNpuCall(VCMI_SITE, "vsmi_read_fault_event", card_id, device_id,
                          [&](int logic) { return vsmi_read_fault_event(logic, timeout, &copy, event); });
    // Covers "not supported" and a failed lookup as well as driver errors, so an event that is all
    // zero goes with every non-OK return from here.
    if (ret != VCMI_OK) {
        (void)memset_s(event, sizeof(*event), 0, sizeof(*event));
    }
    return ret;
}

// Works in two driver steps, first the count and then the list. The caller's count is written only
// when an answer is complete, so on an error it keeps its old value.
int vcmi_get_npu_device_list(int *list, int list_len, int *count)
{
    if (list == nullptr || count == nullptr) {
        VCMI_LOG_ERR("input para error.");
        return VCMI_ERR_INVALID_PARA;
    }
    // With the marker present the result is an empty list and success, without touching the
    // driver. The pointer check above must come first because this branch writes the count.
    if (RobindNotPresent()) {
        *count = 0;
        return VCMI_OK;
    }
    int n = 0;
    int ret = VcmiDriverResult(VCMI_SITE, "vsmi_get_device_count", vsmi_get_device_count(&n));
    if (ret != VCMI_OK) {
        return ret;
    }
    // Must run before the list call, which is told to fill n entries. With n = 4, a list_len of 8
    // passes and a list_len of 2 is refused; nothing is cut short to fit. A count of 0 with
    // list_len 0 is fine.
    if (n < 0 || list_len < n) {
        VCMI_LOG_ERR("vsmi_get_device_count count %d list_size %d.", n, list_len);
        return VCMI_ERR_INTERNAL;
    }
    // The driver is given the real count, not the caller's capacity, so entries past n in a longer
    // list are not asked for.
    ret = VcmiDriverResult(VCMI_SITE, "vsmi_list_device", vsmi_list_device(list, n));
    if (ret != VCMI_OK) {
        return ret;
    }
    *count = n;
    return VCMI_OK;
}

// No card and device lookup is needed because the caller already holds a driver id; the call goes
// straight to the driver and its code through the shared conversion.
int vcmi_get_device_phyid_from_logicid(unsigned int logic_id, unsigned int *phy_id)
{
    if (phy_id == nullptr) {
        VCMI_LOG_ERR("phy_id is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    return VcmiDriverResult(VCMI_SITE, "vsmi_get_phyid_from_logicid", vsmi_get_phyid_from_logicid(logic_id, phy_id));
}

// The reverse of the query above, with the same null rule.
int vcmi_get_device_logicid_from_phyid(unsigned int phy_id, unsigned int *logic_id)
{
    if (logic_id == nullptr) {
        VCMI_LOG_ERR("logic_id is NULL");
        return VCMI_ERR_INVALID_PARA;
    }
    return VcmiDriverResult(VCMI_SITE, "vsmi_get_logicid_from_phyid", vsmi_get_logicid_from_phyid(phy_id, logic_id));
}

// The checks run in a fixed order: platform, card id, pointer. A null work_mode on an unsupported
// platform therefore gives "not supported", not a parameter error.
int vcmi_get_npu_work_mode(int card_id, unsigned char *work_mode)
{
    if (!vcmi_is_server_mode() || vcmi_chip_is_egret() || vcmi_chip_is_crane()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    // Only the sign is checked. The driver call below takes no id, so card_id has no influence on
    // which mode is read.
    if (card_id < 0) {
        VCMI_LOG_ERR("input para is invalid. card_id=%d", card_id);
        return VCMI_ERR_INVALID_PARA;
    }
    if (work_mode == nullptr) {
        VCMI_LOG_ERR("work mode pointer is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    // The driver fills an unsigned int while the caller gets one byte, hence the local. Only bit 0
    // is passed on, so a mode of 3 would be reported as 1.
    unsigned int mode = kWorkModeUnset;
    int ret = VcmiDriverResult(VCMI_SITE, "vsmi_get_work_mode", vsmi_get_work_mode(&mode));
    *work_mode = static_cast<unsigned char>(mode & 1u);
    // The output byte has been written even if the driver call failed, so callers must look at
    // this code before they use the mode.
    return ret;
}

}  // extern "C"
