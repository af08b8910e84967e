// Decoding a CMS SignedData: the ContentInfo, its checks, and the
// certificates and CRLs it carries decoded in place.
#include "cmsvk_internal.h"
#include "cmsvk_oid.h"
#include "cmsvk_x509.h"

namespace {

// Universal tag number of SEQUENCE. With the constructed bit 0x20 it gives the identifier octet
// 0x30 that IsSequence looks for.
constexpr uint32_t kTagSequence = 16;

// Maps the encoded OID to its internal number first, so aoid has to be one that CmsvkFindAoid can
// return.
bool InternalCheckOID(const CmsvkAsnOcts *oid, uint32_t aoid)
{
    return CmsvkFindAoid(oid) == aoid;
}

// Certificates and CRLs start with 0x30. The other choices CMS allows in these sets carry context
// tags, such as 0xA2, and are turned away here before the decoder runs.
bool IsSequence(const CmsvkAsnOcts &raw)
{
    return raw.data != nullptr && raw.len > 0 && raw.data[0] == (0x20 | kTagSequence);
}

// Moves each raw element into certList as a decoded record. On failure the earlier certificates
// stay in the list, and the caller releases them with CmsvkPkcs7FreeSigned. Each record keeps
// raw.data as its der pointer, so those bytes must outlive it.
uint32_t InternalDecodeCert(CmsvkPkcs7SignedData *sd)
{
    for (uint32_t i = 0; i < sd->certs.count; i++) {
        const CmsvkAsnOcts &raw = sd->certs.elems[i];
        if (!IsSequence(raw)) {
            CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "Can't decode cert in cms file");
            return CMSVK_ERR_NAME_TYPE;
        }
        CmsvkX509Cert *cert = nullptr;
        uint32_t used = 0;
        if (CmsvkX509DecodeCert(raw.data, raw.len, &cert, &used) != CMSVK_OK) {
            CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "Can't decode cert in cms file");
            return CMSVK_ERR_SIGNED_DATA;
        }
        // The list takes over the reference only when the add succeeds; until then the certificate
        // has to be released here.
        if (CmsvkListAdd(&sd->certList, cert) != CMSVK_OK) {
            CmsvkX509FreeCert(cert);
            CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "Can't add cert to certs' list");
            return CMSVK_ERR_SIGNED_DATA;
        }
    }
    return CMSVK_OK;
}

// Works like InternalDecodeCert, with the same ownership rule for a CRL that could not be added.
uint32_t InternalDecodeCrl(CmsvkPkcs7SignedData *sd)
{
    for (uint32_t i = 0; i < sd->crls.count; i++) {
        const CmsvkAsnOcts &raw = sd->crls.elems[i];
        if (!IsSequence(raw)) {
            CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "Can't decode crl in cms file");
            return CMSVK_ERR_NAME_TYPE;
        }
        CmsvkX509Crl *crl = nullptr;
        uint32_t used = 0;
        if (CmsvkX509DecodeCrl(raw.data, raw.len, &crl, &used) != CMSVK_OK) {
            CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "Can't decode crl in cms file");
            return CMSVK_ERR_SIGNED_DATA;
        }
        if (CmsvkListAdd(&sd->crlList, crl) != CMSVK_OK) {
            CmsvkX509FreeCrl(crl);
            CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "Can't add crl to certs' list");
            return CMSVK_ERR_SIGNED_DATA;
        }
    }
    return CMSVK_OK;
}

}  // namespace

// The lists go before sd because they live inside it. Each entry loses one reference, so a
// certificate also held elsewhere, for example by the store, survives.
void CmsvkPkcs7FreeSigned(CmsvkPkcs7SignedData *sd)
{
    if (sd == nullptr) {
        return;
    }
    CmsvkListFree(&sd->certList, CmsvkX509FreeCert);
    CmsvkListFree(&sd->crlList, CmsvkX509FreeCrl);
    CmsvkFree(sd);
}

// On success the caller owns *out and releases it with CmsvkPkcs7FreeSigned. On failure neither
// *out nor *consumed is written.
uint32_t CmsvkPkcs7DecodeSigned(const uint8_t *data, uint32_t len, CmsvkPkcs7SignedData **out, uint32_t *consumed)
{
    if (data == nullptr || out == nullptr || consumed == nullptr || len == 0) {
        return CMSVK_ERR_PARAM;
    }
    void *record = nullptr;
    uint32_t used = 0;
    if (CmsvkAsnDecode(data, len, &g_itemCmsvkPkcs7Content, 0, &record, &used) != CMSVK_OK) {
        return CMSVK_ERR_SIGNED_DATA;
    }
    auto *sd = static_cast<CmsvkPkcs7SignedData *>(record);
    const char *problem = nullptr;
    // The template decodes the inner structure whatever the content type says, so the OID is
    // compared only now.
    if (!InternalCheckOID(&sd->contentType, AOID_PKCS7_SIGNEDDATA)) {
        problem = "SignedData's OID error!";
    } else if (sd->version != 1 && sd->version != 3) {
        problem = "SignedData version error.";
    } else {
        for (uint32_t i = 0; i < sd->signerInfos.count; i++) {
            int32_t v = sd->signerInfos.elems[i].version;
            if (v != 1 && v != 3) {
                problem = "signerInfos version error.";
            }
        }
    }
    if (problem != nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_SIGNED_DATA, "%s", problem);
        // Nothing has been added to certList or crlList yet, so freeing the record alone is
        // enough.
        CmsvkFree(sd);
        return CMSVK_ERR_SIGNED_DATA;
    }
    // From here on the lists may hold entries, so a failure needs the full release. The more
    // specific codes from the helpers are folded into CMSVK_ERR_SIGNED_DATA.
    if (InternalDecodeCert(sd) != CMSVK_OK || InternalDecodeCrl(sd) != CMSVK_OK) {
        CmsvkPkcs7FreeSigned(sd);
        return CMSVK_ERR_SIGNED_DATA;
    }
    *out = sd;
    *consumed = used;
    return CMSVK_OK;
}
