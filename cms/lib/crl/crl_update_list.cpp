// CRL update lists: a CRL file described entry by entry, and the merge of a
// received list into the current one.
#include "boundsafe.h"
#include "cmsvk_codec.h"
#include "cmsvk_crl.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

namespace {

// Describes a decoded CRL file as a list of CRL and certificate entries, and merges a received
// list into the current one. Decoding adds the CRLs first, then the certificates if asked, and
// with checking on also gathers revoked serials in the list's revoke slots. Merging copies the
// received entries that the current list does not revoke, then walks the current entries, each of
// which is dropped, weighed against its received counterpart or added. A list owns its entry
// structures and serial arrays, while the encoded bytes are only pointed to.
int32_t CrlCount(const CmsvkCrlUpdateList *list)
{
    return list->count - list->certCount;
}

uint32_t NewEntry(CmsvkCrlAddrInfo **out)
{
    void *mem = nullptr;
    uint32_t ret = CmsvkMallocWith0(&mem, sizeof(CmsvkCrlAddrInfo));
    if (ret == CMSVK_OK) {
        *out = static_cast<CmsvkCrlAddrInfo *>(mem);
    }
    return ret;
}

// Hands the entry over to the list and keeps certCount in step, as CrlCount is derived from it: 5
// entries with 2 certificates mean 3 CRLs. There is no capacity check here, so callers must test
// the limits first.
void Append(CmsvkCrlUpdateList *list, CmsvkCrlAddrInfo *entry)
{
    list->entries[list->count++] = entry;
    if (entry->type == CMSVK_ENTRY_CERT) {
        list->certCount++;
    }
}

// A name that does not convert leaves out untouched, which in a fresh entry means empty text.
void NameText(const CmsvkX509Name *name, char *out)
{
    char *text = nullptr;
    uint32_t len = 0;
    if (CmsvkConvertFromX509Name(name, &text, &len) == CMSVK_OK) {
        (void)strcpy_s(out, CMSVK_NAME_TEXT_SIZE, text);
        CmsvkFree(text);
    }
}

bool CopySerial(const CmsvkAsnOcts &from, CmsvkSerial *to)
{
    if (from.data == nullptr || from.len == 0 || from.len > CMSVK_SERIAL_MAX) {
        return false;
    }
    to->len = from.len;
    return memcpy_s(to->data, sizeof(to->data), from.data, from.len) == 0;
}

// An empty serial matches nothing, so a CRL entry decoded without checking, which carries no
// serial, is not taken for revoked.
bool SameSerial(const CmsvkSerial &a, const CmsvkSerial &b)
{
    return a.len == b.len && a.len > 0 && CmsvkMemCmp(a.data, b.data, a.len) == 0;
}

// Fills what the CRL itself states. The entry's serial is that of the signer and is added by the
// caller once the signer is known.
uint32_t CmsvkSetCrlAddrInfo(const CmsvkX509Crl *crl, CmsvkCrlAddrInfo *entry)
{
    entry->type = CMSVK_ENTRY_CRL;
    entry->der = crl->der;
    entry->derLen = crl->derLen;
    entry->crlNumber = crl->ext.crlNumber;
    uint32_t ret = CmsvkConvertDatetimeToTime(&crl->thisUpdate, &entry->thisUpdate);
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "convert CRL this update failed.");
        return ret;
    }
    NameText(&crl->issuer, entry->name);
    return CMSVK_OK;
}

// Copies the serials into the first free slot, because the caller frees info right afterwards. A
// count of 0 marks a slot as free, so this must be called only with a non-empty revoke list.
uint32_t CmsvkCopyRevokeList(CmsvkCrlUpdateList *list, const CmsvkCrlInfo *info)
{
    for (CmsvkRevokeList &slot : list->revoke) {
        if (slot.count != 0) {
            continue;
        }
        void *mem = nullptr;
        uint32_t size = static_cast<uint32_t>(sizeof(CmsvkSerial) * info->revokedCount);
        uint32_t ret = CmsvkMalloc(&mem, size);
        if (ret == CMSVK_OK && memcpy_s(mem, size, info->revoked, size) != 0) {
            CmsvkFree(mem);
            ret = CMSVK_ERR_TOO_LONG;
        }
        if (ret != CMSVK_OK) {
            return ret;
        }
        slot.serials = static_cast<CmsvkSerial *>(mem);
        slot.count = info->revokedCount;
        return CMSVK_OK;
    }
    // A sixth root CRL with revocations would lose them silently.
    CMSVK_LOG_ERR(CMSVK_ERR_CRL_UNTRUSTED, "too many root CRLs with revocations.");
    return CMSVK_ERR_CRL_UNTRUSTED;
}

uint32_t InternalAddCrlsToUpdateList(CmsvkVrfCtx *ctx, const CmsvkList *crls, bool check, CmsvkCrlUpdateList *list)
{
    for (int32_t i = 0; i < crls->count; i++) {
        // CRLs and certificates have separate limits, so a list full of one kind can still take
        // the other.
        if (CrlCount(list) >= CMSVK_UPDATE_LIST_KIND_MAX) {
            return CMSVK_ERR_PARAM;
        }
        auto *crl = static_cast<const CmsvkX509Crl *>(crls->items[i]);
        CmsvkCrlAddrInfo *entry = nullptr;
        uint32_t ret = NewEntry(&entry);
        if (ret == CMSVK_OK) {
            ret = CmsvkSetCrlAddrInfo(crl, entry);
        }
        // Without the check an entry gets neither a signer serial nor a share in the revoke slots.
        if (ret == CMSVK_OK && check) {
            CmsvkCrlInfo *info = nullptr;
            if (InternalGetCrlInfo(ctx, crl, &info) != CMSVK_OK) {
                CmsvkFree(entry);  // a CRL that cannot be summarised is left out
                continue;
            }
            // One CRL without a verified signer fails the whole list, unlike a CRL that cannot be
            // summarised.
            if (info->authored != 1) {
                CMSVK_LOG_ERR(CMSVK_ERR_CRL_UNTRUSTED, "CRL signer not trusted.");
                ret = CMSVK_ERR_CRL_UNTRUSTED;
            } else {
                // The entry carries the serial of the certificate that signed the CRL, so revoking
                // that certificate also removes its CRL in a merge.
                entry->serial = info->signerSerial;
                if (info->revokedCount > 0) {
                    ret = CmsvkCopyRevokeList(list, info);
                }
            }
            CmsvkCrlInfoFree(info);
        }
        if (ret != CMSVK_OK) {
            // The entry is not in the list yet, so freeing the list would not reach it.
            CmsvkFreeWithNullCheck(entry);
            return ret;
        }
        Append(list, entry);
    }
    return CMSVK_OK;
}

uint32_t CmsvkAddCertsToUpdateList(const CmsvkList *certs, CmsvkCrlUpdateList *list)
{
    for (int32_t i = 0; i < certs->count; i++) {
        if (list->certCount >= CMSVK_UPDATE_LIST_KIND_MAX) {
            return CMSVK_ERR_PARAM;
        }
        auto *cert = static_cast<const CmsvkX509Cert *>(certs->items[i]);
        CmsvkCrlAddrInfo *entry = nullptr;
        uint32_t ret = NewEntry(&entry);
        if (ret != CMSVK_OK) {
            CMSVK_LOG_ERR(ret, "allocate certificate entry failed.");
            return ret;
        }
        entry->type = CMSVK_ENTRY_CERT;
        entry->der = cert->der;
        entry->derLen = cert->derLen;
        NameText(&cert->subject, entry->name);
        (void)CopySerial(cert->serial, &entry->serial);
        // Nothing after the allocation can fail the entry: a serial that cannot be copied stays
        // empty and the certificate is still listed.
        Append(list, entry);
    }
    return CMSVK_OK;
}

// Establishes what the merge relies on: between 1 and CMSVK_UPDATE_LIST_MAX entries, none null,
// each of a known type, and no duplicates.
uint32_t CmsvkCheckCrlUpdateList(const CmsvkCrlUpdateList *list)
{
    if (list->count <= 0) {
        CMSVK_LOG_ERR(CMSVK_ERR_CRL_EMPTY, "empty update list.");
        return CMSVK_ERR_CRL_EMPTY;
    }
    if (list->count > CMSVK_UPDATE_LIST_MAX) {
        return CMSVK_ERR_PARAM;
    }
    for (int32_t i = 0; i < list->count; i++) {
        const CmsvkCrlAddrInfo *a = list->entries[i];
        if (a == nullptr || (a->type != CMSVK_ENTRY_CRL && a->type != CMSVK_ENTRY_CERT)) {
            return CMSVK_ERR_PARAM;
        }
        for (int32_t j = i + 1; j < list->count; j++) {
            const CmsvkCrlAddrInfo *b = list->entries[j];
            // A null entry is passed over as b and refused when the outer loop reaches it as a.
            if (b == nullptr || b->type != a->type || CmsvkStrCmp(a->name, b->name) != 0) {
                continue;
            }
            // For CRLs the same issuer name is enough to be a duplicate. Certificates may share a
            // subject, for instance after a renewal, so they must also match byte for byte.
            if (a->type == CMSVK_ENTRY_CRL ||
                (a->derLen == b->derLen && CmsvkMemCmp(a->der, b->der, a->derLen) == 0)) {
                CMSVK_LOG_ERR(CMSVK_ERR_CRL_DUPLICATE, "duplicate entry in update list.");
                return CMSVK_ERR_CRL_DUPLICATE;
            }
        }
    }
    return CMSVK_OK;
}

// Searches every slot, since each may hold the serials of a different root CRL; an unused slot has
// count 0 and is passed over.
bool IsCertCrlRevovked(const CmsvkCrlUpdateList *list, const CmsvkSerial &serial)
{
    for (const CmsvkRevokeList &slot : list->revoke) {
        for (uint32_t i = 0; i < slot.count; i++) {
            if (SameSerial(slot.serials[i], serial)) {
                return true;
            }
        }
    }
    return false;
}

// Appends a copy of entry (or leaves it out when `revoking` revokes it);
// *added tells which.
uint32_t CmsvkAddCertCrlToUpdateList(CmsvkCrlUpdateList *merged, const CmsvkCrlAddrInfo *entry,
                                     const CmsvkCrlUpdateList *revoking, CmsvkCrlAddrInfo **added)
{
    *added = nullptr;
    // The total and the limit for the entry's own kind are both tested, because Append writes to
    // the array without looking.
    if (merged->count >= CMSVK_UPDATE_LIST_MAX ||
        (entry->type == CMSVK_ENTRY_CERT && merged->certCount >= CMSVK_UPDATE_LIST_KIND_MAX) ||
        (entry->type == CMSVK_ENTRY_CRL && CrlCount(merged) >= CMSVK_UPDATE_LIST_KIND_MAX)) {
        return CMSVK_ERR_CRL_UNTRUSTED;
    }
    // Leaving out a revoked entry is a success: the caller sees it by *added being null, not by
    // the return value.
    if (revoking != nullptr && IsCertCrlRevovked(revoking, entry->serial)) {
        return CMSVK_OK;
    }
    CmsvkCrlAddrInfo *copy = nullptr;
    uint32_t ret = NewEntry(&copy);
    if (ret != CMSVK_OK) {
        return ret;
    }
    *copy = *entry;
    // The copy is a separate structure that belongs to merged, but its der still points to the
    // same bytes as the original's.
    Append(merged, copy);
    *added = copy;
    return CMSVK_OK;
}

// Here q is the current entry, r the received one, and slot already holds a copy of r, so leaving
// slot alone keeps the received version.
uint32_t InternalUpdateAddrWithNewer(const CmsvkCrlAddrInfo *q, const CmsvkCrlAddrInfo *r, CmsvkCrlAddrInfo *slot)
{
    if (q->type == CMSVK_ENTRY_CRL) {
        // Number and time must move together. Against a received CRL with number 7 and time 100, a
        // current one with 8 and 200 replaces it, while 6 and 50 or an equal pair leaves it. Mixed
        // cases such as 8 and 50, or 7 and 200, are refused because neither version is clearly the
        // newer.
        bool qNewer = q->crlNumber > r->crlNumber && q->thisUpdate > r->thisUpdate;
        bool keep = (q->crlNumber < r->crlNumber && q->thisUpdate < r->thisUpdate) ||
                    (q->crlNumber == r->crlNumber && q->thisUpdate == r->thisUpdate);
        if (qNewer) {
            *slot = *q;
        } else if (!keep) {
            CMSVK_LOG_ERR(CMSVK_ERR_CRL_UNTRUSTED, "two versions of one CRL disagree.");
            return CMSVK_ERR_CRL_UNTRUSTED;
        }
        return CMSVK_OK;
    }
    if (q->derLen != r->derLen || CmsvkMemCmp(q->der, r->der, q->derLen) != 0) {
        *slot = *q;
    }
    return CMSVK_OK;
}

}  // namespace

extern "C" uint32_t CmsvkCrlUpdateListFree(CmsvkCrlUpdateList *list)
{
    // Counts beyond the limits are refused and nothing is freed, since they cannot describe a list
    // built here.
    if (list == nullptr || list->certCount > CMSVK_UPDATE_LIST_KIND_MAX ||
        CrlCount(list) > CMSVK_UPDATE_LIST_KIND_MAX) {
        return CMSVK_ERR_PARAM;
    }
    for (int32_t i = 0; i < list->count && i < CMSVK_UPDATE_LIST_MAX; i++) {
        CmsvkFreeWithNullCheck(list->entries[i]);
    }
    for (CmsvkRevokeList &slot : list->revoke) {
        // A slot's count is set together with its serials, so 0 means there is no array to free.
        if (slot.count != 0) {
            CmsvkFreeWithNullCheck(slot.serials);
        }
    }
    CmsvkFree(list);
    return CMSVK_OK;
}

extern "C" uint32_t CmsvkDecodeCrlToList(CmsvkVrfCtx *ctx, const CmsvkCrlListParam *param, CmsvkCrlUpdateList **out)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    // Certificates can be requested only together with the check, so withCerts without check is
    // refused.
    if (param == nullptr || out == nullptr || param->data == nullptr || param->len == 0 ||
        (param->check == 0 && param->withCerts != 0)) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "invalid update list input.");
        return CMSVK_ERR_PARAM;
    }
    ret = InternalCheckBufLen(param->len);
    if (ret != CMSVK_OK) {
        return ret;
    }
    ret = CmsvkResetCrl(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    CmsvkList certs{};
    CmsvkList crls{};
    ret = CmsvkDecodeAndCheckCrl(ctx, param->data, param->len, &certs, &crls);
    void *mem = nullptr;
    if (ret == CMSVK_OK && CmsvkMallocWith0(&mem, sizeof(CmsvkCrlUpdateList)) != CMSVK_OK) {
        ret = CMSVK_ERR_CRL_INPUT;
        CMSVK_LOG_ERR(ret, "allocate update list failed.");
    }
    auto *list = static_cast<CmsvkCrlUpdateList *>(mem);
    // Only the check needs the store, as InternalGetCrlInfo looks there for the certificates that
    // signed each CRL.
    if (ret == CMSVK_OK && param->check != 0 &&
        (InternalAddCrlToStore(ctx, &crls) != CMSVK_OK || InternalAddCertToStore(ctx, &certs, false) != CMSVK_OK)) {
        ret = CMSVK_ERR_CRL_INPUT;
        CMSVK_LOG_ERR(ret, "store CRLs and their certificates failed.");
    }
    if (ret == CMSVK_OK) {
        ret = InternalAddCrlsToUpdateList(ctx, &crls, param->check != 0, list);
    }
    if (ret == CMSVK_OK && param->withCerts != 0) {
        ret = CmsvkAddCertsToUpdateList(&certs, list);
    }
    // The entries keep der pointers taken from these objects, so the encoded bytes have to outlive
    // both lists.
    CmsvkListFree(&certs, CmsvkX509FreeCert);
    CmsvkListFree(&crls, CmsvkX509FreeCrl);
    if (ret != CMSVK_OK) {
        // Frees a half-built list along with the entries and serials it already owns; list is null
        // if decoding or the allocation failed.
        if (list != nullptr) {
            (void)CmsvkCrlUpdateListFree(list);
        }
        return ret;
    }
    *out = list;
    return CMSVK_OK;
}

// Neither input list is changed. If current holds CRLs A number 5 and B number 2, and received
// holds A number 6 with a later time and C number 1, the result is A number 6, C number 1 and then
// B number 2, provided nothing is revoked.
extern "C" uint32_t CmsvkCrlUpdateListCompare(CmsvkVrfCtx *ctx, const CmsvkCrlUpdateList *current,
                                              const CmsvkCrlUpdateList *received, CmsvkCrlUpdateList **merged)
{
    uint32_t ret = InternalCheckVerifyOjbect(ctx);
    if (ret != CMSVK_OK) {
        return ret;
    }
    if (current == nullptr || received == nullptr || merged == nullptr) {
        CMSVK_LOG_ERR(CMSVK_ERR_PARAM, "input list or output is null.");
        return CMSVK_ERR_PARAM;
    }
    // Both lists are validated before anything is allocated, and the loops below use their entries
    // without null checks on that ground.
    ret = CmsvkCheckCrlUpdateList(current);
    if (ret == CMSVK_OK) {
        ret = CmsvkCheckCrlUpdateList(received);
    }
    if (ret != CMSVK_OK) {
        return ret;
    }
    void *mem = nullptr;
    ret = CmsvkMallocWith0(&mem, sizeof(CmsvkCrlUpdateList));
    if (ret != CMSVK_OK) {
        CMSVK_LOG_ERR(ret, "allocate merged list failed.");
        return ret;
    }
    auto *out = static_cast<CmsvkCrlUpdateList *>(mem);
    // The merged copy of each received entry, by identity: a received entry
    // the current root CRLs revoke has none.
    CmsvkCrlAddrInfo *copyOf[CMSVK_UPDATE_LIST_MAX] = {};
    // Received entries go in first, so that each current entry can then be weighed against a copy
    // already in place.
    for (int32_t i = 0; i < received->count && ret == CMSVK_OK; i++) {
        ret = CmsvkAddCertCrlToUpdateList(out, received->entries[i], current, &copyOf[i]);
    }
    for (int32_t i = 0; i < current->count && ret == CMSVK_OK; i++) {
        const CmsvkCrlAddrInfo *q = current->entries[i];
        // A current entry is dropped if either list revokes its serial, so a received root CRL can
        // remove entries the device already holds.
        if (IsCertCrlRevovked(current, q->serial) || IsCertCrlRevovked(received, q->serial)) {
            continue;
        }
        int32_t match = -1;
        for (int32_t j = 0; j < received->count && match < 0; j++) {
            const CmsvkCrlAddrInfo *r = received->entries[j];
            if (r->type == q->type && CmsvkStrCmp(r->name, q->name) == 0) {
                match = j;
            }
        }
        // A match without a copy means the received entry was left out as revoked. The current
        // entry is then added as if it had no counterpart.
        if (match >= 0 && copyOf[match] != nullptr) {
            ret = InternalUpdateAddrWithNewer(q, received->entries[match], copyOf[match]);
        } else {
            CmsvkCrlAddrInfo *added = nullptr;
            // No revoking list is passed, because both were already consulted for this entry
            // above.
            ret = CmsvkAddCertCrlToUpdateList(out, q, nullptr, &added);
        }
    }
    if (ret != CMSVK_OK) {
        // The partial result is freed with its copied entries, and *merged is written only on
        // success.
        CMSVK_LOG_ERR(ret, "merge update lists failed.");
        (void)CmsvkCrlUpdateListFree(out);
        return ret;
    }
    *merged = out;
    return CMSVK_OK;
}
