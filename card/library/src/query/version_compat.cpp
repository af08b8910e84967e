// Keys of key=value version files, the driver's version file found through
// the install information file, and the range test of compatibility lists.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boundsafe.h"
#include "seam/sysroot.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_query.h"
#include "vcmi_version.h"
#include "vcmi_file.h"

namespace {

constexpr char kInstallPathKey[] = "Driver_Install_Path_Param";
constexpr char kVersionFileTail[] = "/driver/version.info";
constexpr size_t kInstallPathLen = 1024;
// The longest list accepted, which fits a 1024-byte buffer together with its terminating zero.
constexpr size_t kListMax = 1023;

// Bounds of a compatibility list, in order: '[', ']' and ',' all separate.
std::vector<std::string> Tokens(const char *list)
{
    // Empty pieces are dropped, so the "],[" between two ranges adds nothing:
    // "[7.0.0,7.0.9],[7.1.0,7.1.5]" gives four tokens, which the caller reads in pairs as lower
    // and upper bound. Spaces are not trimmed and stay part of a bound.
    std::vector<std::string> tokens;
    std::string cur;
    for (const char *p = list; *p != '\0'; ++p) {
        if (*p == '[' || *p == ']' || *p == ',') {
            if (!cur.empty()) {
                tokens.push_back(cur);
                cur.clear();
            }
        } else {
            cur += *p;
        }
    }
    // Text after the last separator counts too, so "7.0.0,7.0.9" without brackets still yields
    // both bounds.
    if (!cur.empty()) {
        tokens.push_back(cur);
    }
    return tokens;
}

}  // namespace

extern "C" {

// Reads on from the current position of the stream, which stays open and belongs to the caller.
// The first line holding the key decides the result. The value is copied with its line end, so
// callers that compare it or build a path from it must cut the '\n' first.
int vcmi_version_info_by_field(FILE *file, const char *key, char *item_out, unsigned int item_size)
{
    if (file == nullptr || key == nullptr || item_out == nullptr || item_size == 0) {
        VCMI_LOG_ERR("The input parameters are incorrect.");
        return VCMI_ERR_INVALID_PARA;
    }
    std::memset(item_out, 0, item_size);
    char line[VCMI_VERSION_LINE_MAX + 1];
    while (std::fgets(line, sizeof(line), file) != nullptr) {
        const char *at = std::strstr(line, key);
        if (at == nullptr) {
            continue;
        }
        const char *eq = std::strchr(line, '=');
        // A key without '=' or with nothing behind it ends the search at once and is reported like
        // a missing key; later lines are not tried.
        if (eq == nullptr || eq[1] == '\n' || eq[1] == '\0') {
            break;
        }
        // The length is measured from the key to the line end, not just over the value. With
        // item_size 16, "version=1.2.3\n" counts 14 characters and passes, and item_out receives
        // "1.2.3\n".
        size_t limit = item_size < VCMI_VERSION_LINE_MAX ? item_size : VCMI_VERSION_LINE_MAX;
        if (std::strlen(at) > limit) {
            VCMI_LOG_ERR("The field content is too long.");
            return VCMI_ERR_INTERNAL;
        }
        if (strcpy_s(item_out, item_size, eq + 1) != 0) {
            return VCMI_ERR_SECURE_FUNC;
        }
        return VCMI_OK;
    }
    VCMI_LOG_INFO("Do not find field: %s", key);
    return VCMI_ERR_KEY_NOT_FOUND;
}

// Works in two lookups with the same reader: the install information file gives the driver's
// folder, then the version file below that folder gives the value of the key. A failure in either
// step returns its own code, and the value still carries its line end.
int vcmi_version_info_of_drv_by_field(const char *key, char *item_out, unsigned int item_size)
{
    if (key == nullptr || item_out == nullptr || item_size == 0) {
        VCMI_LOG_ERR("Field or item_out is NULL.");
        return VCMI_ERR_INVALID_PARA;
    }
    std::memset(item_out, 0, item_size);
    std::string infoPath = zentra::SysPath(VCMI_INSTALL_INFO_FILE);
    FILE *info = vcmi_fopen_regular(infoPath.c_str());
    if (info == nullptr) {
        VCMI_LOG_ERR("Fopen file[%s] failed.", VCMI_INSTALL_INFO_FILE);
        VCMI_LOG_ERR("Get install path of driver failed.");
        return VCMI_ERR_OPEN_FILE;
    }
    char installPath[kInstallPathLen];
    int ret = vcmi_version_info_by_field(info, kInstallPathKey, installPath, sizeof(installPath));
    std::fclose(info);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_version_info_by_field failed,  ret %d.", ret);
        VCMI_LOG_ERR("Get install path of driver failed.");
        return ret;
    }
    // The reader keeps the line end, which would otherwise land in the middle of the path.
    // "/opt/drv\n" becomes "/opt/drv" and then "/opt/drv/driver/version.info".
    installPath[std::strcspn(installPath, "\n")] = '\0';
    char versionPath[VCMI_VERSION_LINE_MAX + 1];
    if (VcmiFormat(versionPath, sizeof(versionPath), "%s%s", installPath, kVersionFileTail) != 0) {
        VCMI_LOG_ERR("Call sprintf_s failed. ret %d", -1);
        VCMI_LOG_ERR("Get install path of driver failed.");
        return VCMI_ERR_SECURE_FUNC;
    }
    // The install path is the host's; the sysroot seam places it in tests.
    std::string hostPath = zentra::SysPath(versionPath);
    char real[VCMI_REALPATH_LEN];
    if (vcmi_file_realpath_allow_nonexist(hostPath.c_str(), real, sizeof(real)) != VCMI_OK) {
        VCMI_LOG_ERR("realpath error. errno is %d", errno);
        return VCMI_ERR_INVALID_PARA;
    }
    FILE *version = vcmi_fopen_regular(real);
    if (version == nullptr) {
        VCMI_LOG_ERR("Fopen file[%s] failed.", versionPath);
        return VCMI_ERR_OPEN_FILE;
    }
    ret = vcmi_version_info_by_field(version, key, item_out, item_size);
    std::fclose(version);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_version_info_by_field failed,  ret %d.", ret);
    }
    return ret;
}

// Asks for a component list of one entry and returns the static version of that component as the
// firmware version.
int vcmi_get_firmware_version(int card_id, int device_id, char *version, unsigned int size)
{
    unsigned int component = 0;
    int ret = vcmi_get_device_component_list(card_id, device_id, &component, 1);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("vcmi_get_device_component_list failed. card_id=%d, device_id=%d, err=%d", card_id, device_id,
                     ret);
        return ret;
    }
    ret = vcmi_get_device_component_static_version(card_id, device_id, component,
                                                   reinterpret_cast<unsigned char *>(version), size);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get firmware version failed. card_id=%d, device_id=%d, err=%d", card_id, device_id, ret);
    }
    return ret;
}

// Reports through two channels: the return code says whether the list could be evaluated, and
// answer holds the verdict. An empty list is therefore VCMI_OK with VCMI_NOT_COMPATIBLE.
int vcmi_judge_compatibility(const char *version, const char *list, unsigned int *answer)
{
    if (version == nullptr || list == nullptr || answer == nullptr) {
        VCMI_LOG_ERR("The input parameters of the function[vcmi_judge_compatibility] are incorrect.");
        return VCMI_ERR_INVALID_PARA;
    }
    *answer = VCMI_NOT_COMPATIBLE;
    if (std::strlen(list) > kListMax) {
        VCMI_LOG_ERR("strcpy_s failed. err is %d", -1);
        return VCMI_ERR_SECURE_FUNC;
    }
    std::vector<std::string> tokens = Tokens(list);
    // Bounds are taken in pairs, and a last bound without a partner is ignored.
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
        const std::string &lo = tokens[i];
        const std::string &hi = tokens[i + 1];
        if (lo.size() > VCMI_COMPAT_BOUND_MAX || hi.size() > VCMI_COMPAT_BOUND_MAX) {
            VCMI_LOG_ERR("strcpy_s failed. err is %d", -1);
            return VCMI_ERR_SECURE_FUNC;
        }
        std::string cut(version, strnlen(version, std::max(lo.size(), hi.size())));
        if (cut < lo || cut > hi) {
            continue;
        }
        *answer = VCMI_COMPATIBLE;
        return VCMI_OK;
    }
    return VCMI_OK;
}

}  // extern "C"
