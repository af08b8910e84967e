// The DER template decoder: a reader over the input, views into it, and the
// constant items and templates that describe each structure. Decoded values
// point into the input buffer; nothing is copied.
#ifndef CMSVK_ASN_H
#define CMSVK_ASN_H

#include <stddef.h>
#include <stdint.h>

// The one bounds-carrying reader every decode run reads through.
struct CmsvkBuf {
    const uint8_t *data;
    uint32_t size;
    uint32_t pos;
};

// A view of one element's contents (or, for raw entries, of the whole
// element). The bit view has the same layout; its data omits the
// unused-bits octet.
struct CmsvkAsnOcts {
    uint32_t len;
    uint32_t cls;
    uint32_t constructed;
    uint32_t tag;
    const uint8_t *data;
};
typedef CmsvkAsnOcts CmsvkAsnBits;

struct CmsvkAsnTemplate;
typedef uint32_t (*CmsvkAsnFunc)(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);

enum : int32_t { CMSVK_ASN_ANY = -2 };
enum : uint32_t { CMSVK_ASN_ANY_TAG = 100 };

struct CmsvkAsnItem {
    const CmsvkAsnTemplate *templ;  // entries of a structured item, else null
    const CmsvkAsnFunc *slot;       // one of the g_cvkAsnFunc* slots
    int32_t cls;                    // CMSVK_ASN_ANY accepts any
    int32_t constructed;            // CMSVK_ASN_ANY accepts any
    uint32_t tag;                   // CMSVK_ASN_ANY_TAG accepts any
    int32_t count;                  // entries in templ
    uint64_t recordSize;            // bytes a top-level decode allocates
};

enum : uint16_t { CMSVK_TAG_NONE = 0, CMSVK_TAG_EXPLICIT = 1, CMSVK_TAG_IMPLICIT = 2 };

enum : uint16_t {
    CMSVK_F_OPTIONAL = 0x01,
    CMSVK_F_LOOKAHEAD = 0x02,  // octets: take the view, then read the same bytes again
    CMSVK_F_RAW = 0x04,        // octets: the view covers tag, length and contents
    CMSVK_F_DEFAULT = 0x10,    // treated like optional
    CMSVK_F_SKIP = 0x20,       // validate, store nothing
};

struct CmsvkAsnTemplate {
    const CmsvkAsnItem *item;
    uint32_t key;      // context tag number, or the AOID in extension lists
    uint16_t tagMode;  // CMSVK_TAG_*
    uint16_t flags;    // CMSVK_F_*
    uint32_t offset;   // where the value goes in the parent record
    uint64_t max;      // SET OF element entries: most elements accepted
};

// A SET OF / SEQUENCE OF value: the count, then the element records from
// CMSVK_SETOF_HEADER bytes on.
#define CMSVK_SETOF_HEADER 8u
template <typename T, int N>
struct CmsvkAsnList {
    uint32_t count;
    uint32_t reserved;
    T elems[N];
};

// The slots.
extern const CmsvkAsnFunc g_cvkAsnFuncOct;
extern const CmsvkAsnFunc g_cvkAsnFuncBits;
extern const CmsvkAsnFunc g_cvkAsnFuncSeq;
extern const CmsvkAsnFunc g_cvkAsnFuncInt;
extern const CmsvkAsnFunc g_cvkAsnFuncSetOf;
extern const CmsvkAsnFunc g_cvkAsnFuncMap;
extern const CmsvkAsnFunc g_cvkAsnFuncBitsToInt;
extern const CmsvkAsnFunc g_cvkAsnFuncExku;

uint32_t CmsvkBufInit(CmsvkBuf *buf, const uint8_t *data, uint32_t size);
uint32_t CmsvkBufGet(CmsvkBuf *buf, uint8_t *out);
// whence must be 1 (relative); -1 for anything else or a position outside
// the buffer.
uint32_t CmsvkBufSeek(CmsvkBuf *buf, int64_t offset, int32_t whence);

uint32_t CmsvkDecodeOctet(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);
uint32_t CmsvkDecodeBits(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);
uint32_t CmsvkDecodeSeq(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);
uint32_t CmsvkDecodeInt(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);
uint32_t CmsvkDecodeSetof(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);
uint32_t CmsvkDecodeMap(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);
uint32_t CmsvkBitsToInt(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);
// What CmsvkBitsToInt stores (first octet, or first * 256 + second), and the
// first octet on its own: a number of two octets cannot tell which octet a
// bit came from.
uint32_t CmsvkBitsToNumber(CmsvkBuf *buf, uint32_t *consumed, const CmsvkAsnTemplate *entry, uint32_t *value,
                           uint32_t *firstOctet);
uint32_t CmsvkOidToExku(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry);

// Decodes one element of data by item into a new zero-filled record of the
// item's size (freed with CmsvkFreeWithNullCheck). Bytes after the element
// are not examined.
uint32_t CmsvkAsnDecode(const uint8_t *data, uint32_t len, const CmsvkAsnItem *item, uint16_t flags,
                        void **record, uint32_t *consumed);

// Primitive items.
extern const CmsvkAsnItem g_itemCmsvkAsnOcts;
extern const CmsvkAsnItem g_itemCmsvkAsnBigint;
extern const CmsvkAsnItem g_itemCmsvkAsnSeq;
extern const CmsvkAsnItem g_itemCmsvkAttrBundleRaw;
extern const CmsvkAsnItem g_itemCmsvkAsnBits;
extern const CmsvkAsnItem g_itemCmsvkAsnInt;
extern const CmsvkAsnItem g_itemCmsvkAsnEnum;
extern const CmsvkAsnItem g_itemCmsvkAsnBool;
extern const CmsvkAsnItem g_itemCmsvkAsnBitsToInt;
extern const CmsvkAsnItem g_itemCmsvkAsnExku;
extern const CmsvkAsnItem g_itemCmsvkAsnOidBundle;
extern const CmsvkAsnItem g_itemCmsvkX509ExtensionEntry;

#define CMSVK_OID_BUNDLE_MAX 10
typedef CmsvkAsnList<CmsvkAsnOcts, CMSVK_OID_BUNDLE_MAX> CmsvkAsnOidBundle;

// An element of an extension list (certificate, CRL and CRL entry
// extensions, CMS attributes): the OID and the value element.
struct CmsvkX509ExtensionEntry {
    CmsvkAsnOcts oid;
    CmsvkAsnOcts value;
};

const CmsvkAsnItem *CmsvkGetCmsvkAsnOcts(void);
const CmsvkAsnItem *CmsvkGetCmsvkAsnBits(void);
const CmsvkAsnItem *CmsvkGetCmsvkAsnEnum(void);
const CmsvkAsnItem *CmsvkGetCmsvkAsnOidBundle(void);
const CmsvkAsnItem *CmsvkGetCmsvkX509ExtensionEntry(void);

// Extended key usage bits (first key purpose only).
#define CMSVK_EKU_CODE_SIGNING 0x08u
#define CMSVK_EKU_TIME_STAMPING 0x40u
#define CMSVK_EKU_VOUCHER_SIGNING 0x200u
#define CMSVK_EKU_RELEASE_SIGNING 0x400u

#endif
