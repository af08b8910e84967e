// The chain of an imported service certificate: verified against the given
// CA and intermediate certificates, then held to the certificate policy
// level by level, and saved from the top of the chain down.
#include <string>
#include <vector>

#include <openssl/x509v3.h>

#include "certcmd/cert_op.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "keyvault/kv_tls.h"

namespace keyagent::certcmd {
namespace {

// Builds a trust store from the given CA files, has OpenSSL verify the service certificate against
// it, holds the resulting chain to the certificate policy, and writes the chain to a directory.
// VerifyCertChain leaves the store and the verification context in the caller's VerifiedChain.
// SaveServiceCertChain takes the chain from that same context, so it has to run after a successful
// verification and while the VerifiedChain still lives. Levels count from 0, the service
// certificate, up to the top of the chain. The exact policy failure goes to the log, while the
// caller of VerifyCertChain sees kChainRefused.
constexpr long kVersion3 = 2;
constexpr int kMinKeyBits = 3072;
constexpr int kMaxCaLevel = 14;

// Signature algorithms no certificate of the chain may carry.
constexpr int kUnsafeSignatureNids[] = {
    NID_shaWithRSAEncryption, NID_sha1WithRSAEncryption, NID_rsaEncryption,
    NID_md2WithRSAEncryption, NID_md4WithRSAEncryption,  NID_md5WithRSAEncryption,
};

// The limit is a plain bit count whatever the key type, so a 2048-bit RSA key and a 256-bit
// elliptic curve key are both refused against 3072.
int CheckCertKeyLen(X509 *cert, int level)
{
    // The key is borrowed from the certificate and must not be freed here.
    EVP_PKEY *key = X509_get0_pubkey(cert);
    int ret = 0;
    if (key == nullptr) {
        LogMsg(KA_LOG_ERROR, "Can not get cert pky.");
        ret = kNoPublicKey;
    } else if (int bits = EVP_PKEY_get_bits(key); bits < kMinKeyBits) {
        LogMsg(KA_LOG_ERROR, "Err rsa bits. (bits=%d)", bits);
        ret = kKeyTooShort;
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Check cert ky_len failed. (ret=%d; certlevel=%d)", ret, level);
    }
    return ret;
}

// An issuer passes when it has basic constraints that mark it as a CA and a key usage extension
// that includes certificate signing. The conditions are tested in that order and the first one
// that fails is logged.
int CheckCaCert(X509 *cert, int level)
{
    int ret = 0;
    auto *constraints = static_cast<BASIC_CONSTRAINTS *>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr,
                                                                          nullptr));
    uint32_t flags = X509_get_extension_flags(cert);
    // OpenSSL returns a value with all bits set when the key usage extension is absent. The
    // EXFLAG_KUSAGE test below is therefore needed as well: without it a certificate lacking the
    // extension would pass the KU_KEY_CERT_SIGN test.
    uint32_t usage = X509_get_key_usage(cert);
    if (constraints == nullptr) {
        LogMsg(KA_LOG_ERROR, "Get basic constraints failed. (certlevel=%d)", level);
        ret = kCaCertRefused;
    } else if (constraints->ca == 0) {
        LogMsg(KA_LOG_ERROR, "Cert wrong basic constraints subject type. (certlevel=%d; stype=%d)", level,
               constraints->ca);
        ret = kCaCertRefused;
    } else if ((flags & EXFLAG_KUSAGE) == 0 || (usage & KU_KEY_CERT_SIGN) == 0) {
        LogMsg(KA_LOG_ERROR, "Cert external usage contains no cert signature. (certlevel=%d; usage=%u)", level,
               usage);
        ret = kCaCertRefused;
    }
    // X509_get_ext_d2i returned a decoded copy that belongs to this function, so every outcome
    // above has to come through here. A null pointer is accepted.
    BASIC_CONSTRAINTS_free(constraints);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Check ca cert failed. (ret = %d; certlevel = %d)", ret, level);
    }
    return ret;
}

int CheckOneCert(X509 *cert, int level)
{
    // X.509 stores the version counted from zero, so a version 3 certificate reads as 2, the value
    // of kVersion3.
    long version = X509_get_version(cert);
    if (version != kVersion3) {
        LogMsg(KA_LOG_ERROR, "Cert version invalid. (version=%ld)", version);
        return kChainRefused;
    }
    int nid = X509_get_signature_nid(cert);
    if (nid == NID_undef) {
        LogMsg(KA_LOG_ERROR, "Sig alg is NULL. (certlevel=%d)", level);
        return kChainRefused;
    }
    for (int unsafe : kUnsafeSignatureNids) {
        if (nid == unsafe) {
            LogMsg(KA_LOG_ERROR, "Cert signature algo is not safe. (certlevel=%d; nid=%d)\n", level, nid);
            return kChainRefused;
        }
    }
    int ret = CheckCertKeyLen(cert, level);
    // Level 0 is the service certificate, which does not have to be a CA. For issuers the CA check
    // runs after the key length passed, so ret keeps the first failure.
    if (ret == 0 && level >= 1 && level <= kMaxCaLevel) {
        ret = CheckCaCert(cert, level);
    }
    return ret;
}

int CheckChainPolicy(STACK_OF(X509) * chain)
{
    // OpenSSL orders the chain from the service certificate at index 0 to the root at the end. The
    // walk stops at the first certificate refused.
    for (int level = 0; level < sk_X509_num(chain); ++level) {
        if (CheckOneCert(sk_X509_value(chain, level), level) != 0) {
            LogMsg(KA_LOG_ERROR, "Tls check all certs failed. (certlevel=%d)", level);
            LogMsg(KA_LOG_ERROR, "Check whether the certificate in certChain is safety failed.");
            return kChainRefused;
        }
    }
    return 0;
}

// "/a/b/ca.pem" gives "ca.pem", and a path without a slash comes back unchanged.
std::string BaseName(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Returns kCertUnreadable when a CA file can not be loaded and kChainRefused for the other
// failures; ImportFailed words its message by that difference. The context refers to serviceCert
// and to the store, so both have to outlive its use.
int VerifyCertChain(X509 *serviceCert, const std::vector<std::string> &caFiles, VerifiedChain *verified)
{
    X509StorePtr &store = verified->store;
    store.reset(X509_STORE_new());
    if (store == nullptr) {
        LogMsg(KA_LOG_ERROR, "Init ctx cert chain failed, ret = %d", kStoreAddCert);
        return kChainRefused;
    }
    // With no CA files the store stays empty, and the verification below fails for want of a
    // trusted root.
    for (size_t i = 0; i < caFiles.size(); ++i) {
        X509 *raw = nullptr;
        if (GetCert(caFiles[i].c_str(), &raw) != 0) {
            LogMsg(KA_LOG_ERROR, "Get cert from buf failed when init certChain.");
            LogMsg(KA_LOG_ERROR, "Init ctx cert chain failed, ret = %d", kCertUnreadable);
            OpLogMsg(KA_LOG_ERROR, "Check certChain failed.");
            return kCertUnreadable;
        }
        // The store takes its own reference when a certificate is added, so ca can drop this one
        // at the end of the round.
        X509Ptr ca(raw);
        if (X509_STORE_add_cert(store.get(), ca.get()) != 1) {
            LogMsg(KA_LOG_ERROR, "X509 STORE add cert failed. (ret=%d; idx=%u)", kStoreAddCert,
                   static_cast<unsigned>(i));
            LogMsg(KA_LOG_ERROR, "Init ctx cert chain failed, ret = %d", kStoreAddCert);
            OpLogMsg(KA_LOG_ERROR, "Check certChain failed.");
            return kChainRefused;
        }
    }
    X509StoreCtxPtr &ctx = verified->ctx;
    ctx.reset(X509_STORE_CTX_new());
    // The last argument, the list of untrusted certificates, is null: issuers are looked up in the
    // store, which is why intermediates have to be among caFiles too.
    if (ctx == nullptr || X509_STORE_CTX_init(ctx.get(), store.get(), serviceCert, nullptr) != 1) {
        LogMsg(KA_LOG_ERROR, "X509 STORE CTX init failed.");
        OpLogMsg(KA_LOG_ERROR, "Check certChain failed.");
        return kChainRefused;
    }
    // The result can be 0 for a refused chain or negative for an internal error, hence the
    // comparison with 1 instead of a test for non-zero.
    int ok = X509_verify_cert(ctx.get());
    if (ok != 1) {
        int reason = X509_STORE_CTX_get_error(ctx.get());
        OpLogMsg(KA_LOG_ERROR, "X509 verify cert failed. (ret=%d; reason=%d; err=\"%s\")", ok, reason,
                 X509_verify_cert_error_string(reason));
        OpLogMsg(KA_LOG_ERROR, "Check certChain failed.");
        return kChainRefused;
    }
    // The chain is built by the verification, so the policy can not be checked earlier. It stays
    // owned by the context.
    if (CheckChainPolicy(X509_STORE_CTX_get0_chain(ctx.get())) != 0) {
        OpLogMsg(KA_LOG_ERROR, "Check certChain failed.");
        return kChainRefused;
    }
    return 0;
}

// Expects param.certFiles to name the service certificate first and then the issuers from the top
// of the chain down. The contents written come from the verified chain; certFiles supplies the
// names. Files written before a failure stay in certDir, and the caller has to undo them.
int SaveServiceCertChain(X509 *serviceCert, const CertOpParam &param, const std::string &certDir,
                         X509_STORE_CTX *verified)
{
    // The service certificate is stored under a fixed name, whatever its input file was called.
    int ret = WriteX509ToFile(JoinPath(certDir, KV_SERVICE_CERT_FILE), serviceCert);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Write service certFile failed, ret = %d.", ret);
        return ret;
    }
    STACK_OF(X509) *chain = verified == nullptr ? nullptr : X509_STORE_CTX_get0_chain(verified);
    if (chain == nullptr) {
        LogMsg(KA_LOG_ERROR, "X509 chain is NULL when saving the certificate.");
        return kChainMissing;
    }
    int top = sk_X509_num(chain) - 1;
    // With three certificates top is 2: level 2 is saved under the name of certFiles[1] and level
    // 1 under that of certFiles[2]. A chain of just the service certificate gives top 0 and the
    // loop does not run.
    for (int level = top; level >= 1; --level) {
        size_t fileIndex = static_cast<size_t>(top - level) + 1;
        X509 *cert = sk_X509_value(chain, level);
        // Each level needs a file name. With two names and a chain of three, level 1 asks for
        // index 2 and the save ends with kChainIndex.
        if (cert == nullptr || fileIndex >= param.certFiles.size()) {
            LogMsg(KA_LOG_ERROR, "Sk X509 value failed. (certlevel=%d)\n", level);
            return kChainIndex;
        }
        std::string name = BaseName(param.certFiles[fileIndex]);
        if ((ret = WriteX509ToFile(JoinPath(certDir, name.c_str()), cert)) != 0) {
            LogMsg(KA_LOG_ERROR, "Write other certFile failed, ret = %d.", ret);
            return ret;
        }
    }
    return 0;
}

}  // namespace keyagent::certcmd
