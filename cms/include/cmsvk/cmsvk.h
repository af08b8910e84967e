/* CMS (PKCS#7) signature verification library.
 *
 * Verifies detached SignedData signatures over streamed content, builds and
 * checks certificate paths up to trust anchors held in a per-context store,
 * selects and applies CRLs and checks RFC 3161 time-stamp tokens. It does no
 * allocation, file access, logging, hashing or key arithmetic of its own:
 * the program that links it supplies the functions of cmsvk_callbacks.h.
 *
 * Calling order: create a context, add trust anchors (CmsvkVerifyAddCert*),
 * add CRLs (CmsvkVerifyAddCrl*), then Begin / Update... / Final or one Quick
 * call; remove what a verification added with CmsvkResetCert(ctx, 0) and
 * CmsvkResetCrl before the next one; free the context.
 *
 * A DER signature handed to Begin stays the caller's and must live until the
 * certificates and CRLs it brought are reset or the context is freed. */
#ifndef CMSVK_H
#define CMSVK_H

#include <stdint.h>

#include "cmsvk/cmsvk_codes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CMSVK_LIST_MAX 16
#define CMSVK_MAX_INPUT 2000000u
#define CMSVK_CREATE_PARAMS_SIZE 72u
#define CMSVK_KEY_NUM_MAX 512u

/* A counted pointer list of fixed capacity, embedded in its owner. */
typedef struct {
    int32_t count;
    void *items[CMSVK_LIST_MAX];
} CmsvkList;

/* Creation parameters: `size` must be CMSVK_CREATE_PARAMS_SIZE (the record's
 * own size); nothing else is read. */
typedef struct {
    uint64_t size;
    uint8_t reserved[CMSVK_CREATE_PARAMS_SIZE - sizeof(uint64_t)];
} CmsvkCreateCtxParams;

typedef struct CmsvkVrfCtx CmsvkVrfCtx;

/* Handles of the crypto callbacks; the library never looks into them. */
typedef struct CmsvkMdCtx CmsvkMdCtx;
typedef struct CmsvkCryptoVerifyCtx CmsvkCryptoVerifyCtx;

/* An RSA key number: big-endian bytes. */
typedef struct {
    uint32_t len;
    uint8_t data[CMSVK_KEY_NUM_MAX];
} CmsvkKeyNum;

/* The key and algorithms of one signature check, handed to
 * CmsvkCryptoVerifyInit. Hash AOIDs: 43 SHA-256, 44 SHA-384, 45 SHA-512;
 * signature AOIDs: 53 RSA PKCS#1 v1.5, 62 RSASSA-PSS. */
typedef struct {
    CmsvkKeyNum *modulus;
    CmsvkKeyNum *exponent;
    uint32_t hashAoid;
    uint32_t signAoid;
    uint32_t mgf1HashAoid;
    int32_t saltLen;
    int32_t trailerField;
} CmsvkPubKeyInfo;

/* A serial number of up to 32 bytes. */
#define CMSVK_SERIAL_MAX 32
typedef struct {
    uint8_t data[CMSVK_SERIAL_MAX];
    uint32_t len;
} CmsvkSerial;

/* Summary of one CRL (CmsvkDecodeCrl). */
#define CMSVK_NAME_TEXT_SIZE 256
typedef struct {
    int32_t authored;    /* 1: its signer is stored and was valid at thisUpdate */
    int64_t thisUpdate;  /* seconds since 1970-01-01 UTC */
    int64_t nextUpdate;
    char issuer[CMSVK_NAME_TEXT_SIZE]; /* "C=..,O=..,CN=.." */
    CmsvkSerial signerSerial;          /* len 0 when unknown */
    CmsvkSerial *revoked;              /* only for a CRL signed by a root */
    uint32_t revokedCount;
} CmsvkCrlInfo;

#define CMSVK_CRL_BUNDLE_SIZE_TAG 208u
typedef struct {
    uint64_t sizeTag;
    CmsvkCrlInfo *infos[CMSVK_LIST_MAX];
    int32_t count;
} CmsvkCrlBundle;

/* 0 same CRL versions, 1 the first bundle is newer, 2 the second is newer,
 * 3 neither, or the comparison failed. */
typedef uint32_t CmsvkCrlCompareResult;
#define CMSVK_CRL_CMP_SAME 0u
#define CMSVK_CRL_CMP_FIRST_NEWER 1u
#define CMSVK_CRL_CMP_SECOND_NEWER 2u
#define CMSVK_CRL_CMP_NEITHER 3u

const char *CmsvkGetVersion(void);
uint32_t CmsvkVerifyCreateCtx(CmsvkVrfCtx **ctx, const CmsvkCreateCtxParams *params);
uint32_t CmsvkVrfCtxFree(CmsvkVrfCtx *ctx);

/* Trust material. Anchors (self-signed roots) enter only through AddCert;
 * AddCrl takes CRLs and the CA certificates that signed them. Input is DER
 * or PEM, copied, at most CMSVK_MAX_INPUT bytes. */
uint32_t CmsvkVerifyAddCert(CmsvkVrfCtx *ctx, const uint8_t *buf, uint32_t len);
uint32_t CmsvkVerifyAddCertFile(CmsvkVrfCtx *ctx, const char *path);
uint32_t CmsvkVerifyAddCrl(CmsvkVrfCtx *ctx, const uint8_t *buf, uint32_t len);
uint32_t CmsvkVerifyAddCrlFile(CmsvkVrfCtx *ctx, const char *path);
/* removeAll 0 keeps the self-signed roots. */
uint32_t CmsvkResetCert(CmsvkVrfCtx *ctx, uint32_t removeAll);
uint32_t CmsvkResetCrl(CmsvkVrfCtx *ctx);

/* Detached signature over streamed content. Begin checks the signature, its
 * mandatory time-stamp token and the signer's path; Final's *valid is 1 only
 * for matching content. A DER signature stays the caller's until reset. */
uint32_t CmsvkVerifyDetachSignatureBegin(CmsvkVrfCtx *ctx, const uint8_t *sig, uint32_t len);
uint32_t CmsvkVerifyDetachSignatureUpdate(CmsvkVrfCtx *ctx, const uint8_t *data, uint32_t len);
uint32_t CmsvkVerifyDetachSignatureFinal(CmsvkVrfCtx *ctx, uint32_t *valid);
/* The three steps on files, then the signature's certificates and CRLs are
 * removed again. */
uint32_t CmsvkVerifyDetachSignatureQuick(CmsvkVrfCtx *ctx, const char *contentPath, const char *sigPath,
                                         uint32_t *valid);

/* CRL files: decode and summarise (the CRLs and their CA certificates stay
 * in the store, replacing earlier CRLs), compare two sets, free. */
uint32_t CmsvkDecodeCrl(CmsvkVrfCtx *ctx, const uint8_t *buf, uint32_t len, CmsvkCrlBundle **bundle);
uint32_t CmsvkDecodeCrlFile(CmsvkVrfCtx *ctx, const char *path, CmsvkCrlBundle **bundle);
uint32_t CmsvkCrlCompare(CmsvkVrfCtx *ctx, const CmsvkCrlBundle *first, const CmsvkCrlBundle *second,
                         CmsvkCrlCompareResult *result);
uint32_t CmsvkCrlFree(CmsvkVrfCtx *ctx, CmsvkCrlBundle *bundle);

#ifndef CMSVK_VARIANT_NPUCTL
/* CRL update lists: a CRL file entry by entry (CRLs, optionally their CA
 * certificates), merged with another keeping the newest version of each CRL
 * and dropping what a root CRL revokes. Entries point into the context's
 * copies: a list is valid while its context lives. */
#define CMSVK_UPDATE_LIST_MAX 32
#define CMSVK_UPDATE_LIST_KIND_MAX 16
#define CMSVK_REVOKE_SLOTS 5
#define CMSVK_ENTRY_CRL 1u
#define CMSVK_ENTRY_CERT 2u
typedef struct {
    uint8_t type; /* CMSVK_ENTRY_* */
    const uint8_t *der;
    uint32_t derLen;
    int64_t thisUpdate; /* CRLs */
    int32_t crlNumber;  /* CRLs; 0 without the extension */
    CmsvkSerial serial; /* a CRL: its checked signer's; a certificate: its own */
    char name[CMSVK_NAME_TEXT_SIZE]; /* CRL issuer or certificate subject */
} CmsvkCrlAddrInfo;
typedef struct {
    CmsvkSerial *serials;
    uint32_t count;
} CmsvkRevokeList;
typedef struct {
    int32_t count;
    int32_t certCount;
    CmsvkCrlAddrInfo *entries[CMSVK_UPDATE_LIST_MAX];
    CmsvkRevokeList revoke[CMSVK_REVOKE_SLOTS]; /* serials revoked by root-signed CRLs */
} CmsvkCrlUpdateList;
typedef struct {
    const uint8_t *data;
    uint32_t len;
    uint32_t check;     /* store the objects and check every CRL's signer */
    uint32_t withCerts; /* list the certificates too (needs check) */
} CmsvkCrlListParam;

uint32_t CmsvkDecodeCrlToList(CmsvkVrfCtx *ctx, const CmsvkCrlListParam *param, CmsvkCrlUpdateList **list);
uint32_t CmsvkCrlUpdateListCompare(CmsvkVrfCtx *ctx, const CmsvkCrlUpdateList *current,
                                   const CmsvkCrlUpdateList *received, CmsvkCrlUpdateList **merged);
uint32_t CmsvkCrlUpdateListFree(CmsvkCrlUpdateList *list);

/* JSON vouchers: a SignedData carrying its JSON content (type
 * id-ct-animaJSONVoucher) with a time-stamp token, signed for voucher
 * signing. The content handed out is a copy (no terminator added). */
typedef struct {
    uint8_t *contentType; /* the content type OID's content octets */
    uint32_t contentTypeLen;
    uint8_t *content;
    uint32_t contentLen;
} CmsvkVoucherContent;
uint32_t CmsvkVerifyVoucherSignatureQuick(CmsvkVrfCtx *ctx, const uint8_t *sig, uint32_t len,
                                          CmsvkVoucherContent **content);
/* The same for a file; afterwards the store keeps only its roots and no CRL. */
uint32_t CmsvkVerifyVoucherSignatureQuickFile(CmsvkVrfCtx *ctx, const char *path, CmsvkVoucherContent **content);
void CmsvkDestoryVoucherContent(CmsvkVoucherContent *content);
#endif

/* 1: the content signer needs code signing (default); 2: release signing. */
uint32_t CmsvkSetSignatureUsageType(CmsvkVrfCtx *ctx, uint32_t type);

#ifdef CMSVK_VARIANT_NPUCTL
/* Allow-list of signature algorithms (AOIDs) and key sizes in bits or curve
 * AOIDs, one pair per call (at most 16); while it is empty nothing is
 * restricted. Otherwise every signature a verification relies on
 * (certificates on the path, chosen CRLs, content and time-stamp signers)
 * must match a pair: an algorithm in no pair gives 0x88100006, an algorithm
 * listed only with other key sizes 0x88100007. */
uint32_t CmsvkSetSignatureAlgoType(CmsvkVrfCtx *ctx, uint32_t signAoid, uint32_t keyBitsOrCurve);
#endif

#ifdef __cplusplus
}
#endif

#endif
