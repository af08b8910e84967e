// The bordered table that shows one device's configuration reply:
// "key:value" items separated by ',', then '|' and the log-level items.
#ifndef LOGREPORT_KYN_TABLE_H
#define LOGREPORT_KYN_TABLE_H

#include <cstdint>

struct InfoCache {
    const char *key;
    const char *value;
};

constexpr uint32_t KYN_CONFIG_INFO_NUM = 5;
constexpr uint32_t KYN_LOG_LEVEL_INFO_NUM = 100;

struct DeviceInfo {
    InfoCache configInfo[KYN_CONFIG_INFO_NUM];
    InfoCache logLevel[KYN_LOG_LEVEL_INFO_NUM];
};

// Points into the reply text that KynPrintInfo was given.
extern DeviceInfo g_deviceInfo;

// Cuts `info` in place and prints its table on standard output.
void KynPrintInfo(uint16_t devId, char *info);
void KynHandleInfo(char *info);
// Splits `str` at `delim` into at most `num` key/value entries of `cache`.
void KynStrSplit(char *str, const char *delim, InfoCache *cache, uint32_t num);
void KynPrintConfig(uint16_t devId);
void KynPrintLogLevel();
void PrintItem(const char *key, const char *value);
void PrintLine(const char *left, const char *right);

#endif
