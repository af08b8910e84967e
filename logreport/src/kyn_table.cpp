/*
 * Turns a device's text of comma-separated key:value items into a two-column table on standard
 * output. KynPrintInfo drives it: KynHandleInfo cuts the text in place at the first '|' into
 * configuration and log levels, KynStrSplit fills g_deviceInfo with pointers into that text, and
 * KynPrintConfig prints from there. The caller's buffer is therefore modified and must outlive any
 * printing.
 */
#include "kyn_table.h"

#include <cstdio>
#include <cstring>

#include "boundsafe.h"
#include "kyn_log.h"

DeviceInfo g_deviceInfo = {};

namespace {

// Column width 30 plus the space on either side of it, so borders line up with the rows.
constexpr size_t kBorderLen = 32;
// Passed through "%*s", a negative width means left-justified and padded to 30.
constexpr int kColumnWidth = -30;
constexpr size_t kLogTitlePos = 8;
constexpr char kLogTitle[] = " Log Level ";
constexpr size_t kDeviceIdLen = 16;
constexpr size_t kModuleNameLen = 30;

struct Borders {
    char dash[kBorderLen + 1];
    char equals[kBorderLen + 1];
    char logTitle[kBorderLen + 1];
};

bool BuildBorders(Borders *b)
{
    *b = {};
    if (memset_s(b->dash, sizeof(b->dash), '-', kBorderLen) != EOK) {
        KYN_LOG_ERR("memset fail for line one");
        return false;
    }
    if (memset_s(b->equals, sizeof(b->equals), '=', kBorderLen) != EOK) {
        KYN_LOG_ERR("memset fail for line two");
        return false;
    }
    if (memset_s(b->logTitle, sizeof(b->logTitle), '-', kBorderLen) != EOK) {
        KYN_LOG_ERR("memset fail for line log title");
        return false;
    }
    // The 11 title characters land on offsets 8 to 18 without their terminator, so the dashes
    // after them stay part of the string.
    int ret = memcpy_s(b->logTitle + kLogTitlePos, kBorderLen - kLogTitlePos, kLogTitle, strlen(kLogTitle));
    if (ret != EOK) {
        KYN_LOG_ERR("memcpy fail for log line, ret: %d", ret);
        return false;
    }
    return true;
}

}  // namespace

void PrintItem(const char *key, const char *value)
{
    std::printf("| %*s | %*s |\n", kColumnWidth, key, kColumnWidth, value);
}

void PrintLine(const char *left, const char *right)
{
    std::printf("+%s+%s+\n", left, right);
}

// Cuts at the first colon only: "a:1:2,,b" gives a with "1:2", then b with an empty value.
// strtok_r skips empty pieces, so slots fill without gaps; pieces beyond num are dropped.
void KynStrSplit(char *str, const char *delim, InfoCache *cache, uint32_t num)
{
    if (str == nullptr || delim == nullptr || cache == nullptr) {
        return;
    }
    char *save = nullptr;
    uint32_t count = 0;
    for (char *piece = strtok_r(str, delim, &save); piece != nullptr && count < num;
         piece = strtok_r(nullptr, delim, &save)) {
        char *colon = strchr(piece, ':');
        cache[count].key = piece;
        if (colon != nullptr) {
            *colon = '\0';
            cache[count].value = colon + 1;
        } else {
            cache[count].value = piece + strlen(piece);
        }
        ++count;
    }
}

void KynHandleInfo(char *info)
{
    // Cleared before the null check so that pointers from an earlier buffer never remain.
    g_deviceInfo = {};
    if (info == nullptr) {
        KYN_LOG_WARN("info is NULL");
        return;
    }
    char *levels = strchr(info, '|');
    if (levels != nullptr) {
        *levels = '\0';
        ++levels;
    }
    KynStrSplit(info, ",", g_deviceInfo.configInfo, KYN_CONFIG_INFO_NUM);
    if (levels != nullptr) {
        KynStrSplit(levels, ",", g_deviceInfo.logLevel, KYN_LOG_LEVEL_INFO_NUM);
    }
}

void KynPrintLogLevel()
{
    const InfoCache *level = g_deviceInfo.logLevel;
    if (level[0].key != nullptr && strcmp(level[0].key, "Global") == 0) {
        PrintItem("Global Level", level[0].value);
    }
    if (level[1].key != nullptr && strcmp(level[1].key, "Event") == 0) {
        PrintItem("Event Level", level[1].value);
    }
    // Slots 0 and 1 are reserved by position for the two names above; the first null key marks the
    // end.
    for (uint32_t i = 2; i < KYN_LOG_LEVEL_INFO_NUM && level[i].key != nullptr; ++i) {
        char name[kModuleNameLen] = {0};
        // Keys of up to 20 characters fit, as the wrapping text and terminator take 10 of the 30
        // bytes.
        if (sprintf_s(name, sizeof(name), "Module [%s]", level[i].key) < 0) {
            KYN_LOG_WARN("sprintf fail for %s", level[i].key);
            continue;
        }
        PrintItem(name, level[i].value);
    }
}

void KynPrintConfig(uint16_t devId)
{
    Borders b;
    if (!BuildBorders(&b)) {
        return;
    }
    PrintLine(b.dash, b.dash);
    char device[kDeviceIdLen] = {0};
    if (sprintf_s(device, sizeof(device), "Device ID: %u", static_cast<unsigned int>(devId)) < 0) {
        KYN_LOG_ERR("sprintf fail for device id");
        return;
    }
    PrintItem(device, "Current Configuration");
    PrintLine(b.equals, b.equals);
    for (const InfoCache &item : g_deviceInfo.configInfo) {
        if (item.key != nullptr && item.value != nullptr) {
            PrintItem(item.key, item.value);
        }
    }
    if (g_deviceInfo.logLevel[0].key != nullptr) {
        PrintLine(b.logTitle, b.dash);
        KynPrintLogLevel();
    }
    PrintLine(b.dash, b.dash);
}

void KynPrintInfo(uint16_t devId, char *info)
{
    KynHandleInfo(info);
    if (info == nullptr) {
        return;
    }
    KynPrintConfig(devId);
}
