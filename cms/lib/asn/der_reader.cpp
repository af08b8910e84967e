// The bounds-carrying reader and the tag and length rules of the decoder.
#include "cmsvk_der.h"
#include "cmsvk_internal.h"

// Reads DER headers through a CmsvkBuf, whose position stays between 0 and its size.
// Initialisation refuses empty input, and the single-byte read and the seek keep that range. A tag
// is decoded first and its length next, which leaves the position on the first content byte.
// InternalAsn1ParseContent does both for a caller that knows the form, while InternalCheckTag
// judges a tag already read. A failure can leave the position moved, so the callers rewind.
uint32_t CmsvkBufInit(CmsvkBuf *buf, const uint8_t *data, uint32_t size)
{
    if (buf == nullptr || data == nullptr || size == 0) {
        return CMSVK_ERR_PARAM;
    }
    buf->data = data;
    buf->size = size;
    buf->pos = 0;
    return CMSVK_OK;
}

uint32_t CmsvkBufGet(CmsvkBuf *buf, uint8_t *out)
{
    if (buf == nullptr || out == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    if (buf->pos >= buf->size) {
        return CMSVK_ERR_BUF_END;
    }
    *out = buf->data[buf->pos++];
    return CMSVK_OK;
}

uint32_t CmsvkBufSeek(CmsvkBuf *buf, int64_t offset, int32_t whence)
{
    if (buf == nullptr) {
        return CMSVK_ERR_PARAM;
    }
    // Only 1 is taken, a move relative to the current position.
    if (whence != 1) {
        return CMSVK_ERR_GENERIC;
    }
    // The sum is signed and 64 bits wide, so position 5 with offset -6 gives -1 and is refused
    // instead of wrapping. A target equal to the size is allowed and means the end.
    int64_t target = static_cast<int64_t>(buf->pos) + offset;
    if (target < 0 || target > static_cast<int64_t>(buf->size)) {
        return CMSVK_ERR_GENERIC;
    }
    buf->pos = static_cast<uint32_t>(target);
    return CMSVK_OK;
}

uint32_t InternalDecTag(CmsvkBuf *buf, CmsvkDerTag *tag)
{
    uint8_t octet = 0;
    uint32_t ret = CmsvkBufGet(buf, &octet);
    if (ret != CMSVK_OK) {
        return ret;
    }
    // The octet holds class, form and number in 2, 1 and 5 bits: 0x30 gives class 0, constructed,
    // number 16; 0xA0 gives class 2, constructed, number 0.
    tag->cls = octet >> 6;
    tag->constructed = (octet >> 5) & 1u;
    tag->number = octet & 0x1Fu;
    // 31 announces a tag number in further octets, which this decoder does not take.
    if (tag->number == 0x1F) {
        return CMSVK_ERR_DER_TAG;
    }
    return CMSVK_OK;
}

uint32_t InternalDecLen(CmsvkBuf *buf, uint32_t *len)
{
    uint8_t octet = 0;
    uint32_t ret = CmsvkBufGet(buf, &octet);
    if (ret != CMSVK_OK) {
        return ret;
    }
    uint32_t value = octet;
    if (octet >= 0x80) {
        uint32_t count = octet & 0x7Fu;
        // A count of 0 is the indefinite form; more than four octets would not fit the 32-bit
        // value. As an example, 82 01 00 gives 256.
        if (count == 0 || count > 4) {
            CMSVK_LOG_WRN(0, "indefinit length not supported.");
            return CMSVK_ERR_DER_LENGTH;
        }
        value = 0;
        for (uint32_t i = 0; i < count; i++) {
            ret = CmsvkBufGet(buf, &octet);
            if (ret != CMSVK_OK) {
                return CMSVK_ERR_DER_LENGTH;
            }
            value = (value << 8) | octet;
        }
    }
    // Comparing with the rest of the buffer avoids a sum that could wrap, and the subtraction
    // cannot go below 0 while pos stays within size.
    if (value > buf->size - buf->pos) {
        CMSVK_LOG_ERR(0, "overflow length.");
        return CMSVK_ERR_DER_LENGTH;
    }
    *len = value;
    return CMSVK_OK;
}

uint32_t InternalAsn1ParseContent(CmsvkBuf *buf, const CmsvkAsnTemplate *entry, uint32_t constructed,
                                  uint32_t *len)
{
    uint32_t wantCls = 0;
    uint32_t wantNumber = entry->item->tag;
    if ((entry->tagMode & CMSVK_TAG_IMPLICIT) != 0) {
        wantCls = 2;
        wantNumber = entry->key;
    }
    CmsvkDerTag tag{};
    uint32_t ret = InternalDecTag(buf, &tag);
    if (ret != CMSVK_OK) {
        return ret == CMSVK_ERR_BUF_END ? CMSVK_ERR_DER_TAG : ret;
    }
    if (tag.cls != wantCls || tag.constructed != constructed || tag.number != wantNumber) {
        return CMSVK_ERR_DER_TAG;
    }
    return InternalDecLen(buf, len);
}

uint32_t InternalCheckTag(const CmsvkAsnTemplate *entry, const CmsvkDerTag *tag)
{
    const CmsvkAsnItem *item = entry->item;
    int32_t wantCls = item->cls;
    int32_t wantForm = item->constructed;
    uint32_t wantNumber = item->tag;
    // An implicit tag replaces class and number but not the form, which is still the item's own.
    if ((entry->tagMode & CMSVK_TAG_IMPLICIT) != 0) {
        wantCls = 2;
        wantNumber = entry->key;
    }
    if (wantCls != CMSVK_ASN_ANY && static_cast<uint32_t>(wantCls) != tag->cls) {
        return CMSVK_ERR_DER_TAG_MISMATCH;
    }
    if (wantForm != CMSVK_ASN_ANY && static_cast<uint32_t>(wantForm) != tag->constructed) {
        return CMSVK_ERR_DER_TAG_MISMATCH;
    }
    if (wantNumber != CMSVK_ASN_ANY_TAG && wantNumber != tag->number) {
        return CMSVK_ERR_DER_TAG_MISMATCH;
    }
    return CMSVK_OK;
}
