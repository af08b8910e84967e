// TLS contexts from certificate directories and the vault connection.
// Client contexts verify the vault in the handshake; frames on TLS are read
// and written until complete, so a message longer than one record arrives
// whole.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "boundsafe.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyvault/kv_cert_files.h"
#include "keyvault/kv_tls.h"

namespace {

// The constants from here to kSslConnect are return codes handed to callers, so changing a number
// changes what callers see.
constexpr int kServiceCert = 904;
constexpr int kPriKey = 925;
constexpr int kUseCert = 926;
constexpr int kVerifyFailed = 929;
constexpr int kRevoked = 932;
// LoadVerifyCaCert's result is compared with this value, and SetSslCertVerify tests for it again
// before refilling main. It has to stay distinct from the other codes for those two decisions to
// work.
constexpr int kCaLoad = 938;
constexpr int kSslNew = 101;
constexpr int kSslSetFd = 102;
constexpr int kSslConnect = 103;
// The smallest heart beat frame: 4 bytes of tag, 4 of timestamp length and 8 of timestamp, 4 + 4 +
// 8 = 16.
constexpr uint32_t kHeartBeatMin = 16;

// Loops because one SSL_write may take only part of the buffer; done marks where the next call
// continues. A count of 0 returns true without touching the connection. After false, part of the
// data may already have been sent, so the stream is no longer at a frame boundary.
bool SslWriteAll(SSL *ssl, const unsigned char *buf, size_t count)
{
    size_t done = 0;
    while (done < count) {
        int n = SSL_write(ssl, buf + done, static_cast<int>(count - done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The reading twin of SslWriteAll. SSL_read returns what is at hand, at most one record, so a
// 4-byte header or a long body may need several rounds. A close by the peer before count bytes
// counts as failure, and buf then holds only a partial result.
bool SslReadAll(SSL *ssl, unsigned char *buf, size_t count)
{
    size_t done = 0;
    while (done < count) {
        int n = SSL_read(ssl, buf + done, static_cast<int>(count - done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Decodes the frame length in the byte order SslSendMsgToKeyVault writes: 00 00 01 2C gives 0x12C,
// which is 300. The casts come before the shifts so that a first byte of 0x80 or more is not
// shifted into the sign bit of an int.
uint32_t BigEndian(const unsigned char b[4])
{
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

std::string Join(const char *dir, const char *name)
{
    return std::string(dir) + "/" + name;
}

// Uses lstat, so a symbolic link counts as present even when its target is missing.
bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Adds the certificate files of one directory to the extra chain that ctx sends with its own
// certificate. A file that cannot be read or fails the algorithm check ends the scan with
// kServiceCert, while entries that are not certificates are passed over. Certificates added before
// a failure stay in ctx, which is why SetSslCertVerify clears the chain before its second attempt.
int LoadChain(const char *dir, SSL_CTX *ctx)
{
    char real[PATH_MAX + 1] = {0};
    if (realpath(dir, real) == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to get real tlsCertPath.");
        return 1;
    }
    DIR *d = opendir(real);
    if (d == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to open tlsCertPath.");
        return 1;
    }
    int ret = 0;
    int count = 0;
    while (struct dirent *ent = readdir(d)) {
        if (IsDotOrTmpEntry(ent->d_name)) {
            continue;
        }
        std::string path = Join(real, ent->d_name);
        int mode = 0;
        struct stat st {};
        // lstat does not follow links, so a symbolic link fails S_ISREG and is skipped even if it
        // points to a certificate.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !IsCertFile(path.c_str())) {
            (void)mode;
            continue;
        }
        // Reaching the limit ends the scan with ret still 0: the certificates added so far are
        // kept and the remaining files are not read.
        if (count >= KV_MAX_CHAIN_CERTS) {
            break;
        }
        X509 *cert = nullptr;
        int r = GetCert(path.c_str(), &cert);
        if (r != 0) {
            LogMsg(KA_LOG_ERROR, "Get cert from file failed when load ca cert, ret = %d.", r);
            ret = kServiceCert;
            break;
        }
        r = KeyGuardCheckCertAlg(cert);
        if (r != 0) {
            LogMsg(KA_LOG_ERROR, "Check the X509 cert alg failed, ret = %d.", r);
            X509_free(cert);
            ret = kServiceCert;
            break;
        }
        // No result is taken from this call, so the validity period does not decide whether the
        // certificate joins the chain.
        CheckCertActivePeriod(cert);
        // On success ctx takes over this reference, so cert must not be freed here; only the
        // failure branch still owns it. Freeing it after success would leave ctx with a dangling
        // pointer.
        if (SSL_CTX_add_extra_chain_cert(ctx, cert) != 1) {
            LogMsg(KA_LOG_ERROR, "Add cert chain to sslCtx failed when load ca cert.");
            X509_free(cert);
            ret = kServiceCert;
            break;
        }
        ++count;
    }
    closedir(d);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to load cert chain, ret = %d.", ret);
    }
    return ret;
}

}  // namespace

extern "C" {

// Fills ctx from one directory in steps: service certificate, CA, chain, private key, then the
// revocation list. It stops at the first failure and undoes nothing, so ctx can be left half
// filled. fromBackup picks the directory for all of these except the CA, which comes from caPath
// in both cases.
int LoadServiceCertAndKey(const char *certDir, const char *backupDir, const char *caPath, SSL_CTX *ctx,
                          bool fromBackup)
{
    const char *dir = fromBackup ? backupDir : certDir;
    std::string certFile = Join(dir, KV_SERVICE_CERT_FILE);
    X509 *cert = nullptr;
    int ret = GetCert(certFile.c_str(), &cert);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Get cert from file failed when load service cert, ret = %d.", ret);
        LogMsg(KA_LOG_ERROR, "Failed to load service cert and root ca cert, ret = %d.", kServiceCert);
        return kServiceCert;
    }
    ret = KeyGuardCheckCertAlg(cert);
    if (ret != 0) {
        X509_free(cert);
        LogMsg(KA_LOG_ERROR, "Failed to load service cert and root ca cert, ret = %d.", kVerifyFailed);
        return kVerifyFailed;
    }
    int used = SSL_CTX_use_certificate(ctx, cert);
    // SSL_CTX_use_certificate takes its own reference, so the local one is released whether or not
    // the call succeeded.
    X509_free(cert);
    if (used != 1) {
        LogMsg(KA_LOG_ERROR, "SslCtx use the certificate failed, ret = %d.", used);
        return kUseCert;
    }
    ret = LoadVerifyCaCert(ctx, caPath);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Load KeyVaultServer caCertFile verify locations failed, res = %d.", ret);
        LogMsg(KA_LOG_ERROR, "Failed to load service cert and root ca cert, ret = %d.", ret);
        // kCaLoad is passed on unchanged because SetSslCertVerify treats it specially; any other
        // CA failure is folded into kServiceCert.
        return ret == kCaLoad ? kCaLoad : kServiceCert;
    }
    if ((ret = LoadChain(dir, ctx)) != 0) {
        return ret;
    }
    char priKeyPath[4096] = {0};
    char *mainKsf = nullptr;
    char *backupKsf = nullptr;
    ret = PrepareDecPriKey(dir, priKeyPath, &mainKsf, &backupKsf);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Preparation for decrypt priKey failed, ret = %d.", ret);
        LogMsg(KA_LOG_ERROR, "Failed to decrypt and load priKey, ret = %d.", ret);
        return ret;
    }
    ret = LoadPriKey(KV_PRI_KEY_DOMAIN, priKeyPath, mainKsf, backupKsf, ctx);
    // The two key store paths were allocated by PrepareDecPriKey and are needed only for this
    // load, so they are freed before the result is examined.
    free(mainKsf);
    free(backupKsf);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to load priKey.");
        LogMsg(KA_LOG_ERROR, "Failed to decrypt and load priKey, ret = %d.", kPriKey);
        return kPriKey;
    }
    // The list is optional only when neither directory has one. If either has it, the load below
    // is attempted from the directory in use, so a list found only in the backup still leads to a
    // load attempt from main.
    if (!Exists(Join(certDir, KV_CRL_FILE)) && !Exists(Join(backupDir, KV_CRL_FILE))) {
        LogMsg(KA_LOG_INFO, "Crl is not exist.");
        return 0;
    }
    ret = LoadCrlFile(ctx, Join(dir, KV_CRL_FILE).c_str());
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to load crl, ret = %d.", ret);
    }
    return ret;
}

// Main first; on failure the backup, and main is refilled from the backup
// only after the backup loaded completely. A backup failure is returned and
// leaves main as it was.
int SetSslCertVerify(const char *certDir, const char *backupDir, const char *caPath, SSL_CTX *ctx)
{
    if (ctx == nullptr) {
        LogMsg(KA_LOG_ERROR, "Ssl ctx is null when set sslCert verify");
        return KA_ERR_PARAM;
    }
    if (!IsPathValid(certDir, KA_PATH_DIR, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "The tlsCertPath can not access when set sslCert verify.");
        return KA_ERR_ACCESS;
    }
    if (!IsPathValid(backupDir, KA_PATH_DIR, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "The tlsBackupCertPath can not access when set sslCert verify.");
        return KA_ERR_ACCESS;
    }
    if (!IsPathValid(caPath, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "The caPath can not access when set sslCert verify.");
        return KA_ERR_ACCESS;
    }
    // Cleared so that a value left by earlier code is not mistaken for the cause of a failure in
    // main.
    errno = 0;
    int mainRet = LoadServiceCertAndKey(certDir, backupDir, caPath, ctx, false);
    if (mainRet == 0) {
        return 0;
    }
    // Saved at once, because logging and the backup attempt may both change errno before the
    // decision below reads it.
    int mainErrno = errno;
    LogMsg(KA_LOG_WARN, "Cert file is invalid in the main path.");
    // Main may have added chain certificates before it failed. Without this the backup's chain
    // would be appended to them and the peer would be sent both.
    SSL_CTX_clear_extra_chain_certs(ctx);
    int backupRet = LoadServiceCertAndKey(certDir, backupDir, caPath, ctx, true);
    if (backupRet != 0) {
        LogMsg(KA_LOG_ERROR, "Failed to load cert file in the backup path.");
        return backupRet;
    }
    // Main is refilled only if its failure left errno at 0 or ENOENT; with another errno, such as
    // EACCES, its files are left alone. A CA failure is excluded as well, since caPath lies
    // outside the pair of directories being copied.
    if (mainRet != kCaLoad && (mainErrno == 0 || mainErrno == ENOENT)) {
        // Built beside main and swapped in whole, so a failure leaves main
        // as it was instead of without its key stores.
        int ret = ReplaceCertFilesFromOtherPath(backupDir, certDir);
        // A failed refill is only logged: ctx is already loaded from the backup, so the caller can
        // go on with it.
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Failed to restore cert file to main cert path, ret = %d", ret);
        }
    } else {
        LogMsg(KA_LOG_INFO, "No need to restore cert file to main cert path.");
    }
    return 0;
}

// Runs the client handshake on a connected socket and hands over the SSL object only on success;
// the caller then owns it. A failure after the parameter check sets *ssl to null. The descriptor
// stays with the caller in either case, because SSL_set_fd does not make SSL_free close it.
int SslConnectToKeyVault(int fd, SSL_CTX *ctx, SSL **ssl)
{
    if (ctx == nullptr || ssl == nullptr) {
        return KA_ERR_PARAM;
    }
    // The vault must prove itself in the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // SSL_new copies the verify mode from ctx, so the mode has to be set before this call to apply
    // to the connection.
    SSL *s = SSL_new(ctx);
    if (s == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to init ssl to KeyVault.");
        return kSslNew;
    }
    int ret = 0;
    if (SSL_set_fd(s, fd) != 1) {
        LogMsg(KA_LOG_ERROR, "Ssl set client socketFd to KeyVault failed.");
        ret = kSslSetFd;
    } else {
        SSL_set_connect_state(s);
        if (SSL_connect(s) <= 0) {
            // The verify result separates a rejected certificate from other handshake failures:
            // revoked gives kRevoked, another verify error kVerifyFailed, and X509_V_OK means the
            // cause lies elsewhere, giving kSslConnect.
            long verify = SSL_get_verify_result(s);
            LogMsg(KA_LOG_ERROR, "SSL get verify result = %ld! SSL get error = %d! Ssl connect to KeyVault failed, errno = %d.",
                   verify, SSL_get_error(s, -1), errno);
            if (verify == X509_V_ERR_CERT_REVOKED) {
                LogMsg(KA_LOG_ERROR, "The certificate of KeyVault has been revoked.");
                ret = kRevoked;
            } else if (verify != X509_V_OK) {
                ret = kVerifyFailed;
            } else {
                ret = kSslConnect;
            }
        } else {
            long verify = SSL_get_verify_result(s);
            if (verify == X509_V_ERR_CERT_REVOKED) {
                LogMsg(KA_LOG_ERROR, "The certificate of KeyVault has been revoked.");
                ret = kRevoked;
            } else if (verify != X509_V_OK) {
                LogMsg(KA_LOG_ERROR, "SSL_get_verify_result to KeyVault failed, res = %ld.", verify);
                ret = kVerifyFailed;
            }
        }
    }
    // The OpenSSL error queue belongs to the thread, and SSL_get_error looks at it. Entries left
    // from this handshake could make a later call on the same thread report the wrong error.
    ERR_clear_error();
    if (ret != 0) {
        SSL_shutdown(s);
        SSL_free(s);
        *ssl = nullptr;
        return ret;
    }
    *ssl = s;
    return 0;
}

// Sends one frame: a 4-byte big-endian length, then the body. An empty message is allowed and goes
// out as the header alone. A failure between the two writes leaves the peer waiting for a body, so
// the connection cannot carry further frames.
int SslSendMsgToKeyVault(const ByteBuf *msg, SSL *ssl)
{
    if (msg == nullptr || ssl == nullptr || (msg->data == nullptr && msg->len != 0)) {
        return KA_ERR_SEND;
    }
    // Most significant byte first, whatever the host order: a length of 300 becomes 00 00 01 2C.
    unsigned char head[4] = {static_cast<unsigned char>(msg->len >> 24), static_cast<unsigned char>(msg->len >> 16),
                             static_cast<unsigned char>(msg->len >> 8), static_cast<unsigned char>(msg->len)};
    if (!SslWriteAll(ssl, head, sizeof(head))) {
        LogMsg(KA_LOG_ERROR, "Ssl client send request msgLen to KeyVault failed, msgLen = %d.",
               static_cast<int>(msg->len));
        return KA_ERR_SEND;
    }
    if (msg->len > 0 && !SslWriteAll(ssl, msg->data, msg->len)) {
        LogMsg(KA_LOG_ERROR, "Ssl client send request msg to KeyVault failed, msgLen = %d.",
               static_cast<int>(msg->len));
        return KA_ERR_SEND;
    }
    return 0;
}

// Reads one frame into a buffer allocated here. out must arrive with null data, so no earlier
// buffer is overwritten and lost; after success the caller has to free it.
int SslRecvMsgFromKeyVault(ByteBuf *out, SSL *ssl, uint32_t maxLen)
{
    if (out == nullptr || out->data != nullptr || ssl == nullptr) {
        return KA_ERR_RECV;
    }
    unsigned char head[4];
    if (!SslReadAll(ssl, head, sizeof(head))) {
        LogMsg(KA_LOG_ERROR, "Ssl client receive response msgLen from KeyVault failed, msgLen = %d.", 0);
        return KA_ERR_RECV;
    }
    uint32_t len = BigEndian(head);
    // The length comes from the peer, so it is checked against maxLen before it decides the size
    // of the allocation. Bodies under 4 bytes are refused too.
    if (len < 4 || len > maxLen) {
        LogMsg(KA_LOG_ERROR, "The msgLen in the response from KeyVault is invalid, msgLen = %d.",
               static_cast<int>(len));
        return KA_ERR_SIZE;
    }
    if (!MallocBytes(out, len)) {
        return KA_ERR_ALLOC;
    }
    if (!SslReadAll(ssl, out->data, len)) {
        LogMsg(KA_LOG_ERROR, "Ssl client receive response msg from KeyVault failed, msgLen = %d.",
               static_cast<int>(len));
        FreeBytes(out);
        return KA_ERR_RECV;
    }
    return 0;
}

// Returns the first frame that is not a heart beat, in recv; heart beats are answered through send
// and never reach the caller. Both buffers belong to the caller and are reused in each round, so
// this allocates nothing.
int SslRecvWithHeartBeat(MsgBuf *recv, MsgBuf *send, SSL *ssl)
{
    if (recv == nullptr || recv->data == nullptr || send == nullptr || send->data == nullptr) {
        LogMsg(KA_LOG_ERROR, "msg ptr is invalid.");
        return KA_ERR_PARAM;
    }
    while (true) {
        unsigned char head[4];
        if (!SslReadAll(ssl, head, sizeof(head))) {
            LogMsg(KA_LOG_ERROR, "Ssl client receive response msgLen from KeyVault failed, msgLen = %d.", 0);
            return KA_ERR_RECV;
        }
        uint32_t len = BigEndian(head);
        // The body goes into a fixed buffer, so a length above its capacity must be refused before
        // the read.
        if (len == 0 || len > recv->capacity) {
            LogMsg(KA_LOG_ERROR, "msgLen is invalid: %u.", len);
            return KA_ERR_PARAM;
        }
        recv->len = len;
        if (!SslReadAll(ssl, recv->data, len)) {
            LogMsg(KA_LOG_ERROR, "Ssl client receive response msgLen from KeyVault failed, msgLen = %d.",
                   static_cast<int>(len));
            return KA_ERR_RECV;
        }
        if (len < 4) {
            LogMsg(KA_LOG_ERROR, "Msg len is invalid, msg len is = %d.", static_cast<int>(len));
            return KA_ERR_PARAM;
        }
        uint32_t tag = 0;
        // Copied with memcpy because data need not be aligned for a uint32_t. Unlike the frame
        // length, the tag and the timestamp fields are taken in host byte order.
        memcpy(&tag, recv->data, sizeof(tag));
        if (tag != KV_HEARTBEAT_TAG) {
            return 0;
        }
        // Guarantees that the reads at offsets 4 and 8 below stay within the received bytes, as
        // the last one ends at byte 16.
        if (len < kHeartBeatMin) {
            LogMsg(KA_LOG_ERROR, "Heart beat msg len is invalid, msg len = %d.", static_cast<int>(len));
            return KA_ERR_PARAM;
        }
        uint32_t stampLen = 0;
        uint64_t stamp = 0;
        memcpy(&stampLen, recv->data + 4, sizeof(stampLen));
        memcpy(&stamp, recv->data + 8, sizeof(stamp));
        if (stampLen != sizeof(stamp)) {
            LogMsg(KA_LOG_ERROR, "Heart beat msg timestampLen is invalid.");
            return KA_ERR_MEMCPY;
        }
        if (send->capacity < len) {
            return KA_ERR_MEMCPY;
        }
        // The answer is as long as the request, but only its first 16 bytes are filled in. Zeroing
        // keeps leftovers of earlier messages in send from going out in the rest.
        memset(send->data, 0, len);
        // The answer carries the received stamp plus one: a 16-byte heart beat with stamp 41 is
        // answered by 16 bytes with stamp 42.
        ++stamp;
        memcpy(send->data, &tag, sizeof(tag));
        memcpy(send->data + 4, &stampLen, sizeof(stampLen));
        memcpy(send->data + 8, &stamp, sizeof(stamp));
        send->len = len;
        // Only borrows send's memory for the call, so it must not be freed.
        ByteBuf answer{send->data, len};
        int ret = SslSendMsgToKeyVault(&answer, ssl);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Failed to response heart beat msg, ret is %d.", ret);
            return ret;
        }
    }
}

}  // extern "C"
