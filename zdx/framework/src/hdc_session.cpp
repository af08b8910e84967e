// HDC clients, servers and sessions over the driver library, and one
// framework message as a train of fragments.
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "boundsafe.h"
#include "seam/sleep.h"
#include "zdx_hdc.h"
#include "zdx_log.h"
#include "zdx_types.h"

namespace Zdx {

namespace {

constexpr int HDC_CLIENT_MAX_SESSIONS = 96;
constexpr int SERVER_DESTROY_ATTEMPTS = 30;
constexpr unsigned SERVER_DESTROY_PAUSE_MS = 100;

// Each read picks this up once at its start, so a change applies to later reads and not to one
// already under way.
std::atomic<uint32_t> g_messageLimit{HDC_MAX_MESSAGE_SIZE};

// Driver buffers that came in one receive after the last fragment of the
// message being read: the start of the next message, kept for the next read
// of that session and dropped when the session is closed.
using Buffers = std::deque<std::vector<char>>;
struct Leftovers {
    std::mutex lock;  // guards bySession
    std::unordered_map<HDC_SESSION, Buffers> bySession;
};

Leftovers &TheLeftovers()
{
    static auto *leftovers = new Leftovers;  // reads may run while the process exits
    return *leftovers;
}

// Moves the buffers out and erases the entry under the lock, so they are handed out once and the
// lock is free again before any driver call.
Buffers TakeLeftovers(HDC_SESSION session)
{
    Leftovers &l = TheLeftovers();
    std::lock_guard<std::mutex> g(l.lock);
    auto it = l.bySession.find(session);
    if (it == l.bySession.end()) {
        return {};
    }
    Buffers out = std::move(it->second);
    l.bySession.erase(it);
    return out;
}

// Replaces whatever is stored. Nothing is lost as long as a session has one reader at a time,
// because HdcSessionRead empties the entry first and carries any surplus over itself.
void KeepLeftovers(HDC_SESSION session, Buffers &&buffers)
{
    Leftovers &l = TheLeftovers();
    std::lock_guard<std::mutex> g(l.lock);
    l.bySession[session] = std::move(buffers);
}

// A handle value can come back for a new session, whose first read would otherwise begin with the
// old session's bytes.
void DropLeftovers(HDC_SESSION session)
{
    Leftovers &l = TheLeftovers();
    std::lock_guard<std::mutex> g(l.lock);
    l.bySession.erase(session);
}

// The wait for the rest of a begun message, shortened with every other
// fixed wait in tests.
uint32_t RestOfMessageWaitMs()
{
    unsigned long long us = zentra_scaled_us(static_cast<unsigned long long>(HDC_REST_OF_MESSAGE_WAIT_MS) * 1000ull);
    // Rounds down to milliseconds but never to 0: 2500 us gives 2 and 400 us gives 1.
    return us < 1000 ? 1 : static_cast<uint32_t>(us / 1000);
}

// Sessions closed while another thread still used them: the close their
// user makes afterwards finds its session here and is not made twice. A
// session the driver hands out again under the same handle is taken off.
struct ClosedAside {
    std::mutex lock;  // guards sessions
    std::unordered_set<HDC_SESSION> sessions;
};

ClosedAside &TheClosedAside()
{
    static auto *closed = new ClosedAside;
    return *closed;
}

// Removes the mark as it reports it, so one mark excuses exactly one later close.
bool ForgetClosedAside(HDC_SESSION session)
{
    ClosedAside &c = TheClosedAside();
    std::lock_guard<std::mutex> g(c.lock);
    return c.sessions.erase(session) != 0;
}

uint64_t NowMs()
{
    // The steady clock does not jump when the system time is set, so deadlines built on it hold.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A driver message freed on every path.
struct DriverMsg {
    // Must be null whenever there is nothing to free, which is why the callers reset it after a
    // failed allocation.
    drvHdcMsg *msg = nullptr;
    ~DriverMsg()
    {
        if (msg != nullptr) {
            (void)drvHdcFreeMsg(msg);
        }
    }
    // Frees now and reports the driver's answer.
    int Free()
    {
        int err = drvHdcFreeMsg(msg);
        // Cleared even when the driver reports an error, so the destructor does not free the
        // message a second time.
        msg = nullptr;
        return err;
    }
};

// Shared body of the attribute getters below. failText is used as the format itself, so it must
// hold exactly one conversion, for an int; nullText is printed as plain text.
int SessionAttr(HDC_SESSION session, int attr, int *value, const char *nullText, const char *failText)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
        return -1;
    }
    if (value == nullptr) {
        ZDX_LOGE("%s", nullText);
        return -1;
    }
    int err = halHdcGetSessionAttr(session, attr, value);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE(failText, err);
        return -1;
    }
    return 0;
}

// Run on each new session before it is handed out. The closed-aside mark goes first: if the driver
// reused the handle, an old mark would make the new session's close return without closing. When
// the reference cannot be set, the session is closed and the caller's handle set to null.
int TakeReference(HDC_SESSION *session)
{
    (void)ForgetClosedAside(*session);
    int err = drvHdcSetSessionReference(*session);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("set reference error, error: %d", err);
        (void)drvHdcSessionClose(*session);
        *session = nullptr;
        return -1;
    }
    return 0;
}

}  // namespace

// Always uses the IDE1 service type; HdcClientCreate is the form that lets the caller choose.
int HdcClientInit(HDC_CLIENT *client)
{
    if (client == nullptr) {
        ZDX_LOGE("client is nullptr");
        return -1;
    }
    int err = drvHdcClientCreate(client, HDC_CLIENT_MAX_SESSIONS, HDC_SERVICE_TYPE_IDE1, 0);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Hdc Client Create Failed, error: %d", err);
        return -1;
    }
    return 0;
}

HDC_CLIENT HdcClientCreate(drvHdcServiceType type)
{
    HDC_CLIENT client = nullptr;
    int err = drvHdcClientCreate(&client, HDC_CLIENT_MAX_SESSIONS, type, 0);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGW("Hdc Client Create Failed, error: %d", err);
        return nullptr;
    }
    return client;
}

// A null client counts as already destroyed, unlike a null server in HdcServerDestroy, which is an
// error.
int HdcClientDestroy(HDC_CLIENT client)
{
    if (client == nullptr) {
        return 0;
    }
    int err = drvHdcClientDestroy(client);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Hdc Client Destroy error: %d", err);
        return -1;
    }
    return 0;
}

HDC_SERVER HdcServerCreate(int logDevId, drvHdcServiceType type)
{
    HDC_SERVER server = nullptr;
    int err = drvHdcServerCreate(logDevId, type, &server);
    // Not ready gets a warning instead of an error, but the caller sees null either way and cannot
    // tell the two apart.
    if (err == DRV_ERROR_DEVICE_NOT_READY) {
        ZDX_LOGW("logDevId %d HDC not ready", logDevId);
        return nullptr;
    }
    if (err != DRV_ERROR_NONE || server == nullptr) {
        ZDX_LOGE("logDevId %d create HDC failed, error: %d", logDevId, err);
        return nullptr;
    }
    ZDX_RUN_LOGI("logDevId %d create HDC server successfully", logDevId);
    return server;
}

// Only a busy client is worth another try: up to 30 attempts with 29 pauses of 100 ms, so
// nominally 2.9 s of waiting before -1. Any other driver error is logged and ends the loop with 0.
int HdcServerDestroy(HDC_SERVER server)
{
    if (server == nullptr) {
        ZDX_LOGE("server is nullptr");
        return -1;
    }
    for (int times = 1; times <= SERVER_DESTROY_ATTEMPTS; ++times) {
        int err = drvHdcServerDestroy(server);
        if (err == DRV_ERROR_NONE) {
            return 0;
        }
        ZDX_LOGE("hdc server destroy error : %d, times %d", err, times);
        if (err != DRV_ERROR_CLIENT_BUSY) {
            return 0;
        }
        if (times == SERVER_DESTROY_ATTEMPTS) {
            return -1;
        }
        zentra_sleep_ms(SERVER_DESTROY_PAUSE_MS);
    }
    return -1;
}

HDC_SESSION HdcServerAccept(HDC_SERVER server)
{
    HDC_SESSION session = nullptr;
    int err = drvHdcSessionAccept(server, &session);
    if (err != DRV_ERROR_NONE || session == nullptr) {
        ZDX_LOGW("hdc accept error, error: %d", err);
        return nullptr;
    }
    // TakeReference has already closed the session when it fails, so there is nothing left to
    // release here.
    return TakeReference(&session) == 0 ? session : nullptr;
}

namespace {

// Checks in a fixed order and logs only the first bad argument. session is the place for the
// result, so the pointer is tested and not the handle it holds.
bool ConnectArgsValid(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session)
{
    if (peerNode < 0) {
        ZDX_LOGE("peer_node is invalid");
    } else if (peerDevId < 0) {
        ZDX_LOGE("peer_devid is invalid");
    } else if (client == nullptr) {
        ZDX_LOGE("client is nullptr");
    } else if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
    } else {
        return true;
    }
    return false;
}

}  // namespace

int HdcSessionConnect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session)
{
    if (!ConnectArgsValid(peerNode, peerDevId, client, session)) {
        return -1;
    }
    int err = drvHdcSessionConnect(peerNode, peerDevId, client, session);
    // The handle is tested as well as the code, because TakeReference would pass a null one on to
    // the driver.
    if (err != DRV_ERROR_NONE || *session == nullptr) {
        ZDX_LOGW("Hdc session connect exception, ret: %d", err);
        return -1;
    }
    if (TakeReference(session) != 0) {
        return -1;
    }
    ZDX_LOGI("connect succ, peer_node: %d, peer_devid: %d", peerNode, peerDevId);
    return 0;
}

// Differs from HdcSessionConnect in naming the host process to connect to; the reference and close
// rules are the same.
int HalHdcSessionConnect(int peerNode, int peerDevId, int hostPid, HDC_CLIENT client, HDC_SESSION *session)
{
    if (hostPid < 0) {
        ZDX_LOGE("host_pid is invalid");
        return -1;
    }
    if (!ConnectArgsValid(peerNode, peerDevId, client, session)) {
        return -1;
    }
    int err = halHdcSessionConnectEx(peerNode, peerDevId, hostPid, client, session);
    if (err != DRV_ERROR_NONE || *session == nullptr) {
        ZDX_LOGW("Hdc session connect exception, ret: %d", err);
        return -1;
    }
    if (TakeReference(session) != 0) {
        return -1;
    }
    ZDX_LOGI("connect succ, peer_node: %d, peer_devid: %d, host_pid: %d", peerNode, peerDevId, hostPid);
    return 0;
}

// Leftovers and the closed-aside mark are dealt with before the driver call. Once the driver has
// closed the session it may give the same handle to another thread, and clearing afterwards could
// hit that new session.
int HdcSessionClose(HDC_SESSION session)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
        return -1;
    }
    DropLeftovers(session);
    if (ForgetClosedAside(session)) {
        return 0;  // closed already while this caller still used it
    }
    int err = drvHdcSessionClose(session);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Hdc Session Close Failed, error: %d", err);
        return -1;
    }
    return 0;
}

// Closes a session that another thread may still be using. That thread's own HdcSessionClose then
// finds the mark, drops the leftovers and returns 0.
int HdcSessionCloseAside(HDC_SESSION session)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
        return -1;
    }
    ClosedAside &c = TheClosedAside();
    // The lock is held across the driver close and the insert. Otherwise the user's close could
    // slip in between, find no mark and close twice, or a reused handle could be marked after
    // TakeReference had cleared it.
    std::lock_guard<std::mutex> g(c.lock);
    if (c.sessions.count(session) != 0) {
        return 0;
    }
    int err = drvHdcSessionClose(session);
    // No mark is left after a failure, so the user's own close still goes to the driver.
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Hdc Session Close Failed, error: %d", err);
        return -1;
    }
    c.sessions.insert(session);
    return 0;
}

int HdcSessionDestroy(HDC_SESSION session)
{
    return HdcSessionClose(session);
}

// Zero is refused because no fragment with data would fit under it. On a refusal the old limit
// stays in force.
bool HdcSetMessageLimit(uint32_t bytes)
{
    if (bytes == 0 || bytes > HDC_MESSAGE_LIMIT_MAX) {
        ZDX_LOGE("message limit %u outside 1..%u", bytes, HDC_MESSAGE_LIMIT_MAX);
        return false;
    }
    g_messageLimit.store(bytes);
    return true;
}

uint32_t HdcMessageLimit()
{
    return g_messageLimit.load();
}

int HdcCapacity(uint32_t *segment)
{
    if (segment == nullptr) {
        return -1;
    }
    drvHdcCapacity capacity{};
    capacity.chanType = HDC_SERVICE_TYPE_IDE1;
    int err = drvHdcGetCapacity(&capacity);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Get Hdc Capacity Failed,error: %d", err);
        return -1;
    }
    // HdcSessionWrite subtracts the packet header from this number without a sign, so a segment
    // smaller than the header would wrap to a huge size.
    if (capacity.maxSegment < IdeDaemon::Common::Config::IDE_MIN_HDC_SEGMENT ||
        capacity.maxSegment > IdeDaemon::Common::Config::IDE_MAX_HDC_SEGMENT) {
        ZDX_LOGE("Get Hdc Capacity Segment Invalid: %u", capacity.maxSegment);
        return -1;
    }
    *segment = capacity.maxSegment;
    return 0;
}

// Sends one message as fragments, reusing a single driver message and a single buffer for all of
// them. Returns 0 when all were sent, 16 when a timed write ran out of time and -1 for other
// failures. After a failure the fragments already sent are not taken back, so the peer may hold a
// begun message.
int HdcSessionWrite(HDC_SESSION session, const void *buf, int len, int mode, uint32_t timeout)
{
    if (session == nullptr || buf == nullptr || len <= 0) {
        ZDX_LOGE("Invalid Parameter");
        return -1;
    }
    uint32_t segment = 0;
    int err = HdcCapacity(&segment);
    if (err != 0) {
        ZDX_LOGE("Hdc Capacity Failed, err: %d", err);
        return -1;
    }
    DriverMsg msg;
    err = drvHdcAllocMsg(session, &msg.msg, 1);
    if (err != DRV_ERROR_NONE) {
        // The driver's out value is not relied on after an error; null keeps the destructor from
        // freeing it.
        msg.msg = nullptr;
        ZDX_LOGE("Hdc Alloc Msg, error: %d", err);
        return -1;
    }
    std::unique_ptr<void, IdeXfreeDeleter> fragment(IdeXmalloc(segment));
    if (fragment == nullptr) {
        ZDX_LOGE("IdeXmalloc %zu Size failed", static_cast<size_t>(segment));
        return -1;
    }
    const uint64_t deadline = NowMs() + timeout;  // a timed write's bound for the whole message
    auto *packet = static_cast<IdeHdcPacket *>(fragment.get());
    // The data room is what the segment leaves after the header. With room for 500 bytes, a
    // message of 1200 goes out as 500, 500 and 200.
    const uint32_t maxData = segment - HDC_PACKET_RESERVED;
    const auto *src = static_cast<const uint8_t *>(buf);
    uint32_t remaining = static_cast<uint32_t>(len);
    while (remaining > 0) {
        uint32_t n = remaining < maxData ? remaining : maxData;
        packet->len = n;
        packet->type = HDC_PACKET_TYPE;
        // The comparison includes equality so that an exact multiple ends properly: with room for
        // 500, a message of 1000 has its second fragment marked last and needs no empty third one.
        packet->isLast = remaining <= maxData ? 1 : 0;
        if (memcpy_s(packet->data, segment - HDC_PACKET_HEAD_LEN, src, n) != 0) {
            ZDX_LOGE("memory copy failed");
            return -1;
        }
        // Only the header and the bytes in use are added, so a short last fragment does not send
        // the rest of the segment.
        err = drvHdcAddMsgBuffer(msg.msg, static_cast<char *>(fragment.get()), static_cast<int>(n + HDC_PACKET_RESERVED));
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("Hdc Add Msg Buffer, error: %d", err);
            return -1;
        }
        uint32_t sendTimeout = 0;
        if (mode == IdeDaemon::Common::Config::IDE_DAEMON_TIMEOUT) {
            const uint64_t now = NowMs();
            if (now >= deadline) {
                ZDX_LOGE("Hdc Send, peer took nothing within %u ms", timeout);
                return 16;
            }
            // Each send gets only what is left of the whole message's time: with 1000 ms and 700
            // already spent, the next may take 300. The check above keeps this from being 0 or
            // wrapping.
            sendTimeout = static_cast<uint32_t>(deadline - now);
        }
        err = halHdcSend(session, msg.msg, static_cast<unsigned long long>(mode), sendTimeout);
        if (err == DRV_ERROR_WAIT_TIMEOUT) {
            ZDX_LOGE("Hdc Send, peer took nothing within %u ms", timeout);
            return 16;
        }
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("Hdc Send, error: %d, session: %zu", err, reinterpret_cast<size_t>(session));
            return -1;
        }
        // The message was allocated for one buffer, so it must be emptied before the next fragment
        // is added.
        err = drvHdcReuseMsg(msg.msg);
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("Hdc Reuse Msg, error: %d", err);
            return -1;
        }
        src += n;
        remaining -= n;
    }
    // Freed by hand so that a driver error can be returned; the early returns above leave it to
    // the destructor.
    err = msg.Free();
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Hdc Free Msg, error: %d", err);
        return -1;
    }
    return 0;
}

namespace {

bool WriteArgsValid(HDC_SESSION session, const void *buf, int len)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
    } else if (buf == nullptr) {
        ZDX_LOGE("buf is nullptr");
    } else if (len <= 0) {
        // An empty message cannot be sent, which matches the reader, where a message without data
        // is an error.
        ZDX_LOGE("len is invalid");
    } else {
        return true;
    }
    return false;
}

}  // namespace

int HdcWrite(HDC_SESSION session, const void *buf, int len)
{
    if (!WriteArgsValid(session, buf, len)) {
        return -1;
    }
    return HdcSessionWrite(session, buf, len, IdeDaemon::Common::Config::IDE_DAEMON_BLOCK);
}

int HdcWriteNb(HDC_SESSION session, const void *buf, int len)
{
    if (!WriteArgsValid(session, buf, len)) {
        return -1;
    }
    // Gives no separate code for a driver that cannot take the data at once: that is -1, as for
    // other errors.
    return HdcSessionWrite(session, buf, len, IdeDaemon::Common::Config::IDE_DAEMON_NOBLOCK);
}

namespace {

// Adds one driver buffer to the message, or keeps it for the next read when
// the message is already whole; false for a fragment the message refuses.
bool TakeBuffer(HdcFragmentAssembler *message, Buffers *next, const char *part, size_t partLen)
{
    if (message->Complete()) {
        // The bytes are copied because part belongs to the driver message, which is reused or
        // freed before the next read.
        next->emplace_back(part, part + partLen);
        return true;
    }
    if (!message->Add(part, partLen)) {
        ZDX_LOGE("Hdc store package, error");
        ZDX_LOGE("Hdc receive package error");
        return false;
    }
    return true;
}

}  // namespace

namespace {

// Receives until the message is whole. Once it has begun, its other
// fragments are waited for: a no-wait or short timed read must not drop the
// fragments it has and leave the rest to be taken for a new message. The
// rest must come within HDC_REST_OF_MESSAGE_WAIT_MS (or the read's own
// longer time-out) of the start, however the peer paces it.
int ReceiveRest(HDC_SESSION session, int mode, uint32_t timeout, bool started, HdcFragmentAssembler *message,
                Buffers *next)
{
    DriverMsg msg;
    int err = drvHdcAllocMsg(session, &msg.msg, 1);
    if (err != DRV_ERROR_NONE) {
        msg.msg = nullptr;
        ZDX_LOGE("Hdc Alloc Msg, error %d", err);
        return -1;
    }
    // A no-wait read passes timeout 0 and so gets the standard wait for the rest; a timed read
    // with a longer time-out keeps its own.
    const uint32_t restWait = timeout > RestOfMessageWaitMs() ? timeout : RestOfMessageWaitMs();
    // The 0 is never compared: the deadline is set when the first receive succeeds.
    uint64_t deadline = started ? NowMs() + restWait : 0;
    for (;;) {
        int count = 0;
        int recvMode = mode;
        uint32_t recvTimeout = timeout;
        // A blocking read keeps its mode and has no deadline, even in the middle of a message. The
        // other modes switch to timed receives until the rest has come.
        if (started && mode != IdeDaemon::Common::Config::IDE_DAEMON_BLOCK) {
            const uint64_t now = NowMs();
            if (now >= deadline) {
                ZDX_LOGE("message cut short: not whole within %u ms", restWait);
                return -1;
            }
            recvMode = IdeDaemon::Common::Config::IDE_DAEMON_TIMEOUT;
            recvTimeout = static_cast<uint32_t>(deadline - now);
        }
        err = halHdcRecv(session, msg.msg, 0, static_cast<unsigned long long>(recvMode), &count, recvTimeout);
        // Has to come before the switch: once a message has begun, a time-out or an empty queue
        // means lost fragments and must not look like the harmless 16 or 2 below.
        if (started && (err == DRV_ERROR_WAIT_TIMEOUT || err == DRV_ERROR_NON_BLOCK)) {
            ZDX_LOGE("message cut short: not whole within %u ms", restWait);
            return -1;
        }
        // While nothing has begun, 16 means the time ran out and 2 that nothing was waiting, and
        // the caller can simply read again. A closed session gives 1 even in mid-message, and the
        // fragments gathered so far are discarded.
        switch (err) {
        case DRV_ERROR_NONE:
            if (!started) {
                started = true;
                deadline = NowMs() + restWait;
            }
            break;
        case DRV_ERROR_WAIT_TIMEOUT:
            return 16;
        case DRV_ERROR_SOCKET_CLOSE:
            ZDX_LOGI("Session is closed.");
            return 1;
        case DRV_ERROR_NON_BLOCK:
            return 2;
        default:
            ZDX_LOGE("Hdc Receive, error %d", err);
            return -1;
        }
        // One receive can bring several buffers, even from two messages. Those after the last
        // fragment go to next in the order they came.
        for (int i = 0; i < count; ++i) {
            char *part = nullptr;
            int partLen = 0;
            err = drvHdcGetMsgBuffer(msg.msg, i, &part, &partLen);
            if (err != DRV_ERROR_NONE) {
                ZDX_LOGE("Hdc Get Msg Buffer, error %d", err);
                return -1;
            }
            if (part == nullptr || partLen <= 0) {
                continue;
            }
            if (!TakeBuffer(message, next, part, static_cast<size_t>(partLen))) {
                return -1;
            }
        }
        if (message->Complete()) {
            break;
        }
        // The driver message still holds the buffers just copied and must be emptied before it can
        // receive again.
        err = drvHdcReuseMsg(msg.msg);
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("Hdc Reuse Msg, error: %d", err);
            return -1;
        }
    }
    err = msg.Free();
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Hdc Free Msg, error: %d", err);
        return -1;
    }
    return 0;
}

}  // namespace

// timeoutMs covers the whole message and not each fragment.
int HdcWriteTimeout(HDC_SESSION session, const void *buf, int len, uint32_t timeoutMs)
{
    if (!WriteArgsValid(session, buf, len)) {
        return -1;
    }
    return HdcSessionWrite(session, buf, len, IdeDaemon::Common::Config::IDE_DAEMON_TIMEOUT, timeoutMs);
}

// Returns one whole message: 0 with buf and len set, 1 for a closed session, 2 or 16 when nothing
// came, and -1 for errors. buf and len are written only on success, and the caller then owns the
// buffer and releases it with IdeXfree. A session needs a single reader at a time, since two would
// split its fragments between them.
int HdcSessionRead(HDC_SESSION session, int mode, uint32_t timeout, void **buf, int *len)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
        return -1;
    }
    if (buf == nullptr) {
        ZDX_LOGE("recv_buf is nullptr");
        return -1;
    }
    if (len == nullptr) {
        ZDX_LOGE("recv_len is nullptr");
        return -1;
    }
    // The containers for surplus buffers throw when memory runs out; the handler below turns that
    // into -1, so no exception reaches the caller.
    try {
        HdcFragmentAssembler message(HdcMessageLimit());
        Buffers next;
        bool started = false;
        // What the last read of this session received beyond its message
        // comes first.
        for (const std::vector<char> &kept : TakeLeftovers(session)) {
            // Kept buffers may hold more than one message. If they are all of M2 and the start of
            // M3, M2 is completed here, M3's part goes to next again, and the driver is not asked
            // at all.
            if (!TakeBuffer(&message, &next, kept.data(), kept.size())) {
                return -1;
            }
            // Tells ReceiveRest that a message is already open, so even a no-wait read waits for
            // its remaining fragments.
            started = true;
        }
        if (!message.Complete()) {
            int ret = ReceiveRest(session, mode, timeout, started, &message, &next);
            if (ret != 0) {
                return ret;
            }
        }
        // Done before the buffer is handed out: if storing throws, message still owns the bytes
        // and frees them.
        if (!next.empty()) {
            KeepLeftovers(session, std::move(next));
        }
        // Read before Take, which sets the size back to 0.
        size_t total = message.Size();
        // Reached when the fragments up to the last one carried no data; Take would return null
        // for it.
        if (total == 0) {
            ZDX_LOGE("bufLen is nullptr");
            return -1;
        }
        *buf = message.Take();
        *len = static_cast<int>(total);
        return 0;
    } catch (const std::bad_alloc &) {
        ZDX_LOGE("Ide Xrmalloc Failed");
        return -1;
    }
}

// Waits without limit, both for a message to begin and for its remaining fragments.
int HdcRead(HDC_SESSION session, void **buf, int *len)
{
    return HdcSessionRead(session, IdeDaemon::Common::Config::IDE_DAEMON_BLOCK, 0, buf, len);
}

// Returns 2 at once when nothing is waiting, but can still block for the rest of a message that
// has begun.
int HdcReadNb(HDC_SESSION session, void **buf, int *len)
{
    return HdcSessionRead(session, IdeDaemon::Common::Config::IDE_DAEMON_NOBLOCK, 0, buf, len);
}

// timeoutMs bounds the wait for the start. The rest then has its own wait, so the call can last
// longer than timeoutMs in total.
int HdcReadTimeout(HDC_SESSION session, uint32_t timeoutMs, void **buf, int *len)
{
    return HdcSessionRead(session, IdeDaemon::Common::Config::IDE_DAEMON_TIMEOUT, timeoutMs, buf, len);
}

int IdeGetDevIdBySession(HDC_SESSION session, int *devId)
{
    return SessionAttr(session, HDC_SESSION_ATTR_DEV_ID, devId, "devId is nullptr",
                       "Hdc Get Session DevId Failed, err: %d");
}

int IdeGetRunEnvBySession(HDC_SESSION session, int *runEnv)
{
    return SessionAttr(session, HDC_SESSION_ATTR_RUN_ENV, runEnv, "runEnv is nullptr",
                       "Hdc Get Session runEnv Failed, err: %d");
}

int IdeGetVfIdBySession(HDC_SESSION session, int *vfId)
{
    return SessionAttr(session, HDC_SESSION_ATTR_VFID, vfId, "vfId is nullptr", "Hdc Get Session VfId Failed, err: %d");
}

// Gives the process that created the peer end, not the calling process.
int IdeGetPidBySession(HDC_SESSION session, int *pid)
{
    return SessionAttr(session, HDC_SESSION_ATTR_PEER_CREATE_PID, pid, "pid is nullptr",
                       "Hdc Get Session peer pid Failed, err: %d");
}

// attr goes to the driver unchecked, so an unsupported one shows up as a driver error and -1.
int IdeGetAttrBySession(HDC_SESSION session, int attr, int *value)
{
    return SessionAttr(session, attr, value, "value is nullptr", "Hdc get attribute value failed, err: %d");
}

}  // namespace Zdx
