/*
 * Turns raw reply and event buffers into values the export can act on. Text replies are matched
 * whole against known sentences, while binary records are walked front to back with a byte reader,
 * and running short of a required field gives false. The functions share no state, so each buffer
 * is decoded on its own.
 */
#include "kyn_link_reply.h"

#include <cstring>

#include "zdx_byte_reader.h"
#include "zdx_msg_proto.h"

namespace {

constexpr const char *KYN_LINK_OCCUPIED = "The connection is occupied";
constexpr const char *KYN_LINK_CONTAINER = "not support container environment";
constexpr size_t KYN_RESULT_CODE_AT = 8;
constexpr size_t KYN_RESULT_MSG_AT = 128;
constexpr size_t KYN_RESULT_MSG_LEN = 128;
constexpr size_t KYN_FAULT_RECORD_AT = 8;
constexpr size_t KYN_FAULT_ASSERTION_AT = 11;

}  // namespace

KynLinkReply KynClassifyLinkReply(const char *reply, uint32_t cap)
{
    // memchr looks for the terminator within cap first, since strcmp on an unterminated buffer
    // would run past its end.
    if (reply == nullptr || std::memchr(reply, '\0', cap) == nullptr) {
        return KynLinkReply::OTHER;
    }
    if (std::strcmp(reply, FRAMEWORK_END_MSG) == 0) {
        return KynLinkReply::ACCEPTED;
    }
    if (std::strcmp(reply, KYN_LINK_OCCUPIED) == 0) {
        return KynLinkReply::OCCUPIED;
    }
    if (std::strcmp(reply, KYN_LINK_CONTAINER) == 0) {
        return KynLinkReply::CONTAINER;
    }
    return KynLinkReply::OTHER;
}

bool KynReadServerResult(const void *reply, uint32_t len, KynServerResult *out)
{
    Zdx::ByteReader r(reply, len);
    uint32_t code = 0;
    if (out == nullptr || !r.Skip(KYN_RESULT_CODE_AT) || !r.Read(&code)) {
        return false;
    }
    out->retCode = static_cast<int32_t>(code);
    out->retMsg.clear();
    // A reply cut before its reason text still carries the verdict.
    const uint8_t *msg = nullptr;
    // The verdict ends at byte 12, so 128 - 8 - 4 = 116 bytes are skipped to reach the text.
    if (r.Skip(KYN_RESULT_MSG_AT - KYN_RESULT_CODE_AT - sizeof(code))) {
        size_t n = r.Left() < KYN_RESULT_MSG_LEN ? r.Left() : KYN_RESULT_MSG_LEN;
        if (r.Take(n, &msg)) {
            const void *end = std::memchr(msg, '\0', n);
            out->retMsg.assign(reinterpret_cast<const char *>(msg),
                               end == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t *>(end) - msg));
        }
    }
    return true;
}

bool KynReadFaultEvent(const void *event, uint32_t len, KynFaultEvent *out)
{
    Zdx::ByteReader r(event, len);
    uint32_t pad = 0;
    uint8_t skip = 0;
    if (out == nullptr || !r.Read(&out->type) || !r.Read(&pad) || !r.Read(&out->eventId) ||
        !r.Read(&out->deviceId)) {
        return false;
    }
    // The device id ends at byte 14 and the assertion sits at 8 + 11 = 19, so five bytes are read
    // and dropped. When this returns false, out may already hold the earlier fields.
    for (size_t at = KYN_FAULT_RECORD_AT + 6; at < KYN_FAULT_RECORD_AT + KYN_FAULT_ASSERTION_AT; ++at) {
        if (!r.Read(&skip)) {
            return false;
        }
    }
    return r.Read(&out->assertion);
}
