// What npuctl's CMS callbacks offer beyond the library's callback interface.
#ifndef UPGRADE_CMSVK_CALLBACK_H
#define UPGRADE_CMSVK_CALLBACK_H

#include <cstdint>

// mbedTLS digest identifier (mbedtls_md_type_t) of a hash AOID (43..45 ->
// SHA-256/384/512), MBEDTLS_MD_NONE (0) for anything else.
int _cvk_get_mbedtls_md_type(uint32_t hashAoid);

// While one lives on a thread, a signature check there whose inputs (the
// key, the scheme and its hash, mask hash and salt length, the digest and
// the signature) equal those of an earlier successful check in the same
// scope is answered without the RSA operation again: one package check has
// the CMS library verify each CRL's signature once per certificate the CRL
// might cover. Scopes nest; the outermost one forgets the checks.
class NpuSignatureMemo {
public:
    NpuSignatureMemo();
    ~NpuSignatureMemo();
    NpuSignatureMemo(const NpuSignatureMemo &) = delete;
    NpuSignatureMemo &operator=(const NpuSignatureMemo &) = delete;
};

#endif
