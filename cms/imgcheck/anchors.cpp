// The trust anchors of the two sign types (the shared configured pair).
#include "tool.h"
#include "trust_anchors.h"

uint32_t get_cert_len(uint32_t signType)
{
    return signType == 0 ? g_rootCert0Len : g_rootCert1Len;
}

const uint8_t *get_cert_data(uint32_t signType)
{
    return signType == 0 ? g_pbRootCert0 : g_pbRootCert1;
}
