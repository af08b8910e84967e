// The wrappers over the framework's HDC session layer, and the reads with a
// time-out in seconds.
#include <cstdint>

#include "prof_hdc.h"
#include "prof_log.h"
#include "zdx_hdc.h"

namespace Analysis::Vtvp::Zdx {

namespace {
// Added to every non-zero time-out before the conversion to milliseconds.
constexpr uint32_t kTimeoutGraceSec = 3;
constexpr uint32_t kMsPerSec = 1000;
constexpr int kReadTimedOut = 16;
}  // namespace

// Both arguments are read and written: a non-zero timeout goes in as seconds and comes out as
// milliseconds, with the flag switched to timed mode. Zero leaves both alone, so the caller's flag
// decides. For example, 5 becomes (5 + 3) * 1000 = 8000.
void ModifyTimeInfo(int &flag, uint32_t &timeout)
{
    if (timeout == 0) {
        return;
    }
    // A time-out too long for 32 bits of milliseconds waits as long as 32
    // bits allow instead of wrapping round to a short wait.
    const uint64_t ms = (static_cast<uint64_t>(timeout) + kTimeoutGraceSec) * kMsPerSec;
    // 4294964 seconds still fit, as 4294967000 ms; from 4294965 on the result is UINT32_MAX.
    timeout = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
    flag = IdeDaemon::Common::Config::IDE_DAEMON_TIMEOUT;
    PROF_LOGD("[HdcSessionRead]Starting the Scheduled Mode, flag is %d, timeout is %u.", flag, timeout);
}

// A time-out of 0 blocks. Bad arguments and an expired wait both return -1, so the log line is
// what tells them apart; other results of the session layer pass through unchanged.
int HdcRead(HDC_SESSION session, void **buf, int *len, uint32_t timeout)
{
    if (session == nullptr || buf == nullptr || len == nullptr) {
        PROF_LOGE("%s", session == nullptr ? "session is nullptr" : (buf == nullptr ? "buf is nullptr" : "len is invalid"));
        return -1;
    }
    // This mode stays in force when ModifyTimeInfo finds a zero time-out.
    int flag = IdeDaemon::Common::Config::IDE_DAEMON_BLOCK;
    ModifyTimeInfo(flag, timeout);
    int ret = ::Zdx::HdcSessionRead(session, flag, timeout, buf, len);
    if (ret == kReadTimedOut) {
        PROF_LOGW("Hdc Receive a timeout warning %d", ret);
        return -1;
    }
    return ret;
}

// The leading :: matters here and in the wrappers below: a plain Zdx:: would name the enclosing
// Analysis::Vtvp::Zdx, and this function would call itself.
int HdcReadNb(HDC_SESSION session, void **buf, int *len)
{
    return ::Zdx::HdcReadNb(session, buf, len);
}

HDC_CLIENT ZdxHdcClientCreate(drvHdcServiceType type)
{
    return ::Zdx::HdcClientCreate(type);
}

int ZdxHdcClientDestroy(HDC_CLIENT client)
{
    return ::Zdx::HdcClientDestroy(client);
}

HDC_SERVER ZdxHdcServerCreate(int devId, drvHdcServiceType type)
{
    return ::Zdx::HdcServerCreate(devId, type);
}

// A null server is skipped, and the result of the destroy call is dropped because nothing is
// returned.
void ZdxHdcServerDestroy(HDC_SERVER server)
{
    if (server != nullptr) {
        (void)::Zdx::HdcServerDestroy(server);
    }
}

// A null server yields a null session without reaching the session layer.
HDC_SESSION ZdxHdcServerAccept(HDC_SERVER server)
{
    return server != nullptr ? ::Zdx::HdcServerAccept(server) : nullptr;
}

int ZdxHdcSessionConnect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session)
{
    return ::Zdx::HdcSessionConnect(peerNode, peerDevId, client, session);
}

int ZdxHalHdcSessionConnect(int peerNode, int peerDevId, int hostPid, HDC_CLIENT client, HDC_SESSION *session)
{
    return ::Zdx::HalHdcSessionConnect(peerNode, peerDevId, hostPid, client, session);
}

int ZdxHdcSessionClose(HDC_SESSION session)
{
    return ::Zdx::HdcSessionClose(session);
}

int ZdxHdcSessionDestroy(HDC_SESSION session)
{
    return ::Zdx::HdcSessionDestroy(session);
}

int ZdxIdeGetDevIdBySession(HDC_SESSION session, int *devId)
{
    return ::Zdx::IdeGetDevIdBySession(session, devId);
}

// Takes vfId by reference, so the address handed on is not null; ZdxIdeGetDevIdBySession passes on
// whatever pointer it is given.
int ZdxIdeGetVfIdBySession(HDC_SESSION session, int &vfId)
{
    return ::Zdx::IdeGetVfIdBySession(session, &vfId);
}

int ZdxHdcWrite(HDC_SESSION session, const void *buf, int len)
{
    return ::Zdx::HdcWrite(session, buf, len);
}

// Same contract as HdcRead: timeout is in seconds and 0 blocks.
int ZdxHdcRead(HDC_SESSION session, void **buf, int *len, uint32_t timeout)
{
    return HdcRead(session, buf, len, timeout);
}

}  // namespace Analysis::Vtvp::Zdx
