// The two trust anchors (DER) every program that checks signed firmware uses:
// anchor 0 signs with sha256WithRSAEncryption, anchor 1 with RSASSA-PSS. Their
// bytes are an input of the build (IMGCHECK_ANCHOR0/1).
#ifndef CMS_TRUST_ANCHORS_H
#define CMS_TRUST_ANCHORS_H

#include <stdint.h>

extern const uint8_t g_pbRootCert0[];
extern const uint32_t g_rootCert0Len;
extern const uint8_t g_pbRootCert1[];
extern const uint32_t g_rootCert1Len;

#endif
