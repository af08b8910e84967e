// The local socket transport: complete, though the system registers only the
// HDC transport.
#include "zdx_commopt.h"
#include "zdx_log.h"
#include "zdx_sock.h"
#include "zdx_types.h"

namespace Zdx {

namespace {

// Descriptor 0 is valid, so only negative results become the invalid handle.
uint64_t AsHandle(int fd)
{
    return fd < 0 ? ZDX_OPT_INVALID_HANDLE : static_cast<uint64_t>(fd);
}

}  // namespace

// The service option is the socket name itself here, not a number as in the HDC transport.
uint64_t SockCommOpt::OpenServer(const OptionMap &options)
{
    auto svc = options.find(OPT_SERVICE_KEY);
    if (svc == options.end()) {
        return ZDX_OPT_INVALID_HANDLE;
    }
    return AsHandle(SockServerCreate(svc->second.c_str()));
}

int SockCommOpt::CloseServer(uint64_t &server)
{
    if (server == ZDX_OPT_INVALID_HANDLE) {
        return -1;
    }
    int fd = static_cast<int>(server);
    return SockServerDestroy(fd);
}

// Takes no options, because the peer's name is only needed in Connect.
uint64_t SockCommOpt::OpenClient(const OptionMap &)
{
    return AsHandle(SockClientCreate());
}

int SockCommOpt::CloseClient(uint64_t &client)
{
    if (client == ZDX_OPT_INVALID_HANDLE) {
        return -1;
    }
    int fd = static_cast<int>(client);
    // Works on a local copy of the descriptor, so the caller's handle has to be made invalid
    // separately, whatever the result.
    int ret = SockClientDestory(fd);
    client = ZDX_OPT_INVALID_HANDLE;
    return ret;
}

uint64_t SockCommOpt::Accept(uint64_t server)
{
    if (server == ZDX_OPT_INVALID_HANDLE) {
        return ZDX_OPT_INVALID_HANDLE;
    }
    ZDX_LOGI("server %d in accept", static_cast<int>(server));
    int fd = SockAccept(static_cast<int>(server));
    if (fd < 0) {
        return ZDX_OPT_INVALID_HANDLE;
    }
    ZDX_LOGI("client %d", fd);
    return AsHandle(fd);
}

// The option lookup comes before the handle check, but its result is used only after both tests
// have passed.
uint64_t SockCommOpt::Connect(uint64_t client, const OptionMap &options)
{
    auto svc = options.find(OPT_SERVICE_KEY);
    if (client == ZDX_OPT_INVALID_HANDLE || svc == options.end()) {
        return ZDX_OPT_INVALID_HANDLE;
    }
    return AsHandle(SockConnect(static_cast<int>(client), svc->second.c_str()));
}

int SockCommOpt::Close(uint64_t &session)
{
    if (session == ZDX_OPT_INVALID_HANDLE) {
        return -1;
    }
    int fd = static_cast<int>(session);
    // Made invalid before closing, so the caller's handle cannot be used again even if SockClose
    // reports an error.
    session = ZDX_OPT_INVALID_HANDLE;
    return SockClose(fd);
}

int SockCommOpt::Write(uint64_t session, const void *buf, int len, int flag)
{
    if (session == ZDX_OPT_INVALID_HANDLE || buf == nullptr || len <= 0) {
        ZDX_LOGE("sock write input invalid");
        return -1;
    }
    return SockWrite(static_cast<int>(session), buf, len, flag);
}

// The flag is ignored and 0 is passed down, so a time-out given by the caller has no effect on
// this transport. The buffer received comes from IdeXmalloc and must be released with IdeXfree.
int SockCommOpt::Read(uint64_t session, void **buf, int *len, int)
{
    if (session == ZDX_OPT_INVALID_HANDLE || buf == nullptr) {
        ZDX_LOGE("sock read input invalid");
        return -1;
    }
    return SockRead(static_cast<int>(session), buf, len, 0);
}

std::shared_ptr<ZdxDevice> SockCommOpt::GetDevice()
{
    // As the exception is caught inside, a failed creation counts as done and later calls return
    // null.
    std::call_once(deviceOnce_, [this] {
        try {
            device_ = std::make_shared<ZdxSockDevice>();
        } catch (...) {
            device_ = nullptr;
        }
    });
    return device_;
}

}  // namespace Zdx
