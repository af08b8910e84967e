// Components from plain callbacks, the process-wide register of server
// managers by HDC service type, and the exported registration functions.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zdx_log.h"
#include "zdx_server.h"
#include "zdx_server_manager.h"

namespace Zdx {

class ZdxCommonComponent : public ZdxComponent {
public:
    ZdxCommonComponent(ZdxComponentInitFunc init, ZdxComponentProcessFunc process, ZdxComponentUnInitFunc uninit,
                       ComponentType type)
        : init_(init), process_(process), uninit_(uninit), type_(type)
    {
    }
    ~ZdxCommonComponent() override
    {
        init_ = nullptr;
        process_ = nullptr;
        uninit_ = nullptr;
    }
    void SetType(ComponentType type) { type_ = type; }
    int Init() override
    {
        if (init_ == nullptr) {
            ZDX_LOGW("common component %d null init", static_cast<int>(type_));
            return -1;
        }
        return init_();
    }
    std::string GetInfo() override { return "Common hdc server process"; }
    ComponentType GetType() override { return type_; }
    int Process(CommHandle &handle, const std::shared_ptr<MsgProto> &req) override
    {
        if (process_ == nullptr || req == nullptr) {
            ZDX_LOGE("common component %d process error", static_cast<int>(type_));
            return -1;  // nobody took the link: the worker closes it
        }
        return process_(&handle, req.get(), req->sliceLen + static_cast<uint32_t>(MSG_HEAD_LEN));
    }
    bool TakesHandle() override { return process_ != nullptr; }
    int UnInit() override
    {
        if (uninit_ == nullptr) {
            ZDX_LOGW("common component %d null uninit", static_cast<int>(type_));
            return -1;
        }
        return uninit_();
    }

private:
    ZdxComponentInitFunc init_;
    ZdxComponentProcessFunc process_;
    ZdxComponentUnInitFunc uninit_;
    ComponentType type_;
};

// Managers are shared with the server thread that runs them, so a clean-up
// and a start-up of one service type never free what the other still uses.
class ServerRegister {
public:
    // The register itself is never destroyed: a start-up thread may still
    // look its service up while the process exits, and then finds an empty
    // register instead of a destroyed one. What runs at exit is StopAll.
    static ServerRegister &Instance()
    {
        static ServerRegister *instance = new ServerRegister;
        static ExitStop stop{instance};
        return *instance;
    }

    int RegisterComponent(int serverType, std::unique_ptr<ZdxComponent> &component)
    {
        std::lock_guard<std::mutex> g(lock_);
        auto &manager = managers_[serverType];
        if (manager == nullptr) {
            manager = std::make_shared<ZdxServerManager>();
        }
        return manager->ComponentAdd(component) ? 0 : -1;
    }

    int ComponentServerStartup(const ServerInitInfo &info) { return ServerManagerInit(info) ? 0 : -1; }

    // A start-up runs on a thread of its own. From the moment it is asked
    // for until its manager serves (or it gave up), it is pending: a
    // clean-up of that service type waits for it, so a start-up can never
    // come after the clean-up that was meant to end it.
    void StartupPending(int serverType)
    {
        std::lock_guard<std::mutex> g(lock_);
        ++pending_[serverType];
    }

    void StartupDone(int serverType)
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = pending_.find(serverType);
        if (it != pending_.end() && --it->second <= 0) {
            pending_.erase(it);
        }
        startupDone_.notify_all();
    }

    bool ServerManagerInit(const ServerInitInfo &info)
    {
        std::shared_ptr<ZdxServerManager> manager;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = managers_.find(info.serverType);
            if (it != managers_.end()) {
                manager = it->second;
            }
        }
        if (manager == nullptr) {
            ZDX_LOGE("Find server failed, serverType:%d", info.serverType);
            return false;
        }
        std::unique_ptr<ZdxEpoll> epoll = CreateZdxEpoll(EPOLL_HDC);
        if (epoll == nullptr) {
            ZDX_LOGE("create epoll error");
            return false;
        }
        std::unique_ptr<ZdxCommOpt> opt = CreateZdxCommOpt(COMM_HDC);
        if (opt == nullptr) {
            ZDX_LOGE("create commopt error");
            return false;
        }
        if (!manager->StartServing(std::move(epoll), std::move(opt), std::to_string(info.serverType), info.mode,
                                   info.deviceId)) {
            return false;
        }
        StartupDone(info.serverType);
        (void)manager->Join();
        return true;
    }

    int ComponentServerCleanup(int serverType)
    {
        std::shared_ptr<ZdxServerManager> manager;
        {
            std::unique_lock<std::mutex> g(lock_);
            startupDone_.wait(g, [this, serverType] { return pending_.count(serverType) == 0; });
            auto it = managers_.find(serverType);
            if (it == managers_.end()) {
                return 0;
            }
            manager = std::move(it->second);
            managers_.erase(it);
        }
        // Stopped outside the register's lock: other service types go on.
        return Stop(manager);
    }

    // Stops every manager still registered.
    void StopAll()
    {
        std::unordered_map<int, std::shared_ptr<ZdxServerManager>> managers;
        {
            std::lock_guard<std::mutex> g(lock_);
            managers.swap(managers_);
        }
        for (auto &[type, manager] : managers) {
            (void)Stop(manager);
        }
    }

private:
    // A manager whose stop gave up on a worker is kept for good: the worker
    // still uses it and its components.
    int Stop(const std::shared_ptr<ZdxServerManager> &manager)
    {
        int ret = manager->Exit();
        if (manager->WorkersRunning() != 0) {
            std::lock_guard<std::mutex> g(lock_);
            retired_.push_back(manager);
        }
        return ret == 0 ? 0 : -1;
    }

    struct ExitStop {
        ServerRegister *target;
        ~ExitStop() { target->StopAll(); }
    };

    std::mutex lock_;  // guards managers_ and pending_
    std::condition_variable startupDone_;
    std::unordered_map<int, std::shared_ptr<ZdxServerManager>> managers_;
    std::unordered_map<int, int> pending_;  // start-ups asked for and not yet serving, by service type
    std::vector<std::shared_ptr<ZdxServerManager>> retired_;  // stopped with workers left; never freed
};

void *ZdxServerProcess(void *arg)
{
    std::unique_ptr<ServerInitInfo> info(static_cast<ServerInitInfo *>(arg));
    if (info == nullptr) {
        return nullptr;
    }
    if (ServerRegister::Instance().ComponentServerStartup(*info) != 0) {
        ZDX_LOGE("server process failed");
        ServerRegister::Instance().StartupDone(info->serverType);
    }
    return nullptr;
}

}  // namespace Zdx

extern "C" {

int ZdxRegisterComponentFunc(int serverType, ZdxComponent *component)
{
    if (component == nullptr) {
        ZDX_LOGE("add component input error");
        return -1;
    }
    ZDX_LOGI("Start to register, serverType:%d, componentType:%d", serverType, static_cast<int>(component->GetType()));
    std::unique_ptr<ZdxComponent> owned(component);
    int ret = -1;
    try {
        ret = Zdx::ServerRegister::Instance().RegisterComponent(serverType, owned);
    } catch (...) {
        ret = -1;
    }
    (void)owned.release();  // taken, or left with the caller
    return ret;
}

int ZdxRegisterService(int serverType, ComponentType componentType, ZdxComponentInitFunc init,
                       ZdxComponentProcessFunc process, ZdxComponentUnInitFunc uninit)
{
    auto *component = new (std::nothrow) Zdx::ZdxCommonComponent(init, process, uninit, componentType);
    if (component == nullptr) {
        ZDX_LOGE("create common component error");
        return -1;
    }
    int ret = ZdxRegisterComponentFunc(serverType, component);
    if (ret != 0) {
        delete component;
    }
    return ret;
}

int ZdxComponentServerStartup(ServerInitInfo info)
{
    ZDX_LOGI("Start to startup, serverType:%d", info.serverType);
    auto *copy = new (std::nothrow) ServerInitInfo(info);
    if (copy == nullptr) {
        return -1;
    }
    mmThread tid;
    mmUserBlock_t block{&Zdx::ZdxServerProcess, copy};
    Zdx::ServerRegister::Instance().StartupPending(info.serverType);
    if (Zdx::Thread::CreateDetachTaskWithDefaultAttr(&tid, &block) != 0) {
        Zdx::ServerRegister::Instance().StartupDone(info.serverType);
        delete copy;
        return -1;
    }
    return 0;
}

int ZdxServiceStartup(ServerInitInfo info)
{
    return ZdxComponentServerStartup(info);
}

int ZdxComponentServerCleanup(int serverType)
{
    ZDX_LOGI("Start to cleanup, serverType:%d", serverType);
    try {
        return Zdx::ServerRegister::Instance().ComponentServerCleanup(serverType);
    } catch (...) {
        return -1;
    }
}

int ZdxServiceCleanup(int serverType)
{
    return ZdxComponentServerCleanup(serverType);
}

}  // extern "C"
