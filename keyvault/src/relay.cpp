// One CFS connection: the die-id answer, or the authentication and dataKey
// exchanges relayed byte for byte to a fresh vault connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <openssl/err.h>

#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyvault/kv_relay.h"
#include "keyvault/kv_session.h"
#include "keyvault/kv_tls.h"

namespace {

// Serves one CFS connection: the first message is read just for its kind, which selects a local
// die-id answer or a relay to the vault. For a relay, ProcCfsMsg opens a TCP connection, sets up
// TLS, sends the machine identity and then passes two request-and-answer pairs through. The vault
// connection lives for this one call and is closed before returning.
constexpr int kTlsInit = 99;
constexpr uint32_t kAuthRelayFailed = 936;
constexpr uint32_t kDataKeyRelayFailed = 937;

int ConnectToVault(const TlsSectionConf *conf, int *fd)
{
    long port = strtol(conf->port, nullptr, 10);
    // The bounds are needed besides the digit check: "80" is below 1024, and "70000" would not fit
    // the 16-bit port field.
    if (!IsStringAValidNum(conf->port, strlen(conf->port), 5) || port < 1024 || port > 65535) {
        SecLogMsg(KA_LOG_ERROR, "Invalid KeyVaultServer port.");
        return KA_ERR_SOCKET;
    }
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, conf->ip, &addr.sin_addr) != 1) {
        SecLogMsg(KA_LOG_ERROR, "Get socket failed when connect to KeyVault.");
        return KA_ERR_SOCKET;
    }
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        SecLogMsg(KA_LOG_ERROR, "Create socket failed when connect to KeyVault.");
        return KA_ERR_SOCKET;
    }
    struct timeval tv {};
    // A receive on this socket gives up after one second without data, and this also applies to
    // the TLS reads made over it later.
    tv.tv_sec = 1;
    if (setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
        SecLogMsg(KA_LOG_ERROR, "Failed to set the timeout interval for receiving messages, errno = %d.", errno);
        close(s);
        return KA_ERR_SOCKET;
    }
    if (connect(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0) {
        SecLogMsg(KA_LOG_ERROR, "Connect to KeyVault socket failed, errno = %d.", errno);
        close(s);
        return KA_ERR_CONNECT;
    }
    *fd = s;
    return 0;
}

// Reports zero devices: with a count of 0 the serializer writes just the number and needs no
// array.
int AnswerDieIds(PeerConn *cfs)
{
    void *answer = nullptr;
    uint32_t len = 0;
    int ret = SerializeDieIdInfo(nullptr, 0, KV_GET_DIE_ID_KIND, &answer, &len);
    if (ret != 0) {
        return ret;
    }
    // msg only borrows the serialized buffer, which is freed below whether or not the send worked.
    ByteBuf msg{static_cast<unsigned char *>(answer), len};
    ret = SendMsgToPeer(cfs, &msg);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Key-Vault scene send getDieIdResp failed.");
    }
    free(answer);
    return ret;
}

}  // namespace

extern "C" {

// Carries exactly one request to the vault and one answer back, so ProcCfsMsg calls it once per
// exchange. The content is not inspected; KV_CFS_MSG_MAX is the limit passed for both directions.
int RelayCfsMsgToKeyVault(PeerConn *cfs, SSL *vault)
{
    ByteBuf request{nullptr, 0};
    int ret = RecvMsgFromPeer(cfs, &request, KV_CFS_MSG_MAX);
    if (ret != 0) {
        return ret;
    }
    ret = SslSendMsgToKeyVault(&request, vault);
    // Released before ret is tested so that a failed send does not leak the request.
    FreeBytes(&request);
    if (ret != 0) {
        return ret;
    }
    ByteBuf answer{nullptr, 0};
    ret = SslRecvMsgFromKeyVault(&answer, vault, KV_CFS_MSG_MAX);
    if (ret != 0) {
        return ret;
    }
    ret = SendMsgToPeer(cfs, &answer);
    FreeBytes(&answer);
    return ret;
}

// Accepts null pointers and a negative fd, so it can clean up after a set-up that stopped partway.
// The socket is closed last because SSL_shutdown may still write the closing alert to it.
void CloseKeyVaultConnection(SSL_CTX *ctx, SSL *ssl, int fd)
{
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
    if (ctx != nullptr) {
        SSL_CTX_clear_extra_chain_certs(ctx);
        SSL_CTX_free(ctx);
    }
    if (fd > 0) {
        close(fd);
    }
}

uint32_t ProcCfsMsg(KeyagentState *state, PeerConn *cfs)
{
    if (state == nullptr || cfs == nullptr) {
        return KA_ERR_PARAM;
    }
    ByteBuf first{nullptr, 0};
    int ret = RecvMsgFromPeer(cfs, &first, KV_CFS_MSG_MAX);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to receive cfs msg in KeyVault scenario.");
        return static_cast<uint32_t>(ret);
    }
    uint32_t kind = 0;
    // The kind is taken in host byte order. This message is consumed here and not forwarded; the
    // relay below reads new ones from the peer.
    memcpy(&kind, first.data, sizeof(kind));
    FreeBytes(&first);
    if (kind == KV_GET_DIE_ID_KIND) {
        return static_cast<uint32_t>(AnswerDieIds(cfs));
    }
    const TlsSectionConf *conf = &state->clientSection;
    int fd = -1;
    if ((ret = ConnectToVault(conf, &fd)) != 0) {
        return static_cast<uint32_t>(ret);
    }
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
        LogMsg(KA_LOG_ERROR, "Begin ssl client: init ssl failed!");
        close(fd);
        return kTlsInit;
    }
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to init sslCtx.");
        close(fd);
        return kTlsInit;
    }
    SSL *ssl = nullptr;
    // The chain stops at the first failing step and keeps its code in ret. Protocol and
    // certificates must be in ctx before the handshake, and the machine identity needs the
    // finished connection.
    ret = SetTlsVersionAndCipherList(conf->tlsVersion, conf->sslCipherSuites, ctx);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Set TlsVersion And CipherList failed, ret = %d.", ret);
    } else if ((ret = SetSslCertVerify(conf->certDir.tlsCertPath, conf->certDir.tlsBackupCertPath, conf->caPath,
                                       ctx)) == 0 &&
               (ret = SslConnectToKeyVault(fd, ctx, &ssl)) == 0) {
        ret = SendMachineInfo2KeyVault(ssl, false);
    }
    if (ret != 0) {
        CloseKeyVaultConnection(ctx, ssl, fd);
        return static_cast<uint32_t>(ret);
    }
    uint32_t result = 0;
    // The second exchange runs only if the first succeeded. The caller gets a code that tells
    // which one failed, while the underlying error appears only in the log.
    if ((ret = RelayCfsMsgToKeyVault(cfs, ssl)) != 0) {
        LogMsg(KA_LOG_ERROR, "Process authentication message failed, ret = %d.", ret);
        result = kAuthRelayFailed;
    } else if ((ret = RelayCfsMsgToKeyVault(cfs, ssl)) != 0) {
        LogMsg(KA_LOG_ERROR, "Process dataKey message failed, ret = %d.", ret);
        result = kDataKeyRelayFailed;
    }
    // OpenSSL's error queue belongs to the thread; entries left in it could mislead SSL_get_error
    // on the next connection handled here.
    ERR_clear_error();
    CloseKeyVaultConnection(ctx, ssl, fd);
    return result;
}

}  // extern "C"
