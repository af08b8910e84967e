// Object identifiers the library understands, as small numbers (AOIDs),
// with the lookups, the algorithm mappings and ASN.1 time conversion.
#ifndef CMSVK_OID_H
#define CMSVK_OID_H

#include <stdint.h>

#include "cmsvk_asn.h"

enum CmsvkAoid : uint32_t {
    AOID_UNKNOWN = 0,
    AOID_SHA256 = 43,
    AOID_SHA384 = 44,
    AOID_SHA512 = 45,
    AOID_RSA = 53,
    AOID_RSASSAPSS = 62,
    AOID_SHA256WITHRSAENCRYPTION = 63,
    AOID_SHA384WITHRSAENCRYPTION = 64,
    AOID_SHA512WITHRSAENCRYPTION = 65,
    AOID_AT_COMMONNAME = 161,
    AOID_AT_LOCALITYNAME = 162,
    AOID_AT_STATEORPROVINCENAME = 163,
    AOID_AT_ORGANIZATIONNAME = 164,
    AOID_AT_ORGANIZATIONALUNITNAME = 165,
    AOID_AT_COUNTRYNAME = 168,
    AOID_PKCS9_AT_EMAILADDRESS = 172,
    AOID_CE_KEYUSAGE = 176,
    AOID_CE_BASICCONSTRAINTS = 184,
    AOID_CE_EXTKEYUSAGE = 188,
    AOID_KP_CODESIGNING = 192,
    AOID_KP_TIMESTAMPING = 193,
    AOID_CE_ISSUINGDISTRIBUTIONPOINT = 202,
    AOID_CE_CRLNUMBER = 203,
    AOID_CE_CRLREASONS = 204,
    AOID_PKCS7_SIGNEDDATA = 264,
    AOID_PKCS7_TSTINFO = 265,
    AOID_CT_ANIMAJSONVOUCHER = 266,
    AOID_PKCS9_AT_MESSAGEDIGEST = 271,
    AODI_PKCS9_AT_CONTENTTYPE = 272,
    AOID_PKCS9_AT_TIMESTAMP_TOKEN = 307,
    AOID_VLM_KP_VOUCHERSIGNING = 372,
    AOID_VLM_KP_RELEASESIGNING = 373,
    AOID_SM3 = 46,
    AOID_SM2WITHSM3 = 505,
    AOID_SM2_SIGNEDDATA = 263,
    AOID_ECDSA = 400,
    AOID_SHA256WITHECDSA = 412,
    AOID_SHA384WITHECDSA = 413,
    AOID_SHA512WITHECDSA = 414,
    AOID_NIST_CURVE_P256 = 407,
    AOID_NIST_CURVE_P384 = 420,
    AOID_NIST_CURVE_P512 = 421,
    AOID_BRAINPOOL_CURVE_P256 = 408,
    AOID_BRAINPOOL_CURVE_P384 = 422,
    AOID_BRAINPOOL_CURVE_P512 = 423,
    AOID_CURVE_SM2 = 503,
    AOID_SM2 = 500,  // key algorithm of SM2 signatures; no row of its own
};

struct CmsvkOidInfo {
    uint32_t aoid;
    CmsvkAsnOcts oid;
    const char *name;
};

extern const CmsvkOidInfo g_cvkOIDTable[];
extern const uint32_t g_cvkOidCount;
const CmsvkOidInfo *GetCvkOIDTable(void);
uint32_t GetCvkOidCount(void);

// The OID view of an AOID, or null.
const CmsvkAsnOcts *CmsvkFindOid(uint32_t aoid);
// The AOID of an OID view (0 when unknown or null).
uint32_t CmsvkFindAoid(const CmsvkAsnOcts *oid);
// 0 when both views have the same bytes (class and tag are not compared);
// -1 when either is null or the lengths differ.
int32_t CmsvkCompareAsnOcts(const CmsvkAsnOcts *a, const CmsvkAsnOcts *b);
uint32_t CmsvkGetHashAoidFromSign(const CmsvkAsnOcts *algorithm);
uint32_t CmsvkGetEncAoidFromSign(const CmsvkAsnOcts *algorithm);

struct CmsvkDateTime {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};

// UTCTime (YYMMDDhhmmssZ) or GeneralizedTime (YYYYMMDDhhmmssZ).
uint32_t CmsvkConvertFromTime(const CmsvkAsnOcts *time, CmsvkDateTime *out);
uint32_t CmsvkConvertDatetimeToTime(const CmsvkAsnOcts *time, int64_t *seconds);
// Seconds since 1970-01-01 00:00:00 UTC of a Gregorian date (0 for null).
int64_t CmsvkMktime(const CmsvkDateTime *dt);

#endif
