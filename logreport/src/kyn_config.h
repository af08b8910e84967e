// Requests that change or read a device's settings: the configuration
// request of `config` (one TLV over a short framework link, one ConfigInfo
// reply) and the older log-level request (a tlv_req answered by a text).
#ifndef LOGREPORT_KYN_CONFIG_H
#define LOGREPORT_KYN_CONFIG_H

#include <cstddef>
#include <cstdint>

#include "kyn_args.h"
#include "zdx_client.h"

// Every reply buffer of a device request.
constexpr uint32_t KYN_RESULT_BUF_LEN = 1024;
// Answers of the log-level request.
constexpr const char *KYN_LEVEL_SET_OK = "++OK++";
constexpr const char *KYN_LEVEL_GET_HEAD = "[global]";
constexpr const char *KYN_LEVEL_MULTI_HOST =
    "multiple hosts use one device, prohibit operating log level";
constexpr int32_t KYN_LEVEL_MULTI_HOST_RET = 26;
constexpr int32_t KYN_LEVEL_OP_GET = 0;
constexpr int32_t KYN_LEVEL_OP_SET = 1;

// The bytes after the TlvReq head of a configuration request.
struct KynReq {
    uint32_t cmdType;
    uint32_t subCmd;
    uint32_t valueLen;
    char value[];
};
constexpr size_t KYN_TLV_HEAD_LEN = 12;
constexpr size_t KYN_REQ_HEAD_LEN = 12;

// A device's configuration reply, read from the reply buffer.
struct KynConfigReply {
    uint32_t len;
    bool isError;
    const char *value;  // terminated inside the buffer
};

// Reads the reply out of `size` bytes; false when the value text is not
// terminated inside them or its length field disagrees with it.
bool KynParseConfigReply(const char *buf, size_t size, KynConfigReply *reply);

int32_t KynConfig(ArgInfo *info);
// Fills a zeroed buffer of at least valueLen + 12 bytes: valueLen is the
// `len` of the TlvReq.
int32_t KynCreateReqPacket(const ArgInfo *info, void *buf, uint32_t valueLen);

int32_t KynOperateDeviceLogLevel(uint16_t devId, const char *logLevel, char *logLevelResult,
                                 int32_t logLevelResultLength, int32_t logOperatonType);
int32_t KynCreatePacket(int32_t devId, const char *value, uint32_t valueLen, void **buf, uint32_t *bufLen);
int32_t KynOperateDeviceLevel(const tlv_req *req, char *result, int32_t resultLength, int32_t type);

#endif
