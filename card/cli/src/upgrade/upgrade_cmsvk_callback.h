// What npuctl's CMS callbacks offer beyond the library's callback interface.
#ifndef UPGRADE_CMSVK_CALLBACK_H
#define UPGRADE_CMSVK_CALLBACK_H

#include <cstdint>

// mbedTLS digest identifier (mbedtls_md_type_t) of a hash AOID (43..45 ->
// SHA-256/384/512), MBEDTLS_MD_NONE (0) for anything else.
int _cvk_get_mbedtls_md_type(uint32_t hashAoid);

#endif
