// The OID table: every object identifier the library understands, as the
// DER content octets of the OID paired with its AOID. The build linked into
// npuctl also knows the SM2/SM3, ECDSA and curve identifiers.
#include "cmsvk_oid.h"

#include "cmsvk_internal.h"

namespace {

// The product's own key purposes (voucher and release signing) live under
// its enterprise arc 1.3.6.1.4.1.58940.2.3.1.
constexpr uint8_t kAOID_UNKNOWN[] = {0xFF};  // matches no real OID
// The first octet packs the first two arcs as 40 * first + second, so 2.16 gives 96 = 0x60. Larger
// arcs are split into groups of seven bits with the top bit set on all but the last octet: 0x86
// 0x48 is 6 * 128 + 72 = 840. Tag and length octets are not part of the array.
constexpr uint8_t kAOID_SHA256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};  // 2.16.840.1.101.3.4.2.1
constexpr uint8_t kAOID_SHA384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};  // 2.16.840.1.101.3.4.2.2
constexpr uint8_t kAOID_SHA512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};  // 2.16.840.1.101.3.4.2.3
// 0x2A is 40 * 1 + 2 for 1.2, and 0x86 0xF7 0x0D is 6 * 16384 + 119 * 128 + 13 = 113549.
constexpr uint8_t kAOID_RSA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};  // 1.2.840.113549.1.1.1
constexpr uint8_t kAOID_RSASSAPSS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};  // 1.2.840.113549.1.1.10
constexpr uint8_t kAOID_SHA256WITHRSAENCRYPTION[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};  // 1.2.840.113549.1.1.11
constexpr uint8_t kAOID_SHA384WITHRSAENCRYPTION[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};  // 1.2.840.113549.1.1.12
constexpr uint8_t kAOID_SHA512WITHRSAENCRYPTION[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};  // 1.2.840.113549.1.1.13
constexpr uint8_t kAOID_AT_COMMONNAME[] = {0x55, 0x04, 0x03};  // 2.5.4.3
constexpr uint8_t kAOID_AT_LOCALITYNAME[] = {0x55, 0x04, 0x07};  // 2.5.4.7
constexpr uint8_t kAOID_AT_STATEORPROVINCENAME[] = {0x55, 0x04, 0x08};  // 2.5.4.8
constexpr uint8_t kAOID_AT_ORGANIZATIONNAME[] = {0x55, 0x04, 0x0A};  // 2.5.4.10
constexpr uint8_t kAOID_AT_ORGANIZATIONALUNITNAME[] = {0x55, 0x04, 0x0B};  // 2.5.4.11
constexpr uint8_t kAOID_AT_COUNTRYNAME[] = {0x55, 0x04, 0x06};  // 2.5.4.6
constexpr uint8_t kAOID_PKCS9_AT_EMAILADDRESS[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};  // 1.2.840.113549.1.9.1
constexpr uint8_t kAOID_CE_KEYUSAGE[] = {0x55, 0x1D, 0x0F};  // 2.5.29.15
constexpr uint8_t kAOID_CE_BASICCONSTRAINTS[] = {0x55, 0x1D, 0x13};  // 2.5.29.19
constexpr uint8_t kAOID_CE_EXTKEYUSAGE[] = {0x55, 0x1D, 0x25};  // 2.5.29.37
constexpr uint8_t kAOID_KP_CODESIGNING[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};  // 1.3.6.1.5.5.7.3.3
constexpr uint8_t kAOID_KP_TIMESTAMPING[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08};  // 1.3.6.1.5.5.7.3.8
constexpr uint8_t kAOID_CE_ISSUINGDISTRIBUTIONPOINT[] = {0x55, 0x1D, 0x1C};  // 2.5.29.28
constexpr uint8_t kAOID_CE_CRLNUMBER[] = {0x55, 0x1D, 0x14};  // 2.5.29.20
constexpr uint8_t kAOID_CE_CRLREASONS[] = {0x55, 0x1D, 0x15};  // 2.5.29.21
constexpr uint8_t kAOID_PKCS7_SIGNEDDATA[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};  // 1.2.840.113549.1.7.2
constexpr uint8_t kAOID_PKCS7_TSTINFO[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};  // 1.2.840.113549.1.9.16.1.4
constexpr uint8_t kAOID_CT_ANIMAJSONVOUCHER[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x28};  // 1.2.840.113549.1.9.16.1.40
constexpr uint8_t kAOID_PKCS9_AT_MESSAGEDIGEST[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};  // 1.2.840.113549.1.9.4
// The spelling AODI has to stay the same as in the table row, because OID_ROW pastes a k in front
// of the name it is given to find this array.
constexpr uint8_t kAODI_PKCS9_AT_CONTENTTYPE[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};  // 1.2.840.113549.1.9.3
constexpr uint8_t kAOID_PKCS9_AT_TIMESTAMP_TOKEN[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x0E};  // 1.2.840.113549.1.9.16.2.14
// The enterprise number takes three octets: 0x83 0xCC 0x3C is 3 * 16384 + 76 * 128 + 60 = 58940.
// The two purposes differ in their last octet only.
constexpr uint8_t kAOID_VLM_KP_VOUCHERSIGNING[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xCC, 0x3C, 0x02, 0x03, 0x01, 0x01};  // 1.3.6.1.4.1.58940.2.3.1.1
constexpr uint8_t kAOID_VLM_KP_RELEASESIGNING[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xCC, 0x3C, 0x02, 0x03, 0x01, 0x02};  // 1.3.6.1.4.1.58940.2.3.1.2
#ifdef CMSVK_VARIANT_NPUCTL
// 0xCF 0x55 is 79 * 128 + 85 = 10197 and 0x83 0x11 is 3 * 128 + 17 = 401.
constexpr uint8_t kAOID_SM3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x11};  // 1.2.156.10197.1.401
constexpr uint8_t kAOID_SM2WITHSM3[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x83, 0x75};  // 1.2.156.10197.1.501
constexpr uint8_t kAOID_SM2_SIGNEDDATA[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x06, 0x01, 0x04, 0x02, 0x02};  // 1.2.156.10197.6.1.4.2.2
// These five octets are also the start of the three ECDSA signature OIDs below; the lookup keeps
// them apart because it compares lengths before content.
constexpr uint8_t kAOID_ECDSA[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D};  // 1.2.840.10045
constexpr uint8_t kAOID_SHA256WITHECDSA[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};  // 1.2.840.10045.4.3.2
constexpr uint8_t kAOID_SHA384WITHECDSA[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};  // 1.2.840.10045.4.3.3
constexpr uint8_t kAOID_SHA512WITHECDSA[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};  // 1.2.840.10045.4.3.4
constexpr uint8_t kAOID_NIST_CURVE_P256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};  // 1.2.840.10045.3.1.7
constexpr uint8_t kAOID_NIST_CURVE_P384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};  // 1.3.132.0.34
constexpr uint8_t kAOID_NIST_CURVE_P512[] = {0x2B, 0x81, 0x04, 0x00, 0x23};  // 1.3.132.0.35
constexpr uint8_t kAOID_BRAINPOOL_CURVE_P256[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x07};  // 1.3.36.3.3.2.8.1.1.7
constexpr uint8_t kAOID_BRAINPOOL_CURVE_P384[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0B};  // 1.3.36.3.3.2.8.1.1.11
constexpr uint8_t kAOID_BRAINPOOL_CURVE_P512[] = {0x2B, 0x24, 0x03, 0x03, 0x02, 0x08, 0x01, 0x01, 0x0D};  // 1.3.36.3.3.2.8.1.1.13
constexpr uint8_t kAOID_CURVE_SM2[] = {0x2A, 0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};  // 1.2.156.10197.1.301
#endif

// Builds one row from a single name: the AOID value, the octet string and the name as text. The
// k##name operand must be an array and not a pointer, since sizeof supplies the OID length, for
// example 3 for AOID_CE_KEYUSAGE.
#define OID_ROW(name) {name, {sizeof(k##name), 0, 0, 6, k##name}, #name}

}  // namespace

// Both lookups below scan this table from the start and take the AOID from the matching row, so
// they do not depend on the row order. A new OID needs its k array and a row here, both under the
// same #ifdef, and its octets must be unique or the later row is never found by content.
const CmsvkOidInfo g_cvkOIDTable[] = {
    OID_ROW(AOID_UNKNOWN),
    OID_ROW(AOID_SHA256),
    OID_ROW(AOID_SHA384),
    OID_ROW(AOID_SHA512),
    OID_ROW(AOID_RSA),
    OID_ROW(AOID_RSASSAPSS),
    OID_ROW(AOID_SHA256WITHRSAENCRYPTION),
    OID_ROW(AOID_SHA384WITHRSAENCRYPTION),
    OID_ROW(AOID_SHA512WITHRSAENCRYPTION),
    OID_ROW(AOID_AT_COMMONNAME),
    OID_ROW(AOID_AT_LOCALITYNAME),
    OID_ROW(AOID_AT_STATEORPROVINCENAME),
    OID_ROW(AOID_AT_ORGANIZATIONNAME),
    OID_ROW(AOID_AT_ORGANIZATIONALUNITNAME),
    OID_ROW(AOID_AT_COUNTRYNAME),
    OID_ROW(AOID_PKCS9_AT_EMAILADDRESS),
    OID_ROW(AOID_CE_KEYUSAGE),
    OID_ROW(AOID_CE_BASICCONSTRAINTS),
    OID_ROW(AOID_CE_EXTKEYUSAGE),
    OID_ROW(AOID_KP_CODESIGNING),
    OID_ROW(AOID_KP_TIMESTAMPING),
    OID_ROW(AOID_CE_ISSUINGDISTRIBUTIONPOINT),
    OID_ROW(AOID_CE_CRLNUMBER),
    OID_ROW(AOID_CE_CRLREASONS),
    OID_ROW(AOID_PKCS7_SIGNEDDATA),
    OID_ROW(AOID_PKCS7_TSTINFO),
    OID_ROW(AOID_CT_ANIMAJSONVOUCHER),
    OID_ROW(AOID_PKCS9_AT_MESSAGEDIGEST),
    OID_ROW(AODI_PKCS9_AT_CONTENTTYPE),
    OID_ROW(AOID_PKCS9_AT_TIMESTAMP_TOKEN),
    OID_ROW(AOID_VLM_KP_VOUCHERSIGNING),
    OID_ROW(AOID_VLM_KP_RELEASESIGNING),
#ifdef CMSVK_VARIANT_NPUCTL
    OID_ROW(AOID_SM3),
    OID_ROW(AOID_SM2WITHSM3),
    OID_ROW(AOID_SM2_SIGNEDDATA),
    OID_ROW(AOID_ECDSA),
    OID_ROW(AOID_SHA256WITHECDSA),
    OID_ROW(AOID_SHA384WITHECDSA),
    OID_ROW(AOID_SHA512WITHECDSA),
    OID_ROW(AOID_NIST_CURVE_P256),
    OID_ROW(AOID_NIST_CURVE_P384),
    OID_ROW(AOID_NIST_CURVE_P512),
    OID_ROW(AOID_BRAINPOOL_CURVE_P256),
    OID_ROW(AOID_BRAINPOOL_CURVE_P384),
    OID_ROW(AOID_BRAINPOOL_CURVE_P512),
    OID_ROW(AOID_CURVE_SM2),
#endif
};
// Derived from the array so that it follows the build: 32 rows without CMSVK_VARIANT_NPUCTL and 46
// with it.
const uint32_t g_cvkOidCount = sizeof(g_cvkOIDTable) / sizeof(g_cvkOIDTable[0]);
// The table has no end marker, and AOID_UNKNOWN is its first row, so a caller that walks it must
// take the bound from GetCvkOidCount.
const CmsvkOidInfo *GetCvkOIDTable(void)
{
    return g_cvkOIDTable;
}

uint32_t GetCvkOidCount(void)
{
    return g_cvkOidCount;
}

// Finds the octets for an AOID by linear search. The result points into the static table, so it
// stays valid for the whole run and must not be freed. AOID_UNKNOWN has a row of its own and
// therefore yields the one-octet placeholder, not null.
const CmsvkAsnOcts *CmsvkFindOid(uint32_t aoid)
{
    for (uint32_t i = 0; i < g_cvkOidCount; i++) {
        if (g_cvkOIDTable[i].aoid == aoid) {
            return &g_cvkOIDTable[i].oid;
        }
    }
    // An AOID without a row in this build ends here, so callers have to be ready for null.
    return nullptr;
}

// Tests for equality only: 0 means equal and anything else means different. The result gives no
// usable sort order, because a null argument or a length difference yields -1 whichever side is
// null or shorter.
int32_t CmsvkCompareAsnOcts(const CmsvkAsnOcts *a, const CmsvkAsnOcts *b)
{
    // This also makes two null pointers equal.
    if (a == b) {
        return 0;
    }
    // Lengths must agree before any content is read; otherwise the comparison below could run past
    // the end of the shorter string.
    if (a == nullptr || b == nullptr || a->len != b->len) {
        return -1;
    }
    // The lengths are known to be equal here, so shared storage or a length of zero settles the
    // result without reading data. Two empty strings are equal even if their data pointers differ.
    if (a->data == b->data || a->len == 0) {
        return 0;
    }
    return CmsvkMemCmp(a->data, b->data, a->len);
}

// Reverse of CmsvkFindOid: compares the whole octet string with each row. A prefix is no match, so
// an OID that extends a known one is unknown unless it has its own row. Null and unlisted OIDs
// both give AOID_UNKNOWN, and callers cannot tell them apart.
uint32_t CmsvkFindAoid(const CmsvkAsnOcts *oid)
{
    if (oid == nullptr) {
        return AOID_UNKNOWN;
    }
    for (uint32_t i = 0; i < g_cvkOidCount; i++) {
        if (CmsvkCompareAsnOcts(&g_cvkOIDTable[i].oid, oid) == 0) {
            return g_cvkOIDTable[i].aoid;
        }
    }
    return AOID_UNKNOWN;
}

// Reduces an algorithm OID to its hash. A bare digest OID and a combined signature OID are both
// accepted, so SHA256 and SHA256WITHRSAENCRYPTION both give AOID_SHA256. A new signature algorithm
// needs a case here as well as in CmsvkGetEncAoidFromSign.
uint32_t CmsvkGetHashAoidFromSign(const CmsvkAsnOcts *algorithm)
{
    switch (CmsvkFindAoid(algorithm)) {
        case AOID_SHA256:
        case AOID_SHA256WITHRSAENCRYPTION:
#ifdef CMSVK_VARIANT_NPUCTL
        case AOID_SHA256WITHECDSA:
#endif
            return AOID_SHA256;
        case AOID_SHA384:
        case AOID_SHA384WITHRSAENCRYPTION:
#ifdef CMSVK_VARIANT_NPUCTL
        case AOID_SHA384WITHECDSA:
#endif
            return AOID_SHA384;
        case AOID_SHA512:
        case AOID_SHA512WITHRSAENCRYPTION:
#ifdef CMSVK_VARIANT_NPUCTL
        case AOID_SHA512WITHECDSA:
#endif
            return AOID_SHA512;
#ifdef CMSVK_VARIANT_NPUCTL
        case AOID_SM3:
        case AOID_SM2WITHSM3:
            return AOID_SM3;
#endif
        // AOID_RSA and AOID_RSASSAPSS end up here too, since neither OID names a hash; for PSS the
        // hash is carried in the algorithm parameters, which this function does not see.
        default:
            return AOID_UNKNOWN;
    }
}

// Counterpart of CmsvkGetHashAoidFromSign that drops the hash and keeps the key algorithm:
// SHA384WITHRSAENCRYPTION gives AOID_RSA. Plain digest OIDs, null and unlisted OIDs give
// AOID_UNKNOWN.
uint32_t CmsvkGetEncAoidFromSign(const CmsvkAsnOcts *algorithm)
{
    switch (CmsvkFindAoid(algorithm)) {
        case AOID_RSA:
        case AOID_SHA256WITHRSAENCRYPTION:
        case AOID_SHA384WITHRSAENCRYPTION:
        case AOID_SHA512WITHRSAENCRYPTION:
            return AOID_RSA;
        // PSS is kept apart from AOID_RSA because its padding differs from that of the other RSA
        // signatures, although the keys are of the same kind.
        case AOID_RSASSAPSS:
            return AOID_RSASSAPSS;
#ifdef CMSVK_VARIANT_NPUCTL
        case AOID_ECDSA:
        case AOID_SHA256WITHECDSA:
        case AOID_SHA384WITHECDSA:
        case AOID_SHA512WITHECDSA:
            return AOID_ECDSA;
        case AOID_SM2:
        case AOID_SM2WITHSM3:
            return AOID_SM2;
#endif
        default:
            return AOID_UNKNOWN;
    }
}
