// The trust anchors of the two sign types, compiled in from the DER files
// the build was configured with (imgcheck_anchors.inc, generated).
#include "tool.h"

#include "imgcheck_anchors.inc"

uint32_t get_cert_len(uint32_t signType)
{
    return signType == 0 ? g_rootCert0Len : g_rootCert1Len;
}

const uint8_t *get_cert_data(uint32_t signType)
{
    return signType == 0 ? g_pbRootCert0 : g_pbRootCert1;
}
