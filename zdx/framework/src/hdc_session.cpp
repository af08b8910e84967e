// HDC clients, servers and sessions over the driver library, and one
// framework message as a train of fragments.
#include <memory>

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
constexpr uint32_t HDC_REST_OF_MESSAGE_WAIT_MS = 10000;

// A driver message freed on every path.
struct DriverMsg {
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
        msg = nullptr;
        return err;
    }
};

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

int TakeReference(HDC_SESSION *session)
{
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
    return TakeReference(&session) == 0 ? session : nullptr;
}

namespace {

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

int HdcSessionClose(HDC_SESSION session)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
        return -1;
    }
    int err = drvHdcSessionClose(session);
    if (err != DRV_ERROR_NONE) {
        ZDX_LOGE("Hdc Session Close Failed, error: %d", err);
        return -1;
    }
    return 0;
}

int HdcSessionDestroy(HDC_SESSION session)
{
    return HdcSessionClose(session);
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
    if (capacity.maxSegment < IdeDaemon::Common::Config::IDE_MIN_HDC_SEGMENT ||
        capacity.maxSegment > IdeDaemon::Common::Config::IDE_MAX_HDC_SEGMENT) {
        ZDX_LOGE("Get Hdc Capacity Segment Invalid: %u", capacity.maxSegment);
        return -1;
    }
    *segment = capacity.maxSegment;
    return 0;
}

int HdcSessionWrite(HDC_SESSION session, const void *buf, int len, int mode)
{
    if (session == nullptr || buf == nullptr || len <= 0) {
        ZDX_LOGE("Invalid Parameter");
        return -1;
    }
    if (static_cast<uint32_t>(len) > HDC_MAX_MESSAGE_SIZE) {
        ZDX_LOGE("message of %d bytes is larger than %u", len, HDC_MAX_MESSAGE_SIZE);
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
        msg.msg = nullptr;
        ZDX_LOGE("Hdc Alloc Msg, error: %d", err);
        return -1;
    }
    std::unique_ptr<void, IdeXfreeDeleter> fragment(IdeXmalloc(segment));
    if (fragment == nullptr) {
        ZDX_LOGE("IdeXmalloc %zu Size failed", static_cast<size_t>(segment));
        return -1;
    }
    auto *packet = static_cast<IdeHdcPacket *>(fragment.get());
    const uint32_t maxData = segment - HDC_PACKET_RESERVED;
    const auto *src = static_cast<const uint8_t *>(buf);
    uint32_t remaining = static_cast<uint32_t>(len);
    while (remaining > 0) {
        uint32_t n = remaining < maxData ? remaining : maxData;
        packet->len = n;
        packet->type = HDC_PACKET_TYPE;
        packet->isLast = remaining <= maxData ? 1 : 0;
        if (memcpy_s(packet->data, segment - HDC_PACKET_HEAD_LEN, src, n) != 0) {
            ZDX_LOGE("memory copy failed");
            return -1;
        }
        err = drvHdcAddMsgBuffer(msg.msg, static_cast<char *>(fragment.get()), static_cast<int>(n + HDC_PACKET_RESERVED));
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("Hdc Add Msg Buffer, error: %d", err);
            return -1;
        }
        err = halHdcSend(session, msg.msg, static_cast<unsigned long long>(mode), 0);
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("Hdc Send, error: %d, session: %zu", err, reinterpret_cast<size_t>(session));
            return -1;
        }
        err = drvHdcReuseMsg(msg.msg);
        if (err != DRV_ERROR_NONE) {
            ZDX_LOGE("Hdc Reuse Msg, error: %d", err);
            return -1;
        }
        src += n;
        remaining -= n;
    }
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
    return HdcSessionWrite(session, buf, len, IdeDaemon::Common::Config::IDE_DAEMON_NOBLOCK);
}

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
    DriverMsg msg;
    int err = drvHdcAllocMsg(session, &msg.msg, 1);
    if (err != DRV_ERROR_NONE) {
        msg.msg = nullptr;
        ZDX_LOGE("Hdc Alloc Msg, error %d", err);
        return -1;
    }
    HdcFragmentAssembler message;
    bool started = false;
    for (;;) {
        int count = 0;
        // Once a message has begun, its other fragments are waited for: a
        // no-wait or short timed read must not drop the fragments it has
        // and leave the rest to be taken for a new message. A peer that
        // stops in the middle still ends the read after a bounded wait.
        int recvMode = mode;
        uint32_t recvTimeout = timeout;
        if (started && mode != IdeDaemon::Common::Config::IDE_DAEMON_BLOCK) {
            recvMode = IdeDaemon::Common::Config::IDE_DAEMON_TIMEOUT;
            recvTimeout = timeout > HDC_REST_OF_MESSAGE_WAIT_MS ? timeout : HDC_REST_OF_MESSAGE_WAIT_MS;
        }
        err = halHdcRecv(session, msg.msg, 0, static_cast<unsigned long long>(recvMode), &count, recvTimeout);
        if (started && (err == DRV_ERROR_WAIT_TIMEOUT || err == DRV_ERROR_NON_BLOCK)) {
            ZDX_LOGE("message cut short: no fragment within %u ms", recvTimeout);
            return -1;
        }
        switch (err) {
        case DRV_ERROR_NONE:
            started = true;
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
            if (!message.Add(part, static_cast<size_t>(partLen))) {
                ZDX_LOGE("Hdc store package, error");
                ZDX_LOGE("Hdc receive package error");
                return -1;
            }
        }
        if (message.Complete()) {
            break;
        }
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
    size_t total = message.Size();
    if (total == 0) {
        ZDX_LOGE("bufLen is nullptr");
        return -1;
    }
    *buf = message.Take();
    *len = static_cast<int>(total);
    return 0;
}

int HdcRead(HDC_SESSION session, void **buf, int *len)
{
    return HdcSessionRead(session, IdeDaemon::Common::Config::IDE_DAEMON_BLOCK, 0, buf, len);
}

int HdcReadNb(HDC_SESSION session, void **buf, int *len)
{
    return HdcSessionRead(session, IdeDaemon::Common::Config::IDE_DAEMON_NOBLOCK, 0, buf, len);
}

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

int IdeGetPidBySession(HDC_SESSION session, int *pid)
{
    return SessionAttr(session, HDC_SESSION_ATTR_PEER_CREATE_PID, pid, "pid is nullptr",
                       "Hdc Get Session peer pid Failed, err: %d");
}

int IdeGetAttrBySession(HDC_SESSION session, int attr, int *value)
{
    return SessionAttr(session, attr, value, "value is nullptr", "Hdc get attribute value failed, err: %d");
}

}  // namespace Zdx
