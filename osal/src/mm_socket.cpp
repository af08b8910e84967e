// Sockets and gathered writes of the OS layer.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "mm_result.h"
#include "portos.h"

extern "C" {

// Wraps the system's socket calls on plain descriptors. A server goes through mmSocket, mmBind,
// mmListen and mmAccept, a client through mmSocket and mmConnect; both then transfer data and end
// with mmCloseSocket. Refused arguments give MM_INVALID_PARAM before the system is reached, and a
// failed system call gives MM_FAILED with the reason in errno. Transfers return a byte count that
// can be smaller than requested.
mmSockHandle mmSocket(int32_t family, int32_t type, int32_t protocol)
{
    int sock = socket(family, type, protocol);
    return sock < 0 ? MM_FAILED : sock;
}

int32_t mmBind(mmSockHandle sock, const mmSockAddr *addr, mmSocklen_t addrLen)
{
    if (sock < 0 || addr == nullptr || addrLen == 0) {
        return MM_INVALID_PARAM;
    }
    return portos::SysResult(bind(sock, addr, addrLen));
}

int32_t mmConnect(mmSockHandle sock, const mmSockAddr *addr, mmSocklen_t addrLen)
{
    if (sock < 0 || addr == nullptr || addrLen == 0) {
        return MM_INVALID_PARAM;
    }
    // On a non-blocking socket, a connect still in progress also ends as MM_FAILED, with
    // EINPROGRESS in errno.
    return portos::SysResult(connect(sock, addr, addrLen));
}

int32_t mmListen(mmSockHandle sock, int32_t backlog)
{
    if (sock < 0 || backlog <= 0) {
        return MM_INVALID_PARAM;
    }
    return portos::SysResult(listen(sock, backlog));
}

// The returned handle is a new socket that is closed separately; sock keeps listening. addr and
// addrLen may both be null when the peer's address is not wanted.
mmSockHandle mmAccept(mmSockHandle sock, mmSockAddr *addr, mmSocklen_t *addrLen)
{
    if (sock < 0) {
        return MM_INVALID_PARAM;
    }
    int conn = accept(sock, addr, addrLen);
    return conn < 0 ? MM_FAILED : conn;
}

ssize_t mmSocketSend(mmSockHandle sock, const void *buf, int32_t len, int32_t flags)
{
    if (sock < 0 || buf == nullptr || len <= 0 || flags < 0) {
        return MM_INVALID_PARAM;
    }
    // A send that moved nothing is a failure here: callers loop on the count.
    ssize_t sent = send(sock, buf, static_cast<size_t>(len), flags);
    return sent > 0 ? sent : MM_FAILED;
}

ssize_t mmSocketSendTo(mmSockHandle sock, const void *buf, int32_t len, int32_t flags,
                       const mmSockAddr *addr, int32_t addrLen)
{
    if (sock < 0 || buf == nullptr || len <= 0 || addr == nullptr || addrLen <= 0) {
        return MM_INVALID_PARAM;
    }
    ssize_t sent = sendto(sock, buf, static_cast<size_t>(len), flags, addr,
                          static_cast<socklen_t>(addrLen));
    return sent < 0 ? MM_FAILED : sent;
}

ssize_t mmSocketRecv(mmSockHandle sock, void *buf, int32_t len, int32_t flags)
{
    if (sock < 0 || buf == nullptr || len <= 0 || flags < 0) {
        return MM_INVALID_PARAM;
    }
    ssize_t got = recv(sock, buf, static_cast<size_t>(len), flags);
    // 0 is passed through: on a stream it means the peer has finished sending, so a receive loop
    // has to stop on it as well as on errors.
    return got < 0 ? MM_FAILED : got;
}

ssize_t mmSocketRecvFrom(mmSockHandle sock, void *buf, int32_t len, int32_t flags, mmSockAddr *addr,
                         mmSocklen_t *addrLen)
{
    // A negative length would become a huge size for the system: refused like 0.
    if (sock < 0 || buf == nullptr || len <= 0 || addr == nullptr || addrLen == nullptr) {
        return MM_INVALID_PARAM;
    }
    // addrLen holds the capacity of addr on entry and the address size on return, so it has to be
    // set again before each call. The part of a datagram beyond len is lost.
    ssize_t got = recvfrom(sock, buf, static_cast<size_t>(len), flags, addr, addrLen);
    return got < 0 ? MM_FAILED : got;
}

int32_t mmCloseSocket(mmSockHandle sock)
{
    if (sock < 0) {
        return MM_INVALID_PARAM;
    }
    return portos::SysResult(close(sock));
}

int32_t mmInetAton(const char *text, mmInAddr *addr)
{
    if (text == nullptr || addr == nullptr) {
        return MM_INVALID_PARAM;
    }
    // inet_aton reports success as non-zero, the reverse of the calls that go through SysResult.
    // It also takes short forms: 127.1 is read as 127.0.0.1.
    return inet_aton(text, addr) != 0 ? MM_OK : MM_FAILED;
}

int32_t mmSAStartup(void) { return MM_OK; }

int32_t mmSACleanup(void) { return MM_OK; }

ssize_t mmWritev(int fd, const mmIoSegment *segments, int32_t count)
{
    if (fd < 0 || segments == nullptr || count < 0 || count > MM_MAX_IO_SEGMENTS) {
        return MM_INVALID_PARAM;
    }
    // The segment record is not laid out like iovec (32-bit length), so the
    // bounded count lets the conversion live on the stack.
    iovec vec[MM_MAX_IO_SEGMENTS];
    for (int32_t i = 0; i < count; ++i) {
        vec[i].iov_base = segments[i].buf;
        vec[i].iov_len = segments[i].len;
    }
    // A short write can end inside a segment: with lengths 4 and 6, a result of 7 means the first
    // is out and 3 bytes of the second.
    ssize_t written = writev(fd, vec, count);
    return written < 0 ? MM_FAILED : written;
}

}  // extern "C"
