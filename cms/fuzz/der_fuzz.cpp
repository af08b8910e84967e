// Fuzzes the DER template decoder: the first byte picks the structure
// (certificate, CRL, SignedData, TSTInfo, extension entry), the rest is the
// input. Decoded views must stay inside the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_x509.h"

namespace {

// Aborts, which the fuzzer reports as a crash, when a view leaves the buffer. A null view passes
// whatever its length, as a field may be absent. The end may touch the buffer's end: in 10 bytes,
// offset 8 with length 2 passes and length 3 aborts.
void CheckView(const CmsvkAsnOcts &v, const uint8_t *data, size_t size)
{
    if (v.data == nullptr) {
        return;
    }
    if (v.data < data || v.data + v.len > data + size) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One byte is needed for the choice and at least one more for the decoder.
    if (size < 2 || size > CMSVK_MAX_INPUT) {
        return 0;
    }
    const CmsvkAsnItem *items[] = {&g_itemCmsvkX509Cert, &g_itemCmsvkX509Crl, &g_itemCmsvkPkcs7Content,
                                   &g_itemCmsvkTimestampInfo, &g_itemCmsvkX509ExtensionEntry};
    // The remainder keeps every byte value usable: with five items, a first byte of 7 picks index
    // 2, the SignedData.
    const CmsvkAsnItem *item = items[data[0] % (sizeof(items) / sizeof(items[0]))];
    const uint8_t *in = data + 1;
    size_t len = size - 1;
    void *record = nullptr;
    uint32_t consumed = 0;
    if (CmsvkAsnDecode(in, static_cast<uint32_t>(len), item, 0, &record, &consumed) != CMSVK_OK) {
        return 0;
    }
    // Consuming less than the input is accepted; only a count beyond it is an error.
    if (consumed > len) {
        abort();
    }
    // The decoder returns an untyped record, so the item chosen above decides which cast is valid.
    // TSTInfo and extension entries are decoded and freed without view checks.
    if (item == &g_itemCmsvkX509Cert) {
        auto *cert = static_cast<CmsvkX509Cert *>(record);
        // Measured from in and not from data, so a view reaching back to the choice byte also
        // aborts.
        CheckView(cert->tbs, in, len);
        CheckView(cert->serial, in, len);
        CheckView(cert->pubKey.modulus, in, len);
        CheckView(cert->signature, in, len);
        for (uint32_t i = 0; i < cert->subject.count; i++) {
            for (uint32_t j = 0; j < cert->subject.elems[i].count; j++) {
                CheckView(cert->subject.elems[i].elems[j].value, in, len);
            }
        }
    } else if (item == &g_itemCmsvkX509Crl) {
        auto *crl = static_cast<CmsvkX509Crl *>(record);
        CheckView(crl->tbs, in, len);
        for (uint32_t i = 0; i < crl->revoked.count; i++) {
            CheckView(crl->revoked.elems[i].serial, in, len);
        }
    } else if (item == &g_itemCmsvkPkcs7Content) {
        auto *sd = static_cast<CmsvkPkcs7SignedData *>(record);
        CheckView(sd->eContent, in, len);
        for (uint32_t i = 0; i < sd->certs.count; i++) {
            CheckView(sd->certs.elems[i], in, len);
        }
        for (uint32_t i = 0; i < sd->signerInfos.count; i++) {
            CheckView(sd->signerInfos.elems[i].signedAttrsRaw, in, len);
            CheckView(sd->signerInfos.elems[i].timestampToken, in, len);
        }
    }
    CmsvkFree(record);
    return 0;
}
