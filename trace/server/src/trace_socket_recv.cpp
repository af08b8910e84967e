// The server end of the client socket: one thread reads the datagrams that
// device processes save, checks them and queues them on host sessions.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "boundsafe.h"
#include "mm_socket.h"
#include "mm_thread.h"
#include "seam/group.h"
#include "seam/sysroot.h"
#include "trace_log.h"
#include "trace_msg.h"
#include "trace_receivers.h"
#include "trace_session.h"
#include "zdiag_utils.h"

namespace {

// Asks the kernel for 16 MiB of queue, so bursts of datagrams can wait while the thread handles
// one. Linux quietly caps the value at its own limit, so success does not prove the full size was
// granted.
constexpr int kRecvBufferBytes = 0x1000000;
// A read on a datagram socket drops whatever exceeds the buffer, so 512 KiB is the longest message
// taken whole.
constexpr uint32_t kDatagramBufSize = 0x80000;
constexpr int kPollMs = 10;
constexpr size_t kGroupBufSize = 16384;

// Holds -1 while no socket is open.
std::atomic<int> g_sockFd{-1};
char g_socketPath[kTraceSocketPathSize] = {};
// Stays empty until the socket has its group and mode; CloseSocket removes the file by this name.
char g_socketFile[sizeof(sockaddr_un::sun_path)] = {};  // the placed path
mmThread g_traceSocketThread{};
// True from a successful thread creation until its join, so the handle is never joined twice or
// without a thread.
bool g_traceSocketThreadValid = false;
std::atomic<bool> g_traceSocketThreadState{false};

const char *ErrText()
{
    return strerror(ZdiagGetErrorCode());
}

// Builds the event from the header and payload. The caller must have checked dataLength and
// allocated kTraceEventHeadSize plus that many bytes. On failure the event still belongs to the
// caller, which frees it.
TraStatus TraceServerMsgParse(const ZtraceMsg &msg, const char *data, TraceEventMsg *event)
{
    event->msgType = kTraceMsgEvent;
    event->devId = static_cast<int32_t>(msg.deviceId);
    event->pid = static_cast<int32_t>(msg.hostPid);
    event->seqFlag = kTraceSeqClient;
    event->bufLen = msg.dataLength;
    event->saveType = msg.saveType;
    // The payload sits directly behind the event head in the same allocation, so one free releases
    // both.
    char *buf = reinterpret_cast<char *>(event) + kTraceEventHeadSize;
    int ret = memcpy_s(buf, msg.dataLength, data, msg.dataLength);
    if (ret != 0) {
        TRACE_LOGE("memcpy failed, length = %u bytes, err = %d, strerr = %s.", msg.dataLength, ret, ErrText());
        return -1;
    }
    // Names and stamps must end inside their fields.
    if (strnlen(msg.objName, sizeof msg.objName) == sizeof msg.objName ||
        strnlen(msg.eventTime, sizeof msg.eventTime) == sizeof msg.eventTime) {
        TRACE_LOGE("strcpy_s failed, err = %d, strerr = %s.", 162, "unterminated text");
        return -1;
    }
    (void)strcpy_s(event->eventName, sizeof event->eventName, msg.objName);
    (void)strcpy_s(event->eventTime, sizeof event->eventTime, msg.eventTime);
    return 0;
}

// Runs at the end of the receive thread, or in the creator when that thread could not be started.
// The exchange leaves -1 behind, so a repeated call can not close a descriptor number that has
// since been reused.
void CloseSocket()
{
    int fd = g_sockFd.exchange(-1);
    if (fd >= 0) {
        (void)TraceCloseSocket(fd);
    }
    // Closing a Unix socket does not remove its file, so the name is unlinked separately.
    if (g_socketFile[0] != '\0') {
        (void)unlink(g_socketFile);
    }
}

void *TraceServerSocketRecv(void *)
{
    TRACE_RUN_LOGI("trace server socket thread start, socket path = %s.", g_socketPath);
    if (mmSetCurrentThreadName("TraceServerSocketRecv") != 0) {
        TRACE_LOGW("can not set thread name(TraceServerSocketRecv) but continue.");
    }
    auto *buffer = static_cast<char *>(ZdiagMalloc(kDatagramBufSize));
    if (buffer == nullptr) {
        TRACE_LOGE("create receive buffer failed.");
        return nullptr;
    }
    // One load is enough: once the thread runs, the descriptor is closed only below, after the
    // loop.
    const int fd = g_sockFd.load();
    while (g_traceSocketThreadState.load()) {
        // Waits a short while at a time, so a stop is seen without a datagram.
        struct pollfd p {fd, POLLIN, 0};
        // Both a timeout (0) and an error such as an interrupted wait (-1) lead back to the state
        // check, so a stop is noticed after about 10 ms when idle.
        if (poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        (void)memset_s(buffer, kDatagramBufSize, 0, kDatagramBufSize);
        // Each read returns one datagram, so n is the length of a single message and no reassembly
        // is needed.
        ssize_t n = read(fd, buffer, kDatagramBufSize);
        // The state is checked again so that a datagram read while a stop was being requested is
        // dropped, not queued.
        if (n > 0 && g_traceSocketThreadState.load()) {
            TraceServerDataProcess(buffer, static_cast<uint32_t>(n));
        }
    }
    ZdiagFree(buffer);
    CloseSocket();
    TRACE_RUN_LOGI("thread TraceServerSocketRecv exit.");
    return nullptr;
}

}  // namespace

// A devId of -1 selects the path without a device number; with 3, vf is true and 3 goes into the
// formatting. For -1 the cast gives 4294967295, but vf is false then.
TraStatus TraceGetSocketPath(int32_t devId, char *buf, uint32_t len)
{
    const bool vf = devId != -1;
    if (TraceFormatSocketPath(vf, static_cast<uint32_t>(devId), buf, len) != 0) {
        if (vf) {
            TRACE_LOGE("snprintf_s socket path failed, strerr=%s, pid=%d, vfid=%u.", ErrText(), TraceGetPid(),
                       static_cast<uint32_t>(devId));
        } else {
            TRACE_LOGE("snprintf_s socket path failed, strerr=%s, pid=%d.", ErrText(), TraceGetPid());
        }
        return -1;
    }
    return 0;
}

// Returns a bound descriptor that the caller must close, or -1. The group and mode can only be set
// after bind, because bind is what creates the file.
int TraceCreateSocketByFile(const char *path, const char *groupName, uint32_t permission)
{
    struct sockaddr_un addr {};
    if (TraceSocketAddress(path, &addr) != 0) {
        TRACE_LOGE("strcpy_s failed, result=%d, strerr=%s.", -1, ErrText());
        return -1;
    }
    // Bind fails if the name already exists, so a file left by an earlier run is removed first. A
    // missing file is the normal case; other errors only warn, and bind then decides.
    if (unlink(addr.sun_path) != 0 && errno != ENOENT) {
        TRACE_LOGW("can not unlink file=%s, strerr=%s.", addr.sun_path, ErrText());
    }
    int fd = TraceSocket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TRACE_LOGE("create socket failed, strerr=%s.", ErrText());
        return -1;
    }
    int size = kRecvBufferBytes;
    // Becomes true only when the whole chain below succeeds, so each failing step shares the one
    // close after it.
    bool ok = false;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        TRACE_LOGE("set socket option failed, strerr=%s.", ErrText());
    } else if (mmBind(fd, reinterpret_cast<const mmSockAddr *>(&addr), sizeof addr) != 0) {
        TRACE_LOGE("bind socket failed, bind path is: %s, strerr=%s.", addr.sun_path, ErrText());
    } else {
        struct group entry {};
        struct group *found = nullptr;
        // The entry's strings live in this buffer, so it must stay in scope as long as found is
        // used.
        char buf[kGroupBufSize];
        struct stat st {};
        // An unknown group is reported as return value 0 with a null result, so both are tested.
        if (zentra_getgrnam_r(groupName, &entry, buf, sizeof buf, &found) != 0 || found == nullptr) {
            TRACE_LOGE("%s is not exist", groupName);
        } else if (fchownat(AT_FDCWD, addr.sun_path, zentra_geteuid(), found->gr_gid, AT_SYMLINK_NOFOLLOW) != 0) {
            TRACE_LOGE("change the socket file: %s group failed, strerr=%s.", addr.sun_path, ErrText());
        } else if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) ||
                   chmod(addr.sun_path, permission) != 0) {
            // Only the socket just bound is given its mode, never a link's target.
            TRACE_LOGE("chmod %s failed , strerr=%s.", addr.sun_path, ErrText());
        } else {
            ok = true;
        }
    }
    if (!ok) {
        (void)TraceCloseSocket(fd);
        return -1;
    }
    (void)strcpy_s(g_socketFile, sizeof g_socketFile, addr.sun_path);
    TRACE_LOGI("create socket succeed, socket path: %s, fd %d.", addr.sun_path, fd);
    return fd;
}

// Prepares everything the thread reads before starting it: the path, the descriptor and the run
// state. Failure returns -1 with no thread running.
TraStatus TraceServerCreateSocketRecv(int32_t devId)
{
    TraStatus ret = TraceGetSocketPath(devId, g_socketPath, sizeof g_socketPath);
    if (ret != 0) {
        TRACE_LOGE("get trace socket path failed, result=%d.", ret);
        return -1;
    }
    TRACE_LOGI("socket path is: %s.", g_socketPath);
    // Sending to a Unix socket on Linux needs write permission on its file, so mode 0660 admits
    // the owner and the group's members.
    int fd = TraceCreateSocketByFile(g_socketPath, kTraceSocketGroup, 0660);
    if (fd < 0) {
        TRACE_LOGE("create socket failed, strerr=%s.", ErrText());
        return -1;
    }
    g_sockFd.store(fd);
    // Must be set before the thread is created, or its loop could end at once.
    g_traceSocketThreadState.store(true);
    mmUserBlock_t block{TraceServerSocketRecv, nullptr};
    mmThreadAttr attr{};
    attr.stackSize = 0x20000;  // its flag stays off: the default stack
    if (mmCreateTaskWithThreadAttr(&g_traceSocketThread, &block, &attr) != 0) {
        TRACE_LOGE("create trace server socket receive thread failed, strerr=%s.", ErrText());
        TRACE_LOGE("create socket receive thread failed.");
        // No thread exists to clean up after itself, so the state and the socket are reset here.
        g_traceSocketThreadState.store(false);
        CloseSocket();
        return -1;
    }
    g_traceSocketThreadValid = true;
    TRACE_RUN_LOGI("create trace server socket receive thread success, tid = %d.", 0);
    return 0;
}

// Only requests the stop and returns at once. The thread then leaves its loop and closes the
// socket itself; the join below waits for that.
void TraceServerDestroySocketRecv(void)
{
    g_traceSocketThreadState.store(false);
}

// Clears the state itself, so it does not wait forever if no stop was requested before. The caller
// must not hold the session lock: the thread may be waiting for it in TraceServerDataProcess, and
// the join would never return.
void TraceServerJoinSocketRecv(void)
{
    g_traceSocketThreadState.store(false);
    if (g_traceSocketThreadValid) {
        (void)mmJoinTask(&g_traceSocketThread);
        g_traceSocketThreadValid = false;
    }
}

// Handles one datagram, a header followed by its payload. The event allocated here passes to the
// session's queue when the push succeeds; on every other path it is freed here.
void TraceServerDataProcess(const char *buffer, uint32_t len)
{
    if (len < kZtraceMsgHeadSize) {
        TRACE_LOGE("parse data received from ztrace failed, data length(%u bytes) less then min length(%zu bytes).",
                   len, static_cast<size_t>(kZtraceMsgHeadSize));
        return;
    }
    // Works on a copy, since a char buffer need not be aligned for the struct.
    ZtraceMsg msg;
    std::memcpy(&msg, buffer, sizeof msg);
    if (msg.magic != kZtraceMsgMagic) {
        TRACE_LOGE("check magic of data from ztrace failed, expect magic = %hu, current magic = %hu.",
                   kZtraceMsgMagic, msg.magic);
        return;
    }
    // Only older versions are refused; an equal or newer one is read with this header layout.
    if (msg.version < kZtraceMsgVersion) {
        TRACE_LOGE("check version of data from ztrace failed, expect version = %hu, current version = %hu.",
                   kZtraceMsgVersion, msg.version);
        return;
    }
    // Can not wrap, because len was checked against the head size. With a room of 100, a
    // dataLength of 101 is refused, while 60 is accepted and the 40 bytes behind it are ignored.
    const uint32_t room = len - kZtraceMsgHeadSize;
    if (msg.dataLength == 0 || msg.dataLength > room) {
        TRACE_LOGE("data length[%u] is out of range[0-%u].", msg.dataLength, room);
        return;
    }
    auto *event = static_cast<TraceEventMsg *>(ZdiagMalloc(kTraceEventHeadSize + msg.dataLength));
    if (event == nullptr) {
        TRACE_LOGE("malloc for event msg failed, strerr = %s.", ErrText());
        return;
    }
    if (TraceServerMsgParse(msg, buffer + kZtraceMsgHeadSize, event) != 0) {
        TRACE_LOGE("parse msg from socket failed, pid = %u.", msg.hostPid);
        ZdiagFree(event);
        return;
    }
    // One lock spans both lookup and push, so the session pointer is not used outside it.
    TraceServerSessionLock();
    SessionNode *session = TraceServerGetSessionNode(static_cast<int32_t>(msg.hostPid), static_cast<int32_t>(msg.deviceId));
    // Starts as a failure, so a missing session ends in the same free as a failed push.
    TraStatus ret = -1;
    if (session == nullptr) {
        TRACE_LOGW("no session node is valid, pid = %u.", msg.hostPid);
    } else if ((ret = TraceTsPushNode(session, kTraceSeqClient, event, kTraceEventHeadSize + event->bufLen)) != 0) {
        TRACE_LOGE("push node failed, ret = %d, pid = %u.", ret, msg.hostPid);
    } else {
        // Still under the lock: the send thread can not have taken it yet.
        TRACE_LOGD("log read by socket success, eventMsg: msgType=%u, eventType=%u, seqFlag=%u,devId=%d, pid=%d, "
                   "eventName=%s, eventTime=%s, saveType=%u, bufLen=%u bytes.",
                   event->msgType, event->eventType, event->seqFlag, event->devId, event->pid, event->eventName,
                   event->eventTime, event->saveType, event->bufLen);
    }
    TraceServerSessionUnlock();
    // Tests ret and not the event: after a successful push and the unlock, the event may already
    // have been taken and freed.
    if (ret != 0) {
        ZdiagFree(event);
    }
}
