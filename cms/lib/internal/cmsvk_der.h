// Tag and length reading shared by the decoder's slots.
#ifndef CMSVK_DER_H
#define CMSVK_DER_H

#include "cmsvk_asn.h"

struct CmsvkDerTag {
    uint32_t cls;
    uint32_t constructed;
    uint32_t number;
};

// One identifier octet; the high-tag-number form is refused.
uint32_t InternalDecTag(CmsvkBuf *buf, CmsvkDerTag *tag);
// Definite lengths of up to 4 octets that fit in what is left of the buffer.
uint32_t InternalDecLen(CmsvkBuf *buf, uint32_t *len);
// Reads and checks the tag of a structured or numeric element (class 0 and
// the item's number, or the IMPLICIT [key]), then its length.
uint32_t InternalAsn1ParseContent(CmsvkBuf *buf, const CmsvkAsnTemplate *entry, uint32_t constructed,
                                  uint32_t *len);
// Checks a tag read for an octet element against the item (wildcards
// allowed) or the IMPLICIT [key].
uint32_t InternalCheckTag(const CmsvkAsnTemplate *entry, const CmsvkDerTag *tag);
// Decodes one entry of a SEQUENCE into parent + offset; optional entries
// that fail leave the reader where it was and report success.
uint32_t InternalDecSeqValue(CmsvkBuf *buf, void *parent, const CmsvkAsnTemplate *entry, uint32_t *consumed);

#endif
