// The framework's only contact with the driver's host-device channel:
// clients, servers, sessions, attributes, and one framework message moved as
// a train of HDC fragments.
//
// Fragment (little-endian): len (4), type 0xB0 (4), isLast (1), len message
// bytes, 3 bytes of padding; handed to the driver as len + 12 bytes, at most
// one driver segment (1024 .. 524288 bytes, asked for on every write).
//
// Reads hand back a buffer from IdeXmalloc that the caller frees with
// IdeXfree. Read results: 0 a whole message, 1 the peer closed the session,
// 2 nothing waiting (no-wait mode), 16 the wait timed out, -1 failure.
//
// The profiling library's session layer reads with a time-out of its own
// unit: it converts and calls HdcSessionRead with HDC_READ_TIMEOUT.
#ifndef ZDX_HDC_H
#define ZDX_HDC_H

#include <cstddef>
#include <cstdint>

#include "zentra_hal.h"

namespace IdeDaemon::Common::Config {
constexpr uint32_t IDE_MIN_HDC_SEGMENT = 1024;
constexpr uint32_t IDE_MAX_HDC_SEGMENT = 524288;
constexpr int IDE_DAEMON_BLOCK = 0;
constexpr int IDE_DAEMON_NOBLOCK = 1;
constexpr int IDE_DAEMON_TIMEOUT = 2;
constexpr const char *HELPER_HOSTPID = "ZENTRA_HOSTPID";
}  // namespace IdeDaemon::Common::Config

namespace Zdx {

constexpr uint32_t HDC_PACKET_TYPE = 0xB0;
constexpr uint32_t HDC_PACKET_HEAD_LEN = 9;   // len, type, isLast
constexpr uint32_t HDC_PACKET_RESERVED = 12;  // what a fragment adds to its bytes
// The largest whole message a read takes unless the process sets its own
// limit (HdcSetMessageLimit): well above the largest file chunk the
// framework builds. Writes take any positive int length.
constexpr uint32_t HDC_MAX_MESSAGE_SIZE = 32u * 1024u * 1024u;
// The highest limit a process may set: a read hands back an int length.
constexpr uint32_t HDC_MESSAGE_LIMIT_MAX = 0x7FFFFFFFu;
// Once a message has begun, the rest of it must arrive within this long of
// its first fragment, however the peer paces the fragments.
constexpr uint32_t HDC_REST_OF_MESSAGE_WAIT_MS = 10000;

// The limit of whole messages this process's reads take (a server that
// receives dump chunks raises it); false and unchanged outside
// 1 .. HDC_MESSAGE_LIMIT_MAX.
bool HdcSetMessageLimit(uint32_t bytes);
uint32_t HdcMessageLimit();

struct IdeHdcPacket {
    uint32_t len;
    uint32_t type;
    uint8_t isLast;
    uint8_t data[0];
};
static_assert(offsetof(IdeHdcPacket, data) == 9, "fragment bytes follow the 9-byte head");

// One fragment as read from a driver buffer.
struct HdcFragmentView {
    const uint8_t *data = nullptr;
    uint32_t len = 0;
    bool isLast = false;
};

// Checks one driver buffer as a fragment: type 0xB0, header and len bytes
// within bufLen.
bool ParseHdcFragment(const void *buf, size_t bufLen, HdcFragmentView *out);

// Joins the fragments of one message, refusing more than its limit and
// anything after the last fragment. Memory grows with what arrived, never
// with what a peer announces.
class HdcFragmentAssembler {
public:
    explicit HdcFragmentAssembler(uint32_t limit = HDC_MAX_MESSAGE_SIZE) : limit_(limit) {}
    // False for a malformed fragment or one that would make the message too
    // big; the assembler is then unusable.
    bool Add(const void *buf, size_t bufLen);
    bool Complete() const { return complete_; }
    size_t Size() const { return size_; }
    // Moves the message into a new IdeXmalloc buffer; null for an empty one.
    void *Take();
    ~HdcFragmentAssembler();

private:
    uint32_t limit_;
    uint8_t *buf_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    bool complete_ = false;
    bool failed_ = false;
};

int HdcClientInit(HDC_CLIENT *client);
HDC_CLIENT HdcClientCreate(drvHdcServiceType type);
int HdcClientDestroy(HDC_CLIENT client);
HDC_SERVER HdcServerCreate(int logDevId, drvHdcServiceType type);
int HdcServerDestroy(HDC_SERVER server);
HDC_SESSION HdcServerAccept(HDC_SERVER server);
int HdcSessionConnect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session);
int HalHdcSessionConnect(int peerNode, int peerDevId, int hostPid, HDC_CLIENT client, HDC_SESSION *session);
int HdcSessionClose(HDC_SESSION session);
int HdcSessionDestroy(HDC_SESSION session);
// Closes a session another thread is using, so its reads end; that user's
// own close later is then only noted. 0 / -1 as HdcSessionClose.
int HdcSessionCloseAside(HDC_SESSION session);

int HdcRead(HDC_SESSION session, void **buf, int *len);
int HdcReadNb(HDC_SESSION session, void **buf, int *len);
int HdcReadTimeout(HDC_SESSION session, uint32_t timeoutMs, void **buf, int *len);
int HdcWrite(HDC_SESSION session, const void *buf, int len);
int HdcWriteNb(HDC_SESSION session, const void *buf, int len);
// A write the peer must take within timeoutMs in all: 0, 16 when it did not
// (the session is then unusable and closed by its user), -1 on failure.
int HdcWriteTimeout(HDC_SESSION session, const void *buf, int len, uint32_t timeoutMs);
// The roads under the reads and writes: mode IDE_DAEMON_BLOCK, _NOBLOCK or
// _TIMEOUT (timeout given to the driver as is).
int HdcSessionRead(HDC_SESSION session, int mode, uint32_t timeout, void **buf, int *len);
int HdcSessionWrite(HDC_SESSION session, const void *buf, int len, int mode, uint32_t timeout = 0);
int HdcCapacity(uint32_t *segment);

int IdeGetDevIdBySession(HDC_SESSION session, int *devId);
int IdeGetRunEnvBySession(HDC_SESSION session, int *runEnv);
int IdeGetVfIdBySession(HDC_SESSION session, int *vfId);
int IdeGetPidBySession(HDC_SESSION session, int *pid);
int IdeGetAttrBySession(HDC_SESSION session, int attr, int *value);

}  // namespace Zdx

#endif
