// The length-prefixed frame: a big-endian u32 payload length, then the
// payload. Each half is written and read until complete, so a peer that
// sends a frame in pieces is served and one that closes mid-frame is a
// receive failure, never a zero-filled tail.
#include <unistd.h>

#include <cerrno>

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

ssize_t ReadFromPeerConn(PeerConn *conn, unsigned char *buf, size_t count)
{
    if (conn->useTls != 0) {
        return SSL_read(conn->ssl, buf, static_cast<int>(count));
    }
    return read(*conn->fd, buf, count);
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

bool ReadAll(PeerConn *conn, unsigned char *buf, size_t count)
{
    size_t done = 0;
    while (done < count) {
        ssize_t n = ReadFromPeerConn(conn, buf + done, count - done);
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
    unsigned char head[4];
    if (!ReadAll(conn, head, sizeof(head))) {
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
    if (!ReadAll(conn, out->data, len)) {
        LogMsg(KA_LOG_ERROR, "Receive msg failed, errno = %d.", errno);
        FreeBytes(out);
        return KA_ERR_RECV;
    }
    return 0;
}

}  // extern "C"
