/*
 * Routes transport calls to the implementation registered for a handle's type. Registration stores
 * one object per type; after that, opening, connecting and accepting return a CommHandle holding
 * the type and session, and later calls use that type to find the object again. The lock covers
 * the map only, not the transport call, so a blocking read does not hold up other threads. A
 * transport must therefore be registered before its handles are used.
 */
#include "zdx_commopt.h"
#include "zdx_log.h"
#include "zdx_types.h"

namespace Zdx {

namespace {

// Handles made here start with no component, a timeout of -1 and no client; a failed open still
// yields a handle, with the invalid session in it.
CommHandle NewHandle(OptType type, uint64_t session)
{
    return CommHandle{type, session, NR_COMPONENTS, -1, nullptr};
}

}  // namespace

ZdxCommOptManager::~ZdxCommOptManager()
{
    std::lock_guard<std::mutex> g(lock_);
    opts_.clear();
}

// The first transport of a type wins. For a later one opt is not moved from, so the caller still
// owns it, and the result is true all the same.
bool ZdxCommOptManager::CommOptsRegister(std::unique_ptr<ZdxCommOpt> &opt)
{
    if (opt == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> g(lock_);
    OptType type = opt->GetOptType();
    // Replacing an existing entry would destroy an object whose raw pointer Find may already have
    // given out.
    if (opts_.find(type) == opts_.end()) {
        opts_[type] = std::move(opt);
    }
    return true;
}

// The pointer is used after the lock is released, which relies on entries staying in the map until
// the manager is destroyed.
ZdxCommOpt *ZdxCommOptManager::Find(OptType type)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = opts_.find(type);
    return it == opts_.end() ? nullptr : it->second.get();
}

CommHandle ZdxCommOptManager::OpenServer(OptType type, const OptionMap &options)
{
    ZdxCommOpt *opt = Find(type);
    if (opt == nullptr) {
        ZDX_LOGW("commopt(%d) not registered", static_cast<int>(type));
        return NewHandle(type, ZDX_OPT_INVALID_HANDLE);
    }
    return NewHandle(type, opt->OpenServer(options));
}

// Without a transport there is nothing to close, so the closing calls return 0, while Read and
// Write return -1.
int ZdxCommOptManager::CloseServer(CommHandle &handle)
{
    ZdxCommOpt *opt = Find(handle.type);
    return opt == nullptr ? 0 : opt->CloseServer(handle.session);
}

CommHandle ZdxCommOptManager::OpenClient(OptType type, const OptionMap &options)
{
    ZdxCommOpt *opt = Find(type);
    return NewHandle(type, opt == nullptr ? ZDX_OPT_INVALID_HANDLE : opt->OpenClient(options));
}

int ZdxCommOptManager::CloseClient(CommHandle &handle)
{
    ZdxCommOpt *opt = Find(handle.type);
    return opt == nullptr ? 0 : opt->CloseClient(handle.session);
}

CommHandle ZdxCommOptManager::Accept(const CommHandle &server)
{
    ZdxCommOpt *opt = Find(server.type);
    return NewHandle(server.type, opt == nullptr ? ZDX_OPT_INVALID_HANDLE : opt->Accept(server.session));
}

CommHandle ZdxCommOptManager::Connect(const CommHandle &client, const OptionMap &options)
{
    ZdxCommOpt *opt = Find(client.type);
    return NewHandle(client.type, opt == nullptr ? ZDX_OPT_INVALID_HANDLE : opt->Connect(client.session, options));
}

int ZdxCommOptManager::Close(CommHandle &handle)
{
    ZdxCommOpt *opt = Find(handle.type);
    return opt == nullptr ? 0 : opt->Close(handle.session);
}

int ZdxCommOptManager::Write(const CommHandle &handle, const void *buf, int len, int flag)
{
    ZdxCommOpt *opt = Find(handle.type);
    return opt == nullptr ? -1 : opt->Write(handle.session, buf, len, flag);
}

int ZdxCommOptManager::Read(const CommHandle &handle, void **buf, int *len, int flag)
{
    ZdxCommOpt *opt = Find(handle.type);
    return opt == nullptr ? -1 : opt->Read(handle.session, buf, len, flag);
}

std::shared_ptr<ZdxDevice> ZdxCommOptManager::GetDevice(OptType type)
{
    ZdxCommOpt *opt = Find(type);
    return opt == nullptr ? nullptr : opt->GetDevice();
}

void ZdxCommOptManager::Timer(OptType type)
{
    ZdxCommOpt *opt = Find(type);
    if (opt != nullptr) {
        opt->Timer();
    }
}

std::unique_ptr<ZdxCommOpt> CreateZdxCommOpt(OptType type)
{
    if (type != COMM_HDC) {
        return nullptr;
    }
    // The non-throwing form gives null when memory runs out, which RegisterHdcCommOpt reports as a
    // failure.
    return std::unique_ptr<ZdxCommOpt>(new (std::nothrow) HdcCommOpt);
}

// May be called before each use: if HDC is already registered, the new object is freed when opt
// goes out of scope.
bool RegisterHdcCommOpt()
{
    std::unique_ptr<ZdxCommOpt> opt = CreateZdxCommOpt(COMM_HDC);
    if (opt == nullptr) {
        ZDX_LOGE("create hdc commopt exception");
        return false;
    }
    if (!CommOptManager::Instance().CommOptsRegister(opt)) {
        ZDX_LOGE("register hdc failed");
        return false;
    }
    return true;
}

}  // namespace Zdx
