// PEM blocks and DER streams of certificates, CRLs and signatures. The DER
// every decoded object points into is added to the context's owned buffers.
#include "boundsafe.h"
#include "cmsvk_codec.h"
#include "cmsvk_internal.h"
#include "cmsvk_x509.h"

namespace {

constexpr char kBegin[] = "-----BEGIN";
constexpr char kEnd[] = "-----END";
constexpr char kDashes[] = "-----";
constexpr char kCertBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kCertEnd[] = "-----END CERTIFICATE-----";
constexpr char kCrlBegin[] = "-----BEGIN X509 CRL-----";
constexpr char kCrlEnd[] = "-----END X509 CRL-----";
constexpr char kCmsBegin[] = "-----BEGIN CMS-----";
constexpr char kCmsEnd[] = "-----END CMS-----";
constexpr char kPkcs7Begin[] = "-----BEGIN PKCS7-----";
constexpr char kPkcs7End[] = "-----END PKCS7-----";
constexpr uint32_t kMinInput = 37;
// The number of undecodable bytes at the end of a DER stream that are still accepted.
constexpr uint32_t kStreamSlack = 32;

// Taking the array by reference keeps its size N, which counts the terminator; for "-----BEGIN" N
// is 11 and the result 10.
template <size_t N>
constexpr uint32_t Len(const char (&)[N])
{
    return N - 1;
}

bool StartsWith(const char *text, uint32_t len, const char *marker, uint32_t markerLen)
{
    return len >= markerLen && CmsvkStrNCmp(text, marker, markerLen) == 0;
}

// A copy of text with a terminator, for the string searches.
uint32_t TerminatedCopy(const uint8_t *data, uint32_t len, char **out)
{
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, len + 1);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "copy input failed.");
        return ret;
    }
    if (memcpy_s(mem, len + 1, data, len) != 0) {
        CmsvkFree(mem);
        return CMSVK_ERR_TOO_LONG;
    }
    *out = static_cast<char *>(mem);
    return CMSVK_OK;
}

// The Base64 body between a begin marker (skipping `skip` characters from
// the block start) and the end marker, decoded.
uint32_t PemBody(const char *block, uint32_t blockLen, uint32_t skip, const char *endMarker, uint8_t **der,
                 uint32_t *derLen)
{
    // The search needs terminated text and can run on into a later block, hence the comparison
    // with blockLen. The comparison with skip keeps the unsigned subtraction below from wrapping
    // when the end marker lies within the skipped part.
    const char *end = CmsvkStrStr(block, endMarker);
    if (end == nullptr || skip > blockLen || static_cast<uint32_t>(end - block) < skip ||
        static_cast<uint32_t>(end - block) > blockLen) {
        CMSVK_LOG_ERR(CMSVK_ERR_PEM, "PEM end marker missing or body too long.");
        return CMSVK_ERR_PEM;
    }
    uint32_t bodyLen = static_cast<uint32_t>(end - block) - skip;
    if (bodyLen == 0 ||
        InternalBase64Decode(reinterpret_cast<const uint8_t *>(block + skip), bodyLen, der, derLen) != CMSVK_OK) {
        CMSVK_LOG_ERR(CMSVK_ERR_PEM, "PEM body is not valid base64.");
        return CMSVK_ERR_PEM;
    }
    return CMSVK_OK;
}

// The decoded certificate points into der, so on success der moves to ctx->ownedBuffers and lives
// on there. If that list refuses it, the certificate is freed before the bytes it refers to and
// *cert goes back to null. After a failure der is freed here, so it has one owner on each path.
uint32_t InternalPemDecodeCert(CmsvkVrfCtx *ctx, const char *block, uint32_t blockLen, CmsvkX509Cert **cert)
{
    if (!StartsWith(block, blockLen, kCertBegin, Len(kCertBegin))) {
        return CMSVK_ERR_PEM;
    }
    uint8_t *der = nullptr;
    uint32_t derLen = 0;
    uint32_t ret = PemBody(block, blockLen, Len(kCertBegin) + 1, kCertEnd, &der, &derLen);
    if (ret != CMSVK_OK) {
        return ret;
    }
    uint32_t used = 0;
    ret = CmsvkX509DecodeCert(der, derLen, cert, &used);
    if (ret == CMSVK_OK) {
        ret = CmsvkListAdd(&ctx->ownedBuffers, der);
        if (ret != CMSVK_OK) {
            CmsvkX509FreeCert(*cert);
            *cert = nullptr;
        }
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "decode PEM certificate failed.");
        CmsvkFree(der);
    }
    return ret;
}

// Follows the same ownership steps as InternalPemDecodeCert. Skipping just the 24 characters of
// the begin marker leaves the line end in the body, where the Base64 decoder passes over it.
uint32_t InternalPemDecodeCrl(CmsvkVrfCtx *ctx, const char *block, uint32_t blockLen, CmsvkX509Crl **crl)
{
    if (!StartsWith(block, blockLen, kCrlBegin, Len(kCrlBegin))) {
        return CMSVK_ERR_PEM;
    }
    uint8_t *der = nullptr;
    uint32_t derLen = 0;
    uint32_t ret = PemBody(block, blockLen, Len(kCrlBegin), kCrlEnd, &der, &derLen);
    if (ret != CMSVK_OK) {
        return ret;
    }
    uint32_t used = 0;
    ret = CmsvkX509DecodeCrl(der, derLen, crl, &used);
    if (ret == CMSVK_OK) {
        ret = CmsvkListAdd(&ctx->ownedBuffers, der);
        if (ret != CMSVK_OK) {
            CmsvkX509FreeCrl(*crl);
            *crl = nullptr;
        }
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "decode PEM CRL failed.");
        CmsvkFree(der);
    }
    return ret;
}

// Hands a decoded object to its list; without a list, or with a full one,
// the object is released.
template <typename T>
void Keep(CmsvkList *list, T *object, void (*release)(void *))
{
    if (list == nullptr || CmsvkListAdd(list, object) != CMSVK_OK) {
        release(object);
    }
}

// Picks a decoder for each block by the type after its begin marker. A block that does not decode
// or has another type is passed over and the result stays CMSVK_OK; only an end marker that is
// missing or not closed is an error, and objects kept before it stay in the lists. text must be
// terminated for the string searches.
uint32_t InternalDecodePemCertCrl(CmsvkVrfCtx *ctx, const char *text, uint32_t len, CmsvkList *certs,
                                  CmsvkList *crls)
{
    if (text == nullptr || len == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "empty PEM input.");
        return CMSVK_ERR_PARAM;
    }
    const char *pos = text;
    const char *limit = text + len;
    while (pos < limit) {
        const char *begin = CmsvkStrStr(pos, kBegin);
        if (begin == nullptr) {
            break;
        }
        const char *end = CmsvkStrStr(begin, kEnd);
        if (end == nullptr) {
            CMSVK_LOG_ERR(CMSVK_ERR_PEM, "PEM end marker missing.");
            return CMSVK_ERR_PEM;
        }
        const char *close = CmsvkStrStr(end + Len(kEnd), kDashes);
        if (close == nullptr) {
            CMSVK_LOG_ERR(CMSVK_ERR_PEM, "PEM end marker not closed.");
            return CMSVK_ERR_PEM;
        }
        // The next search starts behind the closing dashes, so the loop moves forward on each
        // turn.
        pos = close + Len(kDashes);
        uint32_t blockLen = static_cast<uint32_t>(pos - begin);
        uint32_t leftLen = static_cast<uint32_t>(limit - begin);
        // The extra 1 steps over the space after "-----BEGIN", which puts type at begin + 11.
        // typeLeft becomes 0 instead of wrapping when less text than that remains.
        const char *type = begin + Len(kBegin) + 1;
        uint32_t typeLeft = leftLen > Len(kBegin) + 1 ? leftLen - Len(kBegin) - 1 : 0;
        // A prefix is enough to choose the decoder. "CERTIFICATE REQUEST" also enters here, but
        // InternalPemDecodeCert compares the whole begin marker and refuses it.
        if (StartsWith(type, typeLeft, "CERTIFICATE", 11)) {
            CmsvkX509Cert *cert = nullptr;
            if (InternalPemDecodeCert(ctx, begin, blockLen, &cert) == CMSVK_OK) {
                Keep(certs, cert, CmsvkX509FreeCert);
            }
        } else if (StartsWith(type, typeLeft, "X509 CRL", 8)) {
            CmsvkX509Crl *crl = nullptr;
            if (InternalPemDecodeCrl(ctx, begin, blockLen, &crl) == CMSVK_OK) {
                Keep(crls, crl, CmsvkX509FreeCrl);
            }
        }
    }
    return CMSVK_OK;
}

}  // namespace

// Releases what a failed stream added to the lists: those objects point into
// the stream's copy, which goes with them.
static void RollBack(CmsvkList *list, int32_t from, void (*release)(void *))
{
    if (list == nullptr) {
        return;
    }
    // from is the count before the stream began, so entries of earlier calls stay. With from = 2
    // and count = 5, items 2, 3 and 4 are released and the count returns to 2.
    for (int32_t i = from; i < list->count && i < CMSVK_LIST_MAX; i++) {
        release(list->items[i]);
        list->items[i] = nullptr;
    }
    if (list->count > from) {
        list->count = from;
    }
}

// Decodes DER objects laid end to end, trying each position first as a certificate and then as a
// CRL. It works on its own copy because the results point into it, so the caller need not keep
// data. ret carries memory and list errors and lastCode the latest decode result; they are judged
// apart after the loop.
uint32_t CmsvkDecodeStreamCertCrl(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkList *certs,
                                  CmsvkList *crls)
{
    if (ctx == nullptr || data == nullptr || len == 0) {
        return CMSVK_ERR_PARAM;
    }
    void *mem = nullptr;
    uint32_t ret = CmsvkMalloc(&mem, len);
    if (ret == CMSVK_OK && memcpy_s(mem, len, data, len) != 0) {
        CmsvkFree(mem);
        ret = CMSVK_ERR_TOO_LONG;
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "copy DER stream failed.");
        return ret;
    }
    const int32_t certStart = certs == nullptr ? 0 : certs->count;
    const int32_t crlStart = crls == nullptr ? 0 : crls->count;
    const uint8_t *copy = static_cast<const uint8_t *>(mem);
    uint32_t pos = 0;
    uint32_t lastCode = CMSVK_OK;
    ret = CMSVK_OK;
    while (pos < len && ret == CMSVK_OK) {
        uint32_t used = 0;
        CmsvkX509Cert *cert = nullptr;
        lastCode = CmsvkX509DecodeCert(copy + pos, len - pos, &cert, &used);
        if (lastCode == CMSVK_OK) {
            // Without a list for certificates the object is still decoded, since its length in
            // used leads to the next one, and is then released.
            if (certs == nullptr) {
                CmsvkX509FreeCert(cert);
            } else if ((ret = CmsvkListAdd(certs, cert)) != CMSVK_OK) {
                CMSVK_LOG_ERR(ret, "add certificate to list failed.");
                CmsvkX509FreeCert(cert);
            }
            pos += used;
            continue;
        }
        CmsvkX509Crl *crl = nullptr;
        lastCode = CmsvkX509DecodeCrl(copy + pos, len - pos, &crl, &used);
        if (lastCode != CMSVK_OK) {
            break;
        }
        if (crls == nullptr) {
            CmsvkX509FreeCrl(crl);
        } else if ((ret = CmsvkListAdd(crls, crl)) != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "add CRL to list failed.");
            CmsvkX509FreeCrl(crl);
        }
        pos += used;
    }
    // A decode failure ends the loop but counts only if more than 32 bytes remain. With 1000 bytes
    // and a stop at 980, the 20 left are ignored; a stop at 960 leaves 40 and returns lastCode.
    if (ret == CMSVK_OK && lastCode != CMSVK_OK && len - pos > kStreamSlack) {
        ret = lastCode;
    }
    if (ret == CMSVK_OK) {
        ret = CmsvkListAdd(&ctx->ownedBuffers, mem);
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "context holds too many buffers.");
        }
    }
    // The objects go before the bytes they point into. A stream is thus taken over as a whole or
    // leaves no entries behind.
    if (ret != CMSVK_OK) {
        RollBack(certs, certStart, CmsvkX509FreeCert);
        RollBack(crls, crlStart, CmsvkX509FreeCrl);
        CmsvkFree(mem);
    }
    return ret;
}

// PEM is recognised only when the marker stands at the first byte; any text before it sends the
// input to the DER decoder. Input has at least 38 bytes here, so DER that fails at its very start
// exceeds the slack of 32 and gives an error, not an empty success.
uint32_t CmsvkDecodeCertCrl(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkList *certs, CmsvkList *crls)
{
    if (ctx == nullptr || data == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (len <= kMinInput) {
        return CMSVK_ERR_PEM;
    }
    const char *text = reinterpret_cast<const char *>(data);
    if (!StartsWith(text, len, kBegin, Len(kBegin))) {
        return CmsvkDecodeStreamCertCrl(ctx, data, len, certs, crls);
    }
    char *copy = nullptr;
    uint32_t ret = TerminatedCopy(data, len, &copy);
    if (ret != CMSVK_OK) {
        return ret;
    }
    ret = InternalDecodePemCertCrl(ctx, copy, len, certs, crls);
    // PemBody decodes into fresh buffers, so the results do not refer to this text copy.
    CmsvkFree(copy);
    return ret;
}

// CmsvkDecodeCertCrl can return CMSVK_OK for PEM whose blocks were all passed over, so the CRL
// list is tested as well. All failures come back as CMSVK_ERR_CRL_INPUT.
uint32_t CmsvkDecodeAndCheckCrl(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkList *certs,
                                CmsvkList *crls)
{
    uint32_t ret = CmsvkDecodeCertCrl(ctx, data, len, certs, crls);
    if (ret != CMSVK_OK || crls == nullptr || crls->count == 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_CRL_INPUT, "Decode CRL failed or crlList is empty");
        return CMSVK_ERR_CRL_INPUT;
    }
    return CMSVK_OK;
}

// data must be terminated, since PemBody searches it as a string, and ctx must not be null;
// CmsvkDecodeSignature sees to both. The end marker has to be of the same kind as the begin marker
// found. On success der passes to ctx->ownedBuffers, and if that fails sd is freed before der.
uint32_t CmsvkPemDecodeCms(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkPkcs7SignedData **out)
{
    const char *text = reinterpret_cast<const char *>(data);
    const char *endMarker = nullptr;
    uint32_t skip = 0;
    if (StartsWith(text, len, kCmsBegin, Len(kCmsBegin))) {
        endMarker = kCmsEnd;
        skip = Len(kCmsBegin);
    } else if (StartsWith(text, len, kPkcs7Begin, Len(kPkcs7Begin))) {
        endMarker = kPkcs7End;
        skip = Len(kPkcs7Begin);
    } else {
        return CMSVK_ERR_PEM;
    }
    uint8_t *der = nullptr;
    uint32_t derLen = 0;
    uint32_t ret = PemBody(text, len, skip, endMarker, &der, &derLen);
    if (ret != CMSVK_OK) {
        return ret;
    }
    uint32_t used = 0;
    CmsvkPkcs7SignedData *sd = nullptr;
    ret = CmsvkPkcs7DecodeSigned(der, derLen, &sd, &used);
    if (ret == CMSVK_OK) {
        ret = CmsvkListAdd(&ctx->ownedBuffers, der);
        if (ret != CMSVK_OK) {
            CmsvkPkcs7FreeSigned(sd);
            sd = nullptr;
        }
    }
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "decode PEM signature failed.");
        CmsvkFree(der);
        return ret;
    }
    *out = sd;
    return CMSVK_OK;
}

// DER is decoded in place, so the caller must keep data for as long as *out is in use, whereas a
// PEM result points into a buffer that ctx owns. The caller releases *out with
// CmsvkPkcs7FreeSigned.
uint32_t CmsvkDecodeSignature(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len, CmsvkPkcs7SignedData **out)
{
    if (ctx == nullptr || data == nullptr || out == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (len <= kMinInput) {
        return CMSVK_ERR_PEM;
    }
    CmsvkPkcs7SignedData *sd = nullptr;
    uint32_t ret;
    if (!StartsWith(reinterpret_cast<const char *>(data), len, kBegin, Len(kBegin))) {
        uint32_t used = 0;
        ret = CmsvkPkcs7DecodeSigned(data, len, &sd, &used);
    } else {
        char *copy = nullptr;
        ret = TerminatedCopy(data, len, &copy);
        if (ret == CMSVK_OK) {
            ret = CmsvkPemDecodeCms(ctx, reinterpret_cast<const uint8_t *>(copy), len, &sd);
            CmsvkFree(copy);
        }
    }
    // Success is judged by sd. The specific code goes only to the log, and the caller gets
    // CMSVK_ERR_NO_SIGNED_DATA for a failed copy and a failed decode alike.
    if (sd == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_NO_SIGNED_DATA, "decode signature failed. (ret=0x%x)", ret);
        return CMSVK_ERR_NO_SIGNED_DATA;
    }
    *out = sd;
    return CMSVK_OK;
}
