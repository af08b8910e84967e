// The server side of one accepted connection, and the machine identity the
// vault client sends after its handshake.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <openssl/err.h>

#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyvault/kv_relay.h"
#include "keyvault/kv_session.h"
#include "keyvault/kv_tls.h"
#include "seam/sysroot.h"

namespace {

constexpr int kTlsInit = 99;
constexpr int kSslSetFd = 102;
constexpr int kServerSession = 306;
constexpr int kVerifyFailed = 929;
constexpr int kIdentityRefused = 934;
constexpr int kRecvTimeoutSec = 3;
// Equal to the receive time-out, so the whole handshake gets no longer than one blocking read
// would.
constexpr int kHandshakeDeadlineSec = kRecvTimeoutSec;
// 32 characters of identity and the newline that ends the file; only the 32 are read.
constexpr off_t kMachineIdFileSize = 33;
constexpr size_t kMachineIdLen = 32;

// Fills exactly 32 bytes and adds no terminator, so id must not be used as a C string. The size is
// taken from the open descriptor and must be 33, so an empty file or one without its final newline
// is refused.
int ReadMachineId(unsigned char id[kMachineIdLen])
{
    FILE *f = FopenWrapper(zentra::SysPath("/etc/machine-id").c_str(), "r");
    if (f == nullptr) {
        return KA_ERR_OPEN;
    }
    int ret = 0;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) {
        ret = KA_ERR_STAT;
    } else if (st.st_size != kMachineIdFileSize) {
        LogMsg(KA_LOG_ERROR, "The uniqueId file size is invalid, file size = %llu.",
               static_cast<unsigned long long>(st.st_size));
        ret = KA_ERR_SEEK;
    } else if (fread(id, 1, kMachineIdLen, f) != kMachineIdLen) {
        ret = KA_ERR_SHORT_READ;
    }
    CloseFile(&f);
    return ret;
}

// Runs the server handshake with one deadline for the whole of it: a read
// time-out alone bounds each read, so a peer dripping a byte now and then
// could hold the handshake for ever. The socket is left blocking again.
int AcceptWithinDeadline(SSL *ssl, int fd)
{
    // If the socket cannot be made non-blocking, the handshake runs in blocking mode, and only the
    // receive time-out set by TlsAccept bounds each read.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return SSL_accept(ssl);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHandshakeDeadlineSec);
    int accepted = 0;
    for (;;) {
        accepted = SSL_accept(ssl);
        if (accepted == 1) {
            break;
        }
        // WANT_READ and WANT_WRITE only mean that the socket is not ready yet; any other error
        // ends the handshake.
        int err = SSL_get_error(ssl, accepted);
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
            break;
        }
        // Worked out anew in each round, so the waits share one budget: after 1.2 seconds of
        // handshake, poll may wait 1800 ms at most.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p {fd, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        // A negative time-out would make poll wait without limit, so once nothing is left poll is
        // skipped and 0 stands for a time-out.
        int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        // A signal is no failure. The handshake is tried again and the deadline does not move.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            SecLogMsg(KA_LOG_ERROR, "The TLS handshake did not complete within %d seconds.", kHandshakeDeadlineSec);
            errno = ETIMEDOUT;
            accepted = -1;
            break;
        }
    }
    // TlsAccept logs errno after this returns, and the fcntl that restores the flags could
    // overwrite it.
    int saved = errno;
    (void)fcntl(fd, F_SETFL, flags);
    errno = saved;
    return accepted;
}

}  // namespace

extern "C" {

// Sends the machine identity as one raw message without a length header, then waits for a 4-byte
// result. The vault has to accept it with 0; any other answer returns kIdentityRefused, and the
// log tells the cases apart. Runs on a connection whose handshake is complete.
int SendMachineInfo2KeyVault(SSL *ssl, bool withDieIds)
{
    std::vector<unsigned char> msg(4096, 0);
    int ret = ReadMachineId(msg.data());
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get uniqueId from file failed, ret = %d", ret);
        return ret;
    }
    size_t msgLen = kMachineIdLen;
    if (withDieIds) {
        DieId dies[KV_MAX_DEVICES] = {};
        int count = 0;
        ret = GetDieId(dies, &count);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Get dieId failed, ret = %d!", ret);
            return ret;
        }
        uint32_t n = static_cast<uint32_t>(count);
        // The message is laid out as 32 bytes of machine id, a 4-byte count, then the die ids. Two
        // dies give 32 + 4 + 2 * sizeof(DieId) bytes. The count goes out in host byte order, while
        // the answer is read as big-endian.
        memcpy(msg.data() + kMachineIdLen, &n, sizeof(n));
        memcpy(msg.data() + kMachineIdLen + sizeof(n), dies, n * sizeof(DieId));
        msgLen = kMachineIdLen + sizeof(n) + n * sizeof(DieId);
    }
    if (SSL_write(ssl, msg.data(), static_cast<int>(msgLen)) <= 0) {
        LogMsg(KA_LOG_ERROR, "Send uniqueId msg to KeyVault failed, msgLen = %d.", static_cast<int>(msgLen));
        return KA_ERR_SEND;
    }
    unsigned char answer[4];
    int got = 0;
    // One SSL_read may return fewer than 4 bytes, so reading goes on until the result code is
    // complete.
    while (got < 4) {
        int n = SSL_read(ssl, answer + got, 4 - got);
        if (n <= 0) {
            LogMsg(KA_LOG_ERROR, "Receive uniqueIdResp msg from KeyVault failed, msgLen = %d.", got);
            return KA_ERR_RECV;
        }
        got += n;
    }
    uint32_t result = (static_cast<uint32_t>(answer[0]) << 24) | (static_cast<uint32_t>(answer[1]) << 16) |
                      (static_cast<uint32_t>(answer[2]) << 8) | answer[3];
    if (result == 0) {
        return 0;
    }
    if (result == 1) {
        LogMsg(KA_LOG_ERROR, "The number of encryption/decryption requests sent to the KEY-VAULT exceeds the upper limit.");
    } else if (result == 2) {
        LogMsg(KA_LOG_ERROR, "The number of IP addresses that can be connected to the KEY-VAULT exceeds the upper limit.");
    } else {
        LogMsg(KA_LOG_ERROR, "The resultCode from KeyVault is invalid, resultCode = %d.", static_cast<int>(result));
    }
    return kIdentityRefused;
}

// Builds a context for this one connection, loads the certificates and runs the handshake. On
// success the caller owns both *ssl and *ctx. Failures before the SSL object exists free only the
// context; later ones go through CloseTlsServer. Descriptor 0 is refused along with negative ones.
int TlsAccept(const TlsSectionConf *section, int fd, SSL **ssl, SSL_CTX **ctx)
{
    if (section == nullptr || fd <= 0 || ssl == nullptr || ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "Init tls server failed, invalid param.");
        return KA_ERR_PARAM;
    }
    struct timeval tv {};
    tv.tv_sec = kRecvTimeoutSec;
    // The time-out stays on the socket after the handshake, so later blocking reads on this
    // connection are bounded by it too.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        SecLogMsg(KA_LOG_ERROR, "Failed to set the timeout interval for receiving messages, errno = %d.", errno);
        return KA_ERR_SOCKET;
    }
    LogMsg(KA_LOG_INFO, "Begin to init TLS server.");
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    *ctx = SSL_CTX_new(TLS_server_method());
    int ret = 0;
    if (*ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "Init TLS server error: init ssl ctx failed!");
        ret = kTlsInit;
    } else if ((ret = SetTlsConf(*ctx, section->tlsVersion, section->sslCipherSuites)) == 0) {
        // The client must present a certificate that verifies; without one the handshake fails.
        // Set before SSL_new, which copies the mode.
        SSL_CTX_set_verify(*ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_set_options(*ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET);
        // With tickets turned off above and no cache here, a client cannot resume an earlier
        // session, so its certificate is verified on each connection.
        SSL_CTX_set_session_cache_mode(*ctx, SSL_SESS_CACHE_OFF);
        ret = SetSslCertVerify(section->certDir.tlsCertPath, section->certDir.tlsBackupCertPath, section->caPath,
                               *ctx);
        if (ret == 0) {
            *ssl = SSL_new(*ctx);
            if (*ssl == nullptr) {
                LogMsg(KA_LOG_ERROR, "Init TLS ssl failed.");
                ret = kServerSession;
            }
        }
    }
    if (ret != 0) {
        // Also reached when SSL_CTX_new failed; SSL_CTX_free does nothing with null.
        SSL_CTX_free(*ctx);
        *ctx = nullptr;
        LogMsg(KA_LOG_ERROR, "Init cfs server failed due to %d.", ret);
        return ret;
    }
    LogMsg(KA_LOG_INFO, "Init TLS server success.");
    if (SSL_set_fd(*ssl, fd) != 1) {
        LogMsg(KA_LOG_ERROR, "Ssl set client socketFd failed.");
        ret = kSslSetFd;
    } else {
        SSL_set_accept_state(*ssl);
        int accepted = AcceptWithinDeadline(*ssl, fd);
        if (accepted != 1) {
            LogMsg(KA_LOG_ERROR, "SSL get verify result = %ld! SSL get error = %d! Ssl connect to server failed, errno = %d.",
                   SSL_get_verify_result(*ssl), SSL_get_error(*ssl, accepted), errno);
            ret = -1;
        } else {
            long verify = SSL_get_verify_result(*ssl);
            if (verify != X509_V_OK) {
                LogMsg(KA_LOG_ERROR, "Cfs SSL_get_verify_result failed, res = %d", static_cast<int>(verify));
                ret = kVerifyFailed;
            }
        }
    }
    // Clears what the handshake left in the thread's error queue, so that later SSL calls on this
    // thread do not report it as their own.
    ERR_clear_error();
    if (ret != 0) {
        CloseTlsServer(ssl, ctx);
    }
    return ret;
}

}  // extern "C"
