// The templates of certificates, CRLs, SignedData, signer infos and TSTInfo.
// Each item's template and record (cmsvk_x509.h) agree field by field;
// structures the library does not need inside are read over (skip).
#include <stddef.h>

#include "cmsvk_oid.h"
#include "cmsvk_x509.h"

// One field of a structure. The key is the context tag number when mode is EXP or IMP, and an OID
// number in templates decoded by g_cvkAsnFuncMap; elsewhere it is 0. The field offset counts from
// the start of the record given to the enclosing item.
#define ENTRY(item, key, mode, flags, field) {&(item), (key), (mode), (flags), (uint32_t)(field), 0}
// Describes the repeated element of a SET OF or SEQUENCE OF. Here max must equal the capacity of
// the CmsvkAsnList or array that receives the elements, since the two are written down separately.
#define ELEMENT(item, flags, max) {&(item), 0, CMSVK_TAG_NONE, (flags), 0, (max)}
// Derives the entry count with sizeof, so templ has to be the array itself and not a pointer to
// it. The slot is a variable holding the decode function, and the item stores the variable's
// address.
#define ITEM(templ, slot, cls, form, tag, size) \
    {(templ), &(slot), (cls), (form), (tag), (int32_t)(sizeof(templ) / sizeof((templ)[0])), (size)}

namespace {

// Short names keep the tables below readable, one entry to a line.
constexpr uint16_t N = CMSVK_TAG_NONE;
constexpr uint16_t EXP = CMSVK_TAG_EXPLICIT;
constexpr uint16_t IMP = CMSVK_TAG_IMPLICIT;
constexpr uint16_t OPT = CMSVK_F_OPTIONAL;
constexpr uint16_t DEF = CMSVK_F_DEFAULT;
constexpr uint16_t SKIP = CMSVK_F_SKIP;
constexpr uint16_t RAW = CMSVK_F_RAW;
// Used with RAW to record an element's bytes without moving on. The next entry then meets the same
// element again and decodes it, so such a pair must stay adjacent and in this order.
constexpr uint16_t AHEAD = CMSVK_F_LOOKAHEAD;
// U is the universal tag class, C the constructed form and P the primitive form, as used in the
// items at the end.
constexpr int32_t U = 0;
constexpr int32_t C = 1;
constexpr int32_t P = 0;

// Templates point at items and items point back at templates, so the items are declared first and
// defined after the tables. Without extern these lines would be definitions of const objects
// lacking an initializer.
extern const CmsvkAsnItem g_itemCmsvkX509Attr;
extern const CmsvkAsnItem g_itemCmsvkX509Rdn;
extern const CmsvkAsnItem g_itemCmsvkX509MaskGen;
extern const CmsvkAsnItem g_itemCmsvkX509PssParams;
extern const CmsvkAsnItem g_itemCmsvkX509Validity;
extern const CmsvkAsnItem g_itemCmsvkX509RsaKey;
extern const CmsvkAsnItem g_itemCmsvkX509PubKeyBits;
extern const CmsvkAsnItem g_itemCmsvkX509Spki;
extern const CmsvkAsnItem g_itemCmsvkX509CertExtensions;
extern const CmsvkAsnItem g_itemCmsvkX509Tbs;
extern const CmsvkAsnItem g_itemCmsvkX509RevokedEntryExt;
extern const CmsvkAsnItem g_itemCmsvkX509RevokedEntry;
extern const CmsvkAsnItem g_itemCmsvkX509RevokedList;
extern const CmsvkAsnItem g_itemCmsvkX509CrlExtensions;
extern const CmsvkAsnItem g_itemCmsvkX509TbsCrl;
extern const CmsvkAsnItem g_itemCmsvkPkcs7DigestAlgos;
extern const CmsvkAsnItem g_itemCmsvkPkcs7EncapContent;
extern const CmsvkAsnItem g_itemCmsvkPkcs7RawSet;
extern const CmsvkAsnItem g_itemCmsvkPkcs7SignerId;
extern const CmsvkAsnItem g_itemCmsvkPkcs7SignedAttrs;
extern const CmsvkAsnItem g_itemCmsvkPkcs7UnsignedAttrs;
extern const CmsvkAsnItem g_itemCmsvkPkcs7SignedInfo;
extern const CmsvkAsnItem g_itemCmsvkPkcs7SignerInfos;
extern const CmsvkAsnItem g_itemCmsvkPkcs7SignedData;
extern const CmsvkAsnItem g_itemCmsvkTstImprint;

// Names: SEQUENCE OF RDN, each a SET OF {type, value}.
const CmsvkAsnTemplate g_templCmsvkX509Attr[] = {
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509Attr, type)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509Attr, value)),
};
// CMSVK_NAME_MAX bounds both the attributes in an RDN and the RDNs in a name. The loops in
// x509_names.cpp stop at the same limit.
const CmsvkAsnTemplate g_templCmsvkX509Rdn[] = {ELEMENT(g_itemCmsvkX509Attr, 0, CMSVK_NAME_MAX)};
const CmsvkAsnTemplate g_templCmsvkX509Name[] = {ELEMENT(g_itemCmsvkX509Rdn, 0, CMSVK_NAME_MAX)};

// For places where parameters need no further decoding, such as digest algorithms. They stay
// optional because many encoders leave them out.
const CmsvkAsnTemplate g_templCmsvkX509AlgoIdentifier[] = {
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509AlgoIdentifier, algorithm)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, OPT, offsetof(CmsvkX509AlgoIdentifier, parameters)),
};

// The mask generation function names its hash in its own parameters. CmsvkVerifyInfoInit takes the
// MGF1 hash from there.
const CmsvkAsnTemplate g_templCmsvkX509MaskGen[] = {
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509MaskGen, algorithm)),
    ENTRY(g_itemCmsvkX509AlgoIdentifier, 0, N, OPT, offsetof(CmsvkX509MaskGen, hash)),
};

// The fields carry explicit tags [0] to [3]. The hash and mask generation entries are not marked
// optional, while salt length and trailer may be missing; SaltOf and TrailerOf then supply 20 and
// 1 for a stored 0.
const CmsvkAsnTemplate g_templCmsvkX509PssParams[] = {
    ENTRY(g_itemCmsvkX509AlgoIdentifier, 0, EXP, 0, offsetof(CmsvkX509PssParams, hash)),
    ENTRY(g_itemCmsvkX509MaskGen, 1, EXP, 0, offsetof(CmsvkX509PssParams, maskGen)),
    ENTRY(g_itemCmsvkAsnInt, 2, EXP, OPT, offsetof(CmsvkX509PssParams, saltLen)),
    ENTRY(g_itemCmsvkAsnInt, 3, EXP, OPT, offsetof(CmsvkX509PssParams, trailer)),
};

// One parameter element is offered to three entries. rawParams notes its bytes, pss takes it if it
// has the PSS shape, and otherwise parameters takes it, as with the NULL that goes with plain RSA.
// CmsvkCheckAlgoPara uses the length of rawParams to see whether a PSS key is restricted.
const CmsvkAsnTemplate g_templCmsvkX509AlgoPssIdentifier[] = {
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509AlgoPssIdentifier, algorithm)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, OPT | AHEAD | RAW, offsetof(CmsvkX509AlgoPssIdentifier, rawParams)),
    ENTRY(g_itemCmsvkX509PssParams, 0, N, OPT, offsetof(CmsvkX509AlgoPssIdentifier, pss)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, OPT, offsetof(CmsvkX509AlgoPssIdentifier, parameters)),
};

// X.509 permits UTCTime or GeneralizedTime for each date. The general octets item is used here, so
// telling the two apart is left to whoever reads the dates.
const CmsvkAsnTemplate g_templCmsvkX509Validity[] = {
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509Validity, notBefore)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509Validity, notAfter)),
};

// Entries follow the order on the wire, modulus before exponent. The order of members in
// CmsvkX509PubKey does not matter, because offsetof finds them.
const CmsvkAsnTemplate g_templCmsvkX509RsaKey[] = {
    ENTRY(g_itemCmsvkAsnBigint, 0, N, 0, offsetof(CmsvkX509PubKey, modulus)),
    ENTRY(g_itemCmsvkAsnBigint, 0, N, 0, offsetof(CmsvkX509PubKey, exponent)),
};

// The subject public key: a BIT STRING whose contents are the RSA key.
const CmsvkAsnTemplate g_templCmsvkX509PubKeyBits[] = {
    ENTRY(g_itemCmsvkX509RsaKey, 0, N, 0, 0),
};

// Offsets count from CmsvkX509Cert, not from a record of its own. This works because the TBS
// template enters this item at offset 0 of the certificate.
const CmsvkAsnTemplate g_templCmsvkX509Spki[] = {
    ENTRY(g_itemCmsvkX509AlgoPssIdentifier, 0, N, 0, offsetof(CmsvkX509Cert, keyAlgo)),
    ENTRY(g_itemCmsvkX509PubKeyBits, 0, N, 0, offsetof(CmsvkX509Cert, pubKey)),
};

// The CA flag has a default because DER leaves out a value of FALSE. The path length is read over
// and has no place in the record.
const CmsvkAsnTemplate g_templCmsvkX509BasicConstraints[] = {
    ENTRY(g_itemCmsvkAsnBool, 0, N, DEF, offsetof(CmsvkX509BasicConstraints, ca)),
    ENTRY(g_itemCmsvkAsnInt, 0, N, OPT | SKIP, 0),
};

// Key usage: the number and, apart, the first octet whose bits are tested.
uint32_t DecodeKeyUsage(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    if (dest == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    // Both results come from a single pass over the bits. CmsvkCertHasKeyUsage tests firstOctet
    // and not value, so the two must be filled together.
    auto *ku = static_cast<CmsvkX509KeyUsage *>(dest);
    return CmsvkBitsToNumber(buf, consumed, entry, &ku->value, &ku->firstOctet);
}
// An item stores the address of a function pointer, not the function, so DecodeKeyUsage needs this
// variable.
const CmsvkAsnFunc g_cvkAsnFuncKeyUsage = DecodeKeyUsage;
// A leaf item for a primitive BIT STRING, tag 3. It has no template and a count of 0, because
// DecodeKeyUsage does all the work.
const CmsvkAsnItem g_itemCmsvkX509KeyUsage = {nullptr, &g_cvkAsnFuncKeyUsage, U, P, 3, 0, sizeof(CmsvkX509KeyUsage)};

// The keys are extension OIDs rather than tags, as g_cvkAsnFuncMap decodes this table. To support
// another extension, add an entry here and a field in CmsvkX509CertExtensions.
const CmsvkAsnTemplate g_templCmsvkX509CertExtensions[] = {
    ENTRY(g_itemCmsvkX509BasicConstraints, AOID_CE_BASICCONSTRAINTS, N, 0, offsetof(CmsvkX509CertExtensions, ca)),
    ENTRY(g_itemCmsvkX509KeyUsage, AOID_CE_KEYUSAGE, N, 0, offsetof(CmsvkX509CertExtensions, keyUsage)),
    ENTRY(g_itemCmsvkAsnExku, AOID_CE_EXTKEYUSAGE, N, 0, offsetof(CmsvkX509CertExtensions, extKeyUsage)),
};

// TBSCertificate: its fields land in the certificate record itself.
const CmsvkAsnTemplate g_templCmsvkX509Tbs[] = {
    ENTRY(g_itemCmsvkAsnInt, 0, EXP, SKIP, offsetof(CmsvkX509Cert, version)),
    ENTRY(g_itemCmsvkAsnBigint, 0, N, 0, offsetof(CmsvkX509Cert, serial)),
    ENTRY(g_itemCmsvkAsnSeq, 0, N, SKIP, 0),
    ENTRY(g_itemCmsvkX509Name, 0, N, 0, offsetof(CmsvkX509Cert, issuer)),
    ENTRY(g_itemCmsvkX509Validity, 0, N, 0, offsetof(CmsvkX509Cert, validity)),
    ENTRY(g_itemCmsvkX509Name, 0, N, 0, offsetof(CmsvkX509Cert, subject)),
    ENTRY(g_itemCmsvkX509Spki, 0, N, 0, 0),
    ENTRY(g_itemCmsvkAsnBits, 1, IMP, OPT | SKIP, 0),
    ENTRY(g_itemCmsvkAsnBits, 2, IMP, OPT | SKIP, 0),
    ENTRY(g_itemCmsvkX509CertExtensions, 3, EXP, OPT, offsetof(CmsvkX509Cert, ext)),
};

// The signature covers the encoded TBS bytes, so they are recorded before the second entry decodes
// them. CmsvkX509IsSelfSigned hands this tbs to the signature check. The decoded TBS goes in at
// offset 0 because its fields belong to the certificate itself.
const CmsvkAsnTemplate g_templCmsvkX509Cert[] = {
    ENTRY(g_itemCmsvkAsnSeq, 0, N, AHEAD | RAW, offsetof(CmsvkX509Cert, tbs)),
    ENTRY(g_itemCmsvkX509Tbs, 0, N, 0, 0),
    ENTRY(g_itemCmsvkX509AlgoPssIdentifier, 0, N, 0, offsetof(CmsvkX509Cert, sigAlgo)),
    ENTRY(g_itemCmsvkAsnBits, 0, N, 0, offsetof(CmsvkX509Cert, signature)),
};

// CRLs.
const CmsvkAsnTemplate g_templCmsvkX509RevokedEntryExt[] = {
    ENTRY(g_itemCmsvkAsnEnum, AOID_CE_CRLREASONS, N, 0, 0),
};

// The serial uses the same big number item as the certificate serial. The entry extensions are
// optional and supply only the reason.
const CmsvkAsnTemplate g_templCmsvkX509RevokedEntry[] = {
    ENTRY(g_itemCmsvkAsnBigint, 0, N, 0, offsetof(CmsvkX509RevokedEntry, serial)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509RevokedEntry, revocationDate)),
    ENTRY(g_itemCmsvkX509RevokedEntryExt, 0, N, OPT, offsetof(CmsvkX509RevokedEntry, reason)),
};
// CMSVK_CRL_REVOKED_MAX appears again in the list size of g_itemCmsvkX509RevokedList, and the two
// have to change together.
const CmsvkAsnTemplate g_templCmsvkX509RevokedList[] = {
    ELEMENT(g_itemCmsvkX509RevokedEntry, 0, CMSVK_CRL_REVOKED_MAX),
};

// The fields carry implicit tags [0] to [5] and are all optional, so an empty extension is
// acceptable. The distribution point name is kept as octets and not decoded further here.
const CmsvkAsnTemplate g_templCmsvkX509IssuingDistPoint[] = {
    ENTRY(g_itemCmsvkAsnOcts, 0, IMP, OPT, offsetof(CmsvkX509IssuingDistPoint, distPoint)),
    ENTRY(g_itemCmsvkAsnBool, 1, IMP, OPT, offsetof(CmsvkX509IssuingDistPoint, onlyUser)),
    ENTRY(g_itemCmsvkAsnBool, 2, IMP, OPT, offsetof(CmsvkX509IssuingDistPoint, onlyCa)),
    ENTRY(g_itemCmsvkAsnBits, 3, IMP, OPT, offsetof(CmsvkX509IssuingDistPoint, onlySomeReasons)),
    ENTRY(g_itemCmsvkAsnBool, 4, IMP, OPT, offsetof(CmsvkX509IssuingDistPoint, indirect)),
    ENTRY(g_itemCmsvkAsnBool, 5, IMP, OPT, offsetof(CmsvkX509IssuingDistPoint, onlyAttr)),
};

// The CRL counterpart of the certificate extension table, again keyed by OID.
const CmsvkAsnTemplate g_templCmsvkX509CrlExtensions[] = {
    ENTRY(g_itemCmsvkX509IssuingDistPoint, AOID_CE_ISSUINGDISTRIBUTIONPOINT, N, 0,
          offsetof(CmsvkX509CrlExtensions, idp)),
    ENTRY(g_itemCmsvkAsnInt, AOID_CE_CRLNUMBER, N, 0, offsetof(CmsvkX509CrlExtensions, crlNumber)),
};

// Version and nextUpdate are not marked optional, so a CRL is expected to carry both. The revoked
// list is optional because a CRL that revokes nothing leaves it out.
const CmsvkAsnTemplate g_templCmsvkX509TbsCrl[] = {
    ENTRY(g_itemCmsvkAsnInt, 0, N, 0, offsetof(CmsvkX509Crl, version)),
    ENTRY(g_itemCmsvkAsnSeq, 0, N, SKIP, 0),
    ENTRY(g_itemCmsvkX509Name, 0, N, 0, offsetof(CmsvkX509Crl, issuer)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509Crl, thisUpdate)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkX509Crl, nextUpdate)),
    ENTRY(g_itemCmsvkX509RevokedList, 0, N, OPT, offsetof(CmsvkX509Crl, revoked)),
    ENTRY(g_itemCmsvkX509CrlExtensions, 0, EXP, OPT, offsetof(CmsvkX509Crl, ext)),
};

// Uses the same pairing as the certificate: the exact TBS bytes are kept for the signature check,
// then decoded into the same CmsvkX509Crl record.
const CmsvkAsnTemplate g_templCmsvkX509Crl[] = {
    ENTRY(g_itemCmsvkAsnSeq, 0, N, AHEAD | RAW, offsetof(CmsvkX509Crl, tbs)),
    ENTRY(g_itemCmsvkX509TbsCrl, 0, N, 0, 0),
    ENTRY(g_itemCmsvkX509AlgoPssIdentifier, 0, N, 0, offsetof(CmsvkX509Crl, sigAlgo)),
    ENTRY(g_itemCmsvkAsnBits, 0, N, 0, offsetof(CmsvkX509Crl, signature)),
};

// CMS SignedData.
const CmsvkAsnTemplate g_templCmsvkPkcs7DigestAlgos[] = {ELEMENT(g_itemCmsvkX509AlgoIdentifier, 0, 1)};

// Both fields land in CmsvkPkcs7SignedData itself. The content is optional because a detached
// signature leaves it out.
const CmsvkAsnTemplate g_templCmsvkPkcs7EncapContent[] = {
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkPkcs7SignedData, eContentType)),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, OPT, offsetof(CmsvkPkcs7SignedData, eContent)),
};

// Elements stay undecoded here; InternalDecodeCert and InternalDecodeCrl decode them later, one at
// a time. The item serves both sets, so CMSVK_CMS_CERTS_MAX limits the CRLs as well.
const CmsvkAsnTemplate g_templCmsvkPkcs7RawSet[] = {ELEMENT(g_itemCmsvkAsnOcts, RAW, CMSVK_CMS_CERTS_MAX)};

// Covers the issuer and serial number form of the signer identifier and writes straight into the
// signer info.
const CmsvkAsnTemplate g_templCmsvkPkcs7SignerId[] = {
    ENTRY(g_itemCmsvkX509Name, 0, N, 0, offsetof(CmsvkPkcs7SignerInfo, issuer)),
    ENTRY(g_itemCmsvkAsnBigint, 0, N, 0, offsetof(CmsvkPkcs7SignerInfo, serial)),
};

// Only the content type and message digest have a place in the record. Both are found by attribute
// OID, so the table does not depend on their order.
const CmsvkAsnTemplate g_templCmsvkPkcs7SignedAttrs[] = {
    ENTRY(g_itemCmsvkAsnOcts, AODI_PKCS9_AT_CONTENTTYPE, N, 0, offsetof(CmsvkPkcs7SignedAttrs, contentType)),
    ENTRY(g_itemCmsvkAsnOcts, AOID_PKCS9_AT_MESSAGEDIGEST, N, 0, offsetof(CmsvkPkcs7SignedAttrs, messageDigest)),
};

// The timestamp token is kept raw because it is a CMS structure of its own. Offset 0 is right
// since the target is a single CmsvkAsnOcts, the timestampToken field.
const CmsvkAsnTemplate g_templCmsvkPkcs7UnsignedAttrs[] = {
    ENTRY(g_itemCmsvkAsnOcts, AOID_PKCS9_AT_TIMESTAMP_TOKEN, N, RAW, 0),
};

// The signed attributes appear twice under tag [0]. CMS computes the signature over their
// encoding, so the raw bytes are recorded first and the same element is then decoded into
// signedAttrs. Without attributes both entries are passed over, which is why both are optional.
const CmsvkAsnTemplate g_templCmsvkPkcs7SignedInfo[] = {
    ENTRY(g_itemCmsvkAsnInt, 0, N, 0, offsetof(CmsvkPkcs7SignerInfo, version)),
    ENTRY(g_itemCmsvkPkcs7SignerId, 0, N, 0, 0),
    ENTRY(g_itemCmsvkX509AlgoIdentifier, 0, N, 0, offsetof(CmsvkPkcs7SignerInfo, digestAlgo)),
    ENTRY(g_itemCmsvkAttrBundleRaw, 0, IMP, OPT | AHEAD | RAW, offsetof(CmsvkPkcs7SignerInfo, signedAttrsRaw)),
    ENTRY(g_itemCmsvkPkcs7SignedAttrs, 0, IMP, OPT, offsetof(CmsvkPkcs7SignerInfo, signedAttrs)),
    ENTRY(g_itemCmsvkX509AlgoPssIdentifier, 0, N, 0, offsetof(CmsvkPkcs7SignerInfo, sigAlgo)),
    ENTRY(g_itemCmsvkAsnOctetString, 0, N, 0, offsetof(CmsvkPkcs7SignerInfo, signature)),
    ENTRY(g_itemCmsvkPkcs7UnsignedAttrs, 1, IMP, OPT, offsetof(CmsvkPkcs7SignerInfo, timestampToken)),
};
// One signer at most, matching the capacity of 1 in g_itemCmsvkPkcs7SignerInfos.
const CmsvkAsnTemplate g_templCmsvkPkcs7SignerInfos[] = {ELEMENT(g_itemCmsvkPkcs7SignedInfo, 0, 1)};

// Certificates under [0] and CRLs under [1] share one item type and differ only in tag and target
// field. Which version numbers are acceptable is decided later, in CmsvkPkcs7DecodeSigned.
const CmsvkAsnTemplate g_templCmsvkPkcs7SignedData[] = {
    ENTRY(g_itemCmsvkAsnInt, 0, N, OPT, offsetof(CmsvkPkcs7SignedData, version)),
    ENTRY(g_itemCmsvkPkcs7DigestAlgos, 0, N, 0, offsetof(CmsvkPkcs7SignedData, digestAlgos)),
    ENTRY(g_itemCmsvkPkcs7EncapContent, 0, N, 0, 0),
    ENTRY(g_itemCmsvkPkcs7RawSet, 0, IMP, OPT, offsetof(CmsvkPkcs7SignedData, certs)),
    ENTRY(g_itemCmsvkPkcs7RawSet, 1, IMP, OPT, offsetof(CmsvkPkcs7SignedData, crls)),
    ENTRY(g_itemCmsvkPkcs7SignerInfos, 0, N, 0, offsetof(CmsvkPkcs7SignedData, signerInfos)),
};

// The outer ContentInfo and the inner SignedData fill the same record, so the inner item sits at
// offset 0 under the explicit tag [0].
const CmsvkAsnTemplate g_templCmsvkPkcs7Content[] = {
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkPkcs7SignedData, contentType)),
    ENTRY(g_itemCmsvkPkcs7SignedData, 0, EXP, 0, 0),
};

// RFC 3161 TSTInfo: only the imprint and the generation time are kept.
const CmsvkAsnTemplate g_templCmsvkTstImprint[] = {
    ENTRY(g_itemCmsvkX509AlgoIdentifier, 0, N, 0, offsetof(CmsvkTimestampInfo, imprintAlgo)),
    ENTRY(g_itemCmsvkAsnOctetString, 0, N, 0, offsetof(CmsvkTimestampInfo, imprint)),
};

// Entries that are read over must still be listed, because fields are matched in order: dropping
// the serial number entry would put genTime against the wrong element. The last five are optional
// in RFC 3161 and cover accuracy, ordering, nonce, TSA name and extensions.
const CmsvkAsnTemplate g_templCmsvkTimestampInfo[] = {
    ENTRY(g_itemCmsvkAsnInt, 0, N, SKIP, 0),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, SKIP, 0),
    ENTRY(g_itemCmsvkTstImprint, 0, N, 0, 0),
    ENTRY(g_itemCmsvkAsnInt, 0, N, SKIP, 0),
    ENTRY(g_itemCmsvkAsnOcts, 0, N, 0, offsetof(CmsvkTimestampInfo, genTime)),
    ENTRY(g_itemCmsvkAsnSeq, 0, N, OPT | SKIP, 0),
    ENTRY(g_itemCmsvkAsnBool, 0, N, OPT | SKIP, 0),
    ENTRY(g_itemCmsvkAsnInt, 0, N, OPT | SKIP, 0),
    ENTRY(g_itemCmsvkAsnOcts, 0, IMP, OPT | SKIP, 0),
    ENTRY(g_itemCmsvkAsnOcts, 1, IMP, OPT | SKIP, 0),
};

// From here on each template gets its decode function, universal tag and record size. Tag 16 is
// SEQUENCE, 17 is SET and 3 is BIT STRING.
const CmsvkAsnItem g_itemCmsvkX509Attr =
    ITEM(g_templCmsvkX509Attr, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509Attr));
const CmsvkAsnItem g_itemCmsvkX509Rdn = ITEM(g_templCmsvkX509Rdn, g_cvkAsnFuncSetOf, U, C, 17, sizeof(CmsvkX509Rdn));
const CmsvkAsnItem g_itemCmsvkX509MaskGen =
    ITEM(g_templCmsvkX509MaskGen, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509MaskGen));
const CmsvkAsnItem g_itemCmsvkX509PssParams =
    ITEM(g_templCmsvkX509PssParams, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509PssParams));
const CmsvkAsnItem g_itemCmsvkX509Validity =
    ITEM(g_templCmsvkX509Validity, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509Validity));
const CmsvkAsnItem g_itemCmsvkX509RsaKey =
    ITEM(g_templCmsvkX509RsaKey, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509PubKey));
// A primitive BIT STRING that still uses the sequence function, because its contents are decoded
// through a template with a single entry, the RSA key.
const CmsvkAsnItem g_itemCmsvkX509PubKeyBits =
    ITEM(g_templCmsvkX509PubKeyBits, g_cvkAsnFuncSeq, U, P, 3, sizeof(CmsvkX509PubKey));
// The size is that of the whole certificate, since the entries write into the enclosing record.
// The same holds for the TBS, signer identifier, encapsulated content and imprint items.
const CmsvkAsnItem g_itemCmsvkX509Spki = ITEM(g_templCmsvkX509Spki, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509Cert));
const CmsvkAsnItem g_itemCmsvkX509CertExtensions =
    ITEM(g_templCmsvkX509CertExtensions, g_cvkAsnFuncMap, U, C, 16, sizeof(CmsvkX509CertExtensions));
const CmsvkAsnItem g_itemCmsvkX509Tbs = ITEM(g_templCmsvkX509Tbs, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509Cert));
// The record is one int32_t, the reason code, which is why the template's only entry has offset 0.
const CmsvkAsnItem g_itemCmsvkX509RevokedEntryExt =
    ITEM(g_templCmsvkX509RevokedEntryExt, g_cvkAsnFuncMap, U, C, 16, sizeof(int32_t));
const CmsvkAsnItem g_itemCmsvkX509RevokedEntry =
    ITEM(g_templCmsvkX509RevokedEntry, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509RevokedEntry));
// A SEQUENCE OF decoded by the SET OF function: both are plain repetitions and differ only in the
// tag, 16 here instead of 17.
const CmsvkAsnItem g_itemCmsvkX509RevokedList = ITEM(g_templCmsvkX509RevokedList, g_cvkAsnFuncSetOf, U, C, 16,
                                                     sizeof(CmsvkAsnList<CmsvkX509RevokedEntry, CMSVK_CRL_REVOKED_MAX>));
const CmsvkAsnItem g_itemCmsvkX509CrlExtensions =
    ITEM(g_templCmsvkX509CrlExtensions, g_cvkAsnFuncMap, U, C, 16, sizeof(CmsvkX509CrlExtensions));
const CmsvkAsnItem g_itemCmsvkX509TbsCrl =
    ITEM(g_templCmsvkX509TbsCrl, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509Crl));
const CmsvkAsnItem g_itemCmsvkPkcs7DigestAlgos = ITEM(g_templCmsvkPkcs7DigestAlgos, g_cvkAsnFuncSetOf, U, C, 17,
                                                      sizeof(CmsvkAsnList<CmsvkX509AlgoIdentifier, 1>));
const CmsvkAsnItem g_itemCmsvkPkcs7EncapContent =
    ITEM(g_templCmsvkPkcs7EncapContent, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkPkcs7SignedData));
// Tag 17 describes the set itself. Where SignedData uses this item, implicit tagging puts [0] or
// [1] on the wire in place of the SET tag.
const CmsvkAsnItem g_itemCmsvkPkcs7RawSet = ITEM(g_templCmsvkPkcs7RawSet, g_cvkAsnFuncSetOf, U, C, 17,
                                                 sizeof(CmsvkAsnList<CmsvkAsnOcts, CMSVK_CMS_CERTS_MAX>));
const CmsvkAsnItem g_itemCmsvkPkcs7SignerId =
    ITEM(g_templCmsvkPkcs7SignerId, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkPkcs7SignerInfo));
// A map with tag 17, because CMS attributes form a SET, whereas the extension maps above use 16
// for a SEQUENCE.
const CmsvkAsnItem g_itemCmsvkPkcs7SignedAttrs =
    ITEM(g_templCmsvkPkcs7SignedAttrs, g_cvkAsnFuncMap, U, C, 17, sizeof(CmsvkPkcs7SignedAttrs));
const CmsvkAsnItem g_itemCmsvkPkcs7UnsignedAttrs =
    ITEM(g_templCmsvkPkcs7UnsignedAttrs, g_cvkAsnFuncMap, U, C, 17, sizeof(CmsvkAsnOcts));
const CmsvkAsnItem g_itemCmsvkPkcs7SignedInfo =
    ITEM(g_templCmsvkPkcs7SignedInfo, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkPkcs7SignerInfo));
const CmsvkAsnItem g_itemCmsvkPkcs7SignerInfos = ITEM(g_templCmsvkPkcs7SignerInfos, g_cvkAsnFuncSetOf, U, C, 17,
                                                      sizeof(CmsvkAsnList<CmsvkPkcs7SignerInfo, 1>));
const CmsvkAsnItem g_itemCmsvkPkcs7SignedData =
    ITEM(g_templCmsvkPkcs7SignedData, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkPkcs7SignedData));
const CmsvkAsnItem g_itemCmsvkTstImprint =
    ITEM(g_templCmsvkTstImprint, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkTimestampInfo));

}  // namespace

// A leaf item that insists on OCTET STRING, tag 4. It is used where the type is fixed, as for
// signatures and imprints.
const CmsvkAsnItem g_itemCmsvkAsnOctetString = {nullptr, &g_cvkAsnFuncOct, U, P, 4, 0, sizeof(CmsvkAsnOcts)};
// The items from here on lie outside the unnamed namespace. Several are used by the templates
// above, so a header must already declare them, and that earlier extern declaration is also what
// gives these const objects external linkage. A name is a SEQUENCE OF, hence tag 16 with the SET
// OF function.
const CmsvkAsnItem g_itemCmsvkX509Name = ITEM(g_templCmsvkX509Name, g_cvkAsnFuncSetOf, U, C, 16, sizeof(CmsvkX509Name));
const CmsvkAsnItem g_itemCmsvkX509AlgoIdentifier =
    ITEM(g_templCmsvkX509AlgoIdentifier, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509AlgoIdentifier));
const CmsvkAsnItem g_itemCmsvkX509AlgoPssIdentifier =
    ITEM(g_templCmsvkX509AlgoPssIdentifier, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509AlgoPssIdentifier));
const CmsvkAsnItem g_itemCmsvkX509BasicConstraints =
    ITEM(g_templCmsvkX509BasicConstraints, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509BasicConstraints));
const CmsvkAsnItem g_itemCmsvkX509IssuingDistPoint =
    ITEM(g_templCmsvkX509IssuingDistPoint, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509IssuingDistPoint));
// The item CmsvkX509DecodeCert passes to the decoder. That function then sets der, derLen and
// refCount, which no template entry fills.
const CmsvkAsnItem g_itemCmsvkX509Cert = ITEM(g_templCmsvkX509Cert, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509Cert));
const CmsvkAsnItem g_itemCmsvkX509Crl = ITEM(g_templCmsvkX509Crl, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkX509Crl));
// Entry point for CmsvkPkcs7DecodeSigned. The record size is that of CmsvkPkcs7SignedData because
// the ContentInfo has no record of its own.
const CmsvkAsnItem g_itemCmsvkPkcs7Content =
    ITEM(g_templCmsvkPkcs7Content, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkPkcs7SignedData));
const CmsvkAsnItem g_itemCmsvkTimestampInfo =
    ITEM(g_templCmsvkTimestampInfo, g_cvkAsnFuncSeq, U, C, 16, sizeof(CmsvkTimestampInfo));

// This accessor and those below return the address of a constant with static storage, so the
// result stays valid for the whole run and must not be freed.
const CmsvkAsnItem *CmsvkGetCmsvkX509Cert(void)
{
    return &g_itemCmsvkX509Cert;
}
const CmsvkAsnItem *CmsvkGetCmsvkX509Crl(void)
{
    return &g_itemCmsvkX509Crl;
}
const CmsvkAsnItem *CmsvkGetCmsvkPkcs7Content(void)
{
    return &g_itemCmsvkPkcs7Content;
}
const CmsvkAsnItem *CmsvkGetCmsvkTimestampInfo(void)
{
    return &g_itemCmsvkTimestampInfo;
}
const CmsvkAsnItem *CmsvkGetCmsvkX509BasicConstraints(void)
{
    return &g_itemCmsvkX509BasicConstraints;
}
const CmsvkAsnItem *CmsvkGetX509IssuingDistPoint(void)
{
    return &g_itemCmsvkX509IssuingDistPoint;
}
