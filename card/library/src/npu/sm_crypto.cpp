// SM3 digests and SM4-CBC ciphers computed by the NPU: the request is
// checked, packed into one fixed buffer, sent through the driver's
// device-information channel and the answer copied back. The buffer holds
// the caller's key and data, so it is wiped on every way out.
#include <cstring>

#include "boundsafe.h"
#include "core/byte_order.h"
#include "core/vcmi_internal.h"
#include "drvvsmi_host.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "vcmi_link.h"

namespace {

// Both directions go through this one main command and differ only in the sub command. SM3 digests
// travel under kSubEncrypt, because KeyRules accepts the digest key type only on the encrypt side.
constexpr unsigned int kSmMainCmd = 32773;
constexpr unsigned int kSubEncrypt = 0;
constexpr unsigned int kSubDecrypt = 1;
constexpr unsigned int kSm4KeyLen = 16;
constexpr unsigned int kSm4IvLen = 16;
constexpr int kDriverNoPermission = 46;
// The request opens with four little-endian 32-bit words at these offsets. kDataLenAt is used both
// ways: it holds the input length in the request and the result length in the answer.
constexpr size_t kTypeAt = 0;
constexpr size_t kKeyLenAt = 4;
constexpr size_t kIvLenAt = 8;
constexpr size_t kDataLenAt = 12;

// What differs between the two public functions: their names in the log
// lines and the key types they take.
struct SmDirection {
    const char *checkName;  // the check's own name in its lines
    const char *nullText;
    unsigned int subCmd;
    bool encrypt;
};

constexpr SmDirection kEncrypt{"vcmi_encrypt_param_valid", "para or in_data is NULL.", kSubEncrypt, true};
constexpr SmDirection kDecrypt{"vcmi_decrypt_param_valid", "para or in_data in is NULL.", kSubDecrypt, false};

// The refusal lines are logged under the check's name.
VcmiSite CheckSite(const SmDirection &dir, int line)
{
    // The line passed in comes from Refuse, so refusals share one line number and are told apart
    // by their text.
    return VcmiSite{VCMI_FILE_NAME, dir.checkName, line};
}

// Logs the reason and hands the code back, so that a check can refuse in a single return
// statement. The level defaults to error; the permission and chip refusals pass the operation
// level instead.
int Refuse(const SmDirection &dir, int code, const char *text, const char *level = VCMI_LOG_LEVEL_ERR)
{
    VcmiLogAt(CheckSite(dir, __LINE__), level, "%s", text);
    return code;
}

// Matches the key type with the direction, then the lengths with the key type. capacity is the
// caller's output room in bytes. CBC output is as long as its input, so with 64 bytes in, a
// capacity of 64 passes and 63 is refused.
int KeyRules(const SmDirection &dir, const vcmi_sm_key_info &key, unsigned int capacity, unsigned int inLen)
{
    if (dir.encrypt) {
        switch (key.key_type) {
            case VCMI_SM3_NORMAL_SUMMARY:
                // A digest takes neither key nor IV, so both lengths must be zero. Its size does
                // not depend on the input, which is why capacity is held against the digest
                // minimum and not against inLen.
                if (key.key_len != 0 || key.iv_len != 0 || capacity < VCMI_SM3_DIGEST_MIN) {
                    return Refuse(dir, VCMI_ERR_INVALID_PARA, "SM3_NORMAL_SUMMARY param is fault.");
                }
                return VCMI_OK;
            case VCMI_SM4_CBC_ENCRYPT:
                if (key.key_len != kSm4KeyLen || key.iv_len != kSm4IvLen || capacity < inLen) {
                    return Refuse(dir, VCMI_ERR_INVALID_PARA, "SM4_CBC_ENCRYPT param is fault.");
                }
                return VCMI_OK;
            default:
                return Refuse(dir, VCMI_ERR_NOT_SUPPORT, "encrypt key_type is fault or not support.");
        }
    }
    if (key.key_type != VCMI_SM4_CBC_DECRYPT) {
        return Refuse(dir, VCMI_ERR_NOT_SUPPORT, "decrypt key_type is fault or not support.");
    }
    if (key.key_len != kSm4KeyLen || key.iv_len != kSm4IvLen || capacity < inLen) {
        return Refuse(dir, VCMI_ERR_INVALID_PARA, "SM4_CBC_DECRYPT para is fault.");
    }
    return VCMI_OK;
}

// The order decides which error a caller sees: permission, then pointers, lengths and key rules,
// and chip support last. A wrong parameter on an unsupported chip is therefore reported as a wrong
// parameter.
int CheckParams(const SmDirection &dir, const vcmi_sm_key_info *key, const vcmi_sm_data_info *data)
{
    if (vcmi_is_root_on_physical_machine() != 1) {
        return Refuse(dir, VCMI_ERR_NO_PERMISSION,
                      "Operation not permitted, only root user on physical machine can call this api.",
                      VCMI_LOG_LEVEL_OP);
    }
    // Must stay ahead of the checks below, which read through key, data and data->out_len.
    if (key == nullptr || data == nullptr || data->in_data == nullptr || data->out_data == nullptr ||
        data->out_len == nullptr) {
        return Refuse(dir, VCMI_ERR_INVALID_PARA, dir.nullText);
    }
    if (data->in_len > VCMI_SM_DATA_MAX) {
        return Refuse(dir, VCMI_ERR_INVALID_PARA, "in_data len is fault.");
    }
    // On entry *out_len is the capacity of out_data; SmRequest later overwrites it with the length
    // of the result.
    int ret = KeyRules(dir, *key, *data->out_len, data->in_len);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (!vcmi_chip_is_finch() && !vcmi_chip_is_heron()) {
        return Refuse(dir, VCMI_ERR_NOT_SUPPORT, "The device does not support this api.", VCMI_LOG_LEVEL_OP);
    }
    return VCMI_OK;
}

// Zeroes the request buffer whatever way the call leaves.
class WipedBuffer {
public:
    // Starting from zeroes keeps old stack contents out of the part of the request that the
    // payload does not fill, since the buffer is handed to the driver whole.
    WipedBuffer() { std::memset(bytes, 0, sizeof(bytes)); }
    // memset_s is used because a compiler may drop a plain memset on an object that is about to
    // die.
    ~WipedBuffer() { (void)memset_s(bytes, sizeof(bytes), 0, sizeof(bytes)); }
    // A copy would be a second holder of the key, so copying is ruled out.
    WipedBuffer(const WipedBuffer &) = delete;
    WipedBuffer &operator=(const WipedBuffer &) = delete;

    unsigned char bytes[VCMI_SM_REQUEST_LEN];
};

// Runs one request from check to result. A refused parameter gives two log lines, one under the
// check's name and one under the public function's site. *data->out_len changes only on success,
// so after a failure the caller still finds its capacity there.
int SmRequest(const SmDirection &dir, const VcmiSite &site, int cardId, int deviceId, const vcmi_sm_key_info *key,
              vcmi_sm_data_info *data)
{
    int ret = CheckParams(dir, key, data);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, dir.encrypt ? "call vcmi_encrypt_param_valid failed. err is %d."
                                                        : "call vcmi_decrypt_param_valid failed. err is %d.",
                  ret);
        return ret;
    }
    unsigned int logicId = 0;
    ret = VcmiLogicIdOf(site, cardId, deviceId, &logicId);
    if (ret != VCMI_OK) {
        return ret;
    }
    WipedBuffer request;
    // From here on the buffer may hold key bytes, even when the copy fails halfway. The returns
    // below rely on the destructor of request to clear them.
    ret = vcmi_sm_data_copy(request.bytes, key, data, data->in_len);
    if (ret != VCMI_OK) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "call vcmi_sm_data_copy failed. err is %d.", ret);
        return ret;
    }
    // In and out: it tells the driver how large the buffer is and comes back with the length the
    // driver reports, which is checked below.
    unsigned int size = VCMI_SM_REQUEST_LEN;
    // The answer is read from the same buffer that carried the request.
    int drv = vsmi_get_device_info(static_cast<int>(logicId), kSmMainCmd, dir.subCmd, request.bytes, &size);
    if (drv != 0) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "vsmi_get_device_info vdec failed. err is %d.", drv);
        // These two driver codes get a further line at operation level, because the caller can act
        // on them. The returned value is the converted driver code in either case.
        if (drv == kDriverNoPermission) {
            VcmiLogAt(site, VCMI_LOG_LEVEL_OP,
                      "Operation not permitted, only root user on physical machine can call this api.");
        } else if (drv == VCMI_DRIVER_NOT_SUPPORTED) {
            VcmiLogAt(site, VCMI_LOG_LEVEL_OP, "The device does not support this api.");
        }
        return vcmi_vsmi_errcode_convert(drv);
    }
    // Only a full-length answer is accepted; with any other length the header word read next could
    // not be relied on.
    if (size != VCMI_SM_REQUEST_LEN) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "call vsmi_get_device_info back fault, buf_len is %u.", size);
        return VCMI_ERR_INTERNAL;
    }
    // The device's result length is checked against the payload it can
    // occupy before anything is copied out of the buffer.
    unsigned int resultLen = VcmiLe32(request.bytes + kDataLenAt);
    if (resultLen > VCMI_SM_PAYLOAD_MAX) {
        VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "result len %u is bigger than %u.", resultLen, VCMI_SM_PAYLOAD_MAX);
        return VCMI_ERR_INTERNAL;
    }
    // An empty result skips the copy and still succeeds, with *out_len set to 0.
    if (resultLen > 0) {
        // *out_len is still the caller's capacity here, so it has to be read before the assignment
        // below. A result larger than that makes memcpy_s fail instead of writing past out_data.
        ret = memcpy_s(data->out_data, *data->out_len, request.bytes + VCMI_SM_PAYLOAD_OFFSET, resultLen);
        if (ret != 0) {
            VcmiLogAt(site, VCMI_LOG_LEVEL_ERR, "memcpy_s data failed. err is  %d.", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
    }
    *data->out_len = resultLen;
    VcmiLogAt(site, VCMI_LOG_LEVEL_INFO, dir.encrypt ? "call vcmi_sm_encrypt success." : "call vcmi_sm_decrypt success.");
    return VCMI_OK;
}

}  // namespace

extern "C" {

// Packs the header words, then key, IV and data back to back. For SM4 with 32 input bytes the
// header holds the type, 16, 16 and 32; in the payload the key starts at 0, the IV at 16 and the
// data at 32. For SM3 the data starts at 0. The buffer must have room for VCMI_SM_PAYLOAD_OFFSET
// plus VCMI_SM_PAYLOAD_MAX bytes, as its size is not passed in.
int vcmi_sm_data_copy(unsigned char *buffer, const struct vcmi_sm_key_info *key_info,
                      const struct vcmi_sm_data_info *data_info, unsigned int in_len)
{
    if (buffer == nullptr || key_info == nullptr || data_info == nullptr) {
        return VCMI_ERR_SECURE_FUNC;
    }
    VcmiPutLe32(buffer + kTypeAt, key_info->key_type);
    VcmiPutLe32(buffer + kKeyLenAt, key_info->key_len);
    VcmiPutLe32(buffer + kIvLenAt, key_info->iv_len);
    VcmiPutLe32(buffer + kDataLenAt, in_len);
    unsigned char *payload = buffer + VCMI_SM_PAYLOAD_OFFSET;
    size_t used = 0;
    if (key_info->key_type != VCMI_SM3_NORMAL_SUMMARY) {
        // memcpy_s bounds only the destination. The length is compared with the key field first,
        // so that an oversized key_len cannot read beyond it; -1 sends that case into the same
        // error branch. The IV below is treated alike.
        int ret = key_info->key_len > sizeof(key_info->key)
                      ? -1
                      : memcpy_s(payload, VCMI_SM_PAYLOAD_MAX, key_info->key, key_info->key_len);
        if (ret != 0) {
            VCMI_LOG_ERR("memcpy_s key failed. err is  %d.", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
        used += key_info->key_len;
        ret = key_info->iv_len > sizeof(key_info->iv)
                  ? -1
                  : memcpy_s(payload + used, VCMI_SM_PAYLOAD_MAX - used, key_info->iv, key_info->iv_len);
        if (ret != 0) {
            VCMI_LOG_ERR("memcpy_s iv failed. err is  %d.", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
        used += key_info->iv_len;
    }
    if (in_len > 0) {
        // The room left shrinks by what key and IV took, 32 bytes for SM4. With in_len 0 this
        // block is skipped and in_data is never read.
        int ret = memcpy_s(payload + used, VCMI_SM_PAYLOAD_MAX - used, data_info->in_data, in_len);
        if (ret != 0) {
            VCMI_LOG_ERR("memcpy_s data failed. err is  %d.", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
    }
    return VCMI_OK;
}

int vcmi_sm_encrypt(int card_id, int device_id, const struct vcmi_sm_key_info *key_info,
                    struct vcmi_sm_data_info *data_info)
{
    // The site is taken here and handed down, so the shared code logs under the public function
    // that was called.
    return SmRequest(kEncrypt, VCMI_SITE, card_id, device_id, key_info, data_info);
}

int vcmi_sm_decrypt(int card_id, int device_id, const struct vcmi_sm_key_info *key_info,
                    struct vcmi_sm_data_info *data_info)
{
    return SmRequest(kDecrypt, VCMI_SITE, card_id, device_id, key_info, data_info);
}

}  // extern "C"
