// The server side of the framework: a thread base, a bounded queue, and the
// server manager that listens on the devices of one HDC service type, takes
// connection requests through one event set and hands each session to a
// worker thread that lets the registered component serve it.
#ifndef ZDX_SERVER_MANAGER_H
#define ZDX_SERVER_MANAGER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <set>
#include <string>

#include "portos.h"
#include "zdx_commopt.h"
#include "zdx_component.h"
#include "zdx_device.h"

namespace Zdx {

constexpr uint32_t DEFAULT_EPOLL_HANDLE_QUEUE_SIZE = 256;
constexpr int MAX_LINK_NUM = 16;
constexpr uint32_t ZDX_THREAD_STACK_SIZE = 131072;
constexpr unsigned WAIT_TID_TIME = 500;
// How long Exit waits for workers once their sessions are closed.
constexpr unsigned WORKER_STOP_WAIT_MS = 3000;

class Thread {
public:
    static int CreateTask(mmThread *tid, mmUserBlock_t *block);
    static int CreateTaskWithDefaultAttr(mmThread *tid, mmUserBlock_t *block);
    static int CreateDetachTask(mmThread *tid, mmUserBlock_t *block);
    static int CreateDetachTaskWithDefaultAttr(mmThread *tid, mmUserBlock_t *block);
};

// A joinable thread running Run(). Whoever joins first joins; a second
// caller waits for that join.
class Runnable {
public:
    virtual ~Runnable();
    virtual int Start();
    // Sets the quit flag and waits until the thread was joined.
    virtual int Terminate();
    bool Running() const;
    virtual void Run() = 0;
    int Stop();
    int Join();
    bool IsQuit() const { return quit_.load(); }
    void SetThreadName(const std::string &name);
    std::string GetThreadName() const;
    static void *Process(void *arg);

protected:
    std::atomic<bool> quit_{false};

private:
    mutable std::mutex lock_;  // guards tid_, hasThread_, started_, joining_, name_
    std::condition_variable joined_;
    mmThread tid_{};
    bool hasThread_ = false;
    bool started_ = false;
    bool joining_ = false;
    std::string name_ = "zdx";
};

template <typename T>
class BoundQueue {
public:
    explicit BoundQueue(uint32_t capacity) : capacity_(capacity) {}
    bool Push(const T &v)
    {
        std::unique_lock<std::mutex> g(lock_);
        notFull_.wait(g, [this] { return quit_ || items_.size() < capacity_; });
        items_.push(v);
        notEmpty_.notify_all();
        return true;
    }
    bool Pop(T &v)
    {
        std::unique_lock<std::mutex> g(lock_);
        notEmpty_.wait(g, [this] { return quit_ || !items_.empty(); });
        if (items_.empty()) {
            return false;
        }
        v = items_.front();
        items_.pop();
        notFull_.notify_all();
        return true;
    }
    bool IsFull()
    {
        std::lock_guard<std::mutex> g(lock_);
        return items_.size() == capacity_;
    }
    bool IsEmpty()
    {
        std::lock_guard<std::mutex> g(lock_);
        return items_.empty();
    }
    void Quit()
    {
        std::lock_guard<std::mutex> g(lock_);
        quit_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

private:
    std::mutex lock_;  // guards items_ and quit_
    std::condition_variable notFull_;
    std::condition_variable notEmpty_;
    std::queue<T> items_;
    bool quit_ = false;
    uint32_t capacity_;
};

// One per HDC service type. Components are added before or after Start; a
// component stays until Exit, which first waits for every running worker.
class ZdxServerManager : public Runnable {
public:
    ZdxServerManager();
    ZdxServerManager(int mode, int deviceId);
    ~ZdxServerManager() override;

    bool RegisterEpoll(std::unique_ptr<ZdxEpoll> epoll);
    bool RegisterCommOpt(std::unique_ptr<ZdxCommOpt> opt, const std::string &serviceType);
    bool ComponentAdd(std::unique_ptr<ZdxComponent> &component);
    bool ComponentInit();
    void SetMode(int mode) { mode_ = mode; }
    void SetDeviceId(int deviceId) { deviceId_ = deviceId; }
    bool ServerInit(const OptionMap &options);
    bool ServerUnInit(uint64_t listenHandle);
    void Run() override;
    // Stops the loop, closes the sessions of running workers and waits for
    // them up to WORKER_STOP_WAIT_MS; -1 when one is still running then, in
    // which case the components are kept for it (see WorkersRunning).
    int Exit();
    // Workers not yet ended: a manager whose Exit left some must outlive them.
    int WorkersRunning();
    bool IsLinkOverload(void *session);
    bool WaitServerInitted();
    static ComponentType GetComponentTypeByReqType(cmd_class reqType);

    // The start-up steps of the register (event set, transport, components,
    // mode, start) under the manager's life lock: false once Exit ran.
    bool StartServing(std::unique_ptr<ZdxEpoll> epoll, std::unique_ptr<ZdxCommOpt> opt,
                      const std::string &serviceType, int mode, int deviceId);

private:
    bool ComponentWaitEvent();
    void TimerProcess();
    void HandleConnectEvent(uint64_t listenHandle);
    static void *ThreadProcess(void *arg);
    void ComponentProcess();
    bool SubComponentProcess(CommHandle &handle, ComponentType &type);
    ZdxComponent *FindComponent(ComponentType type);
    void WorkerDone();

    std::atomic<bool> stopped_{true};
    std::atomic<int> pid_{0};
    int mode_ = 0;
    int deviceId_ = -1;
    OptType transport_ = NR_COMM;
    std::string serviceType_;
    std::unique_ptr<ZdxEpoll> epoll_;
    std::mutex componentsLock_;  // guards the map, not the components
    std::map<ComponentType, std::unique_ptr<ZdxComponent>> components_;
    std::map<std::string, uint64_t> servers_;  // manager thread only, then Exit
    BoundQueue<uint64_t> sessions_{DEFAULT_EPOLL_HANDLE_QUEUE_SIZE};
    std::mutex linkLock_;  // guards links_
    int links_ = 0;
    std::mutex workersLock_;  // guards workers_, workerSessions_ and workersStopping_
    std::condition_variable workersDone_;
    int workers_ = 0;
    // Sessions workers hold until a component has served them; closed by
    // Exit so that a peer that sends slowly or not at all cannot hold it.
    std::set<uint64_t> workerSessions_;
    bool workersStopping_ = false;
    std::atomic<bool> initialised_{false};
    std::mutex lifeLock_;  // start-up against shutdown
    bool exited_ = false;
};

}  // namespace Zdx

#endif
