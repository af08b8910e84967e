// The server manager: device passes, the event loop, workers and shutdown.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "seam/sleep.h"
#include "zdx_hdc.h"
#include "zdx_log.h"
#include "zdx_msg_proto.h"
#include "zdx_server_manager.h"

namespace Zdx {

namespace {

// WaitServerInitted sleeps i ms in round i, so 345 rounds add up to 345 * 346 / 2 = 59685 ms, a
// nominal limit of about one minute.
constexpr int SERVER_INIT_WAIT_ROUNDS = 345;

// Types whose component may keep the session and the handle after Process returns.
// ComponentProcess asks this with the type that SubComponentProcess hands back, which is
// NR_COMPONENTS when the component doesn't take handles, so such a link is closed by the worker
// even if its request type is listed here.
bool IsLongLink(ComponentType type)
{
    switch (type) {
    case COMPONENT_LOG_BACKHAUL:
    case COMPONENT_TRACE:
    case COMPONENT_SYS_REPORT:
    case COMPONENT_FILE_REPORT:
    case COMPONENT_CPU_DETECT:
        return true;
    default:
        return false;
    }
}

// Types that share the links_ counter and its MAX_LINK_NUM limit; requests of other types are
// served without a limit here.
bool IsCounted(ComponentType type)
{
    return type == COMPONENT_GETD_FILE || type == COMPONENT_LOG_LEVEL;
}

// The event wait, shortened with every other fixed wait in tests.
int EpollWaitMs()
{
    unsigned long long us = zentra_scaled_us(static_cast<unsigned long long>(DEFAULT_EPOLL_TIMEOUT) * 1000ull);
    // A scaled wait below one millisecond becomes 1, not 0, because a zero time-out would turn the
    // event loop into a busy loop. Otherwise the value is cut to whole milliseconds: 2500 us gives
    // 2.
    return us < 1000 ? 1 : static_cast<int>(us / 1000);
}

// The component stays NR_COMPONENTS until SubComponentProcess has found who serves the request.
CommHandle HandleOf(OptType type, uint64_t session, int timeout)
{
    return CommHandle{type, session, NR_COMPONENTS, timeout, nullptr};
}

}  // namespace

ZdxServerManager::ZdxServerManager() = default;

ZdxServerManager::ZdxServerManager(int mode, int deviceId) : mode_(mode), deviceId_(deviceId) {}

ZdxServerManager::~ZdxServerManager()
{
    (void)Exit();
}

// Takes ownership in every case: a second epoll is refused and destroyed on return, so the one the
// event loop may be using is never replaced.
bool ZdxServerManager::RegisterEpoll(std::unique_ptr<ZdxEpoll> epoll)
{
    if (epoll == nullptr) {
        ZDX_LOGE("register epoll input error");
        return false;
    }
    if (epoll_ != nullptr) {
        return false;
    }
    epoll_ = std::move(epoll);
    return true;
}

bool ZdxServerManager::RegisterCommOpt(std::unique_ptr<ZdxCommOpt> opt, const std::string &serviceType)
{
    if (opt == nullptr) {
        ZDX_LOGE("register commopt input error");
        return false;
    }
    serviceType_ = serviceType;
    // Read before the registration below, which is handed the pointer itself. ServerInit refuses
    // to work while transport_ is NR_COMM.
    transport_ = opt->GetOptType();
    return CommOptManager::Instance().CommOptsRegister(opt);
}

// The first component of a type wins. On a duplicate the pointer isn't moved from, so the caller
// still owns the component and has to dispose of it.
bool ZdxServerManager::ComponentAdd(std::unique_ptr<ZdxComponent> &component)
{
    if (component == nullptr) {
        ZDX_LOGE("add component input error");
        return false;
    }
    ComponentType type = component->GetType();
    std::lock_guard<std::mutex> g(componentsLock_);
    if (components_.find(type) != components_.end()) {
        return false;
    }
    ZDX_LOGI("server manager add component (%d)", static_cast<int>(type));
    components_[type] = std::move(component);
    return true;
}

bool ZdxServerManager::ComponentInit()
{
    if (epoll_ == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> g(componentsLock_);
    // The results of Init are ignored, so one component that fails, or has no init callback,
    // doesn't keep the others from serving. Init runs with componentsLock_ held: a component that
    // called ComponentAdd or FindComponent on this manager from there would deadlock.
    for (auto &[type, component] : components_) {
        (void)component->Init();
    }
    ZDX_LOGI("server manager components init successfully");
    return true;
}

// The plain pointer outlives the lock. A worker can use it because Exit destroys components only
// once workers_ has reached 0.
ZdxComponent *ZdxServerManager::FindComponent(ComponentType type)
{
    std::lock_guard<std::mutex> g(componentsLock_);
    auto it = components_.find(type);
    return it == components_.end() ? nullptr : it->second.get();
}

bool ZdxServerManager::StartServing(std::unique_ptr<ZdxEpoll> epoll, std::unique_ptr<ZdxCommOpt> opt,
                                    const std::string &serviceType, int mode, int deviceId)
{
    // Held over the whole start. Exit takes the same lock, so it either finds a finished start to
    // undo or sets exited_ first, and then this start is refused.
    std::lock_guard<std::mutex> life(lifeLock_);
    if (exited_) {
        ZDX_LOGE("server of service type %s was cleaned up", serviceType.c_str());
        return false;
    }
    if (!RegisterEpoll(std::move(epoll))) {
        ZDX_LOGE("register epoll error");
        return false;
    }
    if (!RegisterCommOpt(std::move(opt), serviceType)) {
        ZDX_LOGE("register commopt error");
        return false;
    }
    if (!ComponentInit()) {
        ZDX_LOGE("component init error");
        return false;
    }
    // Mode, device id, epoll and transport are all set before Start, since the event loop reads
    // them from its first pass on.
    SetMode(mode);
    SetDeviceId(deviceId);
    SetThreadName("zdx_get_file_thread");
    return Start() == 0;
}

// Opens one listening session and has the epoll watch it. Each failure after OpenServer closes the
// session again, so a false result leaves no listener behind and TimerProcess can try the device
// anew.
bool ZdxServerManager::ServerInit(const OptionMap &options)
{
    if (epoll_ == nullptr || transport_ == NR_COMM || options.empty()) {
        ZDX_LOGE("server init failed for epoll not register");
        return false;
    }
    CommHandle server = CommOptManager::Instance().OpenServer(transport_, options);
    if (server.session == ZDX_OPT_INVALID_HANDLE) {
        return false;
    }
    if (epoll_->EpollCreate(DEFAULT_EPOLL_SIZE) != 0) {
        ZDX_LOGE("create epoll failed");
        (void)CommOptManager::Instance().CloseServer(server);
        return false;
    }
    // The listen handle is both the watched handle and the event's data; the event loop gets it
    // back as ev.data and accepts on it.
    if (epoll_->EpollAdd(server.session, EpollEvent{ZDX_EPOLL_CONN_IN, server.session}) != 0) {
        ZDX_LOGE("epoll add listen event failed");
        (void)CommOptManager::Instance().CloseServer(server);
        return false;
    }
    auto dev = options.find(OPT_DEVICE_KEY);
    if (dev != options.end()) {
        // Recorded only after every step succeeded. This entry is what makes TimerProcess skip the
        // device and what lets Exit find the listener.
        servers_[dev->second] = server.session;
    }
    ZDX_LOGI("create server info");
    return true;
}

bool ZdxServerManager::ServerUnInit(uint64_t listenHandle)
{
    if (epoll_ == nullptr || listenHandle == ZDX_OPT_INVALID_HANDLE) {
        ZDX_LOGE("server uninit failed for epoll not register");
        return false;
    }
    // The handle leaves the epoll before it is closed, so the epoll doesn't go on watching a
    // closed session. After false the callers keep their entry in servers_.
    if (epoll_->EpollDel(listenHandle, EpollEvent{ZDX_EPOLL_CONN_IN, listenHandle}) != 0) {
        ZDX_LOGE("epoll del listen event failed");
        return false;
    }
    CommHandle server = HandleOf(transport_, listenHandle, -1);
    if (CommOptManager::Instance().CloseServer(server) != 0) {
        ZDX_LOGE("close server failed");
        return false;
    }
    return true;
}

// Brings servers_ in line with the devices: a listener is opened for each enabled device that
// lacks one and closed for each disabled device that has one. It runs before every wait of the
// event loop, so a failed open or close is simply tried again in the next pass.
void ZdxServerManager::TimerProcess()
{
    std::shared_ptr<ZdxDevice> devices = CommOptManager::Instance().GetDevice(transport_);
    if (devices == nullptr) {
        return;
    }
    std::vector<std::string> enabled;
    devices->GetAllEnableDevices(mode_, deviceId_, enabled);
    for (const auto &id : enabled) {
        // A deviceId_ of -1 accepts every device. With deviceId_ 2 and "0" and "2" enabled, only
        // "2" gets a listener.
        if (servers_.count(id) != 0 || (deviceId_ != -1 && id != std::to_string(deviceId_))) {
            continue;
        }
        ZDX_LOGI("device up %s", id.c_str());
        (void)ServerInit({{OPT_SERVICE_KEY, serviceType_}, {OPT_DEVICE_KEY, id}});
    }
    std::vector<std::string> disabled;
    devices->GetDisableDevices(disabled);
    for (const auto &id : disabled) {
        auto it = servers_.find(id);
        if (it == servers_.end()) {
            continue;
        }
        ZDX_LOGI("device suspend %s", id.c_str());
        // Erasing is fine here because the loop walks the disabled list, not servers_. If the
        // close fails the entry stays, and the next pass finds it again.
        if (ServerUnInit(it->second)) {
            servers_.erase(it);
        }
    }
    // Means that one full pass is done, not that a listener is open: with no device enabled it is
    // set as well. WaitServerInitted polls it.
    initialised_ = true;
    CommOptManager::Instance().Timer(transport_);
}

void ZdxServerManager::Run()
{
    pid_ = static_cast<int>(mmGetPid());
    (void)ComponentWaitEvent();
    ZDX_RUN_LOGI("server manager stop");
}

bool ZdxServerManager::ComponentWaitEvent()
{
    if (epoll_ == nullptr) {
        ZDX_LOGE("epoll_ check failed, nullptr");
        return false;
    }
    std::vector<EpollEvent> events(static_cast<size_t>(epoll_->EpollGetSize()));
    ZDX_RUN_LOGI("Run Server(%d) Process", static_cast<int>(transport_));
    stopped_ = false;
    while (!IsQuit()) {
        TimerProcess();
        int n = epoll_->EpollWait(events, static_cast<int>(events.size()), EpollWaitMs());
        if (n < 0) {
            (void)epoll_->EpollErrorHandle();
            continue;
        }
        // The second bound keeps the index inside the vector even if the wait reports more events
        // than it was given room for.
        for (int i = 0; i < n && static_cast<size_t>(i) < events.size(); ++i) {
            ZDX_LOGI("sock EpollWait accept event %d", n);
            const EpollEvent &ev = events[static_cast<size_t>(i)];
            // The branches exclude each other, and a connect wins: an event carrying both the
            // connect and the hang-up bit is only accepted.
            if ((ev.events & ZDX_EPOLL_CONN_IN) != 0) {
                ZDX_LOGI("sock connect EpollWait event %d", n);
                HandleConnectEvent(ev.data);
            } else if ((ev.events & ZDX_EPOLL_DATA_IN) != 0) {
                ZDX_LOGI("data in");
            } else if ((ev.events & ZDX_EPOLL_HANG_UP) != 0) {
                ZDX_LOGW("hang up state");
            } else {
                ZDX_LOGW("other epoll state");
                (void)epoll_->EpollErrorHandle();
            }
        }
    }
    stopped_ = true;
    return true;
}

// Accepts one session, queues it and starts a detached worker to take it. Workers get the manager
// as their argument, not a session, so a worker may pop a session queued for another one; what
// counts is that each push is matched by one pop.
void ZdxServerManager::HandleConnectEvent(uint64_t listenHandle)
{
    CommHandle session = CommOptManager::Instance().Accept(HandleOf(transport_, listenHandle, -1));
    if (session.session == ZDX_OPT_INVALID_HANDLE) {
        return;
    }
    (void)sessions_.Push(session.session);
    ZDX_LOGD("handle queue push: %lx", static_cast<unsigned long>(session.session));
    {
        std::lock_guard<std::mutex> g(workersLock_);
        // Counted before the thread exists. If the worker counted itself, Exit could see 0 while a
        // thread is still starting and free what it is about to use.
        ++workers_;
    }
    mmThread tid;
    mmUserBlock_t block{&ZdxServerManager::ThreadProcess, this};
    if (Thread::CreateDetachTaskWithDefaultAttr(&tid, &block) == 0) {
        return;
    }
    // Saved at once, since the calls below may change errno before it is logged.
    int err = errno;
    WorkerDone();
    uint64_t queued = ZDX_OPT_INVALID_HANDLE;
    // No worker will come for this push, so one session is popped and closed here in its place. It
    // need not be the one just accepted; a running worker then takes that one.
    if (sessions_.Pop(queued)) {
        ZDX_LOGD("handle queue pop: %lx", static_cast<unsigned long>(queued));
        CommHandle h = HandleOf(transport_, queued, -1);
        (void)CommOptManager::Instance().Close(h);
    }
    ZDX_LOGE("create component process thread failed, strerror is %s", std::strerror(err));
}

void ZdxServerManager::WorkerDone()
{
    std::lock_guard<std::mutex> g(workersLock_);
    --workers_;
    // Notified under the lock: Exit needs the same lock to see the count, so it can't go on and
    // let the condition variable be destroyed while this call still uses it.
    workersDone_.notify_all();
}

void *ZdxServerManager::ThreadProcess(void *arg)
{
    auto *self = static_cast<ZdxServerManager *>(arg);
    (void)mmSetCurrentThreadName("zdx_component_process");
    ZDX_LOGI("process new connect");
    self->ComponentProcess();
    // Once the count drops, Exit may return and the manager may be freed, so nothing of it can be
    // used after this.
    self->WorkerDone();  // the last touch of the manager
    return nullptr;
}

// Serves one queued session from pop to close. The worker owns the session and the handle unless a
// long-link component took them over.
void ZdxServerManager::ComponentProcess()
{
    uint64_t session = ZDX_OPT_INVALID_HANDLE;
    (void)sessions_.Pop(session);
    ZDX_LOGD("handle queue pop: %lx", static_cast<unsigned long>(session));
    if (session == ZDX_OPT_INVALID_HANDLE) {
        ZDX_LOGE("server run process handle invalid");
        return;
    }
    // On the heap, not the stack: components receive this very object by reference, and a
    // long-link component may go on using it after the worker has ended.
    auto *handle = static_cast<CommHandle *>(IdeXmalloc(sizeof(CommHandle)));
    if (handle == nullptr) {
        ZDX_LOGE("malloc handle failed.");
        CommHandle h = HandleOf(transport_, session, 0);
        (void)CommOptManager::Instance().Close(h);
        return;
    }
    *handle = HandleOf(transport_, session, 0);
    bool stopping = false;
    {
        // The flag is checked and the session entered under one lock, the one Exit holds while it
        // sets the flag and walks the set. So a session is either seen and closed by Exit or
        // turned away here; none slips between.
        std::lock_guard<std::mutex> g(workersLock_);
        stopping = workersStopping_;
        if (!stopping) {
            workerSessions_.insert(session);
        }
    }
    if (stopping) {
        ZDX_LOGW("server manager stopping, session %lx closed unserved", static_cast<unsigned long>(session));
        (void)CommOptManager::Instance().Close(*handle);
        IdeXfree(handle);
        return;
    }
    ComponentType type = NR_COMPONENTS;
    bool served = SubComponentProcess(*handle, type);
    {
        // Taken out before the close below, so Exit can't close a session through this set after
        // the worker has closed it.
        std::lock_guard<std::mutex> g(workersLock_);
        workerSessions_.erase(session);
    }
    // A long-link component owns the session and the handle now (it may
    // have freed both already): nothing here touches them again.
    if (served && IsLongLink(type)) {
        return;
    }
    (void)CommOptManager::Instance().Close(*handle);
    handle->session = ZDX_OPT_INVALID_HANDLE;
    IdeXfree(handle);
}

// Reads the first request, finds its component and runs it. False is returned only before Process
// was called, so the worker still owns the link then. Once Process has run the result is true even
// if it failed, and type alone tells who closes the link.
bool ZdxServerManager::SubComponentProcess(CommHandle &handle, ComponentType &type)
{
    void *raw = nullptr;
    int len = 0;
    int ret = CommOptManager::Instance().Read(handle, &raw, &len, COMM_OPT_NOBLOCK);
    if (ret == -1 || raw == nullptr || len <= 0) {
        IdeXfree(raw);
        ZDX_LOGE("receive request failed ret %d, length(%d)", ret, len);
        return false;
    }
    std::shared_ptr<MsgProto> req(static_cast<MsgProto *>(raw), IdeXfreeDeleter());
    MsgProto head{};
    // The request must be exactly one whole message: with a sliceLen of 100 the read must have
    // given MSG_HEAD_LEN + 100 bytes. Components compute the message length from sliceLen, so a
    // larger value would lead them past the buffer.
    if (!ReadMsgHeader(raw, static_cast<size_t>(len), &head) || MSG_HEAD_LEN + head.sliceLen != static_cast<size_t>(len)) {
        ZDX_LOGE("receive request package(%u) length(%d) exception", head.sliceLen, len);
        return false;
    }
    int devId = -1;
    ret = IdeGetDevIdBySession(reinterpret_cast<HDC_SESSION>(static_cast<uintptr_t>(handle.session)), &devId);
    // The id is stored in 16 bits below; 65536 would become 0 and name another device.
    if (ret != 0 || devId < 0 || devId > 0xFFFF) {
        ZDX_LOGE("get dev id by session fail, ret=%d", ret);
        return false;
    }
    // Overwrites the field in the request with the id found from the session, so components don't
    // depend on what the peer filled in.
    req->devId = static_cast<uint16_t>(devId);
    ZDX_LOGI("commopt type(%d), request type(%u), device id(%d)", static_cast<int>(handle.type), head.reqType, devId);
    type = GetComponentTypeByReqType(static_cast<cmd_class>(head.reqType));
    ZdxComponent *component = FindComponent(type);
    if (component == nullptr) {
        ZDX_LOGE("Unable to find the corresponding component type(%d)", static_cast<int>(type));
        return false;
    }
    handle.comp = type;
    if (IsCounted(type)) {
        // The check and the increment share one lock, or two workers could both take the last free
        // place. The lock is released before Process, which may run for long.
        std::lock_guard<std::mutex> g(linkLock_);
        if (IsLinkOverload(reinterpret_cast<void *>(static_cast<uintptr_t>(handle.session)))) {
            return false;
        }
        ++links_;
    }
    std::string info = component->GetInfo();
    ZDX_LOGI("begin to process [%s] component", info.c_str());
    if (component->Process(handle, req) != 0) {
        ZDX_LOGE("end of processing [%s] component failed, req->type: %u", info.c_str(), head.reqType);
    } else {
        ZDX_LOGI("end of processing [%s] component successfully", info.c_str());
    }
    // Given back whatever Process returned, or failed requests would use up the limit for good.
    if (IsCounted(type)) {
        std::lock_guard<std::mutex> g(linkLock_);
        --links_;
    }
    if (!component->TakesHandle()) {
        type = NR_COMPONENTS;  // the worker closes the link
    }
    return true;
}

// Called with linkLock_ held.
bool ZdxServerManager::IsLinkOverload(void *session)
{
    // The count doesn't include the asking link yet: at MAX_LINK_NUM - 1 it still gets in, at
    // MAX_LINK_NUM it is refused.
    if (links_ < MAX_LINK_NUM) {
        return false;
    }
    int pid = -1;
    if (IdeGetPidBySession(session, &pid) != 0) {
        pid = -1;
    }
    ZDX_LOGE("server manager overload, pid: %d.", pid);
    return true;
}

bool ZdxServerManager::WaitServerInitted()
{
    for (int i = 1; i <= SERVER_INIT_WAIT_ROUNDS; ++i) {
        if (initialised_) {
            ZDX_LOGI("The server is initialized after waiting %d times.", i);
            return true;
        }
        // The pause grows by 1 ms a round, so a quick start is noticed quickly and a slow one is
        // polled less often.
        zentra_sleep_ms(static_cast<unsigned>(i));
    }
    ZDX_LOGW("The server is not initialized after waiting %d times.", SERVER_INIT_WAIT_ROUNDS + 1);
    return false;
}

// Asked after Exit: a result other than 0 means that a worker still uses the manager, which then
// has to stay alive.
int ZdxServerManager::WorkersRunning()
{
    std::lock_guard<std::mutex> g(workersLock_);
    return workers_;
}

ComponentType ZdxServerManager::GetComponentTypeByReqType(cmd_class reqType)
{
    // The qualified name picks the namespace function; without it the member would call itself.
    return Zdx::GetComponentTypeByReqType(reqType);
}

// Stops in the order of use: the event loop first, then the workers, the listeners, the components
// and last the epoll. Only the first call does the work; later ones, such as the destructor's,
// return 0 even if the first returned -1.
int ZdxServerManager::Exit()
{
    std::lock_guard<std::mutex> life(lifeLock_);
    if (exited_) {
        return 0;
    }
    exited_ = true;
    initialised_ = false;
    if (Running()) {
        (void)Terminate();
    }
    // Workers use the components, the queue and the counters: let them end.
    // A worker may wait on its peer for long (a first request that comes a
    // byte at a time, a component's own reads): its session is closed, so
    // the wait ends, and the wait for the workers is bounded.
    int left = 0;
    {
        std::unique_lock<std::mutex> g(workersLock_);
        workersStopping_ = true;
        for (uint64_t session : workerSessions_) {
            ZDX_LOGW("server manager stopping, session %lx of a running worker closed",
                     static_cast<unsigned long>(session));
            if (transport_ == COMM_HDC) {
                (void)HdcSessionCloseAside(reinterpret_cast<HDC_SESSION>(static_cast<uintptr_t>(session)));
            }
        }
        (void)workersDone_.wait_for(g, std::chrono::milliseconds(WORKER_STOP_WAIT_MS),
                                    [this] { return workers_ == 0; });
        left = workers_;
    }
    int result = 0;
    if (left != 0) {
        ZDX_LOGE("server manager stop gave up after %u ms: %d workers still running keep their components",
                 WORKER_STOP_WAIT_MS, left);
        result = -1;
    }
    for (auto it = servers_.begin(); it != servers_.end();) {
        // Has to come before the epoll is destroyed, because ServerUnInit fails without one.
        if (!ServerUnInit(it->second)) {
            result = -1;
            break;
        }
        it = servers_.erase(it);
    }
    // With workers left, the components stay alive and aren't uninitialised, since those workers
    // may be inside Process.
    if (left == 0) {
        std::lock_guard<std::mutex> g(componentsLock_);
        for (auto &[type, component] : components_) {
            (void)component->UnInit();
        }
        components_.clear();
    }
    if (epoll_ != nullptr) {
        if (epoll_->EpollDestroy() != 0) {
            result = -1;
        }
        epoll_.reset();
    }
    return result;
}

}  // namespace Zdx
