// The agent database of the tee scenario: key records kept as tag-17 TLV
// buffers in a main and a backup file, each protected by an HMAC of the
// secure-data component.
#ifndef KEYAGENT_KA_DB_H
#define KEYAGENT_KA_DB_H

#include <stddef.h>
#include <stdint.h>

#include "keyagent/ka_state.h"
#include "keyagent/ka_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KA_DB_FILE_MAX 0x2300000U
#define KA_DB_HMAC_MAX 1605632U
#define KA_DB_RECORD_TAG 17U
#define KA_DB_MK_DOMAIN_INFO_LEN 136U
#define KA_DB_MK_NAME_LEN 128U
#define KA_DB_MK_NAMES_MAX 10U
#define KA_DB_DIE_IDS_MAX 64
#define KA_DB_DIE_ID_LEN 20U

enum KaDbResult {
    KA_DB_NOT_FOUND = 2,
    KA_DB_EMPTY_PATH = 201,
    KA_DB_INTEGRITY = 202,
    KA_DB_READ = 203,
    KA_DB_DELETE_NOT_SAVED = 205,
    KA_DB_GROWTH = 206,
    KA_DB_HMAC = 207,
    KA_DB_TOO_LARGE = 210,
    KA_DB_CREATE = 214,
    KA_DB_KSF_NOT_FOUND = 215,
    KA_DB_NOTHING_TO_DELETE = 222,
    KA_DB_ALREADY_PRESENT = 223,
    KA_DB_LOCK = 403,
};

// A die id as the records hold it: five u32.
typedef struct {
    uint32_t soc[5];
} KaDbDieId;

typedef struct {
    ByteBuf mkCipherText;
    ByteBuf mkHmac;
    unsigned char mkDomainInfo[KA_DB_MK_DOMAIN_INFO_LEN];  // {u32 domain, u32 name length, char name[128]}
} KaDbMkInfo;

typedef struct {
    ByteBuf pskCipherText;
    ByteBuf pskCipherHash;
} KaDbPskInfo;

int InitKeyagentDb(KeyagentDb *db);
void FreeKeyagentDb(KeyagentDb *db);
int ReadDbFile(const char *path, KeyagentDb *db);
int WriteDbFile(const char *path, KeyagentDb *db);
int CheckDbFileSize(const char *path);
int AddDbRecord(TlvBaseList record, KeyagentDb *db);
int RebuildDbData(KeyagentDb *db);

int QueryKsfByDieId(void **ksf, uint32_t *len, const char *dieIdName, const KaDbDieId *dieId, KeyagentDb *db);
int AddKsfToDb(const ByteBuf *ksf, const char *dieIdName, const KaDbDieId *dieId, KeyagentDb *db);
int QueryMkFromDb(const unsigned char mkDomainInfo[KA_DB_MK_DOMAIN_INFO_LEN], const KaDbDieId *dieId,
                  KeyagentDb *db);
int GetMkNameFromDb(uint32_t domainId, const KaDbDieId *dieId, char names[KA_DB_MK_NAMES_MAX][KA_DB_MK_NAME_LEN],
                    uint32_t *count, KeyagentDb *db);
int AddMkPskInfoToDb(const KaDbMkInfo *mk, const KaDbPskInfo *psk, const KaDbDieId *dieId, KeyagentDb *db);
int DeleteMkPskInfoFromDb(const unsigned char mkDomainInfo[KA_DB_MK_DOMAIN_INFO_LEN], const KaDbDieId *dieId,
                          KeyagentDb *db);
int GetMkPskFromDb(const ByteBuf *pskCipherHash, ByteBuf *mkCipherText, ByteBuf *mkHmac, ByteBuf *pskCipherText,
                   const KaDbDieId *dieId, KeyagentDb *db);
// capacity: entries the caller's list holds (at most KA_DB_DIE_IDS_MAX are
// ever written); *count: entries filled.
int GetDieIdListFromDb(const ByteBuf *pskCipherHash, KaDbDieId *list, int capacity, int *count, KeyagentDb *db);

#ifdef __cplusplus
}
#endif

#endif
