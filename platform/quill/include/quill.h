// Key management component: master keys per key domain, kept in a main and
// a backup key store file that it reads and writes only through the file
// callbacks its caller registers.
//
// SIMULATION ONLY. This stand-in exists so the key agent runs and is tested
// on a development machine. Key material in its key stores is NOT protected
// (stored in the clear with a checksum); it is never installed.
#ifndef QUILL_H
#define QUILL_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QSEC_CALLBACK_SLOTS 41

// Callback slots (the table is 41 pointers; unnamed slots stay null).
enum QsecCallbackSlot {
    QSEC_CB_FOPEN = 3,       // void *(const char *path, int type): 0 read, 1 write (truncate), 2 read-write
    QSEC_CB_FCLOSE = 4,      // int (void *file)
    QSEC_CB_FREAD = 5,       // int (void *buf, uint32_t len, void *file): 1 when whole
    QSEC_CB_FWRITE = 6,      // int (const void *data, uint32_t len, void *file): 1 when whole
    QSEC_CB_FFLUSH = 7,      // int (void *file)
    QSEC_CB_FREMOVE = 8,     // int (const char *path)
    QSEC_CB_FTELL = 9,       // long (void *file)
    QSEC_CB_FSEEK = 10,      // int (void *file, long offset, int whence)
    QSEC_CB_FEOF = 11,       // int (void *file, int *eof)
    QSEC_CB_FERRNO = 12,     // int (void *file)
    QSEC_CB_FEXIST = 13,     // bool (const char *path)
    QSEC_CB_CREATE_LOCK = 14,
    QSEC_CB_DESTROY_LOCK = 15,
    QSEC_CB_LOCK = 16,
    QSEC_CB_UNLOCK = 17,
    QSEC_CB_CREATE_PROC_LOCK = 18,  // bool (void **lock)
    QSEC_CB_DESTROY_PROC_LOCK = 19, // void (void *lock)
    QSEC_CB_PROC_LOCK = 20,         // void (void *lock)
    QSEC_CB_PROC_UNLOCK = 21,       // void (void *lock)
    QSEC_CB_LOG = 22,        // QsecLogFn
    QSEC_CB_RECV_NOTIFY = 23,
    QSEC_CB_DO_EVENTS = 24,
    QSEC_CB_GET_ENTROPY = 26,      // bool (void **buf, uint32_t size)
    QSEC_CB_CLEANUP_ENTROPY = 27,  // void (void *buf, uint32_t size)
    QSEC_CB_GMTIME = 28,           // bool (const time_t *t, struct tm *out)
};

typedef void *(*QsecFopenFn)(const char *path, int type);
typedef int (*QsecFcloseFn)(void *file);
typedef int (*QsecFreadFn)(void *buf, uint32_t len, void *file);
typedef int (*QsecFwriteFn)(const void *data, uint32_t len, void *file);
typedef int (*QsecFflushFn)(void *file);
typedef int (*QsecFremoveFn)(const char *path);
typedef long (*QsecFtellFn)(void *file);
typedef int (*QsecFseekFn)(void *file, long offset, int whence);
typedef int (*QsecFeofFn)(void *file, int *eof);
typedef int (*QsecFerrnoFn)(void *file);
typedef bool (*QsecFexistFn)(const char *path);
typedef bool (*QsecCreateLockFn)(void **lock);
typedef void (*QsecDestroyLockFn)(void *lock);
typedef void (*QsecLockFn)(void *lock);
// level 1 warning, 2 error; file, function and line of the report.
typedef void (*QsecLogFn)(int level, const char *file, const char *function, int line, const char *message);

// Result codes besides 0.
enum QuillResult {
    QUILL_ERR_PARAM = 257,
    QUILL_ERR_NOT_INITIALIZED = 258,
    QUILL_ERR_CALLBACKS = 259,
    QUILL_ERR_KSF_IO = 260,
    QUILL_ERR_KSF_DAMAGED = 261,
    QUILL_ERR_DOMAIN_EXISTS = 262,
    QUILL_ERR_DOMAIN_MISSING = 263,
    QUILL_ERR_MK_MISSING = 264,
    QUILL_ERR_NO_MK = 268,
    QUILL_ERR_CRYPTO = 270,
    QUILL_ERR_HMAC_MISMATCH = 271,
    QUILL_ERR_BUFFER = 272,
};

#define QUILL_DOMAIN_INFO_SIZE 144
#define QUILL_KEY_TYPE_SIZE 18
#define QUILL_IMPORT_DOMAIN 1002U

int QsecRegFuncEx(void *const *table);
int QsecInitializeQuill(const void *record, int mode);
int QsecFinalizeEx(int flag);
int QuillGetDomainCount(void);
int QuillGetDomain(int index, void *info);
int QuillAddDomainEx(const void *record);
int QuillAddDomainKeyTypeEx(uint32_t domainId, const void *keyType);
int QuillCreateMkEx(uint32_t domainId, uint32_t *keyId);
int QuillActivateMk(uint32_t domainId, uint32_t keyId);
int QuillGetMaxMkId(uint32_t domainId, uint32_t *keyId);
int QuillSetMkStatus(uint32_t domainId, uint32_t keyId, int status);
int QuillRmvMk(uint32_t domainId, uint32_t keyId);
int QuillImportKsf(const char *path, const void *record);

// Shared with the secure-data library only (same simulated component).
int QuillSimActiveKey(uint32_t domainId, uint32_t *keyId, unsigned char key[32]);
int QuillSimKey(uint32_t domainId, uint32_t keyId, unsigned char key[32]);
int QuillSimStoreSecret(unsigned char secret[32]);

#ifdef __cplusplus
}
#endif

#endif
