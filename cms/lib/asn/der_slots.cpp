// The decoder's eight slots and the top-level decode. Each slot leaves the
// reader at the element's start when it fails, so an optional entry can be
// passed over.
#include "boundsafe.h"
#include "cmsvk_der.h"
#include "cmsvk_internal.h"
#include "cmsvk_oid.h"

namespace {

// Decodes DER into records under the control of item tables. CmsvkAsnDecode allocates a zeroed
// record and calls the slot of the top item; the slots for sequences, lists and extension lists
// then call the slots of their parts, all moving one shared reader and reporting the bytes they
// consumed. Containers compare the sum of those bytes with their own length. Byte fields are
// stored as views into the input, so the input must outlive the record.
constexpr uint32_t kTagInteger = 2;
constexpr uint32_t kTagBoolean = 1;
constexpr uint32_t kTagBitString = 3;
// Four octets are the most an int32_t can hold.
constexpr uint32_t kMaxIntLen = 4;

// A DEFAULT field counts as optional as well: when it is absent, nothing is written and the record
// keeps the value it had.
bool IsOptional(const CmsvkAsnTemplate *entry)
{
    return (entry->flags & (CMSVK_F_OPTIONAL | CMSVK_F_DEFAULT)) != 0;
}

bool IsSkip(const CmsvkAsnTemplate *entry)
{
    return (entry->flags & CMSVK_F_SKIP) != 0;
}

// Only the position is taken back; what a slot has already written to its destination stays.
uint32_t Fail(CmsvkBuf *buf, uint32_t start, uint32_t code)
{
    buf->pos = start;
    return code;
}

// Null stays null, so a skipped field does not end up with a small offset posing as a pointer.
void *At(void *base, uint64_t offset)
{
    return base == nullptr ? nullptr : static_cast<uint8_t *>(base) + offset;
}

}  // namespace

// Decodes one field of a sequence, with its outer header if the tag is explicit. The consumed
// count covers that header too.
uint32_t InternalDecSeqValue(CmsvkBuf *buf, void *parent, const CmsvkAsnTemplate *entry, uint32_t *consumed)
{
    uint32_t start = buf->pos;
    uint32_t ret = CMSVK_OK;
    if (entry->tagMode == CMSVK_TAG_EXPLICIT) {
        CmsvkDerTag tag{};
        uint32_t outerLen = 0;
        ret = InternalDecTag(buf, &tag);
        // An explicit tag is a constructed, context-specific wrapper: key 0 expects the octet
        // 0xA0.
        if (ret == CMSVK_OK && (tag.cls != 2 || tag.constructed != 1 || tag.number != entry->key)) {
            ret = CMSVK_ERR_DER_SEQUENCE;
        }
        if (ret == CMSVK_OK) {
            ret = InternalDecLen(buf, &outerLen);
        }
    }
    if (ret == CMSVK_OK) {
        if (entry->item == nullptr || entry->item->slot == nullptr || *entry->item->slot == nullptr) {
            ret = CMSVK_ERR_DER_SEQUENCE;
        } else {
            uint32_t inner = 0;
            ret = (*entry->item->slot)(buf, At(parent, entry->offset), &inner, entry);
        }
    }
    if (ret != CMSVK_OK) {
        buf->pos = start;
        // Any failure of an optional field counts as absence, even broken content. The element is
        // then offered to the next field, and if none takes it, the length check at the end of
        // CmsvkDecodeSeq refuses the sequence.
        if (IsOptional(entry)) {
            *consumed = 0;
            return CMSVK_OK;
        }
        return ret;
    }
    *consumed = buf->pos - start;
    return CMSVK_OK;
}

// Stores a view of one element whatever its type; the item's tag check decides what is let
// through. With CMSVK_F_RAW the view starts at the header, otherwise at the content.
uint32_t CmsvkDecodeOctet(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    if (buf == nullptr || consumed == nullptr || entry == nullptr || (dest == nullptr && !IsSkip(entry))) {
        return CMSVK_ERR_PARAM;
    }
    bool lookAhead = (entry->flags & CMSVK_F_LOOKAHEAD) != 0;
    // A look-ahead moves nothing, so without a destination it would have no result at all.
    if (lookAhead && dest == nullptr) {
        return CMSVK_ERR_DER_LOOKAHEAD;
    }
    uint32_t start = buf->pos;
    CmsvkDerTag tag{};
    uint32_t ret = InternalDecTag(buf, &tag);
    if (ret == CMSVK_OK && entry->item != nullptr) {
        ret = InternalCheckTag(entry, &tag);
    }
    uint32_t len = 0;
    if (ret == CMSVK_OK) {
        ret = InternalDecLen(buf, &len);
    }
    if (ret != CMSVK_OK) {
        return Fail(buf, start, ret);
    }
    uint32_t header = buf->pos - start;
    CmsvkAsnOcts view{len, tag.cls, tag.constructed, tag.number, buf->data + buf->pos};
    // An empty element gets a null pointer, since its content address could lie just past the end
    // of the input.
    if (len == 0) {
        view.data = nullptr;
    }
    if ((entry->flags & CMSVK_F_RAW) != 0) {
        view.data = buf->data + start;
        // Drops one leading zero, the sign octet of a positive INTEGER: 02 02 00 8F is stored as
        // the single byte 8F. The number 0, 02 01 00, becomes a view of length 0.
        view.len = len + header;
    } else if (tag.number == kTagInteger && len > 0 && view.data[0] == 0x00) {
        view.data++;
        view.len--;
    }
    buf->pos += len;
    if (lookAhead) {
        // The reader goes back and 0 bytes are reported, so the next field of the sequence meets
        // the same element again.
        buf->pos = start;
        // For an implicit tag the view reports the item's own class, form and tag instead of those
        // found in the input.
        if ((entry->tagMode & CMSVK_TAG_IMPLICIT) != 0 && entry->item != nullptr) {
            view.cls = static_cast<uint32_t>(entry->item->cls);
            view.constructed = static_cast<uint32_t>(entry->item->constructed);
            view.tag = entry->item->tag;
        }
        *consumed = 0;
    } else {
        *consumed = buf->pos - start;
    }
    if (dest != nullptr && !IsSkip(entry)) {
        *static_cast<CmsvkAsnOcts *>(dest) = view;
    }
    return CMSVK_OK;
}

uint32_t CmsvkDecodeBits(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    if (buf == nullptr || entry == nullptr || consumed == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    uint32_t start = buf->pos;
    uint32_t len = 0;
    uint32_t ret = InternalAsn1ParseContent(buf, entry, 0, &len);
    if (ret != CMSVK_OK) {
        return Fail(buf, start, ret);
    }
    // A BIT STRING has at least the octet that counts its unused bits, so empty content is
    // refused.
    if (len == 0 || (dest == nullptr && !IsSkip(entry))) {
        return Fail(buf, start, CMSVK_ERR_DER_BITS);
    }
    if (dest != nullptr && !IsSkip(entry)) {
        const CmsvkAsnItem *item = entry->item;
        bool implicit = (entry->tagMode & CMSVK_TAG_IMPLICIT) != 0;
        // The view leaves that first octet out: 03 02 07 80 gives length 1 and the byte 80.
        CmsvkAsnBits view{len - 1, implicit ? 2u : 0u, 0, implicit ? entry->key : item->tag,
                          len > 1 ? buf->data + buf->pos + 1 : nullptr};
        *static_cast<CmsvkAsnBits *>(dest) = view;
    }
    buf->pos += len;
    *consumed = buf->pos - start;
    return CMSVK_OK;
}

// Walks the item's templates in order against the content. Fields to be skipped get a null
// destination; the others get the record itself, and InternalDecSeqValue adds their offset.
uint32_t CmsvkDecodeSeq(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    if (buf == nullptr || dest == nullptr || consumed == nullptr || entry == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    const CmsvkAsnItem *item = entry->item;
    uint32_t start = buf->pos;
    uint32_t len = 0;
    uint32_t ret = InternalAsn1ParseContent(buf, entry, item->tag == kTagBitString ? 0 : 1, &len);
    if (ret != CMSVK_OK) {
        return Fail(buf, start, ret);
    }
    if (item->tag == kTagBitString) {
        // A BIT STRING that wraps a structure (the subject public key).
        if (len == 0) {
            return Fail(buf, start, CMSVK_ERR_DER_SEQUENCE);
        }
        // Passes the unused-bits octet, so that the sum of the fields is compared with the wrapped
        // structure alone. The consumed count still includes it, as it comes from the position.
        buf->pos++;
        len--;
    }
    uint32_t taken = 0;
    for (int32_t i = 0; i < item->count; i++) {
        const CmsvkAsnTemplate *field = &item->templ[i];
        // Once the content is used up, the remaining fields must all be optional.
        if (taken == len) {
            if (!IsOptional(field)) {
                return Fail(buf, start, CMSVK_ERR_DER_SEQUENCE);
            }
            continue;
        }
        // A field's length is checked only against the whole buffer, so a field can reach beyond
        // this sequence. That shows here or, for the last field, in the check after the loop.
        if (taken > len) {
            return Fail(buf, start, CMSVK_ERR_DER_SEQUENCE);
        }
        uint32_t used = 0;
        ret = InternalDecSeqValue(buf, IsSkip(field) ? nullptr : dest, field, &used);
        if (ret != CMSVK_OK) {
            return Fail(buf, start, ret);
        }
        taken += used;
    }
    // Content left over after the last template, such as an unexpected element, fails the decode.
    if (taken != len) {
        return Fail(buf, start, CMSVK_ERR_DER_SEQUENCE);
    }
    *consumed = buf->pos - start;
    return CMSVK_OK;
}

uint32_t CmsvkDecodeInt(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    if (buf == nullptr || entry == nullptr || consumed == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    uint32_t start = buf->pos;
    uint32_t len = 0;
    uint32_t ret = InternalAsn1ParseContent(buf, entry, 0, &len);
    if (ret != CMSVK_OK) {
        return Fail(buf, start, ret);
    }
    // A skipped number may have any length, as its value is never formed.
    if (IsSkip(entry)) {
        buf->pos += len;
        *consumed = buf->pos - start;
        return CMSVK_OK;
    }
    if (dest == nullptr || len > kMaxIntLen) {
        return Fail(buf, start, CMSVK_ERR_DER_INTEGER);
    }
    const uint8_t *p = buf->data + buf->pos;
    uint32_t value = 0;
    if (entry->item->tag == kTagBoolean) {
        if (len != 1) {
            return Fail(buf, start, CMSVK_ERR_DER_BOOLEAN);
        }
        // Only FF counts as true; other values give 0.
        value = p[0] == 0xFF ? 1 : 0;
    } else {
        if (len == 0) {
            return Fail(buf, start, CMSVK_ERR_DER_INTEGER);
        }
        // The first octet is sign-extended and the rest shifted in: FF 7F starts as -1 and ends as
        // -129. Unsigned arithmetic keeps the wrap-around defined.
        value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[0])));
        for (uint32_t i = 1; i < len; i++) {
            value = value * 256u + p[i];
        }
    }
    *static_cast<int32_t *>(dest) = static_cast<int32_t>(value);
    buf->pos += len;
    *consumed = buf->pos - start;
    return CMSVK_OK;
}

// Serves SET OF and SEQUENCE OF alike, since the tag comes from the item. The one template
// describes the element.
uint32_t CmsvkDecodeSetof(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    if (buf == nullptr || dest == nullptr || consumed == nullptr || entry == nullptr ||
        entry->item->templ == nullptr || entry->item->count != 1) {
        return CMSVK_ERR_PARAM;
    }
    const CmsvkAsnTemplate *element = &entry->item->templ[0];
    uint32_t start = buf->pos;
    uint32_t len = 0;
    uint32_t ret = InternalAsn1ParseContent(buf, entry, 1, &len);
    if (ret != CMSVK_OK) {
        return Fail(buf, start, ret);
    }
    // The list begins with its count, and the records follow after CMSVK_SETOF_HEADER bytes. The
    // count is written only after the whole list has decoded.
    uint8_t *list = static_cast<uint8_t *>(dest) + element->offset;
    uint64_t recordSize = element->item->recordSize;
    uint32_t count = 0;
    uint32_t taken = 0;
    while (taken < len) {
        // Tested before the element is decoded, so a list longer than the array is refused before
        // anything is written past its end.
        if (count >= element->max || element->item->slot == nullptr || *element->item->slot == nullptr) {
            return Fail(buf, start, CMSVK_ERR_DER_SET_OF);
        }
        uint32_t used = 0;
        ret = (*element->item->slot)(buf, list + CMSVK_SETOF_HEADER + count * recordSize, &used, element);
        // An element that consumed nothing, as a look-ahead entry does, would keep this loop
        // running forever.
        if (ret != CMSVK_OK || used == 0) {
            return Fail(buf, start, CMSVK_ERR_DER_SET_OF);
        }
        taken += used;
        count++;
    }
    if (taken != len) {
        return Fail(buf, start, CMSVK_ERR_DER_SET_OF);
    }
    *reinterpret_cast<uint32_t *>(list) = count;
    *consumed = buf->pos - start;
    return CMSVK_OK;
}

// Decodes an extension list by identifier instead of by position: an entry is split into OID and
// value, and the template whose key equals the OID's number decodes the value into its field.
uint32_t CmsvkDecodeMap(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    if (buf == nullptr || dest == nullptr || consumed == nullptr || entry == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    const CmsvkAsnItem *item = entry->item;
    uint32_t start = buf->pos;
    uint32_t len = 0;
    if (InternalAsn1ParseContent(buf, entry, 1, &len) != CMSVK_OK) {
        return Fail(buf, start, CMSVK_ERR_DER_SET_OF);
    }
    const CmsvkAsnTemplate extEntry{&g_itemCmsvkX509ExtensionEntry, 0, CMSVK_TAG_NONE, 0, 0, 0};
    uint32_t taken = 0;
    while (taken < len) {
        CmsvkX509ExtensionEntry ext{};
        uint32_t used = 0;
        uint32_t ret = CmsvkDecodeSeq(buf, &ext, &used, &extEntry);
        if (ret != CMSVK_OK) {
            return Fail(buf, start, ret);
        }
        taken += used;
        if (ext.value.data == nullptr || ext.value.len == 0) {
            return Fail(buf, start, CMSVK_ERR_DER_SET_OF);
        }
        uint32_t aoid = CmsvkFindAoid(&ext.oid);
        const CmsvkAsnTemplate *field = nullptr;
        // An unknown OID skips the search, so it cannot match a template whose key happens to
        // equal AOID_UNKNOWN.
        for (int32_t i = 0; aoid != AOID_UNKNOWN && i < item->count; i++) {
            if (item->templ[i].key == aoid) {
                field = &item->templ[i];
                break;
            }
        }
        if (field == nullptr) {
            continue;  // not ours, whatever its criticality
        }
        if (field->item == nullptr || field->item->slot == nullptr || *field->item->slot == nullptr) {
            return Fail(buf, start, CMSVK_ERR_DER_SET_OF);
        }
        // The value gets a reader of its own, which confines the field's decoder to this
        // extension. CmsvkBufInit cannot fail here, because empty values were refused above.
        CmsvkBuf inner{};
        (void)CmsvkBufInit(&inner, ext.value.data, ext.value.len);
        uint32_t innerUsed = 0;
        ret = (*field->item->slot)(&inner, static_cast<uint8_t *>(dest) + field->offset, &innerUsed, field);
        if (ret != CMSVK_OK) {
            return Fail(buf, start, ret);
        }
    }
    if (taken != len) {
        return Fail(buf, start, CMSVK_ERR_DER_SET_OF);
    }
    *consumed = buf->pos - start;
    return CMSVK_OK;
}

uint32_t CmsvkBitsToNumber(CmsvkBuf *buf, uint32_t *consumed, const CmsvkAsnTemplate *entry, uint32_t *value,
                           uint32_t *firstOctet)
{
    CmsvkAsnBits bits{};
    uint32_t ret = CmsvkDecodeBits(buf, &bits, consumed, entry);
    if (ret != CMSVK_OK || bits.data == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_DER_BITS, "Decode bits to intger failed.");
        return CMSVK_ERR_DER_BITS;
    }
    // One or two octets are read with the first one highest: 01 86 gives 390. The same named bit
    // thus has another weight in each form, as the first bit is 0x80 in one octet and 0x8000 in
    // two; firstOctet keeps the same weight in both.
    if (bits.len == 1) {
        *value = bits.data[0];
    } else if (bits.len == 2) {
        *value = bits.data[0] * 256u + bits.data[1];
    } else {
        CMSVK_LOG_ERR(CMSVK_ERR_DER_BITS, "unsupported length count");
        return CMSVK_ERR_DER_BITS;
    }
    *firstOctet = bits.data[0];
    return CMSVK_OK;
}

uint32_t CmsvkBitsToInt(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    if (dest == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    uint32_t firstOctet = 0;
    return CmsvkBitsToNumber(buf, consumed, entry, static_cast<uint32_t *>(dest), &firstOctet);
}

// Reads a list of key purposes and sets one bit for the first. The bit is ORed in, so the
// destination must start at zero, as it does in a fresh record.
uint32_t CmsvkOidToExku(CmsvkBuf *buf, void *dest, uint32_t *consumed, const CmsvkAsnTemplate *entry)
{
    (void)entry;
    if (dest == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    const CmsvkAsnTemplate bundleEntry{&g_itemCmsvkAsnOidBundle, 0, CMSVK_TAG_NONE, 0, 0, 0};
    CmsvkAsnOidBundle bundle{};
    uint32_t ret = CmsvkDecodeSetof(buf, &bundle, consumed, &bundleEntry);
    if (ret != CMSVK_OK) {
        return ret;
    }
    // An empty list is accepted and sets no bit, just like an unknown purpose below.
    if (bundle.count == 0) {
        return CMSVK_OK;
    }
    // Only the first key purpose counts: a certificate is meant for one job.
    switch (CmsvkFindAoid(&bundle.elems[0])) {
        case AOID_KP_CODESIGNING:
            *static_cast<uint32_t *>(dest) |= CMSVK_EKU_CODE_SIGNING;
            break;
        case AOID_KP_TIMESTAMPING:
            *static_cast<uint32_t *>(dest) |= CMSVK_EKU_TIME_STAMPING;
            break;
        case AOID_VLM_KP_VOUCHERSIGNING:
            *static_cast<uint32_t *>(dest) |= CMSVK_EKU_VOUCHER_SIGNING;
            break;
        case AOID_VLM_KP_RELEASESIGNING:
            *static_cast<uint32_t *>(dest) |= CMSVK_EKU_RELEASE_SIGNING;
            break;
        default:
            break;
    }
    return CMSVK_OK;
}

// Items hold the address of these constants, not the function itself, which is why callers test
// two pointer levels before a call.
const CmsvkAsnFunc g_cvkAsnFuncOct = CmsvkDecodeOctet;
const CmsvkAsnFunc g_cvkAsnFuncBits = CmsvkDecodeBits;
const CmsvkAsnFunc g_cvkAsnFuncSeq = CmsvkDecodeSeq;
const CmsvkAsnFunc g_cvkAsnFuncInt = CmsvkDecodeInt;
const CmsvkAsnFunc g_cvkAsnFuncSetOf = CmsvkDecodeSetof;
const CmsvkAsnFunc g_cvkAsnFuncMap = CmsvkDecodeMap;
const CmsvkAsnFunc g_cvkAsnFuncBitsToInt = CmsvkBitsToInt;
const CmsvkAsnFunc g_cvkAsnFuncExku = CmsvkOidToExku;

uint32_t CmsvkAsnDecode(const uint8_t *data, uint32_t len, const CmsvkAsnItem *item, uint16_t flags,
                        void **record, uint32_t *consumed)
{
    if (data == nullptr || record == nullptr || consumed == nullptr || item == nullptr || len == 0) {
        return CMSVK_ERR_PARAM;
    }
    if (item->slot == nullptr || *item->slot == nullptr) {
        return CMSVK_ERR_DER_NO_SLOT;
    }
    // The size is passed on as 32 bits, so a larger one is refused rather than cut.
    if (item->recordSize == 0 || item->recordSize > UINT32_MAX) {
        return CMSVK_ERR_PARAM;
    }
    CmsvkBuf buf{};
    uint32_t ret = CmsvkBufInit(&buf, data, len);
    if (ret != CMSVK_OK) {
        return ret;
    }
    void *out = nullptr;
    // Zeroed memory matters: optional fields that are absent are never written and must read as 0
    // or null.
    ret = CmsvkMallocWith0(&out, static_cast<uint32_t>(item->recordSize));
    if (ret != CMSVK_OK) {
        return ret;
    }
    const CmsvkAsnTemplate top{item, 0, CMSVK_TAG_NONE, flags, 0, 0};
    uint32_t used = 0;
    // Bytes after the top element are not an error here. The consumed count lets the caller
    // compare it with len and decide.
    ret = (*item->slot)(&buf, out, &used, &top);
    if (ret != CMSVK_OK) {
        // On failure the record is released and *record stays untouched; on success the caller
        // owns it.
        CmsvkFree(out);
        return ret;
    }
    *record = out;
    *consumed = used;
    return CMSVK_OK;
}
