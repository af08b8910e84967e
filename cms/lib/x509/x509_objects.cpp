// Decoding and releasing certificates and CRLs. Each holder (a decoded list,
// the store) keeps one reference; the record goes with the last.
#include "cmsvk_internal.h"
#include "cmsvk_x509.h"

uint32_t CmsvkX509DecodeCert(const uint8_t *data, uint32_t len, CmsvkX509Cert **cert, uint32_t *consumed)
{
    if (data == nullptr || cert == nullptr || consumed == nullptr || len == 0) {
        return CMSVK_ERR_PARAM;
    }
    void *record = nullptr;
    uint32_t used = 0;
    uint32_t ret = CmsvkAsnDecode(data, len, &g_itemCmsvkX509Cert, 0, &record, &used);
    if (ret != CMSVK_OK) {
        return ret;
    }
    auto *decoded = static_cast<CmsvkX509Cert *>(record);
    decoded->der = data;
    decoded->derLen = used;
    decoded->refCount = 1;
    *cert = decoded;
    *consumed = used;
    return CMSVK_OK;
}

bool CmsvkCertHasKeyUsage(const CmsvkX509Cert *cert, uint32_t bits)
{
    // The tested bits all sit in the first octet; a second octet only holds
    // decipherOnly, which must never stand in for one of them.
    return cert != nullptr && (cert->ext.keyUsage.firstOctet & bits) == bits;
}

void CmsvkX509FreeCert(void *cert)
{
    auto *c = static_cast<CmsvkX509Cert *>(cert);
    if (c == nullptr) {
        return;
    }
    if (--c->refCount <= 0) {
        CmsvkFree(c);
    }
}

uint32_t CmsvkX509DecodeCrl(const uint8_t *data, uint32_t len, CmsvkX509Crl **crl, uint32_t *consumed)
{
    if (data == nullptr || crl == nullptr || consumed == nullptr || len == 0) {
        return CMSVK_ERR_PARAM;
    }
    void *record = nullptr;
    uint32_t used = 0;
    uint32_t ret = CmsvkAsnDecode(data, len, &g_itemCmsvkX509Crl, 0, &record, &used);
    if (ret != CMSVK_OK) {
        return ret;
    }
    auto *decoded = static_cast<CmsvkX509Crl *>(record);
    decoded->der = data;
    decoded->derLen = used;
    decoded->refCount = 1;
    *crl = decoded;
    *consumed = used;
    return CMSVK_OK;
}

void CmsvkX509FreeCrl(void *crl)
{
    auto *c = static_cast<CmsvkX509Crl *>(crl);
    if (c == nullptr) {
        return;
    }
    if (--c->refCount <= 0) {
        CmsvkFree(c);
    }
}
