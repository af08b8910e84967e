/*
 * Builds requests to a device, sends them and judges the answers, along two separate paths.
 * KynConfig turns an ArgInfo into a nested record with KynCreateReqPacket, has the reply checked
 * by KynParseConfigReply and prints it. KynOperateDeviceLogLevel wraps a plain text with
 * KynCreatePacket, and KynOperateDeviceLevel compares the answer with fixed texts and hands it
 * back to the caller. Both paths begin a request with the same three 32-bit fields: a type, the
 * device id and the length of what follows.
 */
#include "kyn_config.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "boundsafe.h"
#include "kyn_log.h"
#include "kyn_table.h"
#include "kyn_utils.h"
#include "zdx_byte_reader.h"
#include "zentra_hal_hdc.h"

namespace {

// Time each configuration reply may take.
constexpr uint32_t KYN_CONFIG_TIMEOUT_MS = 30000;
// A log-level text may not make the request longer than a signed 32-bit size.
constexpr uint32_t KYN_LEVEL_VALUE_MAX = 0x7FFFFFFF - 13;

// Request fields travel little-endian whatever the host.
void PutU32(void *buf, size_t offset, uint32_t v)
{
    // Going byte by byte also spares the target any alignment: 0x01020304 is stored as 04 03 02
    // 01.
    auto *p = static_cast<unsigned char *>(buf) + offset;
    for (size_t i = 0; i < sizeof(v); ++i) {
        p[i] = static_cast<unsigned char>(v >> (8 * i));
    }
}

}  // namespace

// Reads a length, an error flag and a terminated text, in that order. The text is not copied:
// reply->value points into buf, which must outlive the reply.
bool KynParseConfigReply(const char *buf, size_t size, KynConfigReply *reply)
{
    Zdx::ByteReader r(buf, size);
    uint8_t isError = 0;
    if (!r.Read(&reply->len) || !r.Read(&isError)) {
        return false;
    }
    reply->isError = isError != 0;
    const auto *text = reinterpret_cast<const char *>(r.Position());
    // The search stops at the end of the buffer, so a text without a terminator is refused before
    // anything treats it as a string.
    const void *nul = std::memchr(text, '\0', r.Left());
    if (nul == nullptr) {
        return false;
    }
    reply->value = text;
    size_t textLen = static_cast<size_t>(static_cast<const char *>(nul) - text);
    // The length counts the terminator, so "ok" must come with 3, and 0 skips the comparison. On a
    // mismatch value is already set, which lets KynConfig log the text it then rejects.
    return reply->len == 0 || reply->len == textLen + 1;
}

// Writes an outer header and an inner one, then the value. The valueLen argument is the size of
// everything after the outer header, not info->valueLen. The caller must provide room for both
// headers, the value and one closing byte, which is counted but not written here.
int32_t KynCreateReqPacket(const ArgInfo *info, void *buf, uint32_t valueLen)
{
    if (info == nullptr || buf == nullptr) {
        return -1;
    }
    // Widened before the addition, so a 16-bit length of 65535 becomes 65536 instead of wrapping
    // to 0.
    uint32_t reqValueLen = static_cast<uint32_t>(info->valueLen) + 1U;
    PutU32(buf, 0, COMPONENT_KYNPUREPORT);
    PutU32(buf, 4, info->deviceId);
    PutU32(buf, 8, valueLen);
    auto *req = static_cast<char *>(buf) + KYN_TLV_HEAD_LEN;
    PutU32(req, 0, info->cmdType);
    PutU32(req, 4, info->cmdType == REPORT ? 0U : info->subCmd);
    PutU32(req, 8, reqValueLen);
    // Only CONFIG_SET carries its value. Other commands leave that area as the caller passed it,
    // though the length field still counts it.
    if (info->cmdType == CONFIG_SET && info->valueLen > 0) {
        int err = memcpy_s(req + KYN_REQ_HEAD_LEN, reqValueLen, info->value, info->valueLen);
        if (err != EOK) {
            KYN_LOG_ERR("memory copy failed, err: %d", err);
            return -1;
        }
    }
    return 0;
}

// Returns 0 only for a well-formed reply without the error flag. A refusal by the device is shown
// to the user and still gives -1.
int32_t KynConfig(ArgInfo *info)
{
    if (info == nullptr) {
        return -1;
    }
    if (info->cmdType == INVALID_CMD) {
        KYN_LOG_ERR("cmdType is INVALID_CMD");
        return -1;
    }
    // Never more than the record's own value buffer.
    uint32_t valueLen = info->valueLen <= KYN_VALUE_LEN ? info->valueLen : static_cast<uint32_t>(KYN_VALUE_LEN);
    // Stored back because KynCreateReqPacket takes its copy length from the record: a length of
    // 100 left there would overrun a request sized for 64 bytes and the closing one.
    info->valueLen = static_cast<uint16_t>(valueLen);
    size_t reqSize = valueLen + KYN_TLV_HEAD_LEN + KYN_REQ_HEAD_LEN + 1;
    KynBuf req(static_cast<char *>(KynMalloc(reqSize)));
    if (req == nullptr) {
        KYN_LOG_ERR("malloc reqBuff memory failed, device id:%u", info->deviceId);
        return -1;
    }
    if (KynCreateReqPacket(info, req.get(), valueLen + KYN_REQ_HEAD_LEN + 1) != 0) {
        KYN_LOG_ERR("create packet error, device id:%u", info->deviceId);
        return -1;
    }
    KYN_LOG_INFO("Device id:%u, KynReq: cmdType:%u, subCmd:%u, valueLen:%u, value:%s", info->deviceId,
                 static_cast<uint32_t>(info->cmdType), info->cmdType == REPORT ? 0U : info->subCmd, valueLen + 1,
                 info->cmdType == CONFIG_SET ? req.get() + KYN_TLV_HEAD_LEN + KYN_REQ_HEAD_LEN : "");
    // One byte past the reply buffer keeps every reply a terminated text.
    KynBuf result(static_cast<char *>(KynMalloc(KYN_RESULT_BUF_LEN + 1)));
    if (result == nullptr) {
        KYN_LOG_ERR("malloc resultBuf memory failed, device id:%u", info->deviceId);
        return -1;
    }
    int ret = ZdxDevCommShortLink(HDC_SERVICE_TYPE_IDE_FILE_TRANS, reinterpret_cast<TlvReq *>(req.get()),
                                  result.get(), KYN_RESULT_BUF_LEN, KYN_CONFIG_TIMEOUT_MS);
    if (ret != 0) {
        KYN_LOG_ERR("call ZdxSendMsgAndGetResultByType error, device id: %u, ret: %d.", info->deviceId, ret);
        return -1;
    }
    KynConfigReply reply{};
    bool whole = KynParseConfigReply(result.get(), KYN_RESULT_BUF_LEN, &reply);
    // Tested before the verdict, since a reply with a wrong length still has a text worth logging.
    // It stays null when the header was short or no terminator was found.
    if (reply.value != nullptr) {
        KYN_LOG_INFO("configInfo: len:%u, value:%s, devId:%u", reply.len, reply.value, info->deviceId);
    }
    if (!whole) {
        KYN_LOG_ERR("check value length failed, device id:%u.", info->deviceId);
        return -1;
    }
    if (!reply.isError) {
        if (info->cmdType == CONFIG_GET) {
            // The table points into the reply; it is printed before the
            // buffer goes.
            KynPrintInfo(info->deviceId, const_cast<char *>(reply.value));
        } else {
            std::printf("%s, device id:%u.\n", reply.value, info->deviceId);
            // Pushes the line out at once even when stdout is a pipe or a file, where it would
            // otherwise sit in the buffer.
            std::fflush(stdout);
        }
        return 0;
    }
    if (info->cmdType == REPORT) {
        KynPrintOut(KYN_LEVEL_WARNING, "%s, device id:%u.", reply.value, info->deviceId);
    } else {
        KynConsoleError("%s, device id:%u.", reply.value, info->deviceId);
    }
    return -1;
}

// On success the caller owns *buf and must release it; on failure neither output is touched.
// *bufLen leaves out the spare byte that was allocated: "abc" gets the header plus 4 bytes but
// reports the header plus 3.
int32_t KynCreatePacket(int32_t devId, const char *value, uint32_t valueLen, void **buf, uint32_t *bufLen)
{
    if (value == nullptr || buf == nullptr || bufLen == nullptr) {
        KynPrintOut(KYN_LEVEL_ERROR, "input invalid parameter");
        return -1;
    }
    if (valueLen > KYN_LEVEL_VALUE_MAX) {
        KynPrintOut(KYN_LEVEL_ERROR, "bigger than INT32_MAX, value_len: %u, tlv_len: %lu", valueLen,
                    static_cast<unsigned long>(KYN_TLV_HEAD_LEN));
        return -1;
    }
    size_t size = static_cast<size_t>(valueLen) + KYN_TLV_HEAD_LEN + 1;
    void *packet = KynXmalloc(size);
    if (packet == nullptr) {
        KynPrintOut(KYN_LEVEL_ERROR, "malloc memory failed");
        return -1;
    }
    PutU32(packet, 0, IDE_LOG_LEVEL_REQ);
    PutU32(packet, 4, static_cast<uint32_t>(devId));
    PutU32(packet, 8, valueLen);
    if (valueLen > 0) {
        int err = memcpy_s(static_cast<char *>(packet) + KYN_TLV_HEAD_LEN, size - KYN_TLV_HEAD_LEN, value, valueLen);
        if (err != EOK) {
            KynPrintOut(KYN_LEVEL_ERROR, "memory copy failed, err: %d", err);
            KynFree(packet);
            return -1;
        }
    }
    *buf = packet;
    *bufLen = static_cast<uint32_t>(KYN_TLV_HEAD_LEN + valueLen);
    return 0;
}

// Returns 0, -1 or KYN_LEVEL_MULTI_HOST_RET. The answer is copied to result before it is judged,
// so the caller can read the device's words even after a refusal. The request stays the caller's.
int32_t KynOperateDeviceLevel(const tlv_req *req, char *result, int32_t resultLength, int32_t type)
{
    if (req == nullptr || result == nullptr || resultLength <= 0) {
        return -1;
    }
    // One byte more than the device may fill keeps the answer terminated.
    KynBuf answer(static_cast<char *>(KynXmalloc(KYN_RESULT_BUF_LEN + 1)));
    if (answer == nullptr) {
        KynPrintOut(KYN_LEVEL_ERROR, "Malloc failed, strerr=%s.", std::strerror(errno));
        return -1;
    }
    int ret = ZdxSendMsgAndGetResultByType(HDC_SERVICE_TYPE_IDE_FILE_TRANS, const_cast<tlv_req *>(req), answer.get(),
                                           KYN_RESULT_BUF_LEN);
    if (ret == -1) {
        KynPrintOut(KYN_LEVEL_ERROR, "Receive device level operation result failed, ret=%d.", ret);
        return -1;
    }
    // The caller shows the device's own text, the refusal of a shared
    // device too.
    int err = strncpy_s(result, static_cast<size_t>(resultLength), answer.get(), std::strlen(answer.get()));
    if (err != EOK) {
        KynPrintOut(KYN_LEVEL_ERROR, "Strncpy_s device level result failed, result=%d, strerr=%s.", err,
                    std::strerror(errno));
        return -1;
    }
    // Comes before the split by type because this refusal can answer a get as well as a set.
    if (std::strcmp(answer.get(), KYN_LEVEL_MULTI_HOST) == 0) {
        return KYN_LEVEL_MULTI_HOST_RET;
    }
    // A set must be answered by exactly the success text, while a get needs only the right
    // beginning, as the rest of it is the answer's content.
    if (type == KYN_LEVEL_OP_SET) {
        return std::strcmp(answer.get(), KYN_LEVEL_SET_OK) == 0 ? 0 : -1;
    }
    return std::strncmp(answer.get(), KYN_LEVEL_GET_HEAD, std::strlen(KYN_LEVEL_GET_HEAD)) == 0 ? 0 : -1;
}

int32_t KynOperateDeviceLogLevel(uint16_t devId, const char *logLevel, char *logLevelResult,
                                 int32_t logLevelResultLength, int32_t logOperatonType)
{
    if (logLevel == nullptr) {
        KynPrintOut(KYN_LEVEL_ERROR, "Set device log level input parameter invalied");
        return -1;
    }
    void *packet = nullptr;
    uint32_t packetLen = 0;
    int32_t ret = KynCreatePacket(devId, logLevel, LogStrlen(logLevel), &packet, &packetLen);
    if (ret != 0) {
        KynPrintOut(KYN_LEVEL_ERROR, "Create Packet failed, err: %d", ret);
        return -1;
    }
    // Takes over the packet, so it is freed on each return below.
    KynBuf owned(static_cast<char *>(packet));
    ret = KynOperateDeviceLevel(static_cast<const tlv_req *>(packet), logLevelResult, logLevelResultLength,
                                logOperatonType);
    if (ret == 0) {
        return 0;
    }
    // The shared-device case gets its own message but is folded into -1, so a caller can tell it
    // apart only by the text in logLevelResult.
    if (ret == KYN_LEVEL_MULTI_HOST_RET) {
        KynPrintOut(KYN_LEVEL_WARNING, "Multiple hosts use one device, prohibit operating log level");
    } else {
        KynPrintOut(KYN_LEVEL_ERROR, "%s device log level exception! device id = %u.",
                    logOperatonType == KYN_LEVEL_OP_SET ? "Set" : "Get", devId);
    }
    return -1;
}
