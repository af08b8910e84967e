// What the device and the management library hand the continuous export,
// read through the framework's byte reader: the opening replies of the two
// long links and the fault events.
#ifndef LOGREPORT_KYN_LINK_REPLY_H
#define LOGREPORT_KYN_LINK_REPLY_H

#include <cstdint>
#include <string>

// Opening reply of the log-daemon link, a text within its buffer.
enum class KynLinkReply { ACCEPTED, OCCUPIED, CONTAINER, OTHER };
constexpr uint32_t KYN_LINK_REPLY_LEN = 64;
// reply: the buffer of cap bytes the reply was received into (zeroed
// first); a text that fills it has no end and matches nothing.
KynLinkReply KynClassifyLinkReply(const char *reply, uint32_t cap);

// First reply of the file-reporter link (256 bytes): the verdict at byte 8,
// the reason text at byte 128.
constexpr uint32_t KYN_SERVER_RESULT_LEN = 256;
struct KynServerResult {
    int32_t retCode;
    std::string retMsg;
};
// False when the len received bytes do not reach the verdict.
bool KynReadServerResult(const void *reply, uint32_t len, KynServerResult *out);

// The part of the management library's event the handler reads: the kind,
// then the fault record at byte 8 (360 bytes in all).
constexpr uint32_t KYN_FAULT_EVENT_LEN = 360;
struct KynFaultEvent {
    uint32_t type;
    uint32_t eventId;
    uint16_t deviceId;
    uint8_t assertion;
};
bool KynReadFaultEvent(const void *event, uint32_t len, KynFaultEvent *out);

#endif
