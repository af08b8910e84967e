// Comparing names and turning them into "C=..,O=..,CN=.." text.
#include "boundsafe.h"
#include "cmsvk_internal.h"
#include "cmsvk_oid.h"
#include "cmsvk_x509.h"

namespace {

// Size of one attribute's text including prefix and closing null, which leaves at most 127
// characters.
constexpr uint32_t kAttrTextSize = 128;

// Known attribute types without a short name of their own share "X=". Types that CmsvkFindAoid
// does not know never get here, because AttrText rejects them first.
const char *PrefixOf(uint32_t aoid)
{
    switch (aoid) {
        case AOID_AT_COMMONNAME:
            return "CN=";
        case AOID_AT_LOCALITYNAME:
            return "L=";
        case AOID_AT_STATEORPROVINCENAME:
            return "S=";
        case AOID_AT_ORGANIZATIONNAME:
            return "O=";
        case AOID_AT_ORGANIZATIONALUNITNAME:
            return "OU=";
        case AOID_AT_COUNTRYNAME:
            return "C=";
        case AOID_PKCS9_AT_EMAILADDRESS:
            return "E=";
        default:
            return "X=";
    }
}

// "<prefix><value>" in a 128-byte field; a value too long is cut.
uint32_t AttrText(const CmsvkX509Attr &attr, char *out, uint32_t *outLen)
{
    uint32_t aoid = CmsvkFindAoid(&attr.type);
    if (aoid == AOID_UNKNOWN) {
        return CMSVK_ERR_NAME_TYPE;
    }
    const char *prefix = PrefixOf(aoid);
    uint32_t prefixLen = CmsvkStrlen(prefix);
    uint32_t valueLen = attr.value.data == nullptr ? 0 : attr.value.len;
    // One byte is kept for the closing null. With "CN=" the limit is 128 - 3 = 125, so a value of
    // 125 bytes or more is cut to 124 and the text is 127 long.
    if (valueLen >= kAttrTextSize - prefixLen) {
        CMSVK_LOG_WRN(CMSVK_WARN_NAME_CUT, "attribute name too long, which is invalid.");
        valueLen = kAttrTextSize - 1 - prefixLen;
    }
    if (memcpy_s(out, kAttrTextSize, prefix, prefixLen) != 0 ||
        (valueLen > 0 && memcpy_s(out + prefixLen, kAttrTextSize - prefixLen, attr.value.data, valueLen) != 0)) {
        return CMSVK_ERR_TOO_LONG;
    }
    out[prefixLen + valueLen] = '\0';
    *outLen = prefixLen + valueLen;
    return CMSVK_OK;
}

}  // namespace

// Returns 0 for a match. RDNs are compared by position, so the same RDNs in another order count as
// different names.
int32_t CmsvkCompareX509Name(const CmsvkX509Name *a, const CmsvkX509Name *b)
{
    if (a == nullptr || b == nullptr) {
        return static_cast<int32_t>(CMSVK_ERR_PARAM);
    }
    if (a->count != b->count) {
        return -1;
    }
    for (uint32_t i = 0; i < a->count && i < CMSVK_NAME_MAX; i++) {
        const CmsvkX509Rdn &ra = a->elems[i];
        const CmsvkX509Rdn &rb = b->elems[i];
        // An RDN without attributes has no first element to compare, so it matches only another
        // empty one.
        if (ra.count == 0 || rb.count == 0) {
            if (ra.count != rb.count) {
                return -1;
            }
            continue;
        }
        // Only the first attribute of each RDN is compared.
        if (CmsvkCompareAsnOcts(&ra.elems[0].type, &rb.elems[0].type) != 0 ||
            CmsvkCompareAsnOcts(&ra.elems[0].value, &rb.elems[0].value) != 0) {
            return -1;
        }
    }
    return 0;
}

// Joins the attributes in encoding order. The caller owns *text and frees it with CmsvkFree; *text
// and *len are set only on success. One attribute of unknown type makes the whole conversion fail.
uint32_t CmsvkConvertFromX509Name(const CmsvkX509Name *name, char **text, uint32_t *len)
{
    if (name == nullptr || text == nullptr || len == nullptr) {
        return CMSVK_ERR_GENERIC;
    }
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, CMSVK_NAME_TEXT_MAX);
    if (ret != CMSVK_OK) {
        return ret;
    }
    char *out = static_cast<char *>(mem);
    uint32_t used = 0;
    for (uint32_t i = 0; i < name->count && i < CMSVK_NAME_MAX; i++) {
        const CmsvkX509Rdn &rdn = name->elems[i];
        for (uint32_t j = 0; j < rdn.count && j < CMSVK_NAME_MAX; j++) {
            char attr[kAttrTextSize];
            uint32_t attrLen = 0;
            ret = AttrText(rdn.elems[j], attr, &attrLen);
            if (ret != CMSVK_OK) {
                CmsvkFree(out);
                return ret;
            }
            // Each attribute text holds at least its prefix, so used is 0 only before the first
            // one. "C=US" then "CN=test" takes used from 0 to 4, to 5 with the comma, and to 12.
            uint32_t sep = used == 0 ? 0 : 1;
            // Counts one byte for a comma, even for the first attribute, and keeps one for the
            // closing null. Text that would not fit is left out whole, so the result can be
            // shorter than the name.
            if (used + attrLen + 1 > CMSVK_NAME_TEXT_MAX - 1) {
                break;  // the rest of this RDN does not fit; try the next
            }
            if (sep != 0) {
                out[used++] = ',';
            }
            // The room left is taken after the comma has moved used on, so both the target and its
            // size already allow for it.
            if (memcpy_s(out + used, CMSVK_NAME_TEXT_MAX - used, attr, attrLen) != 0) {
                CmsvkFree(out);
                return CMSVK_ERR_TOO_LONG;
            }
            used += attrLen;
            out[used] = '\0';
        }
    }
    *text = out;
    *len = used;
    return CMSVK_OK;
}
