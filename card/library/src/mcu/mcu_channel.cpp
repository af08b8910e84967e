// The request/response channel to a card's MCU: one frame at a time through
// the driver's pass-through or over SMBus, and the multi-frame queries and
// settings built from frames.
#include <cstring>

#include "boundsafe.h"
#include "core/byte_order.h"
#include "drvvsmi_host.h"
#include "seam/sleep.h"
#include "vcmi_device.h"
#include "vcmi_env.h"
#include "core/vcmi_internal.h"
#include "vcmi_mcu.h"

namespace {

// Ten calls have nine gaps between them: 1 ms after calls 1 to 6 and 500 ms after calls 7 to 9, so
// a request that keeps failing sleeps about 1.5 seconds in all.
constexpr int kPassthruCalls = 10;
constexpr int kPassthruQuickRetries = 6;
constexpr unsigned int kPassthruQuickGapMs = 1;
constexpr unsigned int kPassthruSlowGapMs = 500;
constexpr int kDriverNoPermission = 46;
// vcmi_passthru_mcu treats this MCU error as success. The query path hands the code on in
// rsp->errcode, so a caller can still see it.
constexpr unsigned short kMcuErrorTolerated = 5;
constexpr unsigned short kMcuNotSupported = 1;
// For this opcode alone, kMcuNotSupported is also accepted as a final answer and not retried.
constexpr unsigned short kTypeIdOpcode = 144;

constexpr int kSmbusAttempts = 10;
// The outer loop in vcmi_mcu_set_info multiplies the retries below it. Over SMBus a setting that
// keeps failing is tried up to 10 x 10 = 100 times, with 10 x 4.5 s of inner gaps and 10 x 0.5 s
// of outer ones, about 50 seconds before lock and transfer time.
constexpr int kSetOuterAttempts = 10;
constexpr int kSetInnerAttempts = 10;
constexpr unsigned int kAttemptGapMs = 500;
constexpr int kWrenBus = 6;
constexpr int kDefaultBus = 9;
constexpr int kFrameBuffer = VCMI_MCU_SMBUS_BLOCK_MAX;
constexpr int kSetReplyRead = VCMI_MCU_FRAME_HEADER_LEN + 1;

// Queries use kind 0 whichever chip carries them. For settings the kind depends on the route: 0
// through device 0, 1 through the chip found by vcmi_get_mcu_connect_device_logic_id.
constexpr unsigned int kRequestKindQuery = 0;
constexpr unsigned int kRequestKindDirect = 0;
constexpr unsigned int kRequestKindRelayed = 1;

// Only chips in these two slots are considered as the link to the MCU. The values also index the
// links array, which is sized from slot B.
constexpr int kConnectSlotA = 1;
constexpr int kConnectSlotB = 3;

// The header of a frame: flag, second byte, opcode, offset, length.
void PutHeader(unsigned char *frame, unsigned char flag, unsigned char second, unsigned short opcode,
               unsigned int offset, unsigned int length)
{
    // Fills bytes 0 to 11, with the numbers least significant byte first: opcode 144 is stored as
    // 90 00 and length 15 as 0f 00 00 00. Payload is added by the caller.
    frame[0] = flag;
    frame[1] = second;
    VcmiPutLe16(frame + 2, opcode);
    VcmiPutLe32(frame + 4, offset);
    VcmiPutLe32(frame + 8, length);
}

// A reply header in host order. total is the size of the whole object, while dataLen counts the
// bytes of this frame, so total can be the larger when an object spans several frames.
struct Response {
    unsigned short error;
    unsigned short opcode;
    unsigned int total;
    unsigned int dataLen;
};

// Reads 12 bytes from p without a length check; the callers pass a full frame buffer.
Response ParseResponse(const unsigned char *p)
{
    return Response{static_cast<unsigned short>(VcmiLe16(p)), static_cast<unsigned short>(VcmiLe16(p + 2)),
                    VcmiLe32(p + 4), VcmiLe32(p + 8)};
}

// Chips whose card's MCU answers the device 0 of the card directly.
bool DirectChipKind()
{
    return vcmi_chip_is_finch() || vcmi_chip_is_heron() || vcmi_chip_is_egret() || vcmi_chip_is_crane();
}

// The bus depends on the chip kind alone, so the card number plays no part on the SMBus route.
int SmbusBus()
{
    return vcmi_chip_is_wren() ? kWrenBus : kDefaultBus;
}

// Brings the argument length into 0 to VCMI_MCU_FRAME_DATA_MAX and writes it back into the
// caller's request. An argument that is too long is cut silently, and a null pointer or a negative
// length means no argument, so the copies that follow never read through null.
int ClampArgLen(struct vcmi_mcu_get_req *req)
{
    if (req->arg_len > VCMI_MCU_FRAME_DATA_MAX) {
        req->arg_len = VCMI_MCU_FRAME_DATA_MAX;
    }
    if (req->arg_len < 0 || req->arg == nullptr) {
        req->arg_len = 0;
    }
    return req->arg_len;
}

// The reply data of one frame into the caller's buffer: at most the
// maximum reply length, and never more than arrived.
int CopyReply(struct vcmi_mcu_get_rsp *rsp, const unsigned char *data, unsigned int available, const Response &r)
{
    // rsp->data must have room for vcmi_mcu_max_reply_len() bytes, because that figure, not the
    // caller's real size, is given to memcpy_s as the limit. With a maximum of 15, a frame
    // claiming 40 bytes yields 15.
    unsigned int n = r.dataLen;
    unsigned int max = static_cast<unsigned int>(vcmi_mcu_max_reply_len());
    if (n > max) {
        n = max;
    }
    if (n > available) {
        n = available;
    }
    if (n > 0) {
        int ret = memcpy_s(rsp->data, max, data, n);
        if (ret != 0) {
            VCMI_LOG_ERR("call memcpy_s failed. ret is %d.", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
    }
    // data_len is what was stored and total_len is what the MCU announced.
    // vcmi_mcu_get_info_dynamic compares the two to see whether more frames are needed.
    rsp->data_len = n;
    rsp->total_len = r.total;
    return VCMI_OK;
}

// The early success for a virtual NPU leaves rsp as the caller set it, so callers have to clear it
// beforehand. vcmi_mcu_get_fix_word then reports the word 0, and vcmi_mcu_get_info_dynamic an
// empty object.
int QueryPassthru(int cardId, struct vcmi_mcu_get_req *req, struct vcmi_mcu_get_rsp *rsp)
{
    if (vcmi_check_vnpu_in_docker_or_virtual(cardId) == 1) {
        return VCMI_OK;  // a virtual NPU in a container reaches no MCU
    }
    unsigned int logicId = 0;
    int ret;
    // The pass-through needs a logic id of a chip that reaches the MCU. That is device 0 on the
    // direct kinds; on others the heartbeat search decides.
    if (DirectChipKind()) {
        ret = vcmi_get_device_logic_id(&logicId, cardId, 0);
    } else {
        int slot = 0;
        ret = vcmi_get_mcu_connect_device_logic_id(&logicId, &slot, cardId);
    }
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get mcu connect device  logic_id failed. err is %d.", ret);
        return ret;
    }
    int argLen = ClampArgLen(req);
    struct vsmi_passthru_mcu_info info;
    std::memset(&info, 0, sizeof(info));
    PutHeader(info.req_data, VCMI_MCU_FLAG_LAST, req->sub_cmd, req->opcode, req->offset, req->length);
    if (argLen > 0) {
        ret = memcpy_s(info.req_data + VCMI_MCU_FRAME_HEADER_LEN, sizeof(info.req_data) - VCMI_MCU_FRAME_HEADER_LEN,
                       req->arg, static_cast<size_t>(argLen));
        if (ret != 0) {
            VCMI_LOG_ERR("call memcpy_s failed. ret is %d.", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
    }
    // Counts the bytes sent, header plus argument. req->length in the header is something else:
    // the number of reply bytes wanted.
    info.req_len = static_cast<unsigned int>(argLen) + VCMI_MCU_FRAME_HEADER_LEN;
    info.req_kind = kRequestKindQuery;
    ret = vcmi_passthru_mcu(static_cast<int>(logicId), &info, req->opcode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_passthru_mcu failed. err is %d.", ret);
        return ret;
    }
    // The driver delivers the reply header as separate fields, so nothing is parsed here, unlike
    // on the SMBus route.
    Response r{info.rsp_errcode, info.rsp_opcode, info.rsp_total_len, info.rsp_data_len};
    ret = CopyReply(rsp, info.rsp_data, sizeof(info.rsp_data), r);
    if (ret != VCMI_OK) {
        return ret;
    }
    // Can be nonzero although the call succeeds, because vcmi_passthru_mcu lets some MCU errors
    // through.
    rsp->errcode = info.rsp_errcode;
    return VCMI_OK;
}

// An attempt builds the frame, takes the lock, writes, reads and unlocks. Failures up to the reply
// check start a new attempt, so after ten of them the caller gets VCMI_ERR_INTERNAL and the cause
// is found only in the log. rsp->errcode is not written on this route.
int QueryOverSmbus(struct vcmi_mcu_get_req *req, struct vcmi_mcu_get_rsp *rsp)
{
    for (int attempt = 0; attempt < kSmbusAttempts; ++attempt) {
        if (attempt > 0) {
            zentra_sleep_ms(kAttemptGapMs);
        }
        unsigned char request[kFrameBuffer] = {0};
        unsigned char response[kFrameBuffer] = {0};
        int bus = SmbusBus();
        int argLen = ClampArgLen(req);
        PutHeader(request, VCMI_MCU_FLAG_LAST, req->sub_cmd, req->opcode, req->offset, req->length);
        if (argLen > 0) {
            int ret = memcpy_s(request + VCMI_MCU_FRAME_HEADER_LEN, sizeof(request) - VCMI_MCU_FRAME_HEADER_LEN,
                               req->arg, static_cast<size_t>(argLen));
            if (ret != 0) {
                VCMI_LOG_ERR("call memcpy_s failed. ret is %d.", ret);
                VCMI_LOG_ERR("call vcmi_init_vcmi_smbus_req failed. ret is %d.", VCMI_ERR_SECURE_FUNC);
                continue;
            }
        }
        // The write and the read that fetches its reply must happen under one lock, or another
        // user of the lock could put its own request between them. Every path after this point
        // releases it before the next attempt, so the 500 ms gap is not spent holding it.
        int fd = -1;
        int ret = vcmi_mcu_set_lock(&fd, VCMI_MCU_LOCK_CYCLES);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call mcu_get_lock failed. ret is %d.", ret);
            continue;
        }
        ret = vcmi_smbus_write_block(bus, VCMI_MCU_SMBUS_ADDR, VCMI_MCU_SMBUS_WRITE_CMD,
                                     VCMI_MCU_FRAME_HEADER_LEN + argLen, request);
        if (ret != VCMI_OK) {
            vcmi_mcu_set_unlock(fd);
            VCMI_LOG_INFO("call i2c_smbus_write_block failed. ret is %d.", ret);
            continue;
        }
        // Added up in 64 bits so that a very large requested length cannot wrap to a small number
        // before the cap below is applied.
        long long readLen = static_cast<long long>(req->length) + VCMI_MCU_FRAME_HEADER_LEN + 1;
        ret = vcmi_smbus_read_block(bus, VCMI_MCU_SMBUS_ADDR, VCMI_MCU_SMBUS_READ_CMD,
                                    readLen > VCMI_MCU_SMBUS_BLOCK_MAX + 2 ? VCMI_MCU_SMBUS_BLOCK_MAX + 2
                                                                           : static_cast<int>(readLen),
                                    response);
        vcmi_mcu_set_unlock(fd);
        if (ret != VCMI_OK) {
            VCMI_LOG_INFO("call i2c_smbus_read_block failed. ret is %d.", ret);
            continue;
        }
        Response r = ParseResponse(response);
        // Stricter than the pass-through: here any nonzero error, kMcuErrorTolerated included,
        // leads to another attempt.
        if (r.error != 0) {
            VCMI_LOG_ERR("error_code=%d.", r.error);
            continue;
        }
        // A failed copy is returned at once, since asking the MCU again would not cure it.
        return CopyReply(rsp, response + VCMI_MCU_FRAME_HEADER_LEN, kFrameBuffer - VCMI_MCU_FRAME_HEADER_LEN, r);
    }
    return VCMI_ERR_INTERNAL;
}

// Makes a single request; the repeats come from vcmi_passthru_mcu below it and vcmi_mcu_set_info
// above it. The reply data is not looked at, only the result code.
int SetPassthru(int cardId, const struct vcmi_mcu_set_req *req)
{
    unsigned int logicId = 0;
    int ret;
    unsigned int kind;
    if (DirectChipKind()) {
        kind = kRequestKindDirect;
        ret = vcmi_get_device_logic_id(&logicId, cardId, 0);
    } else {
        kind = kRequestKindRelayed;
        int slot = 0;
        ret = vcmi_get_mcu_connect_device_logic_id(&logicId, &slot, cardId);
    }
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("get mcu connect device logic_id failed. err is %d.", ret);
        return ret;
    }
    struct vsmi_passthru_mcu_info info;
    std::memset(&info, 0, sizeof(info));
    // The second header byte is 0 for a setting, where a query carries its sub_cmd. The flag comes
    // from the caller, because a setting may be one of several frames.
    PutHeader(info.req_data, req->flag, 0, req->opcode, req->offset, req->length);
    if (req->length > 0) {
        // vcmi_mcu_set_info has already refused lengths above VCMI_MCU_FRAME_DATA_MAX; the same
        // limit is given here as the room after the header.
        ret = memcpy_s(info.req_data + VCMI_MCU_FRAME_HEADER_LEN, VCMI_MCU_FRAME_DATA_MAX, req->data, req->length);
        if (ret != 0) {
            VCMI_LOG_ERR("call memcpy_s failed. ret is %d.", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
    }
    info.req_len = req->length + VCMI_MCU_FRAME_HEADER_LEN;
    info.req_kind = kind;
    ret = vcmi_passthru_mcu(static_cast<int>(logicId), &info, req->opcode);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vsmi_passthru_mcu failed. err is %d.", ret);
    }
    return ret;
}

// Sends one frame, up to ten times. A retry repeats the same offset and data.
int SetOverSmbus(const struct vcmi_mcu_set_req *req)
{
    for (int attempt = 0; attempt < kSetInnerAttempts; ++attempt) {
        if (attempt > 0) {
            zentra_sleep_ms(kAttemptGapMs);
        }
        unsigned char request[kFrameBuffer] = {0};
        int bus = SmbusBus();
        PutHeader(request, req->flag, 0, req->opcode, req->offset, req->length);
        if (req->length > 0) {
            int ret = memcpy_s(request + VCMI_MCU_FRAME_HEADER_LEN, sizeof(request) - VCMI_MCU_FRAME_HEADER_LEN,
                               req->data, req->length);
            if (ret != 0) {
                VCMI_LOG_ERR("call memcpy_s failed. ret is %d.", ret);
                continue;
            }
        }
        int fd = -1;
        int ret = vcmi_mcu_set_lock(&fd, VCMI_MCU_LOCK_CYCLES);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call mcu_get_lock failed. ret is %d.", ret);
            continue;
        }
        ret = vcmi_smbus_write_block(bus, VCMI_MCU_SMBUS_ADDR, VCMI_MCU_SMBUS_WRITE_CMD,
                                     static_cast<int>(req->length) + VCMI_MCU_FRAME_HEADER_LEN, request);
        if (ret != VCMI_OK) {
            vcmi_mcu_set_unlock(fd);
            VCMI_LOG_INFO("call i2c_smbus_write_block failed. ret is %d.", ret);
            continue;
        }
        if (!vcmi_chip_is_wren()) {
            vcmi_mcu_set_unlock(fd);
            return VCMI_OK;  // the write alone is the setting
        }
        // On this chip kind the MCU's answer is read back under the same lock, and success
        // requires error code 0. Only the header matters, so the read is short.
        unsigned char response[kFrameBuffer] = {0};
        ret = vcmi_smbus_read_block(bus, VCMI_MCU_SMBUS_ADDR, VCMI_MCU_SMBUS_READ_CMD, kSetReplyRead, response);
        vcmi_mcu_set_unlock(fd);
        if (ret != VCMI_OK) {
            VCMI_LOG_INFO("call i2c_smbus_read_block failed. ret is %d.", ret);
            continue;
        }
        Response r = ParseResponse(response);
        if (r.error != 0) {
            VCMI_LOG_ERR("error_code=%d.", r.error);
            continue;
        }
        return VCMI_OK;
    }
    return VCMI_ERR_INTERNAL;
}

}  // namespace

extern "C" {

// The || binds tighter than the ?:, so the four direct kinds and wren all get 15 and the rest
// VCMI_MCU_REPLY_MAX. CopyReply cuts replies to this length and vcmi_mcu_get_info_dynamic uses it
// as its step, so the two must agree.
int vcmi_mcu_max_reply_len(void)
{
    return DirectChipKind() || vcmi_chip_is_wren() ? 15 : VCMI_MCU_REPLY_MAX;
}

// Repeats the same info until driver and MCU are both content, and leaves the last reply in it for
// the caller. opcode is used to judge and log the reply; the request itself is already in info.
int vcmi_passthru_mcu(int logic_id, struct vsmi_passthru_mcu_info *info, unsigned short opcode)
{
    if (info == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    int driverCode = 0;
    for (int call = 1; call <= kPassthruCalls; ++call) {
        driverCode = vsmi_passthru_mcu(logic_id, info);
        // Another call would not change a missing permission, so this leaves without using up the
        // retries.
        if (driverCode == kDriverNoPermission) {
            return VCMI_ERR_NO_PERMISSION;
        }
        // The MCU's error field counts only once the driver itself reports 0. Error 1 is thus
        // success for opcode 144 and a reason to retry for other opcodes.
        if (driverCode == 0 &&
            (info->rsp_errcode == 0 || info->rsp_errcode == kMcuErrorTolerated ||
             (opcode == kTypeIdOpcode && info->rsp_errcode == kMcuNotSupported))) {
            return VCMI_OK;
        }
        if (call < kPassthruCalls) {
            zentra_sleep_ms(call <= kPassthruQuickRetries ? kPassthruQuickGapMs : kPassthruSlowGapMs);
        }
    }
    // Judged by the last of the ten calls: a driver failure is converted to a library code, while
    // a driver success with an MCU error ends as VCMI_ERR_INTERNAL.
    if (driverCode != 0) {
        return vcmi_vsmi_errcode_convert(driverCode);
    }
    VCMI_LOG_ERR("opcode = 0x%x, ms_rsp->opcode = 0x%x, errorcode=%d.", opcode, info->rsp_opcode,
                 info->rsp_errcode);
    return VCMI_ERR_INTERNAL;
}

// Asks the chips in slots 1 and 3 for their heartbeat with the MCU and picks one that has it. The
// outputs are written only on success.
int vcmi_get_mcu_connect_device_logic_id(unsigned int *logic_id, int *chip_slot, int card_id)
{
    if (logic_id == nullptr || chip_slot == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    struct vcmi_card_record *card = nullptr;
    int ret = vcmi_get_card_info(card_id, &card);
    if (ret != VCMI_OK || card == nullptr) {
        VCMI_LOG_ERR("call vcmi_get_card_info failed. err is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    // The zero defaults matter: a slot with no chip, or whose chip could not be queried, keeps
    // status 0 and counts as not connected. One failing chip therefore does not stop the other
    // from being chosen.
    struct Link {
        unsigned char status = 0;
        unsigned int value = 0;
        unsigned int logicId = 0;
    };
    // Indexed by slot number, so four entries are needed for slots 1 and 3; entries 0 and 2 stay
    // unused.
    Link links[kConnectSlotB + 1];
    // Bounds the loop by the size of the devices array as well as by the recorded count.
    int chips = card->chip_count < VCMI_MAX_CHIP_NUM_IN_CARD ? card->chip_count : VCMI_MAX_CHIP_NUM_IN_CARD;
    for (int dev = 0; dev < chips; ++dev) {
        int slot = card->devices[dev].chip_slot;
        if (slot != kConnectSlotA && slot != kConnectSlotB) {
            continue;
        }
        unsigned int id = 0;
        ret = vcmi_get_device_logic_id(&id, card_id, dev);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_get_device_logic_id failed. err is %d.", ret);
            continue;
        }
        unsigned char status = 0;
        unsigned int value = 0;
        ret = vcmi_vsmi_errcode_convert(vsmi_get_robin2mcu_heartbeat_status(static_cast<int>(id), &status, &value));
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_get_robin2mcu_heartbeat_status failed %d. chip slot is %d.", ret, slot);
            continue;
        }
        links[slot] = Link{status, value, id};
    }
    const Link &a = links[kConnectSlotA];
    const Link &b = links[kConnectSlotB];
    int chosen;
    // Status is expected to be 0 or 1. A larger value on either chip fails the whole search, even
    // if the other chip reports a good link.
    if (a.status > 1 || b.status > 1) {
        VCMI_LOG_ERR("vcmi get robin 2 mcu heartbeat status error, status is %d.", a.status > 1 ? a.status : b.status);
        return VCMI_ERR_INTERNAL;
    }
    if (a.status == 1 && b.status == 0) {
        chosen = kConnectSlotA;
    } else if (b.status == 1 && a.status == 0) {
        chosen = kConnectSlotB;
    } else if (a.status == 1 && b.status == 1) {
        // With both links up the smaller value wins, and a tie goes to slot 3: values 5 and 9
        // choose slot 1, 7 and 7 choose slot 3.
        chosen = a.value < b.value ? kConnectSlotA : kConnectSlotB;
    } else {
        VCMI_LOG_ERR("Card %d can not connect with MCU.", card_id);
        return VCMI_ERR_INTERNAL;
    }
    *logic_id = links[chosen].logicId;
    *chip_slot = chosen;
    return VCMI_OK;
}

// Entry point for a single query frame, on which the other query functions rest. It overwrites
// req->flag, and picks the route anew on each call from the access mode. card_id matters only for
// the pass-through.
int vcmi_mcu_get_info(int card_id, struct vcmi_mcu_get_req *req, struct vcmi_mcu_get_rsp *rsp)
{
    if (req == nullptr || rsp == nullptr || rsp->data == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    req->flag = VCMI_MCU_FLAG_LAST;
    int ret = vcmi_get_mcu_access_mode() == 1 ? QueryPassthru(card_id, req, rsp) : QueryOverSmbus(req, rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info_inn failed  err is %d.", ret);
    }
    return ret;
}

// For answers that fit in one frame. It overwrites offset and argument in the caller's request, so
// those need not be set; sub_cmd, opcode and length must be. A null rsp->data is caught by
// vcmi_mcu_get_info.
int vcmi_mcu_get_info_fix(int card_id, struct vcmi_mcu_get_req *req, struct vcmi_mcu_get_rsp *rsp)
{
    if (req == nullptr || rsp == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    req->offset = 0;
    req->arg = nullptr;
    req->arg_len = 0;
    rsp->total_len = 0;
    return vcmi_mcu_get_info(card_id, req, rsp);
}

int vcmi_mcu_set_info(int card_id, const struct vcmi_mcu_set_req *req)
{
    if (req == nullptr || (req->data == nullptr && req->length > 0)) {
        return VCMI_ERR_INVALID_PARA;
    }
    // Checked before the loop, so a frame that can never fit is refused immediately and not
    // retried.
    if (req->length > VCMI_MCU_FRAME_DATA_MAX) {
        VCMI_LOG_ERR("frame length %u is invalid.", req->length);
        return VCMI_ERR_INVALID_PARA;
    }
    int ret = VCMI_ERR_INTERNAL;
    // The access mode is read again for each attempt, so a retry may take the other route. The
    // pause also follows the last failure.
    for (int attempt = 0; attempt < kSetOuterAttempts; ++attempt) {
        ret = vcmi_get_mcu_access_mode() == 1 ? SetPassthru(card_id, req) : SetOverSmbus(req);
        if (ret == VCMI_OK) {
            return VCMI_OK;
        }
        zentra_sleep_ms(kAttemptGapMs);
    }
    return ret;
}

int vcmi_mcu_get_fix_word(int card_id, unsigned char sub_cmd, unsigned short opcode, unsigned int length,
                          unsigned int *word)
{
    if (word == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    // Zeroed so that a short reply is extended with zeros when read as four bytes: 34 12 gives
    // 0x1234.
    unsigned char buf[VCMI_MCU_REPLY_MAX] = {0};
    struct vcmi_mcu_get_req req{};
    req.sub_cmd = sub_cmd;
    req.opcode = opcode;
    req.length = length;
    struct vcmi_mcu_get_rsp rsp{};
    rsp.data = buf;
    int ret = vcmi_mcu_get_info_fix(card_id, &req, &rsp);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info_fix failed. ret is %d.", ret);
        return ret;
    }
    // Fewer than four bytes, even none, are accepted; more would not fit in the word and are an
    // error. *word is written only on success.
    if (rsp.data_len > sizeof(unsigned int)) {
        VCMI_LOG_ERR("len(%d) error.", rsp.data_len);
        return VCMI_ERR_INTERNAL;
    }
    *word = VcmiLe32(buf);
    return VCMI_OK;
}

// On entry rsp->total_len is the capacity of rsp->data; on return data_len is the size of the
// object. The caller's offset and length are overwritten. Frames are gathered in a local buffer,
// so a query that fails midway leaves rsp->data untouched.
int vcmi_mcu_get_info_dynamic(int card_id, struct vcmi_mcu_get_req *req, struct vcmi_mcu_get_rsp *rsp)
{
    if (req == nullptr || rsp == nullptr || rsp->data == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    unsigned int capacity = rsp->total_len;
    unsigned int max = static_cast<unsigned int>(vcmi_mcu_max_reply_len());
    req->offset = 0;
    req->length = max;
    unsigned char object[VCMI_MCU_OBJECT_MAX] = {0};
    unsigned char frame[VCMI_MCU_REPLY_MAX] = {0};
    struct vcmi_mcu_get_rsp part{};
    part.data = frame;
    // The SMBus route does not write errcode, so the caller's own value is carried through to the
    // assignment at the end.
    part.errcode = rsp->errcode;
    int ret = vcmi_mcu_get_info(card_id, req, &part);
    if (ret != VCMI_OK) {
        VCMI_LOG_ERR("call vcmi_mcu_get_info fail.ret is %d.", ret);
        return VCMI_ERR_INTERNAL;
    }
    // The first frame's total fixes the object's size; totals in later frames are not consulted.
    // The limit keeps the final copy inside object.
    unsigned int total = part.total_len;
    if (total > VCMI_MCU_OBJECT_MAX) {
        VCMI_LOG_ERR("data total len = %d is invalid.", total);
        return VCMI_ERR_INTERNAL;
    }
    unsigned int received = 0;
    // Every frame's data lands where the previous one ended; a frame that
    // would run past the object is refused rather than cut.
    auto append = [&](const vcmi_mcu_get_rsp &r) -> int {
        if (r.data_len == 0) {
            return VCMI_OK;
        }
        int cp = memcpy_s(object + received, sizeof(object) - received, frame, r.data_len);
        if (cp != 0) {
            VCMI_LOG_ERR("call memcpy_s failed.%d.", cp);
            return VCMI_ERR_SECURE_FUNC;
        }
        received += r.data_len;
        return VCMI_OK;
    };
    ret = append(part);
    if (ret != VCMI_OK) {
        return ret;
    }
    if (total > part.data_len) {
        // Rounded up: for a total of 40, a maximum of 15 and 15 bytes in the first frame, (40 - 15
        // + 14) / 15 = 2 more frames, at offsets 15 and 30, the second bringing the last 10 bytes.
        unsigned int frames = (total - part.data_len + max - 1) / max;
        for (unsigned int i = 0; i < frames; ++i) {
            req->offset = received;
            req->length = max;
            // Clears the previous frame's data and count, so that a query returning success
            // without filling part adds nothing instead of repeating old bytes.
            std::memset(frame, 0, sizeof(frame));
            part.data_len = 0;
            ret = vcmi_mcu_get_info(card_id, req, &part);
            if (ret != VCMI_OK) {
                VCMI_LOG_ERR("call vcmi_mcu_get_info fail.ret is %d.", ret);
                return VCMI_ERR_INTERNAL;
            }
            ret = append(part);
            if (ret != VCMI_OK) {
                return ret;
            }
        }
    }
    if (total > 0) {
        // memcpy_s refuses an object larger than the caller's capacity, which gives
        // VCMI_ERR_SECURE_FUNC and not a cut result. An empty object skips the copy and succeeds
        // with data_len 0.
        ret = memcpy_s(rsp->data, capacity, object, total);
        if (ret != 0) {
            VCMI_LOG_ERR("call memcpy_s failed.%d.", ret);
            return VCMI_ERR_SECURE_FUNC;
        }
    }
    rsp->data_len = total;
    rsp->errcode = part.errcode;
    return VCMI_OK;
}

// Sends the data in order as frames of at most VCMI_MCU_FRAME_DATA_MAX bytes. A failure stops the
// sequence without undoing frames already sent. A total length of 0 sends nothing and succeeds.
int vcmi_mcu_set_info_dynamic(int card_id, unsigned short opcode, unsigned int total_len, const unsigned char *data)
{
    if (data == nullptr && total_len > 0) {
        return VCMI_ERR_INVALID_PARA;
    }
    for (unsigned int offset = 0; offset < total_len;) {
        // The >= makes a full final frame the last one, so no empty frame follows: with a limit of
        // N, a total of 2N is sent as N with MORE and N with LAST, and 2N + 5 as N, N and 5.
        bool last = offset + VCMI_MCU_FRAME_DATA_MAX >= total_len;
        struct vcmi_mcu_set_req req{};
        req.flag = last ? VCMI_MCU_FLAG_LAST : VCMI_MCU_FLAG_MORE;
        req.opcode = opcode;
        req.offset = offset;
        req.length = last ? total_len - offset : VCMI_MCU_FRAME_DATA_MAX;
        req.data = data + offset;
        int ret = vcmi_mcu_set_info(card_id, &req);
        if (ret != VCMI_OK) {
            VCMI_LOG_ERR("call vcmi_mcu_set_info fail.ret(%d)", ret);
            return VCMI_ERR_INTERNAL;
        }
        offset += req.length;
    }
    return VCMI_OK;
}

// Always one frame, so a len above VCMI_MCU_FRAME_DATA_MAX is refused by vcmi_mcu_set_info. Unlike
// the dynamic variant, a len of 0 still sends a frame, with no data.
int vcmi_mcu_set_info_simple(int card_id, unsigned short opcode, unsigned int len, const unsigned char *data)
{
    struct vcmi_mcu_set_req req{};
    req.flag = VCMI_MCU_FLAG_LAST;
    req.opcode = opcode;
    req.offset = 0;
    req.length = len;
    req.data = data;
    return vcmi_mcu_set_info(card_id, &req);
}

// Joins the version bytes as decimal numbers with dots: 1, 2, 3 becomes "1.2.3". A failure can
// leave part of the text in buf, so the result counts only with VCMI_OK.
int vcmi_mcu_version_parse(char *buf, int buf_len, const struct vcmi_mcu_version *version)
{
    if (buf == nullptr || buf_len <= 0 || version == nullptr || version->bytes == nullptr) {
        return VCMI_ERR_INVALID_PARA;
    }
    buf[0] = '\0';
    // A count of 0 or less is treated as 1, so version->bytes must hold at least one byte whatever
    // the count says.
    int parts = version->count > 1 ? version->count : 1;
    int len = 0;
    for (int i = 0; i < parts; ++i) {
        // One byte is held back besides the terminator that sprintf_s needs, so "1.2.3" requires a
        // buf_len of at least 7: before the last part len is 4, which leaves 2 for the digit and
        // the terminator.
        int left = buf_len - len - 1;
        if (left <= 0) {
            VCMI_LOG_ERR("mcu_ver_str buffer not enough,max_version_len is %d len_pre is %d.", buf_len, len);
            return VCMI_ERR_INTERNAL;
        }
        int n = sprintf_s(buf + len, static_cast<size_t>(left), i + 1 < parts ? "%d." : "%d", version->bytes[i]);
        if (n < 0) {
            VCMI_LOG_ERR("call sprintf_s fail.ret is %d.", n);
            return VCMI_ERR_SECURE_FUNC;
        }
        len += n;
    }
    return VCMI_OK;
}

}  // extern "C"
