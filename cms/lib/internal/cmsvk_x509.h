// The records the decoder fills for certificates, CRLs, SignedData, signer
// infos and time-stamp information, and the functions over them. Only what
// verification needs is kept; the rest is read over.
#ifndef CMSVK_X509_H
#define CMSVK_X509_H

#include <stdint.h>

#include "cmsvk/cmsvk.h"
#include "cmsvk_asn.h"

#define CMSVK_NAME_MAX 10
#define CMSVK_CRL_REVOKED_MAX 20
#define CMSVK_CMS_CERTS_MAX 5
#define CMSVK_NAME_TEXT_MAX 256

struct CmsvkX509Attr {
    CmsvkAsnOcts type;
    CmsvkAsnOcts value;
};
typedef CmsvkAsnList<CmsvkX509Attr, CMSVK_NAME_MAX> CmsvkX509Rdn;
typedef CmsvkAsnList<CmsvkX509Rdn, CMSVK_NAME_MAX> CmsvkX509Name;

struct CmsvkX509AlgoIdentifier {
    CmsvkAsnOcts algorithm;
    CmsvkAsnOcts parameters;
};

struct CmsvkX509MaskGen {
    CmsvkAsnOcts algorithm;
    CmsvkX509AlgoIdentifier hash;
};

struct CmsvkX509PssParams {
    CmsvkX509AlgoIdentifier hash;
    CmsvkX509MaskGen maskGen;
    int32_t saltLen;  // 0 when absent
    int32_t trailer;  // 0 when absent
};

// Every signature and key algorithm: the OID, the parameters element as a
// whole (empty without one), the PSS parameters when they are spelled out,
// and the parameters' contents.
struct CmsvkX509AlgoPssIdentifier {
    CmsvkAsnOcts algorithm;
    CmsvkAsnOcts rawParams;
    CmsvkX509PssParams pss;
    CmsvkAsnOcts parameters;
};

struct CmsvkX509Validity {
    CmsvkAsnOcts notBefore;
    CmsvkAsnOcts notAfter;
};

struct CmsvkX509PubKey {
    CmsvkAsnOcts modulus;
    CmsvkAsnOcts exponent;
};

// Key usage bits of the first key-usage octet, the only octet tested.
#define CMSVK_KU_DIGITAL_SIGNATURE 0x80u
#define CMSVK_KU_KEY_CERT_SIGN 0x04u
#define CMSVK_KU_CRL_SIGN 0x02u

struct CmsvkX509KeyUsage {
    uint32_t value;       // first octet, or first * 256 + second
    uint32_t firstOctet;  // where the CMSVK_KU_* bits live
};

struct CmsvkX509CertExtensions {
    int32_t ca;                  // basic constraints cA
    CmsvkX509KeyUsage keyUsage;  // all zero without the extension
    uint32_t extKeyUsage;        // CMSVK_EKU_* of the first key purpose
};

struct CmsvkX509Cert;
// Whether the certificate's key usage holds every one of the CMSVK_KU_* bits.
bool CmsvkCertHasKeyUsage(const CmsvkX509Cert *cert, uint32_t bits);

struct CmsvkX509Cert {
    CmsvkAsnOcts tbs;  // the signed part, tag to end
    int32_t version;
    CmsvkAsnOcts serial;
    CmsvkX509Name issuer;
    CmsvkX509Validity validity;
    CmsvkX509Name subject;
    CmsvkX509AlgoPssIdentifier keyAlgo;
    CmsvkX509PubKey pubKey;
    CmsvkX509CertExtensions ext;
    CmsvkX509AlgoPssIdentifier sigAlgo;
    CmsvkAsnBits signature;
    // Set after decoding.
    CmsvkX509Cert *issuerCert;  // itself for a self-signed certificate
    const uint8_t *der;
    uint32_t derLen;
    int32_t refCount;
};

struct CmsvkX509RevokedEntry {
    CmsvkAsnOcts serial;
    CmsvkAsnOcts revocationDate;
    int32_t reason;  // 0 also when absent
};

struct CmsvkX509IssuingDistPoint {
    CmsvkAsnOcts distPoint;
    int32_t onlyUser;
    int32_t onlyCa;
    CmsvkAsnBits onlySomeReasons;
    int32_t indirect;
    int32_t onlyAttr;
};

struct CmsvkX509CrlExtensions {
    CmsvkX509IssuingDistPoint idp;
    int32_t crlNumber;
};

struct CmsvkX509Crl {
    CmsvkAsnOcts tbs;
    int32_t version;
    CmsvkX509Name issuer;
    CmsvkAsnOcts thisUpdate;
    CmsvkAsnOcts nextUpdate;
    CmsvkAsnList<CmsvkX509RevokedEntry, CMSVK_CRL_REVOKED_MAX> revoked;
    CmsvkX509CrlExtensions ext;
    CmsvkX509AlgoPssIdentifier sigAlgo;
    CmsvkAsnBits signature;
    // Set after decoding.
    const uint8_t *der;
    uint32_t derLen;
    int32_t refCount;
};

struct CmsvkPkcs7SignedAttrs {
    CmsvkAsnOcts contentType;
    CmsvkAsnOcts messageDigest;
};

struct CmsvkPkcs7SignerInfo {
    int32_t version;
    CmsvkX509Name issuer;
    CmsvkAsnOcts serial;
    CmsvkX509AlgoIdentifier digestAlgo;
    CmsvkAsnOcts signedAttrsRaw;  // re-tagged as a SET for hashing
    CmsvkPkcs7SignedAttrs signedAttrs;
    CmsvkX509AlgoPssIdentifier sigAlgo;
    CmsvkAsnOcts signature;
    CmsvkAsnOcts timestampToken;  // whole ContentInfo element
};

struct CmsvkPkcs7SignedData {
    CmsvkAsnOcts contentType;
    int32_t version;
    CmsvkAsnList<CmsvkX509AlgoIdentifier, 1> digestAlgos;
    CmsvkAsnOcts eContentType;
    CmsvkAsnOcts eContent;  // the inner OCTET STRING element
    CmsvkAsnList<CmsvkAsnOcts, CMSVK_CMS_CERTS_MAX> certs;
    CmsvkAsnList<CmsvkAsnOcts, CMSVK_CMS_CERTS_MAX> crls;
    CmsvkAsnList<CmsvkPkcs7SignerInfo, 1> signerInfos;
    // Set after decoding.
    CmsvkList certList;
    CmsvkList crlList;
};

struct CmsvkTimestampInfo {
    CmsvkX509AlgoIdentifier imprintAlgo;
    CmsvkAsnOcts imprint;
    CmsvkAsnOcts genTime;
};

struct CmsvkX509BasicConstraints {
    int32_t ca;
};

extern const CmsvkAsnItem g_itemCmsvkX509Name;
extern const CmsvkAsnItem g_itemCmsvkX509AlgoIdentifier;
extern const CmsvkAsnItem g_itemCmsvkX509AlgoPssIdentifier;
extern const CmsvkAsnItem g_itemCmsvkX509Cert;
extern const CmsvkAsnItem g_itemCmsvkX509Crl;
extern const CmsvkAsnItem g_itemCmsvkPkcs7Content;
extern const CmsvkAsnItem g_itemCmsvkTimestampInfo;
extern const CmsvkAsnItem g_itemCmsvkX509BasicConstraints;
extern const CmsvkAsnItem g_itemCmsvkX509IssuingDistPoint;
extern const CmsvkAsnItem g_itemCmsvkAsnOctetString;

const CmsvkAsnItem *CmsvkGetCmsvkX509Cert(void);
const CmsvkAsnItem *CmsvkGetCmsvkX509Crl(void);
const CmsvkAsnItem *CmsvkGetCmsvkPkcs7Content(void);
const CmsvkAsnItem *CmsvkGetCmsvkTimestampInfo(void);
const CmsvkAsnItem *CmsvkGetCmsvkX509BasicConstraints(void);
const CmsvkAsnItem *CmsvkGetX509IssuingDistPoint(void);

// Decoded objects point into data; refCount starts at 1. The free
// functions drop one reference (null is ignored).
uint32_t CmsvkX509DecodeCert(const uint8_t *data, uint32_t len, CmsvkX509Cert **cert, uint32_t *consumed);
void CmsvkX509FreeCert(void *cert);
uint32_t CmsvkX509DecodeCrl(const uint8_t *data, uint32_t len, CmsvkX509Crl **crl, uint32_t *consumed);
void CmsvkX509FreeCrl(void *crl);

// The SignedData and the certificates and CRLs it carries point into data.
uint32_t CmsvkPkcs7DecodeSigned(const uint8_t *data, uint32_t len, CmsvkPkcs7SignedData **out, uint32_t *consumed);
void CmsvkPkcs7FreeSigned(CmsvkPkcs7SignedData *sd);

// 0 when the names have the same RDNs (first attribute of each, by bytes).
int32_t CmsvkCompareX509Name(const CmsvkX509Name *a, const CmsvkX509Name *b);
// "C=XX,O=Org1,CN=Signer1"; the caller frees the text. A name attribute
// outside the OID table gives CMSVK_ERR_NAME_TYPE.
uint32_t CmsvkConvertFromX509Name(const CmsvkX509Name *name, char **text, uint32_t *len);

#endif
