// Local stream sockets of the framework.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "boundsafe.h"
#include "portos.h"
#include "zdx_byte_reader.h"
#include "zdx_log.h"
#include "zdx_sock.h"
#include "zdx_types.h"

namespace Zdx {

namespace {

// Exclusive bound that SockRead applies to totalLen; a header announcing this value or more is
// refused.
constexpr uint32_t SOCK_HEADER_LIMIT = 0x7FFFFFE8;

const char *ErrorText(int err, char *buf, size_t size)
{
    const char *t = mmGetErrorFormatMessage(err, buf, size);
    // Passing null to %s is undefined, so a fixed text stands in when no message is found.
    return t != nullptr ? t : "unknown error";
}

// Fills the abstract address of name; false when it does not fit.
bool AbstractAddress(const char *name, sockaddr_un *addr, socklen_t *len)
{
    (void)memset_s(addr, sizeof(*addr), 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // The memset leaves byte 0 of sun_path zero, which marks an abstract address on Linux, and the
    // name follows it. The length counts the family, that zero byte and the name without a
    // terminator: a three-letter name gives 2 + 1 + 3 = 6. Passing the full struct size instead
    // would make the trailing zeros part of the name.
    size_t n = std::strlen(name);
    if (n > static_cast<size_t>(SOCK_MAX_NAME_LEN) ||
        memcpy_s(addr->sun_path + 1, sizeof(addr->sun_path) - 1, name, n) != 0) {
        return false;
    }
    *len = static_cast<socklen_t>(sizeof(addr->sun_family) + 1 + n);
    return true;
}

// A peer running as another user is refused: the abstract namespace has no
// permissions of its own.
bool PeerIsSameUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof(cred);
    // A failed query is answered like a different user, so the connection is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return false;
    }
    // SO_PEERCRED reports effective ids, taken when the peer called connect or listen, so they are
    // compared with the effective uid here.
    return cred.uid == geteuid();
}

// Exactly count bytes: count, or -1 (failure or the peer closed).
int SockHalRead(int fd, void *buf, int count, int flags)
{
    if (fd < 0 || buf == nullptr || count <= 0) {
        return -1;
    }
    auto *p = static_cast<char *>(buf);
    int got = 0;
    // A stream socket may return fewer bytes than asked: for 100 wanted, 60 may come first and the
    // next pass asks for the other 40 at p + 60.
    while (got < count) {
        ssize_t n = mmSocketRecv(fd, p + got, count - got, flags);
        ZDX_LOGD("sock %d recv length %d, %d", fd, static_cast<int>(n), count - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            char e[128];
            ZDX_LOGE("sock recv error, info : %s", ErrorText(errno, e, sizeof(e)));
            return -1;
        }
        // Zero means an orderly close. Bytes already received are given up, because the caller
        // asked for all or nothing.
        if (n == 0) {
            return -1;
        }
        got += static_cast<int>(n);
    }
    return count;
}

// Every byte, or -1: a short send is continued, never taken as success.
int SockHalWrite(int fd, const void *buf, int len, int flags)
{
    const auto *p = static_cast<const char *>(buf);
    int sent = 0;
    while (sent < len) {
        // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which ends the
        // process by default; with it the call just fails.
        ssize_t n = send(fd, p + sent, static_cast<size_t>(len - sent), flags | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        sent += static_cast<int>(n);
    }
    return 0;
}

}  // namespace

// Returns a listening descriptor that the caller owns and ends with SockServerDestroy, or a
// negative value. The else-if chain sends each failed step to the one close at the end, so the
// descriptor is not leaked.
int SockServerCreate(const char *name)
{
    if (name == nullptr || *name == '\0') {
        ZDX_LOGE("local socket failed");
        return -1;
    }
    int fd = mmSocket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        ZDX_LOGE("local socket failed");
        return fd;
    }
    sockaddr_un addr;
    socklen_t len = 0;
    char e[128];
    if (!AbstractAddress(name, &addr, &len)) {
        ZDX_LOGE("local socket path copy failed");
    } else if (mmBind(fd, reinterpret_cast<const mmSockAddr *>(&addr), len) != 0) {
        ZDX_LOGE("local server bind exception info : %s", ErrorText(errno, e, sizeof(e)));
    } else if (mmListen(fd, IdeDaemon::Common::Config::MAX_LISTEN_NUM) != 0) {
        ZDX_LOGE("local server listen exception info : %s", ErrorText(errno, e, sizeof(e)));
    } else {
        ZDX_LOGD("local server init %d", fd);
        return fd;
    }
    (void)mmCloseSocket(fd);
    return -1;
}

// Sets the caller's variable to -1, so a second call returns -1 instead of closing a number that
// may since belong to another descriptor.
int SockServerDestroy(int &fd)
{
    if (fd < 0) {
        return -1;
    }
    (void)mmCloseSocket(fd);
    fd = -1;
    return 0;
}

// The socket is not connected yet; SockConnect takes the descriptor next.
int SockClientCreate()
{
    int fd = mmSocket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        ZDX_LOGE("local socket failed");
        return fd;
    }
    ZDX_LOGI("SockClientCreate sockFd: %d", fd);
    return fd;
}

int SockClientDestory(int &fd)
{
    if (fd < 0) {
        ZDX_LOGE("sockFd invalid");
        return -1;
    }
    (void)mmCloseSocket(fd);
    fd = -1;
    return 0;
}

// Keeps accepting until a peer of the same user arrives. A refused peer is closed and not reported
// to the caller; a failing accept ends the loop.
int SockAccept(int fd)
{
    if (fd < 0) {
        ZDX_LOGE("local socket failed");
        return fd;
    }
    for (;;) {
        int conn = mmAccept(fd, nullptr, nullptr);
        if (conn < 0) {
            char e[128];
            ZDX_LOGE("local socket accept failed, info : %s", ErrorText(errno, e, sizeof(e)));
            return conn;
        }
        if (PeerIsSameUser(conn)) {
            return conn;
        }
        ZDX_LOGE("local socket peer of another user refused");
        (void)mmCloseSocket(conn);
    }
}

// Returns the same fd on success. No failure path closes it, not even a refused peer, so it stays
// the caller's to destroy.
int SockConnect(int fd, const char *name)
{
    if (fd < 0 || name == nullptr || *name == '\0') {
        ZDX_LOGE("local socket failed");
        return -1;
    }
    sockaddr_un addr;
    socklen_t len = 0;
    if (!AbstractAddress(name, &addr, &len)) {
        ZDX_LOGE("local socket strcpy_s failed");
        return -1;
    }
    int ret = mmConnect(fd, reinterpret_cast<const mmSockAddr *>(&addr), len);
    if (ret != 0) {
        ZDX_LOGE("local socket connect failed");
        return -1;
    }
    if (!PeerIsSameUser(fd)) {
        ZDX_LOGE("local socket peer of another user refused");
        return -1;
    }
    ZDX_LOGI("SockConnect ret: %d, sockFd: %d", ret, fd);
    return fd;
}

// Reads one whole message, header first because only the header tells the size of the body. On
// success *buf holds header and body in an IdeXmalloc block that the caller releases with
// IdeXfree, and *len counts both. On failure neither output is touched.
int SockRead(int fd, void **buf, int *len, int flags)
{
    if (fd < 0 || buf == nullptr || len == nullptr) {
        return -1;
    }
    uint8_t head[MSG_HEAD_LEN];
    if (SockHalRead(fd, head, static_cast<int>(sizeof(head)), flags) != static_cast<int>(sizeof(head))) {
        ZDX_LOGE("sock recv proto head error");
        return -1;
    }
    // The body is sliceLen bytes: equal to totalLen for ordinary and control
    // messages, and the only right framing for a file chunk, whose totalLen
    // is the size of the whole file.
    ByteReader r(head, sizeof(head));
    uint16_t magic = 0;
    uint32_t totalLen = 0;
    uint32_t sliceLen = 0;
    // The six skipped bytes are headVer, order, reqType and devId, which ReadMsgHeader reads
    // between the magic and totalLen. Both places depend on the same field order.
    bool parsed = r.Read(&magic) && r.Skip(6) && r.Read(&totalLen) && r.Read(&sliceLen);
    // sliceLen comes from the peer and decides the allocation below, so it is capped before use.
    if (!parsed || magic != ZDX_PROTO_MAGIC_VALUE || totalLen >= SOCK_HEADER_LIMIT || sliceLen > SOCK_MAX_BODY_LEN) {
        ZDX_LOGE("check proto head error");
        return -1;
    }
    const uint32_t bodyLen = sliceLen;
    size_t whole = MSG_HEAD_LEN + bodyLen;
    // The deleter frees the block on the error returns below; release hands it over only once the
    // body is complete.
    std::unique_ptr<void, IdeXfreeDeleter> msg(IdeXmalloc(whole));
    if (msg == nullptr) {
        ZDX_LOGE("check proto malloc error");
        return -1;
    }
    if (memcpy_s(msg.get(), whole, head, sizeof(head)) != 0) {
        ZDX_LOGE("check memcpy_s head error");
        return -1;
    }
    ZDX_LOGI("recvTotalLen: %d, sizeof(MsgProto): %zu", static_cast<int>(bodyLen), MSG_HEAD_LEN);
    // SockHalRead refuses a count of zero, so a message with only a header has to skip this read.
    if (bodyLen > 0 &&
        SockHalRead(fd, static_cast<uint8_t *>(msg.get()) + MSG_HEAD_LEN, static_cast<int>(bodyLen), flags) !=
            static_cast<int>(bodyLen)) {
        ZDX_LOGE("sock recv proto body error");
        return -1;
    }
    *buf = msg.release();
    *len = static_cast<int>(whole);
    return 0;
}

// Returns 0 when every byte is sent, not a byte count.
int SockWrite(int fd, const void *buf, int len, int flags)
{
    if (fd < 0 || buf == nullptr || len <= 0) {
        return -1;
    }
    return SockHalWrite(fd, buf, len, flags);
}

// Unlike SockServerDestroy, passes on the result of the close. The variable becomes -1 even when
// that fails.
int SockClose(int &fd)
{
    if (fd < 0) {
        return -1;
    }
    int ret = mmCloseSocket(fd);
    fd = -1;
    return ret;
}

}  // namespace Zdx
