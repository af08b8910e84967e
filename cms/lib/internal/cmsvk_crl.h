// CRL summaries shared by the bundles and the update lists.
#ifndef CMSVK_CRL_H
#define CMSVK_CRL_H

#include "cmsvk_internal.h"
#include "cmsvk_x509.h"

// Summarises one CRL: issuer text, times, whether its signer's path holds
// at its this-update time, the signer's serial and, for a root-signed CRL,
// the serials it revokes.
uint32_t InternalGetCrlInfo(CmsvkVrfCtx *ctx, const CmsvkX509Crl *crl, CmsvkCrlInfo **out);
void CmsvkCrlInfoFree(CmsvkCrlInfo *info);

#endif
