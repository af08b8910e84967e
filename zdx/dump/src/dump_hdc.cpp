// HDC mode: chunks sent to a process on the host over service 13.
#include <mutex>

#include "dump_internal.h"
#include "seam/sleep.h"
#include "zdx_commopt.h"
#include "zdx_file_utils.h"
#include "zdx_hdc.h"
#include "zdx_log.h"
#include "zdx_msg_proto.h"

namespace Zdx {

namespace {

constexpr const char *DUMP_SERVICE = "13";

// One HDC client for every HDC dump session of the process.
class ZdxDumpHdcHelper {
public:
    static ZdxDumpHdcHelper &Instance()
    {
        static ZdxDumpHdcHelper instance;
        return instance;
    }
    ~ZdxDumpHdcHelper() { UnInit(); }

    // May be called for each new session: once a client is open, later calls return at once. The
    // lock is held across the opening, so two threads starting together cannot open two clients. A
    // failure leaves initialised_ false, and the next start tries again.
    bool Init()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (initialised_) {
            return true;
        }
        if (!RegisterHdcCommOpt()) {
            return false;
        }
        CommHandle client = CommOptManager::Instance().OpenClient(COMM_HDC, {{OPT_SERVICE_KEY, DUMP_SERVICE}});
        if (client.session == ZDX_OPT_INVALID_HANDLE) {
            ZDX_LOGE("open client failed");
            return false;
        }
        client_ = client;
        ZDX_LOGI("dump data client init end<%lu, %d>", static_cast<unsigned long>(client_.session),
                 static_cast<int>(client_.type));
        initialised_ = true;
        return true;
    }

    // Clearing initialised_ makes a second call harmless and lets a later Init open a new client.
    // The destructor of the static instance calls this at exit.
    void UnInit()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (initialised_) {
            ZDX_LOGI("dump data client close <%lu, %d>", static_cast<unsigned long>(client_.session),
                     static_cast<int>(client_.type));
            (void)HdcClientDestroy(reinterpret_cast<HDC_CLIENT>(static_cast<uintptr_t>(client_.session)));
            initialised_ = false;
        }
    }

    static int ParseConnectInfo(const std::string &privInfo, OptionMap &options)
    {
        std::string hostId, hostPid;
        if (!StringUtils::ParsePrivInfo(privInfo, hostId, hostPid)) {
            ZDX_LOGE("ParseConnectInfo failed");
            return IDE_DAEMON_INVALID_PARAM_ERROR;
        }
        std::string env = SysUtils::GetEnv(IdeDaemon::Common::Config::HELPER_HOSTPID);
        // The environment value replaces the pid only when it passes the digit check; otherwise
        // the pid from the text stays. IdeDumpStart has already chosen the mode from the text, so
        // the override changes the peer of an HDC session, not the mode.
        if (StringUtils::IsIntDigital(env)) {
            hostPid = env;
        }
        options[OPT_DEVICE_KEY] = hostId;
        options[OPT_PID_KEY] = hostPid;
        return IDE_DAEMON_NONE_ERROR;
    }

    // The session, or null with *err set; a session whose handshake fails is
    // closed.
    void *HandShake(const std::string &privInfo, int *err)
    {
        OptionMap options;
        *err = ParseConnectInfo(privInfo, options);
        if (*err != IDE_DAEMON_NONE_ERROR) {
            ZDX_LOGE("parse connect info failed");
            return nullptr;
        }
        ZDX_LOGI("proto: hostId: %s, hostPid: %s", options[OPT_DEVICE_KEY].c_str(), options[OPT_PID_KEY].c_str());
        CommHandle session = CommOptManager::Instance().Connect(client_, options);
        if (session.session == ZDX_OPT_INVALID_HANDLE) {
            ZDX_LOGE("dump data connect failed");
            *err = IDE_DAEMON_INVALID_PARAM_ERROR;
            return nullptr;
        }
        *err = ZdxMsgProto::SendResponse(session, IDE_DUMP_REQ, 0, MSG_STATUS_HAND_SHAKE);
        // The handshake is a send followed by a wait for the peer's answer. The answer is awaited
        // only if the send worked, so *err holds the first failure.
        if (*err != IDE_DAEMON_NONE_ERROR) {
            ZDX_LOGE("dump data hand shake failed");
        } else {
            *err = ZdxMsgProto::RecvResponse(session);
            if (*err != IDE_DAEMON_NONE_ERROR) {
                ZDX_LOGE("dump date shake response failed");
            }
        }
        // Both handshake failures meet here, so the connected session is closed exactly once
        // before null is returned.
        if (*err != IDE_DAEMON_NONE_ERROR) {
            (void)CommOptManager::Instance().Close(session);
            return nullptr;
        }
        ZDX_LOGD("handshake success");
        // Only the session number leaves as the opaque handle; SessionHandle builds the rest of
        // the CommHandle again on each later call.
        return reinterpret_cast<void *>(static_cast<uintptr_t>(session.session));
    }

private:
    std::mutex lock_;  // guards initialised_ and client_
    bool initialised_ = false;
    CommHandle client_{NR_COMM, ZDX_OPT_INVALID_HANDLE, NR_COMPONENTS, -1, nullptr};
};

// The type can be fixed to COMM_HDC because the callers in this namespace handle nothing but HDC
// sessions.
CommHandle SessionHandle(void *session)
{
    return CommHandle{COMM_HDC, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session)), NR_COMPONENTS, 0,
                      nullptr};
}

// Sends one chunk as one message and waits for its answer before returning, so a session has no
// unanswered chunk when the next one is sent from the same thread.
int DataProcess(void *session, const IdeDumpChunk &chunk)
{
    int err = 0;
    std::unique_ptr<MsgProto, DumpMessageDeleter> msg(BuildDumpMessage(chunk, &err));
    if (msg == nullptr) {
        // BuildDumpMessage reports missing data, zero length and a failed copy with the one code
        // IDE_DAEMON_UNKNOW_ERROR. Here that becomes the more specific copy error; other codes
        // pass through.
        return err == IDE_DAEMON_UNKNOW_ERROR ? IDE_DAEMON_MEMCPY_ERROR : err;
    }
    ZDX_LOGI("the data to be sent has been assembled");
    CommHandle h = SessionHandle(session);
    // A chunk of 100 bytes makes a write of 24 + 4120 + 100 = 4244 bytes. The cast to int holds
    // because BuildDumpMessage refuses data above 2147479503 bytes, and that limit plus 4144 is
    // 2147483647, the largest int.
    if (CommOptManager::Instance().Write(h, msg.get(), static_cast<int>(MSG_HEAD_LEN + msg->sliceLen),
                                         COMM_OPT_BLOCK) != 0) {
        ZDX_LOGE("write dump file error");
        return IDE_DAEMON_WRITE_ERROR;
    }
    // The peer's code is returned unchanged because DumpWithRetry acts on it. A full queue is an
    // expected answer that leads to another attempt, so it is not logged as an error.
    int ret = ZdxMsgProto::RecvResponse(h);
    if (ret == IDE_DAEMON_NONE_ERROR) {
        ZDX_LOGD("dump data process normal");
    } else if (ret != IDE_DAEMON_DUMP_QUEUE_FULL) {
        ZDX_LOGE("send file shake response failed, ret=%d", ret);
    }
    return ret;
}

}  // namespace

void *HdcDumpStart(const char *privInfo)
{
    // Checked before Init, so an empty request does not open the client.
    if (privInfo == nullptr || privInfo[0] == '\0') {
        ZDX_LOGE("dump start msg is empty");
        return nullptr;
    }
    if (!ZdxDumpHdcHelper::Instance().Init()) {
        return nullptr;
    }
    // The code is needed only inside HandShake: the interface returns just a handle, so callers
    // see null for every kind of failure.
    int err = 0;
    return ZdxDumpHdcHelper::Instance().HandShake(privInfo, &err);
}

int HdcDumpData(void *session, const IdeDumpChunk *chunk)
{
    // Each attempt runs DataProcess afresh and builds the message again from the caller's chunk,
    // which must therefore stay valid until this returns. With 3000 retries 100 ms apart, the call
    // can block for about five minutes.
    return DumpWithRetry(session, chunk, [session](const IdeDumpChunk &c) { return DataProcess(session, c); });
}

// The end message, then the session is closed whatever the send gave.
int HdcDumpEnd(void *session)
{
    if (session == nullptr) {
        ZDX_LOGE("session is nullptr");
        return IDE_DAEMON_INVALID_PARAM_ERROR;
    }
    ZDX_LOGI("dump data finish");
    CommHandle h = SessionHandle(session);
    int ret = ZdxMsgProto::SendResponse(h, IDE_DUMP_REQ, 0, MSG_STATUS_DUMP_END);
    if (ret != IDE_DAEMON_NONE_ERROR) {
        ZDX_LOGE("dump data hand shake failed");
    }
    (void)CommOptManager::Instance().Close(h);
    // The result is that of the end message; the result of the close is ignored. The session must
    // not be used again even when an error is returned.
    return ret;
}

}  // namespace Zdx
