// Stand-in for the driver's host-device channel: every HDC server is a
// listening Unix stream socket in the abstract namespace, every session a
// connected pair, so a "host" process and a "device" process of the simulated
// machine talk as they would across the card's PCIe link.
//
// Channel names: "zentra-hdc.<uid>.<hash of the namespace>.<service>.<device>"
// and the same followed by ".p<pid of the creating process>" (what
// halHdcSessionConnectEx reaches). The namespace is ZENTRA_SIM_HDC_NS, else
// ZENTRA_SYSROOT, else the machine description's path, so tests running at
// once never meet each other's servers.
//
// On the socket each driver buffer travels as a 4-byte length (host order)
// followed by its bytes. The machine description's [hdc] section chooses the
// capacity (segment), how many queued buffers one receive may return
// (recv_batch), the session attributes (run_env, vf_id) and how many server
// creations answer "device not ready" first (not_ready).
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/sim.h"
#include "zentra_hal.h"
#include "zentra_hal_hdc.h"

// A message is an ordered list of owned byte buffers, each of which travels as one frame. It is
// not in the handle registry: the caller holds the plain pointer from drvHdcAllocMsg until
// drvHdcFreeMsg deletes it.
struct drvHdcMsg {
    std::vector<std::vector<char>> bufs;
};

namespace {

constexpr uint32_t kDefaultSegment = 32768;
constexpr int kListenBacklog = 128;

// Common base of everything that can be behind a handle. The virtual destructor lets the registry
// destroy an object through this type and also makes the checked cast in Find possible.
struct Object {
    virtual ~Object() = default;
};

struct Client : Object {
    int service = 0;
};

// Both listening sockets live as long as the last shared_ptr to the server, so an accept still in
// progress keeps them open after the handle is gone. A slot at -1 was never opened and is skipped
// by the destructor, which lets a half-built server clean up after itself.
struct Server : Object {
    int service = 0;
    int device = 0;
    int fds[2] = {-1, -1};  // plain name, name with our pid
    ~Server() override
    {
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
};

// One end of a connected stream. Reads and writes have separate locks, so a thread blocked in a
// receive does not hold up a send on the same session.
struct Session : Object {
    int fd = -1;
    int device = 0;
    int peerPid = -1;
    std::mutex readLock;  // one receive at a time: frames must not be split
    // Held for a whole message, so the frames of two concurrent sends cannot mix.
    std::mutex writeLock;
    ~Session() override
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

struct Epoll : Object {
    int fd = -1;
    std::mutex lock;  // guards kinds
    // Lets drvHdcEpollWait turn a ready descriptor into the caller's data and choose between
    // connection and session events. The kernel's own event carries just the descriptor.
    std::map<int, std::pair<bool, uint64_t>> kinds;  // fd -> (is listen fd, caller's data)
    ~Epoll() override
    {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// Handles are the objects' addresses; only registered ones are accepted, and
// a call keeps its object alive even if another thread closes it meanwhile.
struct Registry {
    std::mutex lock;
    std::unordered_map<void *, std::shared_ptr<Object>> objects;
};

Registry &TheRegistry()
{
    static Registry *r = new Registry;  // threads may still call during exit
    return *r;
}

// Makes the registry a co-owner of the object and returns its address as the handle. The address
// is taken before the move, because o is empty afterwards.
void *Register(std::shared_ptr<Object> o)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    void *h = o.get();
    r.objects[h] = std::move(o);
    return h;
}

// Looks a handle up and returns a new reference, or null when the handle is null, unknown or
// belongs to another kind of object. A session handle passed as a server, for example, fails the
// dynamic cast. Callers keep the returned pointer for the whole call, which is what keeps the
// descriptors open under a concurrent close.
template <typename T>
std::shared_ptr<T> Find(void *h)
{
    if (h == nullptr) {
        return nullptr;
    }
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.objects.find(h);
    return it == r.objects.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
}

// Takes the registry's reference out and hands it to the caller. If it is the last one, the
// destructor and its close calls run after the registry lock is released. Of two threads removing
// the same handle, the second gets null.
std::shared_ptr<Object> Unregister(void *h)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.objects.find(h);
    if (it == r.objects.end()) {
        return nullptr;
    }
    auto o = std::move(it->second);
    r.objects.erase(it);
    return o;
}

// Reads an integer from the [hdc] section. A missing section, a missing key and an unparsable
// value all give the fallback.
long long HdcKey(const zsim::Machine &m, const char *key, long long fallback)
{
    const zsim::Section *s = m.Find("hdc");
    const std::string *v = s != nullptr ? s->Get(key) : nullptr;
    auto n = v != nullptr ? zsim::ParseInt(*v) : std::nullopt;
    return n ? *n : fallback;
}

// Both ends of a channel must come to the same string here, or the hashes in their socket names
// differ and the connecting side finds no listener. A variable that is set but empty counts as
// unset.
std::string Namespace()
{
    for (const char *name : {"ZENTRA_SIM_HDC_NS", "ZENTRA_SYSROOT"}) {
        const char *v = std::getenv(name);
        if (v != nullptr && *v != '\0') {
            return v;
        }
    }
    return zsim::MachinePath();
}

// A negative pid gives the plain name, any other adds the pid suffix. For uid 1000, service 2,
// device 0 and pid 4321 the result is "zentra-hdc.1000.", sixteen hex digits, then ".2.0.p4321".
// Hashing brings a namespace of any length down to those sixteen digits, which keeps the name
// within both this buffer and the socket address.
std::string ChannelName(int service, int device, int pid)
{
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : Namespace()) {
        h = (h ^ c) * 1099511628211ull;
    }
    char name[96];
    int n = std::snprintf(name, sizeof(name), "zentra-hdc.%u.%016llx.%d.%d", static_cast<unsigned>(getuid()),
                          static_cast<unsigned long long>(h), service, device);
    // n is the length written so far, so the suffix overwrites the terminating zero of the plain
    // name and goes on from there.
    if (pid >= 0) {
        std::snprintf(name + n, sizeof(name) - n, ".p%d", pid);
    }
    return name;
}

// The zero byte left at sun_path[0] marks the name as abstract: no file is created, and the name
// is gone once the socket is closed. The returned length must be exact, because every byte it
// covers belongs to the name. With sun_path at offset 2, a name of 40 characters gives 2 + 1 + 40
// = 43.
socklen_t AbstractAddress(const std::string &name, sockaddr_un *addr)
{
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path + 1, name.data(), name.size());  // names are short, see ChannelName
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Returns a listening descriptor, or -1 with errno telling why. Callers rely on errno to tell a
// name already in use from other failures.
int Listen(const std::string &name)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un addr;
    socklen_t len = AbstractAddress(name, &addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0 || listen(fd, kListenBacklog) != 0) {
        // close may change errno, so the value from bind or listen is saved across it.
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The kernel records these credentials when the connection is set up. On an accepted socket they
// name the process that connected, on a connecting socket the one that called listen. Gives -1
// when they cannot be read.
int PeerPid(int fd)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : -1;
}

// "not_ready = n": each server creation on a device is answered "not ready"
// n times before it succeeds, as a card that is still coming up.
bool AnswerNotReady(const zsim::Machine &m, int device)
{
    static std::mutex *lock = new std::mutex;
    static auto *given = new std::map<int, long long>;  // device -> answers so far
    std::lock_guard<std::mutex> g(*lock);
    // With "not_ready = 2" the first and second calls count up to 2 and return true; the third
    // finds 2 < 2 false, resets the count and returns false, and the next creation goes through
    // the same round again. The count belongs to the device, so all services created on it share
    // it.
    if ((*given)[device] < HdcKey(m, "not_ready", 0)) {
        ++(*given)[device];
        return true;
    }
    (*given)[device] = 0;
    return false;
}

// 1 all read, 0 the peer closed before the first byte, -1 failure.
int ReadAll(int fd, void *data, size_t len)
{
    char *p = static_cast<char *>(data);
    size_t got = 0;
    while (got < len) {
        ssize_t n = recv(fd, p + got, len - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return got == 0 ? 0 : -1;
        }
        if (n < 0) {
            return -1;
        }
        got += static_cast<size_t>(n);
    }
    return 1;
}

// Waits until fd is readable: 1 readable, 0 not within timeoutMs, -1 failure.
int WaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 ? -1 : (n == 0 ? 0 : 1);
    }
}

// Uses the monotonic clock, so setting the wall clock does not move a running deadline. 12 s and
// 345678901 ns give 12345.
long long SteadyNowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000ll + now.tv_nsec / 1000000;
}

// A write without a deadline waits as long as the peer takes nothing, as the
// driver's blocking send does.
constexpr long long kNoDeadline = -1;

// How often a write with a deadline tries again while the link is full. A
// local stream socket reports room only once the peer has read three
// quarters of it, so a peer that takes one frame at a time would look
// stalled for two of its reads; trying again sees any room it makes.
constexpr int kRoomRetryMs = 25;

// Writes all of data by deadlineMs (a steady-clock time, or kNoDeadline):
// true when written, false with *timedOut set when the peer took nothing more
// in time. A frame cut off this way leaves the session's stream unusable: its
// user closes it.
bool WriteAllBy(int fd, const void *data, size_t len, long long deadlineMs, bool *timedOut)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        // MSG_DONTWAIT makes this one call non-blocking while the socket stays blocking for
        // ReadAll, so the waiting can be done below with the deadline in view. MSG_NOSIGNAL turns
        // a write to a closed peer into an error return where SIGPIPE would otherwise end the
        // process.
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int waitMs = -1;
            if (deadlineMs != kNoDeadline) {
                const long long left = deadlineMs - SteadyNowMs();
                if (left <= 0) {
                    *timedOut = true;
                    return false;
                }
                // Sleeps for the shorter of the retry interval and the time left: with 300 ms left
                // it waits 25, with 10 left it waits 10. Without a deadline waitMs stays -1 and
                // poll waits until the socket has room or fails.
                waitMs = static_cast<int>(left < kRoomRetryMs ? left : kRoomRetryMs);
            }
            pollfd pf{fd, POLLOUT, 0};
            (void)poll(&pf, 1, waitMs);  // the send above and the deadline judge
            continue;
        }
        // Failures other than an interruption or a full socket end the write with *timedOut
        // untouched. The caller presets it to false and so can tell a broken link from a time-out.
        if (n <= 0) {
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one frame into msg: DRV_ERROR_NONE, DRV_ERROR_SOCKET_CLOSE or
// DRV_ERROR_INNER_ERR (a frame no sender of ours makes).
int ReadFrame(int fd, drvHdcMsg *msg)
{
    uint32_t len = 0;
    int r = ReadAll(fd, &len, sizeof(len));
    if (r == 0) {
        return DRV_ERROR_SOCKET_CLOSE;
    }
    // The length is checked before it sizes the buffer. drvHdcAddMsgBuffer applies the same
    // limits, above 0 and at most HDC_MAX_SEGMENT, so a value outside them did not come from a
    // message built there.
    if (r < 0 || len == 0 || len > HDC_MAX_SEGMENT) {
        return r < 0 ? DRV_ERROR_SOCKET_CLOSE : DRV_ERROR_INNER_ERR;
    }
    std::vector<char> buf(len);
    if (ReadAll(fd, buf.data(), len) != 1) {
        return DRV_ERROR_SOCKET_CLOSE;
    }
    msg->bufs.push_back(std::move(buf));
    return DRV_ERROR_NONE;
}

// Shared by both connect calls; pid -1 reaches the server's plain name, any other pid the name
// carrying the creator's pid. The service comes from the client object, the device from the
// argument. The handle is written only on success, and on every earlier return the local
// shared_ptr closes the socket.
int Connect(const zsim::Machine &m, int peerNode, int peerDevId, int pid, HDC_CLIENT client, HDC_SESSION *session)
{
    auto c = Find<Client>(client);
    if (c == nullptr) {
        return DRV_ERROR_INVALID_HANDLE;
    }
    if (session == nullptr || peerNode != 0 || peerDevId < 0) {
        return DRV_ERROR_INVALID_VALUE;
    }
    if (m.Chip(peerDevId) == nullptr) {
        return DRV_ERROR_NO_DEVICE;
    }
    auto s = std::make_shared<Session>();
    s->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s->fd < 0) {
        return DRV_ERROR_INNER_ERR;
    }
    sockaddr_un addr;
    socklen_t len = AbstractAddress(ChannelName(c->service, peerDevId, pid), &addr);
    int rc;
    do {
        rc = connect(s->fd, reinterpret_cast<sockaddr *>(&addr), len);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Both codes mean that nobody listens under this name. They get an answer of their own, so
        // a caller can tell a server that is not up from other failures.
        return (errno == ECONNREFUSED || errno == ENOENT) ? DRV_ERROR_REMOTE_NOT_LISTEN : DRV_ERROR_INNER_ERR;
    }
    s->device = peerDevId;
    s->peerPid = PeerPid(s->fd);
    *session = Register(std::move(s));
    return DRV_ERROR_NONE;
}

// Runs fn on the machine description unless an answer is forced for this device. A forced answer
// is returned without calling fn, so no argument is checked and no output is written in that case.
template <typename Fn>
int DeviceAnswer(const char *function, int devId, std::initializer_list<long long> args, Fn &&fn)
{
    zsim::Call call(function, args);
    if (auto forced = call.Forced(devId)) {
        return call.Return(*forced);
    }
    return call.Return(fn(call.machine()));
}

}  // namespace

extern "C" {

ZSIM_EXPORT int drvHdcClientCreate(HDC_CLIENT *client, int maxSessionNum, int serviceType, int flag)
{
    return zsim::MachineAnswer("drvHdcClientCreate", {maxSessionNum, serviceType, flag}, [&](const zsim::Machine &) {
        if (client == nullptr || serviceType < 0 || serviceType >= HDC_SERVICE_TYPE_MAX || maxSessionNum <= 0) {
            return static_cast<int>(DRV_ERROR_INVALID_VALUE);
        }
        auto c = std::make_shared<Client>();
        c->service = serviceType;
        *client = Register(std::move(c));
        return static_cast<int>(DRV_ERROR_NONE);
    });
}

ZSIM_EXPORT int drvHdcClientDestroy(HDC_CLIENT client)
{
    return zsim::MachineAnswer("drvHdcClientDestroy", {}, [&](const zsim::Machine &) {
        // Find confirms that the handle is a client before anything is removed, so a server or
        // session handle passed here is refused and stays registered. If another thread destroys
        // the client in between, Unregister gives null and this call reports an invalid handle.
        return static_cast<int>(Find<Client>(client) != nullptr && Unregister(client) != nullptr
                                    ? DRV_ERROR_NONE
                                    : DRV_ERROR_INVALID_HANDLE);
    });
}

ZSIM_EXPORT int drvHdcServerCreate(int devId, int serviceType, HDC_SERVER *server)
{
    return DeviceAnswer("drvHdcServerCreate", devId, {devId, serviceType}, [&](const zsim::Machine &m) -> int {
        if (server == nullptr || serviceType < 0 || serviceType >= HDC_SERVICE_TYPE_MAX || devId < 0) {
            return DRV_ERROR_INVALID_VALUE;
        }
        if (m.Chip(devId) == nullptr) {
            return DRV_ERROR_NO_DEVICE;
        }
        // Asked only after the arguments and the device have passed, so a refused call does not
        // use up one of the "not ready" answers.
        if (AnswerNotReady(m, devId)) {
            return DRV_ERROR_DEVICE_NOT_READY;
        }
        auto s = std::make_shared<Server>();
        s->service = serviceType;
        s->device = devId;
        s->fds[0] = Listen(ChannelName(serviceType, devId, -1));
        if (s->fds[0] < 0) {
            // The plain name is the same for every process in the namespace, so a second server
            // for this service and device fails here with EADDRINUSE, answered as
            // DRV_ERROR_CLIENT_BUSY.
            return errno == EADDRINUSE ? DRV_ERROR_CLIENT_BUSY : DRV_ERROR_INNER_ERR;
        }
        s->fds[1] = Listen(ChannelName(serviceType, devId, getpid()));
        if (s->fds[1] < 0) {
            // Returning drops the only reference to s, and its destructor closes the first socket
            // and frees the plain name again.
            return DRV_ERROR_INNER_ERR;
        }
        *server = Register(std::move(s));
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcServerDestroy(HDC_SERVER server)
{
    return zsim::MachineAnswer("drvHdcServerDestroy", {}, [&](const zsim::Machine &) -> int {
        if (Find<Server>(server) == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        auto o = std::static_pointer_cast<Server>(Unregister(server));
        if (o != nullptr) {
            for (int fd : o->fds) {
                // Dropping the reference is not enough: a thread in drvHdcSessionAccept holds its
                // own, so the descriptor would stay open and its poll would go on waiting.
                shutdown(fd, SHUT_RDWR);  // wakes a thread waiting in accept
            }
        }
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcSessionAccept(HDC_SERVER server, HDC_SESSION *session)
{
    return zsim::MachineAnswer("drvHdcSessionAccept", {}, [&](const zsim::Machine &) -> int {
        auto s = Find<Server>(server);
        if (s == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        if (session == nullptr) {
            return DRV_ERROR_INVALID_VALUE;
        }
        // Waits without limit on both names at once, since a client may arrive by either. Server
        // destruction also ends this wait; accept4 then fails and the call answers
        // DRV_ERROR_SOCKET_CLOSE.
        pollfd p[2] = {{s->fds[0], POLLIN, 0}, {s->fds[1], POLLIN, 0}};
        for (;;) {
            int n = poll(p, 2, -1);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return DRV_ERROR_INNER_ERR;
            }
            break;
        }
        // When both sockets are ready the plain name goes first. The other connection stays in its
        // backlog for the next accept.
        int listenFd = (p[0].revents & POLLIN) != 0 ? s->fds[0] : s->fds[1];
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return DRV_ERROR_SOCKET_CLOSE;
        }
        auto sess = std::make_shared<Session>();
        sess->fd = fd;
        sess->device = s->device;
        sess->peerPid = PeerPid(fd);
        *session = Register(std::move(sess));
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcSessionConnect(int peerNode, int peerDevId, HDC_CLIENT client, HDC_SESSION *session)
{
    return DeviceAnswer("drvHdcSessionConnect", peerDevId, {peerNode, peerDevId}, [&](const zsim::Machine &m) {
        return Connect(m, peerNode, peerDevId, -1, client, session);
    });
}

ZSIM_EXPORT int halHdcSessionConnectEx(int peerNode, int peerDevId, int hostPid, HDC_CLIENT client,
                                       HDC_SESSION *session)
{
    return DeviceAnswer("halHdcSessionConnectEx", peerDevId, {peerNode, peerDevId, hostPid},
                        [&](const zsim::Machine &m) {
                            // A negative pid would make ChannelName leave the suffix out and
                            // connect to the plain name, so it is refused here.
                            if (hostPid < 0) {
                                return static_cast<int>(DRV_ERROR_INVALID_VALUE);
                            }
                            return Connect(m, peerNode, peerDevId, hostPid, client, session);
                        });
}

ZSIM_EXPORT int drvHdcSetSessionReference(HDC_SESSION session)
{
    return zsim::MachineAnswer("drvHdcSetSessionReference", {}, [&](const zsim::Machine &) {
        return static_cast<int>(Find<Session>(session) != nullptr ? DRV_ERROR_NONE : DRV_ERROR_INVALID_HANDLE);
    });
}

ZSIM_EXPORT int drvHdcSessionClose(HDC_SESSION session)
{
    return zsim::MachineAnswer("drvHdcSessionClose", {}, [&](const zsim::Machine &) -> int {
        if (Find<Session>(session) == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        auto o = std::static_pointer_cast<Session>(Unregister(session));
        if (o != nullptr) {
            // A receive in progress keeps the session object, and with it the descriptor, alive,
            // so removing the handle alone would close nothing until that receive returned.
            shutdown(o->fd, SHUT_RDWR);  // the peer and our own waiting readers see the close
        }
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcAllocMsg(HDC_SESSION session, struct drvHdcMsg **msg, int count)
{
    return zsim::MachineAnswer("drvHdcAllocMsg", {count}, [&](const zsim::Machine &) -> int {
        if (Find<Session>(session) == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        // count must be positive but reserves nothing: the message starts empty and grows with
        // each added or received buffer.
        if (msg == nullptr || count <= 0) {
            return DRV_ERROR_INVALID_VALUE;
        }
        *msg = new (std::nothrow) drvHdcMsg;
        return *msg != nullptr ? DRV_ERROR_NONE : DRV_ERROR_INNER_ERR;
    });
}

ZSIM_EXPORT int drvHdcFreeMsg(struct drvHdcMsg *msg)
{
    return zsim::MachineAnswer("drvHdcFreeMsg", {}, [&](const zsim::Machine &) -> int {
        if (msg == nullptr) {
            return DRV_ERROR_INVALID_VALUE;
        }
        delete msg;
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcReuseMsg(struct drvHdcMsg *msg)
{
    return zsim::MachineAnswer("drvHdcReuseMsg", {}, [&](const zsim::Machine &) -> int {
        if (msg == nullptr) {
            return DRV_ERROR_INVALID_VALUE;
        }
        // Receives append to a message, so one that is used again without this keeps its old
        // buffers at the low indexes and the new ones follow them.
        msg->bufs.clear();
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcAddMsgBuffer(struct drvHdcMsg *msg, char *buf, int len)
{
    return zsim::MachineAnswer("drvHdcAddMsgBuffer", {len}, [&](const zsim::Machine &) -> int {
        if (msg == nullptr || buf == nullptr || len <= 0 || static_cast<uint32_t>(len) > HDC_MAX_SEGMENT) {
            return DRV_ERROR_INVALID_VALUE;
        }
        // Copies the bytes, so the caller may change or free buf as soon as the call returns.
        msg->bufs.emplace_back(buf, buf + len);
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcGetMsgBuffer(struct drvHdcMsg *msg, int index, char **buf, int *len)
{
    return zsim::MachineAnswer("drvHdcGetMsgBuffer", {index}, [&](const zsim::Machine &) -> int {
        // The pointer handed out refers to the message's own storage, not to a copy. It is good
        // until the message is reused or freed, and the caller must not free it.
        if (msg == nullptr || buf == nullptr || len == nullptr || index < 0 ||
            static_cast<size_t>(index) >= msg->bufs.size()) {
            return DRV_ERROR_INVALID_VALUE;
        }
        *buf = msg->bufs[static_cast<size_t>(index)].data();
        *len = static_cast<int>(msg->bufs[static_cast<size_t>(index)].size());
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int halHdcSend(HDC_SESSION session, struct drvHdcMsg *msg, unsigned long long flag, unsigned int timeout)
{
    return zsim::MachineAnswer("halHdcSend", {static_cast<long long>(flag), timeout}, [&](const zsim::Machine &) -> int {
        auto s = Find<Session>(session);
        if (s == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        if (msg == nullptr || msg->bufs.empty()) {
            return DRV_ERROR_INVALID_VALUE;
        }
        std::lock_guard<std::mutex> g(s->writeLock);
        // With the time-out flag a peer that takes nothing for `timeout` ms
        // ends the send; otherwise the send waits as the driver's does.
        const long long deadline = flag == HDC_FLAG_WAIT_TIMEOUT ? SteadyNowMs() + timeout : kNoDeadline;
        for (const auto &b : msg->bufs) {
            uint32_t len = static_cast<uint32_t>(b.size());
            bool timedOut = false;
            // The length goes out first, then the bytes: a 5-byte buffer puts 9 bytes on the
            // socket. Buffers before the failing one have already been sent, so an error does not
            // mean that the peer received nothing.
            if (!WriteAllBy(s->fd, &len, sizeof(len), deadline, &timedOut) ||
                !WriteAllBy(s->fd, b.data(), b.size(), deadline, &timedOut)) {
                return timedOut ? DRV_ERROR_WAIT_TIMEOUT : DRV_ERROR_SOCKET_CLOSE;
            }
        }
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int halHdcRecv(HDC_SESSION session, struct drvHdcMsg *msg, int bufLen, unsigned long long flag,
                           int *recvBufCount, unsigned int timeout)
{
    return zsim::MachineAnswer(
        "halHdcRecv", {bufLen, static_cast<long long>(flag), timeout}, [&](const zsim::Machine &m) -> int {
            auto s = Find<Session>(session);
            if (s == nullptr) {
                return DRV_ERROR_INVALID_HANDLE;
            }
            if (msg == nullptr || recvBufCount == nullptr || flag > HDC_FLAG_WAIT_TIMEOUT) {
                return DRV_ERROR_INVALID_VALUE;
            }
            std::lock_guard<std::mutex> g(s->readLock);
            // Maps the flag to poll's convention: -1 waits without limit, 0 only looks, and a
            // positive number is milliseconds. This covers just the arrival of the first bytes;
            // once a frame has begun, ReadFrame blocks until it is complete.
            int wait = flag == HDC_FLAG_WAIT ? -1 : (flag == HDC_FLAG_NOWAIT ? 0 : static_cast<int>(timeout));
            int ready = WaitReadable(s->fd, wait);
            if (ready == 0) {
                return flag == HDC_FLAG_NOWAIT ? DRV_ERROR_NON_BLOCK : DRV_ERROR_WAIT_TIMEOUT;
            }
            if (ready < 0) {
                return DRV_ERROR_INNER_ERR;
            }
            // msg may already hold buffers. Counting from here makes both the batch limit and
            // *recvBufCount cover only what this call adds.
            size_t before = msg->bufs.size();
            int rc = ReadFrame(s->fd, msg);
            if (rc != DRV_ERROR_NONE) {
                return rc;
            }
            // Buffers that are already queued may come with the first one.
            long long batch = HdcKey(m, "recv_batch", 1);
            // The zero time-out takes further frames only if bytes are already there. With
            // "recv_batch = 4" and six frames queued, this call returns four and leaves two. A
            // batch of 1 or less never enters the loop, so the first frame is returned alone.
            while (static_cast<long long>(msg->bufs.size() - before) < batch && WaitReadable(s->fd, 0) == 1) {
                if (ReadFrame(s->fd, msg) != DRV_ERROR_NONE) {
                    // The frames read so far are still delivered with success. If the peer has
                    // closed, the next receive reports it.
                    break;
                }
            }
            *recvBufCount = static_cast<int>(msg->bufs.size() - before);
            return DRV_ERROR_NONE;
        });
}

ZSIM_EXPORT int drvHdcGetCapacity(struct drvHdcCapacity *capacity)
{
    return zsim::MachineAnswer("drvHdcGetCapacity", {}, [&](const zsim::Machine &m) -> int {
        if (capacity == nullptr) {
            return DRV_ERROR_INVALID_VALUE;
        }
        capacity->maxSegment = static_cast<uint32_t>(HdcKey(m, "segment", kDefaultSegment));
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int halHdcGetSessionAttr(HDC_SESSION session, int attr, int *value)
{
    return zsim::MachineAnswer("halHdcGetSessionAttr", {attr}, [&](const zsim::Machine &m) -> int {
        auto s = Find<Session>(session);
        if (s == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        if (value == nullptr) {
            return DRV_ERROR_INVALID_VALUE;
        }
        switch (attr) {
        case HDC_SESSION_ATTR_DEV_ID:
            *value = s->device;
            return DRV_ERROR_NONE;
        case HDC_SESSION_ATTR_RUN_ENV:
            *value = static_cast<int>(HdcKey(m, "run_env", 1));
            return DRV_ERROR_NONE;
        case HDC_SESSION_ATTR_VFID:
            *value = static_cast<int>(HdcKey(m, "vf_id", 0));
            return DRV_ERROR_NONE;
        case HDC_SESSION_ATTR_PEER_CREATE_PID:
            *value = s->peerPid;
            return DRV_ERROR_NONE;
        case HDC_SESSION_ATTR_STATUS: {
            // Looks at the socket without waiting and without consuming data, so the status can be
            // asked while frames are still queued. POLLRDHUP has to be requested; POLLHUP is
            // reported by poll in any case.
            pollfd p{s->fd, POLLRDHUP, 0};
            bool closed = poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
            *value = closed ? HDC_SESSION_STATUS_CLOSE : HDC_SESSION_STATUS_CONNECT;
            return DRV_ERROR_NONE;
        }
        default:
            return DRV_ERROR_INVALID_VALUE;
        }
    });
}

ZSIM_EXPORT int drvHdcEpollCreate(int size, HDC_EPOLL *epoll)
{
    return zsim::MachineAnswer("drvHdcEpollCreate", {size}, [&](const zsim::Machine &) -> int {
        if (size <= 0 || epoll == nullptr) {
            return DRV_ERROR_INVALID_VALUE;
        }
        auto e = std::make_shared<Epoll>();
        e->fd = epoll_create1(EPOLL_CLOEXEC);
        if (e->fd < 0) {
            return DRV_ERROR_INNER_ERR;
        }
        *epoll = Register(std::move(e));
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcEpollClose(HDC_EPOLL epoll)
{
    return zsim::MachineAnswer("drvHdcEpollClose", {}, [&](const zsim::Machine &) -> int {
        if (Find<Epoll>(epoll) == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        Unregister(epoll);
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcEpollCtl(HDC_EPOLL epoll, int op, void *target, struct drvHdcEvent *event)
{
    return zsim::MachineAnswer("drvHdcEpollCtl", {op}, [&](const zsim::Machine &) -> int {
        auto e = Find<Epoll>(epoll);
        if (e == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        if ((op != HDC_EPOLL_CTL_ADD && op != HDC_EPOLL_CTL_DEL) || (op == HDC_EPOLL_CTL_ADD && event == nullptr)) {
            return DRV_ERROR_INVALID_VALUE;
        }
        std::vector<std::pair<int, bool>> fds;  // fd, is listen fd
        // Finds out what target is by trying both kinds. A server brings its two listening
        // sockets, so either name can wake the waiter, and both carry the same caller's data.
        if (auto srv = Find<Server>(target)) {
            fds = {{srv->fds[0], true}, {srv->fds[1], true}};
        } else if (auto sess = Find<Session>(target)) {
            fds = {{sess->fd, false}};
        } else {
            return DRV_ERROR_INVALID_HANDLE;
        }
        // Held across the kernel call and the map update together. An event that fires between the
        // two has its waiter stop at this lock in drvHdcEpollWait, which then finds the entry.
        std::lock_guard<std::mutex> g(e->lock);
        for (auto [fd, listening] : fds) {
            if (op == HDC_EPOLL_CTL_DEL) {
                // The kernel's result is ignored, so removing a target that was never added still
                // succeeds. event is not read on this path and may be null.
                epoll_ctl(e->fd, EPOLL_CTL_DEL, fd, nullptr);
                e->kinds.erase(fd);
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN | (listening ? 0u : static_cast<uint32_t>(EPOLLRDHUP));
            ev.data.fd = fd;
            // The kernel refuses a descriptor that is already in the set, so adding the same
            // target twice gives DRV_ERROR_INVALID_VALUE and keeps the data from the first time.
            if (epoll_ctl(e->fd, EPOLL_CTL_ADD, fd, &ev) != 0) {
                return DRV_ERROR_INVALID_VALUE;
            }
            e->kinds[fd] = {listening, event->data};
        }
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvHdcEpollWait(HDC_EPOLL epoll, struct drvHdcEvent *events, int maxEvents, int timeout,
                                int *eventNum)
{
    return zsim::MachineAnswer("drvHdcEpollWait", {maxEvents, timeout}, [&](const zsim::Machine &) -> int {
        auto e = Find<Epoll>(epoll);
        if (e == nullptr) {
            return DRV_ERROR_INVALID_HANDLE;
        }
        if (events == nullptr || eventNum == nullptr || maxEvents <= 0) {
            return DRV_ERROR_INVALID_VALUE;
        }
        std::vector<epoll_event> got(static_cast<size_t>(maxEvents));
        int n;
        do {
            // Waits without the lock, so other threads can add and remove targets meanwhile. After
            // a signal the wait starts again with the full time-out.
            n = epoll_wait(e->fd, got.data(), maxEvents, timeout);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            return DRV_ERROR_INNER_ERR;
        }
        std::lock_guard<std::mutex> g(e->lock);
        int out = 0;
        for (int i = 0; i < n; ++i) {
            auto it = e->kinds.find(got[static_cast<size_t>(i)].data.fd);
            if (it == e->kinds.end()) {
                continue;  // removed meanwhile
            }
            uint32_t linuxEvents = got[static_cast<size_t>(i)].events;
            uint32_t ev = 0;
            // For a listening socket readiness means a connection to accept. For a session both
            // bits may be set at once, as when the peer sent its last frames and closed, so a
            // caller should receive what is left before it drops the session.
            if (it->second.first) {
                ev = HDC_EPOLL_CONN_IN;
            } else {
                ev |= (linuxEvents & EPOLLIN) != 0 ? HDC_EPOLL_DATA_IN : 0u;
                ev |= (linuxEvents & (EPOLLRDHUP | EPOLLHUP)) != 0 ? HDC_EPOLL_SESSION_CLOSE : 0u;
            }
            events[out].events = ev;
            events[out].data = it->second.second;
            ++out;
        }
        *eventNum = out;
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvGetDevNum(uint32_t *num)
{
    return zsim::MachineAnswer("drvGetDevNum", {}, [&](const zsim::Machine &m) -> int {
        if (num == nullptr) {
            return DRV_ERROR_INVALID_VALUE;
        }
        *num = static_cast<uint32_t>(m.ChipIds().size());
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvGetDeviceLocalIDs(uint32_t *devices, uint32_t len)
{
    return zsim::MachineAnswer("drvGetDeviceLocalIDs", {len}, [&](const zsim::Machine &m) -> int {
        if (devices == nullptr || len == 0) {
            return DRV_ERROR_INVALID_VALUE;
        }
        size_t i = 0;
        for (int id : m.ChipIds()) {
            // Fills at most len entries. With three chips and len 2 the first two ids are written;
            // with len 5 the last two entries stay as the caller left them. The number written is
            // not returned, so callers take it from drvGetDevNum.
            if (i == len) {
                break;
            }
            devices[i++] = static_cast<uint32_t>(id);
        }
        return DRV_ERROR_NONE;
    });
}

ZSIM_EXPORT int drvDeviceGetPhyIdByIndex(uint32_t devIndex, uint32_t *phyId)
{
    // devIndex is a logical id, so a forced answer for that device applies here. The reverse
    // lookup below starts from a physical id and goes through MachineAnswer instead.
    return DeviceAnswer("drvDeviceGetPhyIdByIndex", static_cast<int>(devIndex), {devIndex},
                        [&](const zsim::Machine &m) -> int {
                            if (phyId == nullptr) {
                                return DRV_ERROR_INVALID_VALUE;
                            }
                            auto phy = m.PhyIdOf(static_cast<int>(devIndex));
                            if (!phy) {
                                return DRV_ERROR_NO_DEVICE;
                            }
                            *phyId = static_cast<uint32_t>(*phy);
                            return DRV_ERROR_NONE;
                        });
}

ZSIM_EXPORT int drvDeviceGetIndexByPhyId(uint32_t phyId, uint32_t *devIndex)
{
    return zsim::MachineAnswer("drvDeviceGetIndexByPhyId", {phyId}, [&](const zsim::Machine &m) -> int {
        if (devIndex == nullptr) {
            return DRV_ERROR_INVALID_VALUE;
        }
        // The result is an optional, not a plain number, because 0 is a valid logical id and could
        // not stand for "not found".
        auto logic = m.LogicIdOfPhy(phyId);
        if (!logic) {
            return DRV_ERROR_NO_DEVICE;
        }
        *devIndex = static_cast<uint32_t>(*logic);
        return DRV_ERROR_NONE;
    });
}

}  // extern "C"
