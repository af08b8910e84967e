// The length-prefixed frame: a big-endian u32 payload length, then the
// payload. Each half is written and read until complete, so a peer that
// sends a frame in pieces is served and one that closes mid-frame is a
// receive failure, never a zero-filled tail.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include <openssl/ssl.h>

#include "byte_reader.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"

namespace {

constexpr uint32_t kMinFrame = 4;

ssize_t WriteToPeerConn(PeerConn *conn, const unsigned char *buf, size_t count)
{
    if (conn->useTls != 0) {
        return SSL_write(conn->ssl, buf, static_cast<int>(count));
    }
    return write(*conn->fd, buf, count);
}

bool WriteAll(PeerConn *conn, const unsigned char *buf, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = WriteToPeerConn(conn, buf + done, count - done);
        if (n < 0 && conn->useTls == 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A whole frame must arrive within this time of its first byte: the read
// time-out of the socket bounds each wait, so a peer sending a byte now and
// then could otherwise hold its connection (and the agent's slot) for ever.
constexpr int kRequestDeadlineSec = 3;

// The socket's own receive time-out in milliseconds, -1 when it has none
// (or the descriptor is no socket).
int SocketRecvTimeoutMs(int fd)
{
    struct timeval tv {};
    socklen_t len = sizeof(tv);
    if (getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0 || (tv.tv_sec == 0 && tv.tv_usec == 0)) {
        return -1;
    }
    long long ms = static_cast<long long>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Reads the bytes of one frame. The first byte is awaited as long as the
// socket's receive time-out lets a read wait; from it on, every byte of the
// frame must come before one deadline. The descriptor does not block while
// the frame is read (a blocking TLS read would wait for a whole record),
// and blocks again afterwards as it did before.
class FrameReader {
public:
    explicit FrameReader(PeerConn *conn) : conn_(conn), fd_(*conn->fd) {}
    ~FrameReader()
    {
        if (flags_ >= 0) {
            int saved = errno;
            (void)fcntl(fd_, F_SETFL, flags_);
            errno = saved;
        }
    }
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    bool ReadAll(unsigned char *buf, size_t count)
    {
        size_t done = 0;
        while (done < count) {
            if (!started_ && !Start()) {
                return false;
            }
            ssize_t n = Read(buf + done, count - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            short events = 0;
            if (!MustWait(n, &events)) {
                return false;
            }
            if (!WaitUntilDeadline(events)) {
                return false;
            }
        }
        return true;
    }

private:
    bool Tls() const { return conn_->useTls != 0; }

    ssize_t Read(unsigned char *buf, size_t count)
    {
        if (Tls()) {
            return SSL_read(conn_->ssl, buf, static_cast<int>(count > INT_MAX ? INT_MAX : count));
        }
        return read(fd_, buf, count);
    }

    // True when the read found nothing yet and the frame may still come;
    // `events` is what to wait for then.
    bool MustWait(ssize_t n, short *events)
    {
        if (Tls()) {
            int err = SSL_get_error(conn_->ssl, static_cast<int>(n));
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                *events = err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
                return true;
            }
            return false;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            *events = POLLIN;
            return true;
        }
        return false;
    }

    // Waits for the first byte, then starts the frame's deadline.
    bool Start()
    {
        if (!Tls() || SSL_pending(conn_->ssl) == 0) {
            int timeoutMs = SocketRecvTimeoutMs(fd_);
            struct pollfd p {fd_, POLLIN, 0};
            int ready = 0;
            while ((ready = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
            }
            if (ready == 0) {
                errno = EAGAIN;
                return false;
            }
            if (ready < 0) {
                return false;
            }
        }
        started_ = true;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(kRequestDeadlineSec);
        int flags = fcntl(fd_, F_GETFL);
        if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
            return false;
        }
        flags_ = flags;
        return true;
    }

    bool WaitUntilDeadline(short events)
    {
        for (;;) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            struct pollfd p {fd_, events, 0};
            int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready == 0) {
                SecLogMsg(KA_LOG_ERROR,
                          "The request did not arrive within %d seconds of its first byte, the connection will be "
                          "closed.",
                          kRequestDeadlineSec);
                errno = ETIMEDOUT;
            }
            return ready > 0;
        }
    }

    PeerConn *conn_;
    int fd_;
    int flags_ = -1;  // the descriptor's flags before the frame, once changed
    bool started_ = false;
    std::chrono::steady_clock::time_point deadline_;
};

bool ConnUsable(const PeerConn *conn)
{
    return conn != nullptr && (conn->useTls != 0 ? conn->ssl != nullptr : conn->fd != nullptr);
}

}  // namespace

extern "C" {

int SendMsgToPeer(PeerConn *conn, const ByteBuf *msg)
{
    if (!ConnUsable(conn) || msg == nullptr || (msg->data == nullptr && msg->len != 0)) {
        LogMsg(KA_LOG_ERROR, "Send msg len failed, errno = %d.", EINVAL);
        return KA_ERR_SEND;
    }
    unsigned char head[4] = {static_cast<unsigned char>(msg->len >> 24), static_cast<unsigned char>(msg->len >> 16),
                             static_cast<unsigned char>(msg->len >> 8), static_cast<unsigned char>(msg->len)};
    if (!WriteAll(conn, head, sizeof(head))) {
        LogMsg(KA_LOG_ERROR, "Send msg len failed, errno = %d.", errno);
        return KA_ERR_SEND;
    }
    if (msg->len > 0 && !WriteAll(conn, msg->data, msg->len)) {
        LogMsg(KA_LOG_ERROR, "Send msg failed, errno = %d.", errno);
        return KA_ERR_SEND;
    }
    return 0;
}

int RecvMsgFromPeer(PeerConn *conn, ByteBuf *out, uint32_t maxLen)
{
    if (!ConnUsable(conn) || out == nullptr || out->data != nullptr) {
        LogMsg(KA_LOG_ERROR, "Receive msg len failed, errno = %d.", EINVAL);
        return KA_ERR_RECV;
    }
    FrameReader frame(conn);
    unsigned char head[4];
    if (!frame.ReadAll(head, sizeof(head))) {
        LogMsg(KA_LOG_ERROR, "Receive msg len failed, errno = %d.", errno);
        return KA_ERR_RECV;
    }
    uint32_t len = 0;
    keyagent::ByteReader reader(head, sizeof(head));
    reader.ReadU32BigEndian(&len);
    if (len < kMinFrame || len > maxLen) {
        LogMsg(KA_LOG_ERROR, "Receive msg len is invalid, len = %d.", static_cast<int>(len));
        return KA_ERR_SIZE;
    }
    if (!MallocBytes(out, len)) {
        return KA_ERR_ALLOC;
    }
    if (!frame.ReadAll(out->data, len)) {
        LogMsg(KA_LOG_ERROR, "Receive msg failed, errno = %d.", errno);
        FreeBytes(out);
        return KA_ERR_RECV;
    }
    return 0;
}

}  // extern "C"
