// Public version, driver and compatibility queries.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "seam/sysroot.h"
#include "vcmi_config.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_init.h"
#include "core/vcmi_internal.h"
#include "vcmi_version.h"
#include "vcmi_file.h"

namespace {

constexpr unsigned int kMinVcmiVersionLen = 16;
constexpr unsigned int kMinVersionLen = 64;
// Upper limit for the driver's device count, checked before the count sizes a vector.
constexpr int kMaxDevices = 1024;
constexpr int kOsVersionProduct = 15;
constexpr size_t kOsLineLen = 256;
constexpr size_t kVersionText = 255;
constexpr size_t kListText = 1024;
// Compared as text. The final dot lets "6.4.0" sort after it, while "6.3.9" sorts before it at the
// third character.
constexpr char kOldestFirmware[] = "6.4.";

// The existence of the marker file is the whole signal; its content is not read. If the path
// cannot be mapped or stat fails, the driver counts as present.
bool DriverNotPresent()
{
    std::string path = zentra::SysPath("/run/robind_not_present");
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// The value of a "PRETTY_NAME=" line: quotes and line end dropped.
std::string PrettyName(const char *line)
{
    // The caller must have checked that the line starts with the key, because the key's length is
    // skipped without a test here.
    std::string value(line + std::strlen("PRETTY_NAME="));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) {
        value.pop_back();
    }
    // A matching pair of quotes is removed, and a lone opening quote is dropped by the other
    // branch. The size test keeps a value of one quote character out of this branch, where the
    // same character would count as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    } else if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        value.erase(0, 1);
    }
    return value;
}

}  // namespace

extern "C" {

// Copies the library's own version constant, so no device or driver is asked. Buffers below 16
// bytes are refused before anything is written.
int vcmi_get_vcmi_version(char *vcmi_ver, unsigned int len)
{
    if (vcmi_ver == nullptr || len < kMinVcmiVersionLen) {
        VCMI_LOG_ERR("vcmi_ver or len %d is invalid.", static_cast<int>(len));
        return VCMI_ERR_INVALID_PARA;
    }
    if (VcmiFormat(vcmi_ver, len, "%s", VCMI_LIBRARY_VERSION) != 0) {
        VCMI_LOG_ERR("sprintf_s failed. err is %d.", -1);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

// Only a line that starts with the key counts, and the copy is bounded by
// what the line holds: a short, unquoted or unterminated line is read as
// far as it goes.
int vcmi_get_os_version(char *os_ver, unsigned int len)
{
    if (os_ver == nullptr || len == 0) {
        VCMI_LOG_ERR("os_ver or len %d is invalid.", static_cast<int>(len));
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_get_product_type_id() != kOsVersionProduct) {
        VCMI_LOG_ERR("This product(%d) does not support queries os_version.", vcmi_get_product_type_id());
        return VCMI_ERR_NOT_SUPPORT;
    }
    std::string path = zentra::SysPath(VCMI_OS_RELEASE_FILE);
    FILE *fp = vcmi_fopen_regular(path.c_str());
    if (fp == nullptr) {
        VCMI_LOG_ERR("fopen OS_VERSION_FILE failed.");
        return VCMI_ERR_OPEN_FILE;
    }
    // Stays the answer when the file has no PRETTY_NAME line, so a missing name is a success with
    // the text "NA" and not an error.
    std::string value = "NA";
    char line[kOsLineLen];
    while (std::fgets(line, sizeof(line), fp) != nullptr) {
        if (std::strncmp(line, "PRETTY_NAME=", std::strlen("PRETTY_NAME=")) == 0) {
            value = PrettyName(line);
            break;
        }
    }
    std::fclose(fp);
    // A value that does not fit into len with its terminating zero is an error; the name is not
    // shortened to fit.
    int err = strncpy_s(os_ver, len, value.c_str(), value.size());
    if (err != 0) {
        VCMI_LOG_ERR("strncpy_s failed. err is %d", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    return VCMI_OK;
}

// The version is read through a device, so the devices are listed and tried in order until one
// answers. A driver marked as not present is reported as unsupported without a log line.
int vcmi_get_driver_version(char *driver_ver, unsigned int len)
{
    if (driver_ver == nullptr || len == 0) {
        VCMI_LOG_ERR("driver_ver or len %d is invalid.", static_cast<int>(len));
        return VCMI_ERR_INVALID_PARA;
    }
    if (DriverNotPresent()) {
        return VCMI_ERR_NOT_SUPPORT;
    }
    int count = 0;
    int drv = vsmi_get_device_count(&count);
    if (drv != 0) {
        VCMI_LOG_ERR("vsmi_get_device_count failed. err is %d.", drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    if (count < 0 || count > kMaxDevices) {
        VCMI_LOG_ERR("vsmi_get_device_count count %d.", count);
        return VCMI_ERR_INTERNAL;
    }
    // The extra element keeps data() usable as a buffer even when the count is 0.
    std::vector<int> ids(static_cast<size_t>(count) + 1);
    drv = vsmi_list_device(ids.data(), count);
    if (drv != 0) {
        VCMI_LOG_ERR("vsmi_list_device failed. err is %d.", drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    unsigned int mode = 0;
    int ret = vcmi_get_rc_ep_mode(&mode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_rc_ep_mode failed. ret is %d", ret);
        return ret;
    }
    int result = VCMI_OK;
    for (int i = 0; i < count; ++i) {
        // Devices with a nonzero boot status are passed over silently and do not count as a
        // failure.
        if (vcmi_get_boot_status(mode, static_cast<unsigned int>(ids[i])) != 0) {
            continue;
        }
        unsigned int textLen = 0;
        drv = vsmi_get_version(ids[i], driver_ver, len, &textLen);
        if (drv == 0) {
            return VCMI_OK;
        }
        VCMI_LOG_ERR("vsmi_get_version %d failed. err is %d.", ids[i], drv);
        // Holds the code of the latest failed device. One later success makes the whole call
        // succeed, so an earlier failure then shows up in the log alone.
        result = vcmi_vsmi_errcode_convert(drv);
    }
    return result;
}

// Translates the card and device pair into the logic id that the driver interface expects. The
// driver writes straight into the caller's buffer, hence the minimum of 64 bytes, and it also
// fills len.
int vcmi_get_version(int card_id, int device_id, char *version_str, unsigned int version_len, unsigned int *len)
{
    if (version_str == nullptr) {
        VCMI_LOG_ERR("input para version_str is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    if (version_len < kMinVersionLen) {
        VCMI_LOG_ERR("input para version_len is invalid. version_len=%u.", version_len);
        return VCMI_ERR_INVALID_PARA;
    }
    if (len == nullptr) {
        VCMI_LOG_ERR("output para len is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int logicId = 0;
    int ret = vcmi_get_device_logic_id(&logicId, card_id, device_id);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_logic_id failed. err is %d.", ret);
        return ret;
    }
    int drv = vsmi_get_version(static_cast<int>(logicId), version_str, version_len, len);
    if (drv != 0) {
        VCMI_LOG_ERR("vsmi_get_version failed. err is %d.", drv);
    }
    // The driver's code goes through the conversion on success as well, so callers see library
    // codes and not raw driver codes.
    return vcmi_vsmi_errcode_convert(drv);
}

int vcmi_get_driver_health(unsigned int *health)
{
    if (health == nullptr) {
        VCMI_LOG_ERR("health is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    int drv = vsmi_get_driver_health(health);
    if (drv != 0) {
        VCMI_LOG_ERR("vsmi_get_driver_health failed. err is %d.", drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

int vcmi_get_driver_errorcode(int *error_count, unsigned int *error_code_list, unsigned int list_len)
{
    if (error_count == nullptr || error_code_list == nullptr || list_len == 0) {
        VCMI_LOG_ERR("error_count or error_code_list or list_len is invalid.");
        return VCMI_ERR_INVALID_PARA;
    }
    // The driver call is given no length, so it fills a local array of VCMI_DRIVER_ERRORCODE_MAX
    // entries instead of the caller's list, which may be shorter.
    unsigned int codes[VCMI_DRIVER_ERRORCODE_MAX] = {};
    int count = 0;
    int drv = vsmi_get_driver_errorcode(&count, codes);
    if (drv != 0) {
        VCMI_LOG_ERR("vsmi_get_driver_errorcode failed. err is %d.", drv);
        return vcmi_vsmi_errcode_convert(drv);
    }
    // The driver's count is checked against its own list too before any copy.
    if (count < 0 || static_cast<unsigned int>(count) > list_len || count > VCMI_DRIVER_ERRORCODE_MAX) {
        VCMI_LOG_ERR("list_len %u is smaller than error_count %u.", list_len, static_cast<unsigned int>(count));
        return VCMI_ERR_INVALID_PARA;
    }
    // list_len counts entries while memcpy_s wants bytes, hence the multiplication on both sizes.
    // A list too short for all codes was refused above: with list_len 4 and 5 codes nothing is
    // copied and error_count stays unchanged.
    int err = memcpy_s(error_code_list, static_cast<size_t>(list_len) * sizeof(unsigned int), codes,
                       static_cast<size_t>(count) * sizeof(unsigned int));
    if (err != 0) {
        VCMI_LOG_ERR("memcpy_s failed. err is %d.", err);
        return VCMI_ERR_SECURE_FUNC;
    }
    *error_count = count;
    return VCMI_OK;
}

// The permission test comes before the argument test, so a caller in neither a physical nor a
// virtual machine gets VCMI_ERR_NO_PERMISSION even with a null pointer.
int vcmi_get_all_device_count(int *all_device_count)
{
    if (!vcmi_is_physical_machine() && !vcmi_detect_vm()) {
        VCMI_LOG_ERR("Operation not permitted, only physical and virtual machine can call this api.");
        return VCMI_ERR_NO_PERMISSION;
    }
    if (all_device_count == nullptr) {
        VCMI_LOG_ERR("The all_device_count is null.");
        return VCMI_ERR_INVALID_PARA;
    }
    if (vcmi_is_soc_sub_type_0()) {
        VCMI_LOG_ERR("This device is not support.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    int drv = vsmi_get_all_device_count(all_device_count);
    // A driver that does not support the call is not logged as an error, but its converted code is
    // still returned.
    if (drv != 0 && drv != VCMI_DRIVER_NOT_SUPPORTED) {
        VCMI_LOG_ERR("Call vsmi_get_all_device_count failed. err is %d.", drv);
    }
    return vcmi_vsmi_errcode_convert(drv);
}

// Decides in up to three steps: a minimum firmware version, the firmware against the list in the
// driver's version file, then the driver against the list stored on the device. One match is
// enough. The verdict goes to compatibility, so VCMI_OK alone does not mean compatible.
int vcmi_get_device_compatibility(int card_id, int device_id, unsigned int *compatibility)
{
    if (compatibility == nullptr) {
        VCMI_LOG_ERR("compatibility is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = VcmiRequire(VcmiRule::Root, VCMI_SITE);
    if (ret != VCMI_OK) {
        return ret;
    }
    enum vcmi_device_type type = VCMI_DEVICE_TYPE_NONE;
    ret = vcmi_get_device_type(card_id, device_id, &type);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Get device type failed. card_id=%d, device_id=%d, err=%d", card_id, device_id, ret);
        return ret;
    }
    if (type != VCMI_DEVICE_TYPE_NPU) {
        VCMI_LOG_ERR("device_type %d is not support.", static_cast<int>(type));
        return VCMI_ERR_NOT_SUPPORT;
    }
    if (vcmi_is_soc_sub_type_0() || vcmi_chip_is_lark()) {
        VCMI_LOG_ERR("This device does not support querying compatibility.");
        return VCMI_ERR_NOT_SUPPORT;
    }
    char firmware[kVersionText] = {};
    ret = vcmi_get_firmware_version(card_id, device_id, firmware, sizeof(firmware));
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Get firmware version failed. card_id=%d, device_id=%d, err=%d", card_id, device_id, ret);
        return ret;
    }
    // Firmware that sorts before "6.4." is settled here, without reading either list.
    if (std::strcmp(firmware, kOldestFirmware) < 0) {
        *compatibility = VCMI_NOT_COMPATIBLE;
        return VCMI_OK;
    }
    char list[kListText] = {};
    // A list that cannot be read from the version file is no error here; the check moves on to the
    // device's list.
    if (vcmi_version_info_of_drv_by_field("compatible_version_fw", list, sizeof(list)) == VCMI_OK) {
        // The value still has its line end, which would become a bound of its own after the last
        // ']'.
        list[std::strcspn(list, "\n")] = '\0';
        ret = vcmi_judge_compatibility(firmware, list, compatibility);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("1th: Judge compatibility failed. card_id=%d, device_id=%d, err=%d", card_id, device_id, ret);
            return ret;
        }
        // Only a positive verdict ends the check. A negative one is provisional, because the
        // device's list may still accept this driver.
        if (*compatibility == VCMI_COMPATIBLE) {
            return VCMI_OK;
        }
    }
    char driver[kVersionText] = {};
    ret = vcmi_get_driver_version(driver, sizeof(driver));
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("Get driver version failed. card_id=%d, device_id=%d, err=%d", card_id, device_id, ret);
        return ret;
    }
    // The buffer is used again, so remains of the first list must not follow a shorter second one.
    std::memset(list, 0, sizeof(list));
    ret = vcmi_get_user_config(card_id, device_id, "compatible_version_drv", sizeof(list),
                               reinterpret_cast<unsigned char *>(list));
    // An unreadable list on the device is a verdict of its own: the call succeeds and
    // compatibility tells the caller that no decision was possible.
    if (ret != VCMI_OK) {
        VCMI_LOG_INFO("Get flash compat list %s. card_id=%d, device_id=%d, err=%d",
                      ret == VCMI_ERR_NOT_SUPPORT ? "not support" : "faild", card_id, device_id, ret);
        *compatibility = VCMI_COMPAT_LIST_UNREADABLE;
        return VCMI_OK;
    }
    // The list arrives as raw bytes and may fill the whole buffer, so the end is set before it is
    // read as a string.
    list[sizeof(list) - 1] = '\0';
    // The roles are swapped compared with the first test: here the driver's version is checked
    // against the ranges kept on the device. This verdict is final.
    ret = vcmi_judge_compatibility(driver, list, compatibility);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("2th: Judge compatibility failed. card_id=%d, device_id=%d, err=%d", card_id, device_id, ret);
    }
    return ret;
}

}  // extern "C"
