// The agent's side of the key management component: the callback table it
// registers, start and release with a key store pair, and the key
// operations on top (domains, master keys, encryption, cipher headers).
#ifndef KEYAGENT_KA_QUILL_H
#define KEYAGENT_KA_QUILL_H

#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "keyagent/ka_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Gathers what passes between the agent and the key management component: file, lock, log and time
// callbacks in one direction, key operations in the other. InitQuill takes both key store paths in
// one struct. GetMkInfoFromCipherText fills an MkInfo from a cipher text, and
// DecryptAndCheckRandNum takes such a struct as the expected key.
typedef struct {
    const char *mainKsf;
    const char *backupKsf;
    uint64_t reserved;  // 0
} KsfPaths;

typedef struct {
    uint32_t domainId;
    uint32_t keyId;
    // Raw bytes without a terminator, so compare them by length and not as a string; a zero byte
    // may occur anywhere.
    unsigned char mkHash[8];
} MkInfo;

#define KA_QUILL_INIT_RECORD_SIZE 64
#define KA_CIPHER_HEADER_SIZE 64
#define KA_AGENT_KEY_LEN_VALUE 112U
#define KA_AGENT_KEY_LIFETIME 1048576U
#define KA_DECRYPT_DOMAIN 10U

// Callbacks (slots of the table).
FILE *FopenCallback(const char *path, int type);
int FcloseCallback(FILE *file);
int FreadCallback(void *buf, uint32_t len, FILE *file);
int FwriteCallback(const void *data, uint32_t len, FILE *file);
int FflushCallback(FILE *file);
int FremoveCallback(const char *path);
long FtellCallback(FILE *file);
int FseekCallback(FILE *file, long offset, int whence);
// The answer comes back through eof, apart from the return value, unlike feof().
int FeofCallback(FILE *file, int *eof);
int FerrnoCallback(FILE *file);
bool FexistCallback(const char *path);
// The handle is handed out through the pointer; the destroy, lock and unlock callbacks then take
// the handle itself.
bool CreateLockCallback(void **lock);
void DestroyLockCallback(void *lock);
void LockCallback(void *lock);
void UnlockCallback(void *lock);
// A separate family from the lock callbacks above: keep each handle with the functions of the
// family that created it.
bool CreateProcLockCallback(void **lock);
void DestroyProcLockCallback(void *lock);
void ProcLockCallback(void *lock);
void ProcUnlockCallback(void *lock);
void QuillLogFunc(int level, const char *file, const char *function, int line, const char *message);
void WriteLogCallback(void *context, int level, const char *file, const char *function, int line,
                      const char *message);
void RecvNotify(void);
void DoEvents(void);
// The caller supplies the result struct, so threads need not share a static one as with gmtime().
bool GmTimeSafeCallback(const time_t *t, struct tm *out);

int RegFunCallback(void);
int InitQuill(const KsfPaths *paths);
void UnInitQuill(void);
int CreateMkWrapper(uint32_t domainId, uint32_t *keyId);
bool DomainIsExist(uint32_t domainId);
// domainType is eight bits wide, so a larger argument is cut silently: 256 would arrive as 0.
int AddDomain(uint32_t domainId, uint8_t domainType, uint32_t keyLenValue, uint32_t lifetimeValue);
int AddDomainRelated(uint32_t domainId, uint8_t domainType, uint32_t keyLenValue, uint32_t lifetimeValue);
int RemoveMk(uint32_t domainId, uint32_t keyId);
int CreateMkForDomain(uint32_t domainId);
int GetMaxKeyId(uint32_t domainId, uint32_t *keyId);
int QuillEncryptData(uint32_t domainId, uint32_t algorithmId, ByteBuf *plain, ByteBuf *cipher);
// Raw pointers carry no size, so the length of plain can travel only through plainLen.
int QuillDecryptData(uint32_t domainId, const unsigned char *cipher, uint32_t cipherLen, unsigned char *plain,
                     uint32_t *plainLen);
int GetMkInfoFromCipherText(const ByteBuf *cipher, MkInfo *out);
int DecryptAndCheckRandNum(const MkInfo *expected, const ByteBuf *randNum, const ByteBuf *encRandNum);

#ifdef __cplusplus
}
#endif

#endif
