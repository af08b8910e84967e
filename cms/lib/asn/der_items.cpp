// The primitive items of the decoder and the extension-list element.
#include <stddef.h>

#include "cmsvk_asn.h"

namespace {
// Describes ASN.1 types as constant tables that steer the decoder. An item joins a decoding
// function with the class, form and tag it expects, the templates of its parts, their count and
// the size of the record it fills. The decoder reads these columns at run time, so a wrong count
// or size here leads to wrong memory accesses there.
constexpr int32_t kUniversal = 0;
constexpr int32_t kPrimitive = 0;
constexpr int32_t kConstructed = 1;
constexpr uint64_t kOctsSize = sizeof(CmsvkAsnOcts);
constexpr uint64_t kIntSize = sizeof(int32_t);

// One template stands for all elements; its last column caps their number, and CmsvkDecodeSetof
// refuses a longer list.
const CmsvkAsnTemplate g_templCmsvkAsnOidBundle[] = {
    {&g_itemCmsvkAsnOcts, 0, CMSVK_TAG_NONE, 0, 0, CMSVK_OID_BUNDLE_MAX},
};

// SEQUENCE { OID, critical BOOLEAN OPTIONAL (ignored), value of any tag };
// a CMS attribute (OID, SET) decodes by the same entries.
const CmsvkAsnTemplate g_templCmsvkX509ExtensionEntry[] = {
    {&g_itemCmsvkAsnOcts, 0, CMSVK_TAG_NONE, 0, offsetof(CmsvkX509ExtensionEntry, oid), 0},
    {&g_itemCmsvkAsnBool, 0, CMSVK_TAG_NONE, CMSVK_F_OPTIONAL | CMSVK_F_SKIP, 0, 0},
    {&g_itemCmsvkAsnOcts, 0, CMSVK_TAG_NONE, 0, offsetof(CmsvkX509ExtensionEntry, value), 0},
};
}  // namespace

// The three wildcards make InternalCheckTag accept any element, so the result is a view of
// whatever stands there.
const CmsvkAsnItem g_itemCmsvkAsnOcts = {nullptr, &g_cvkAsnFuncOct, CMSVK_ASN_ANY, CMSVK_ASN_ANY,
                                         CMSVK_ASN_ANY_TAG, 0, kOctsSize};
// An INTEGER kept as a byte view, for numbers beyond the four bytes that g_itemCmsvkAsnInt can
// take.
const CmsvkAsnItem g_itemCmsvkAsnBigint = {nullptr, &g_cvkAsnFuncOct, kUniversal, kPrimitive, 2, 0, kOctsSize};
const CmsvkAsnItem g_itemCmsvkAsnSeq = {nullptr, &g_cvkAsnFuncOct, kUniversal, kConstructed, 16, 0, kOctsSize};
const CmsvkAsnItem g_itemCmsvkAttrBundleRaw = {nullptr, &g_cvkAsnFuncOct, kUniversal, kConstructed, 17, 0,
                                               kOctsSize};
const CmsvkAsnItem g_itemCmsvkAsnBits = {nullptr, &g_cvkAsnFuncBits, kUniversal, kPrimitive, 3, 0, kOctsSize};
const CmsvkAsnItem g_itemCmsvkAsnInt = {nullptr, &g_cvkAsnFuncInt, kUniversal, kPrimitive, 2, 0, kIntSize};
const CmsvkAsnItem g_itemCmsvkAsnEnum = {nullptr, &g_cvkAsnFuncInt, kUniversal, kPrimitive, 10, 0, kIntSize};
// Shares the integer function, which switches to its one-byte true or false rule on tag 1.
const CmsvkAsnItem g_itemCmsvkAsnBool = {nullptr, &g_cvkAsnFuncInt, kUniversal, kPrimitive, 1, 0, kIntSize};
const CmsvkAsnItem g_itemCmsvkAsnBitsToInt = {nullptr, &g_cvkAsnFuncBitsToInt, kUniversal, kPrimitive, 3, 0,
                                              kIntSize};
// The tag given here is not tested: CmsvkOidToExku ignores its entry and decodes a SEQUENCE OF
// OIDs.
const CmsvkAsnItem g_itemCmsvkAsnExku = {nullptr, &g_cvkAsnFuncExku, kUniversal, kPrimitive, 6, 0, kIntSize};
const CmsvkAsnItem g_itemCmsvkAsnOidBundle = {g_templCmsvkAsnOidBundle, &g_cvkAsnFuncSetOf, kUniversal,
                                              kConstructed, 16, 1, sizeof(CmsvkAsnOidBundle)};
// The count of 3 must match the template array, because CmsvkDecodeSeq indexes it up to this
// number.
const CmsvkAsnItem g_itemCmsvkX509ExtensionEntry = {g_templCmsvkX509ExtensionEntry, &g_cvkAsnFuncSeq, kUniversal,
                                                    kConstructed, 16, 3, sizeof(CmsvkX509ExtensionEntry)};

const CmsvkAsnItem *CmsvkGetCmsvkAsnOcts(void)
{
    return &g_itemCmsvkAsnOcts;
}
const CmsvkAsnItem *CmsvkGetCmsvkAsnBits(void)
{
    return &g_itemCmsvkAsnBits;
}
const CmsvkAsnItem *CmsvkGetCmsvkAsnEnum(void)
{
    return &g_itemCmsvkAsnEnum;
}
const CmsvkAsnItem *CmsvkGetCmsvkAsnOidBundle(void)
{
    return &g_itemCmsvkAsnOidBundle;
}
const CmsvkAsnItem *CmsvkGetCmsvkX509ExtensionEntry(void)
{
    return &g_itemCmsvkX509ExtensionEntry;
}
