// Certificate path validation: the root search, the scoring and choice of
// the best CRL, the revocation rule and the path walk.
#include "cmsvk_keys.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

// Walks a certificate's path up to a self-signed certificate and checks dates, revocation and
// algorithms on the way. CmsvkPkiVerifyCert goes step by step through InternalVerifyCertificate,
// which needs a usable CRL for a certificate that is not self-signed. Choosing that CRL calls
// CmsvkPkiVerifyCert again for the CRL's signer, so the functions are mutually recursive, and
// ctx->chainDepth, shared by the nested calls, bounds the nesting. A failed CRL search returns
// only null and leaves its reason in ctx->lastCrlSearch.
constexpr int32_t kMaxDepth = 10;
// The bits are ordered by weight, so comparing whole scores ranks the CRLs. An expired direct CRL
// that lists the certificate scores 0x80 + 0x20 = 0xA0 and goes before a current one that does
// not, 0x40 + 0x20 = 0x60.
constexpr uint32_t kScoreListed = 0x80;
constexpr uint32_t kScoreCurrent = 0x40;
constexpr uint32_t kScoreSameIssuer = 0x20;
constexpr uint32_t kScoreIndirect = 0x10;
// Reasons that do not put the certificate's past signatures in doubt.
constexpr int32_t kReasonAffiliationChanged = 3;
constexpr int32_t kReasonSuperseded = 4;
constexpr int32_t kReasonCessation = 5;

struct CrlCandidate {
    uint32_t score;
    CmsvkX509Crl *crl;
};

// Matches by serial number alone, which is enough only because InternalCrlGetIssuerScore has
// already tied the CRL's issuer name to the certificate's.
bool ListsSerial(const CmsvkX509Crl *crl, const CmsvkX509Cert *cert)
{
    for (uint32_t i = 0; i < crl->revoked.count; i++) {
        if (CmsvkCompareAsnOcts(&crl->revoked.elems[i].serial, &cert->serial) == 0) {
            return true;
        }
    }
    return false;
}

uint32_t InternalCrlGetIssuerScore(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl, CmsvkX509Cert *cert,
                                   const CmsvkX509Cert *root)
{
    if (cert->issuer.count == 0) {
        return 0;
    }
    // An indirect CRL says which other issuers' certificates it covers only
    // in entry extensions this library does not read, and an empty one says
    // nothing at all: it is used, like a direct one, only for certificates of
    // its own issuer.
    if (CmsvkCompareX509Name(&crl->issuer, &cert->issuer) != 0) {
        return 0;
    }
    bool indirect = crl->ext.idp.indirect == 1;
    CmsvkX509Cert *signer = InternalPkiFindCrlIssuer(ctx, crl);
    // Roots are compared as pointers, since the root search hands out the certificate objects
    // themselves. A signer whose path ends at another root does not count, even if the names
    // agree.
    if (signer == nullptr || InternalFindCertRoot(ctx, signer, 0) != root) {
        return 0;
    }
    return kScoreSameIssuer | (indirect ? kScoreIndirect : 0);
}

// A score of 0 means the CRL is no candidate at all, not merely a poor one.
uint32_t InternalCrlGetScore(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl, CmsvkX509Cert *cert,
                             const CmsvkX509Cert *root)
{
    uint32_t score = InternalCrlGetIssuerScore(ctx, crl, cert, root);
    if (score == 0) {
        CMSVK_LOG_WRN(0, "invalid issuer score.");
        return 0;
    }
    if (ListsSerial(crl, cert)) {
        score |= kScoreListed;
    }
    int64_t nextUpdate = 0;
    // Without a readable nextUpdate the CRL is dropped, even when it lists the certificate.
    if (CmsvkConvertDatetimeToTime(&crl->nextUpdate, &nextUpdate) != CMSVK_OK) {
        return 0;
    }
    // An expired CRL can still show that a certificate was revoked, but not that it was not, so it
    // stays only if it lists the serial. A nextUpdate equal to the verification time still counts
    // as current.
    if (nextUpdate < ctx->verifyTime) {
        CMSVK_LOG_WRN(CMSVK_WARN_CRL_EXPIRED, "Found an expired CRL, it most likely cause NO CRL error.");
        if ((score & kScoreListed) == 0) {
            score = 0;
        }
    } else {
        score |= kScoreCurrent;
    }
    return score;
}

// Positive when b scores higher, which puts the highest score first.
int32_t CompareCandidates(const void *a, const void *b)
{
    uint32_t sa = static_cast<const CrlCandidate *>(a)->score;
    uint32_t sb = static_cast<const CrlCandidate *>(b)->score;
    return sb > sa ? 1 : (sb < sa ? -1 : 0);
}

// Both ends of the validity are inclusive. A date that cannot be converted returns the
// conversion's error before any comparison is made.
uint32_t InternalCheckCertDate(const CmsvkVrfCtx *ctx, const CmsvkX509Cert *cert)
{
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    uint32_t ret = CmsvkConvertDatetimeToTime(&cert->validity.notBefore, &notBefore);
    if (ret == CMSVK_OK) {
        ret = CmsvkConvertDatetimeToTime(&cert->validity.notAfter, &notAfter);
    }
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (ctx->verifyTime < notBefore) {
        return CMSVK_ERR_NOT_YET_VALID;
    }
    if (ctx->verifyTime > notAfter) {
        return CMSVK_ERR_EXPIRED;
    }
    return CMSVK_OK;
}

// On success *crlSigner is the certificate whose path the CRL's choice
// checked.
uint32_t InternalCheckCrl(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, uint32_t strict, bool *done,
                          CmsvkX509Cert **crlSigner)
{
    CmsvkX509Crl *crl = InternalFindBestCrlOfCert(ctx, cert, strict, crlSigner);
    if (crl == nullptr) {
        return ctx->lastCrlSearch != CMSVK_OK ? ctx->lastCrlSearch : CMSVK_ERR_NO_CRL;
    }
    // An entry for another serial gives CMSVK_OK, so only a matching entry can end the loop early.
    for (uint32_t i = 0; i < crl->revoked.count; i++) {
        uint32_t ret = InternalIsCertRevoked(cert, ctx->verifyTime, strict, &crl->revoked.elems[i]);
        if (ret == CMSVK_ERR_CERT_REVOKED) {
            CMSVK_LOG_ERR(ret, "The certificate was revoked.\r\n");
        }
        if (ret != CMSVK_OK) {
            return ret;
        }
    }
    *done = crl->ext.idp.indirect != 1;
    return CMSVK_OK;
}

// Checks one certificate and finds the next. *issuer is set only on success and not for a
// self-signed certificate; *done means something only together with CMSVK_OK.
uint32_t InternalVerifyCertificate(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, uint32_t strict, CmsvkX509Cert **issuer,
                                   bool *done)
{
    uint32_t ret = InternalCheckCertDate(ctx, cert);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_WRN(ret, "Check date for certificate failed, verify may fail.");
        return ret;
    }
    uint32_t selfSigned = 0;
    ret = CmsvkX509IsSelfSigned(cert, &selfSigned);
    if (ret != CMSVK_OK) {
        return ret;
    }
    // A self-signed certificate ends the path without a CRL search. It is its own issuer, so its
    // algorithm is checked against its own key.
    if (selfSigned == 1) {
        *done = true;
        return InternalCheckAllowedAlgo(ctx, CmsvkFindAoid(&cert->sigAlgo.algorithm), &cert->pubKey);
    }
    CmsvkX509Cert *crlSigner = nullptr;
    ret = InternalCheckCrl(ctx, cert, strict, done, &crlSigner);
    if (ret != CMSVK_OK) {
        return ret;
    }
    CmsvkX509Cert *found = InternalFindCertIssuer(ctx, cert);
    if (found == nullptr) {
        return CMSVK_ERR_NO_ISSUER;
    }
    // A direct CRL vouches for the rest of the path only through its
    // signer's own path check. After a key rollover the signer may be
    // another certificate of the issuer's name (the new CA), so the issuer
    // actually found is walked unless it is that signer.
    if (*done && found != crlSigner) {
        *done = false;
    }
    // The signature on cert was made with the issuer's key, so the algorithm checks pair cert's
    // sigAlgo with the key of found.
    ret = CmsvkCheckAlgoPara(&found->keyAlgo, &cert->sigAlgo);
    if (ret == CMSVK_OK) {
        ret = InternalCheckAllowedAlgo(ctx, CmsvkFindAoid(&cert->sigAlgo.algorithm), &found->pubKey);
    }
    if (ret != CMSVK_OK) {
        return ret;
    }
    *issuer = found;
    return CMSVK_OK;
}

}  // namespace

// Started at depth 0, the search looks at up to 11 certificates (depths 0 to 10) and gives null at
// the next. The limit also ends a circle of certificates that issued each other.
CmsvkX509Cert *InternalFindCertRoot(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, int32_t depth)
{
    // Iterative, with the same depth limit a recursion would have.
    for (; cert != nullptr; depth++) {
        if (depth < 0 || depth > kMaxDepth) {
            CMSVK_LOG_ERR(CMSVK_ERR_GENERIC, "find path too deep.");
            return nullptr;
        }
        uint32_t selfSigned = 0;
        if (CmsvkX509IsSelfSigned(cert, &selfSigned) != CMSVK_OK) {
            return nullptr;
        }
        if (selfSigned == 1) {
            return cert;
        }
        cert = InternalFindCertIssuer(ctx, cert);
    }
    return nullptr;
}

// Scores the stored CRLs, then goes from the highest score down until one has a signer whose own
// path verifies. Every way out sets lastCrlSearch, because the nested verifications write the same
// field and the outer result must replace theirs.
CmsvkX509Crl *InternalFindBestCrlOfCert(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, uint32_t strict,
                                        CmsvkX509Cert **crlSigner)
{
    if (crlSigner != nullptr) {
        *crlSigner = nullptr;
    }
    CmsvkX509Cert *root = InternalFindCertRoot(ctx, cert, 0);
    if (root == nullptr) {
        ctx->lastCrlSearch = CMSVK_ERR_NO_ISSUER;
        return nullptr;
    }
    // The list holds pointers into this stack array, so its items must not be freed or used after
    // the return. With at most one entry per CRL, the bound on i also keeps the index inside the
    // array.
    CrlCandidate pairs[CMSVK_LIST_MAX] = {};
    CmsvkList candidates{};
    const CmsvkList &crls = ctx->store->crls;
    for (int32_t i = 0; i < crls.count && i < CMSVK_LIST_MAX; i++) {
        auto *crl = static_cast<CmsvkX509Crl *>(crls.items[i]);
        uint32_t score = InternalCrlGetScore(ctx, crl, cert, root);
        if (score != 0) {
            pairs[candidates.count] = CrlCandidate{score, crl};
            (void)CmsvkListAdd(&candidates, &pairs[candidates.count]);
        }
    }
    CmsvkListSort(&candidates, CompareCandidates);
    CmsvkX509Crl *best = nullptr;
    uint32_t lastCode = CMSVK_OK;
    for (int32_t i = 0; i < candidates.count && best == nullptr; i++) {
        auto *candidate = static_cast<CrlCandidate *>(candidates.items[i]);
        // Every stored certificate that signed the CRL is tried: after a
        // renewal of the same key the expired one may come first.
        int32_t next = 0;
        // The first call stands apart so that a CRL without a signer records
        // CMSVK_ERR_CRL_SIGNATURE instead of keeping the previous candidate's code.
        CmsvkX509Cert *signer = InternalPkiNextCrlIssuer(ctx, candidate->crl, &next);
        if (signer == nullptr) {
            lastCode = CMSVK_ERR_CRL_SIGNATURE;
            continue;
        }
        for (; signer != nullptr && best == nullptr; signer = InternalPkiNextCrlIssuer(ctx, candidate->crl, &next)) {
            uint32_t valid = 0;
            lastCode =
                InternalCheckAllowedAlgo(ctx, CmsvkFindAoid(&candidate->crl->sigAlgo.algorithm), &signer->pubKey);
            if (lastCode == CMSVK_OK) {
                // The depth is not reset here: the nested check must go on counting from the outer
                // one, or CRLs and signers that depend on each other could recurse without end.
                lastCode = CmsvkPkiVerifyCert(ctx, signer, 0, strict, &valid);
            }
            if (lastCode == CMSVK_OK && valid == 1) {
                best = candidate->crl;
                if (crlSigner != nullptr) {
                    *crlSigner = signer;
                }
            }
        }
    }
    if (best != nullptr) {
        ctx->lastCrlSearch = CMSVK_OK;
    } else if (candidates.count == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_NO_CRL, "Can't find CRL for certificate.");
        ctx->lastCrlSearch = CMSVK_ERR_NO_CRL;
    } else {
        // The code reported is that of the last candidate tried, not of the one with the highest
        // score.
        CMSVK_LOG_ERR(lastCode, "Verify CRL failed.");
        ctx->lastCrlSearch = lastCode != CMSVK_OK ? lastCode : CMSVK_ERR_CRL_SIGNATURE;
    }
    return best;
}

// Applies one CRL entry to the certificate. In strict mode, or for a CA, a reason other than the
// three named above revokes whatever the date; an absent reason is 0 and falls under this.
// Otherwise the date decides: with reason 4 and revocation at time 200, a check at 100 passes and
// a check at 200 gives CMSVK_ERR_CERT_REVOKED.
uint32_t InternalIsCertRevoked(const CmsvkX509Cert *cert, int64_t verifyTime, uint32_t strict,
                               const CmsvkX509RevokedEntry *entry)
{
    if (CmsvkCompareAsnOcts(&entry->serial, &cert->serial) != 0) {
        return CMSVK_OK;
    }
    if (strict != 0 || cert->ext.ca == 1) {
        if (entry->reason != kReasonAffiliationChanged && entry->reason != kReasonSuperseded &&
            entry->reason != kReasonCessation) {
            return CMSVK_ERR_CERT_REVOKED;
        }
    }
    int64_t revokedAt = 0;
    uint32_t ret = CmsvkConvertDatetimeToTime(&entry->revocationDate, &revokedAt);
    if (ret != CMSVK_OK) {
        return ret;
    }
    return revokedAt <= verifyTime ? CMSVK_ERR_CERT_REVOKED : CMSVK_OK;
}

uint32_t CmsvkPkiVerifyCert(CmsvkVrfCtx *ctx, CmsvkX509Cert *cert, uint32_t resetDepth, uint32_t strict,
                            uint32_t *valid)
{
    if (ctx == nullptr || cert == nullptr || valid == nullptr || ctx->store == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    *valid = 0;
    if (resetDepth != 0) {
        ctx->chainDepth = 0;
    }
    // Tested before the increment, so this return leaves the count balanced. Depths 0 to 10 pass,
    // and the decrement at the end undoes each increment.
    if (ctx->chainDepth > kMaxDepth) {
        CMSVK_LOG_ERR(0, "The path of certificate is too deep.");
        return CMSVK_ERR_PATH_TOO_DEEP;
    }
    ctx->chainDepth++;
    uint32_t ret = CMSVK_OK;
    // A path is at most kMaxDepth + 1 certificates; the walk never goes
    // further, whatever the CRLs say.
    for (int32_t step = 0; step <= kMaxDepth + 1; step++) {
        CmsvkX509Cert *issuer = nullptr;
        bool done = false;
        ret = InternalVerifyCertificate(ctx, cert, strict, &issuer, &done);
        // Besides a self-signed certificate, a direct CRL can end the walk: when its signer is
        // also the issuer found, the CRL search has already verified the rest of the path.
        if (ret != CMSVK_OK || done) {
            break;
        }
        if (step == kMaxDepth + 1) {
            ret = CMSVK_ERR_PATH_TOO_DEEP;
            break;
        }
        cert = issuer;
    }
    *valid = ret == CMSVK_OK ? 1 : 0;
    ctx->chainDepth--;
    return ret;
}
