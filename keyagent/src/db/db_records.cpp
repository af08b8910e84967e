// The database's records: appending and rebuilding the data block, and the
// record operations, each under one process-wide mutex and each change
// saved to the main file, then the backup.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "db_image.h"
#include "keyagent/ka_db.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_tlv.h"

namespace keyagent {
namespace {

// Keeps a key database in two forms that must agree: an array of TLV lists used for lookups, and
// one block with the same records serialized back to back. Lookups scan the array from the front
// and compare entries by prefix. A change builds its record first, takes the mutex, updates array
// and block, and then writes the files. AddDbRecord extends the block at its end, while replacing
// or deleting a record goes through RebuildDbData. Neither of those two takes the lock, so their
// callers here already hold it.
constexpr uint32_t kMaxRecords = 0xFFFF;  // the file's record count is 16 bits
// The array doubles from this size: 8, 16, 32 and so on up to 65536 slots, enough for the 65535
// records allowed.
constexpr uint32_t kFirstCapacity = 8;
constexpr const char *kDieOfMk = "die_id_of_mk_and_psk";
constexpr const char *kMkDomain = "mk_domain_id";
constexpr const char *kPskHash = "psk_cipher_hash";

// One mutex for the whole process, not one per KeyagentDb. It is not recursive, so code holding it
// must not call a function below that locks it again.
std::mutex g_dbMutex;

// The search starts at list->next because the head node is not treated as an entry. The first
// entry with the name wins, and a null list gives no match.
const TlvNode *FindEntry(TlvBaseList list, const char *name)
{
    for (const TlvNode *n = list == nullptr ? nullptr : list->next; n != nullptr; n = n->next) {
        if (strcmp(n->name, name) == 0) {
            return n;
        }
    }
    return nullptr;
}

// Only the first len bytes are compared, so a longer stored value still matches. GetMkNameFromDb
// depends on this to find records by the 4-byte domain id in front of the longer domain info.
bool EntryStartsWith(TlvBaseList list, const char *name, const void *value, uint32_t len)
{
    const TlvNode *n = FindEntry(list, name);
    // The length test has to come before memcmp, which would otherwise read past the end of a
    // shorter entry.
    return n != nullptr && n->valueLen >= len && memcmp(n->value, value, len) == 0;
}

// A record with the entry name starting with value and, when a die id is
// given, that die id.
bool IsDbRecordMatched(TlvBaseList list, const void *value, uint32_t len, const char *name, const KaDbDieId *dieId)
{
    return EntryStartsWith(list, name, value, len) &&
           (dieId == nullptr || EntryStartsWith(list, kDieOfMk, dieId, KA_DB_DIE_ID_LEN));
}

// Compares the full domain info, so two names within one domain count as different records. A null
// dieId accepts a match on any die.
bool HasMkDomainRecord(const KeyagentDb *db, const unsigned char *info, const KaDbDieId *dieId)
{
    for (uint32_t i = 0; i < db->recordsNum; ++i) {
        if (IsDbRecordMatched(db->records[i], info, KA_DB_MK_DOMAIN_INFO_LEN, kMkDomain, dieId)) {
            return true;
        }
    }
    return false;
}

// The backup is written only after the main file succeeded, so a failed main write leaves the
// backup as it was. A failure does not undo the change in memory. The caller holds g_dbMutex,
// which keeps the records still during both writes.
int SaveBoth(KeyagentDb *db, const char *context)
{
    int ret = WriteDbFile(db->mainPath, db);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Update db file failed.");
    } else if ((ret = WriteDbFile(db->backupPath, db)) != 0) {
        LogMsg(KA_LOG_ERROR, "Update db backupfile failed.");
    }
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "%s", context);
    }
    return ret;
}

// Gives the caller a malloc'd copy, so the result stays valid after the mutex is released and the
// record is changed or freed. The old out->data is overwritten without being freed.
bool CopyOut(const TlvNode *n, ByteBuf *out)
{
    if (n == nullptr || out == nullptr) {
        return false;
    }
    // An empty value still gets one byte, because malloc(0) may return null and would then look
    // like a failed allocation.
    out->data = static_cast<unsigned char *>(malloc(n->valueLen == 0 ? 1 : n->valueLen));
    if (out->data == nullptr) {
        return false;
    }
    memcpy(out->data, n->value, n->valueLen);
    out->len = n->valueLen;
    return true;
}

}  // namespace
}  // namespace keyagent

using keyagent::g_dbMutex;

extern "C" {

// On success the database owns record; on failure ownership stays with the caller, who must free
// it. Whatever can fail comes before the block and the count change, so a failed call leaves the
// stored records as they were. The caller holds g_dbMutex when other threads may use db.
int AddDbRecord(TlvBaseList record, KeyagentDb *db)
{
    if (record == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    // A 65 536th record would wrap the file's 16-bit count.
    if (db->recordsNum >= keyagent::kMaxRecords) {
        LogMsg(KA_LOG_ERROR, "The db holds the most records it can.");
        return KA_DB_GROWTH;
    }
    void *buf = nullptr;
    uint32_t size = 0;
    if (TlvSerialization(&buf, KA_DB_RECORD_TAG, &size, record) != 0) {
        LogMsg(KA_LOG_ERROR, "Serialize keyagent db record failed.");
        return KA_ERR_TLV_SERIALIZE;
    }
    // The sum is widened to 64 bits so that it cannot wrap around and slip under the limit.
    if (size == 0 || size > KA_DB_HMAC_MAX || static_cast<uint64_t>(db->dataSize) + size > KA_DB_FILE_MAX) {
        LogMsg(KA_LOG_ERROR, "Invalid malloc size.");
        free(buf);
        return KA_DB_GROWTH;
    }
    if (db->recordsNum == db->capacity) {
        uint32_t capacity = db->capacity == 0 ? keyagent::kFirstCapacity : db->capacity * 2;
        auto *grown = static_cast<TlvBaseList *>(realloc(db->records, capacity * sizeof(TlvBaseList)));
        if (grown == nullptr) {
            LogMsg(KA_LOG_ERROR, "Realloc db->records failed");
            free(buf);
            return KA_DB_GROWTH;
        }
        memset(grown + db->capacity, 0, (capacity - db->capacity) * sizeof(TlvBaseList));
        // Stored at once, since realloc may already have released the old array. If a later step
        // fails, the database just has spare slots.
        db->records = grown;
        db->capacity = capacity;
    }
    // The block may have moved, so db->recordsData must not be used, nor the function left,
    // between this call succeeding and the new pointer being stored.
    auto *data = static_cast<unsigned char *>(realloc(db->recordsData, db->dataSize + size));
    if (data == nullptr) {
        LogMsg(KA_LOG_ERROR, "Realloc db->recordsData failed");
        free(buf);
        return KA_DB_GROWTH;
    }
    // The new record goes right behind the existing ones: with dataSize 300 and size 120 it fills
    // bytes 300 to 419, and dataSize becomes 420.
    memcpy(data + db->dataSize, buf, size);
    free(buf);
    db->recordsData = data;
    db->dataSize += size;
    db->records[db->recordsNum++] = record;
    return 0;
}

// Works in two passes: the first adds up the serialized sizes, the second fills a new block in
// array order. The old block is freed only once the new one is complete, so a failure leaves it
// usable. An empty database gives a total of 0 and is refused, which is why DeleteMkPskInfoFromDb
// handles its last record itself.
int RebuildDbData(KeyagentDb *db)
{
    if (db == nullptr) {
        return KA_ERR_PARAM;
    }
    // 64 bits wide so that adding up many 32-bit sizes cannot wrap before the limit is checked.
    uint64_t total = 0;
    for (uint32_t i = 0; i < db->recordsNum; ++i) {
        uint32_t size = 0;
        if (GetSerializationSize(db->records[i], &size) != 0) {
            return 1;
        }
        total += size;
    }
    if (total == 0 || total > KA_DB_FILE_MAX) {
        LogMsg(KA_LOG_ERROR, "Invalid malloc size.");
        return KA_ERR_ALLOC;
    }
    auto *data = static_cast<unsigned char *>(malloc(total));
    if (data == nullptr) {
        LogMsg(KA_LOG_ERROR, "malloc failed.");
        return KA_ERR_ALLOC;
    }
    uint32_t at = 0;
    for (uint32_t i = 0; i < db->recordsNum; ++i) {
        void *buf = nullptr;
        uint32_t size = 0;
        // A record that comes out longer than the first pass measured ends the rebuild, with the
        // old block still in place.
        if (TlvSerialization(&buf, KA_DB_RECORD_TAG, &size, db->records[i]) != 0 || at + size > total) {
            LogMsg(KA_LOG_ERROR, "Serialize keyagent db record failed.");
            free(buf);
            free(data);
            return KA_ERR_TLV_SERIALIZE;
        }
        memcpy(data + at, buf, size);
        at += size;
        free(buf);
    }
    free(db->recordsData);
    db->recordsData = data;
    db->dataSize = at;
    return 0;
}

// The first record for the die id decides the result: if its ksf cannot be read, the search stops
// with KA_ERR_TLV_GET and does not try later records.
int QueryKsfByDieId(void **ksf, uint32_t *len, const char *dieIdName, const KaDbDieId *dieId, KeyagentDb *db)
{
    if (ksf == nullptr || len == nullptr || dieIdName == nullptr || dieId == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    std::lock_guard<std::mutex> lock(g_dbMutex);
    for (uint32_t i = 0; i < db->recordsNum; ++i) {
        if (!keyagent::EntryStartsWith(db->records[i], dieIdName, dieId, KA_DB_DIE_ID_LEN)) {
            continue;
        }
        if (GetDataAndLenFromTlv(ksf, len, "ksf", db->records[i]) != 0) {
            LogMsg(KA_LOG_ERROR, "Get ksf from tlv failed.");
            return KA_ERR_TLV_GET;
        }
        LogMsg(KA_LOG_INFO, "Successfully to get ksf content.");
        return 0;
    }
    return KA_DB_KSF_NOT_FOUND;
}

// Adds the ksf, or replaces the record already held for this die id, so repeated calls do not pile
// up records. Once the record is in the array the database owns it, even when SaveBoth then fails
// and its error is returned.
int AddKsfToDb(const ByteBuf *ksf, const char *dieIdName, const KaDbDieId *dieId, KeyagentDb *db)
{
    if (ksf == nullptr || dieIdName == nullptr || dieId == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    TlvBaseList record = InitTlvBaseList();
    if (record == nullptr || SetData2Tlv(dieId, KA_DB_DIE_ID_LEN, dieIdName, record) != 0 ||
        SetData2Tlv(ksf->data, ksf->len, "ksf", record) != 0) {
        LogMsg(KA_LOG_ERROR, "Generate ksf tlv list failed.");
        FreeList(&record);
        return 1;
    }
    std::lock_guard<std::mutex> lock(g_dbMutex);
    int ret = 0;
    // A slot equal to recordsNum means that no record was found and the new one is appended.
    uint32_t slot = db->recordsNum;
    for (uint32_t i = 0; i < db->recordsNum; ++i) {
        if (keyagent::EntryStartsWith(db->records[i], dieIdName, dieId, KA_DB_DIE_ID_LEN)) {
            slot = i;
            break;
        }
    }
    if (slot < db->recordsNum) {
        TlvBaseList old = db->records[slot];
        db->records[slot] = record;
        // The new record may differ in size from the old, which would shift everything behind it,
        // so the block is built afresh. On failure the old pointer goes back into its slot and
        // again agrees with the untouched block.
        ret = RebuildDbData(db);
        if (ret != 0) {
            db->records[slot] = old;
            FreeList(&record);
            LogMsg(KA_LOG_ERROR, "Update db data failed when AddKsfToDb.");
            LogMsg(KA_LOG_ERROR, "Add or update ksf record failed.");
            return ret;
        }
        // Freed only now, because until the rebuild succeeded the old record was needed for going
        // back.
        FreeList(&old);
    } else if ((ret = AddDbRecord(record, db)) != 0) {
        FreeList(&record);
        LogMsg(KA_LOG_ERROR, "Add ksfNode failed.");
        LogMsg(KA_LOG_ERROR, "Add or update ksf record failed.");
        return ret;
    }
    return keyagent::SaveBoth(db, "Update db file failed when add ksf.");
}

int QueryMkFromDb(const unsigned char mkDomainInfo[KA_DB_MK_DOMAIN_INFO_LEN], const KaDbDieId *dieId, KeyagentDb *db)
{
    if (mkDomainInfo == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    std::lock_guard<std::mutex> lock(g_dbMutex);
    return keyagent::HasMkDomainRecord(db, mkDomainInfo, dieId) ? 0 : KA_DB_NOT_FOUND;
}

// Collects the distinct key names of one domain. As read here, the domain info holds the domain id
// in bytes 0 to 3, the name length in bytes 4 to 7 and the name from byte 8. When an error ends
// the scan, names and count keep what was found so far.
int GetMkNameFromDb(uint32_t domainId, const KaDbDieId *dieId, char names[KA_DB_MK_NAMES_MAX][KA_DB_MK_NAME_LEN],
                    uint32_t *count, KeyagentDb *db)
{
    if (names == nullptr || count == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    std::lock_guard<std::mutex> lock(g_dbMutex);
    *count = 0;
    for (uint32_t i = 0; i < db->recordsNum; ++i) {
        if (!keyagent::IsDbRecordMatched(db->records[i], &domainId, sizeof(domainId), keyagent::kMkDomain, dieId)) {
            continue;
        }
        const TlvNode *n = keyagent::FindEntry(db->records[i], keyagent::kMkDomain);
        // The match above proved only the 4 bytes of the domain id, so the full length is checked
        // before the later fields are read.
        if (n->valueLen < KA_DB_MK_DOMAIN_INFO_LEN) {
            continue;
        }
        uint32_t nameLen = 0;
        memcpy(&nameLen, n->value + 4, sizeof(nameLen));
        // A length equal to the buffer size is refused too, as it would leave no room for the
        // closing zero.
        if (nameLen >= KA_DB_MK_NAME_LEN) {
            LogMsg(KA_LOG_ERROR, "Copy mk name failed.");
            return KA_ERR_MEMCPY;
        }
        const char *name = reinterpret_cast<const char *>(n->value + 8);
        bool seen = false;
        for (uint32_t k = 0; k < *count && !seen; ++k) {
            // The stored name need not end in a zero, so it is compared by length and bytes.
            // Repeats are expected: with a null dieId the same name can turn up once per die.
            seen = strlen(names[k]) == nameLen && memcmp(names[k], name, nameLen) == 0;
        }
        if (seen) {
            continue;
        }
        // Tested after the duplicate check, so a full list still accepts names it already holds.
        if (*count >= KA_DB_MK_NAMES_MAX) {
            LogMsg(KA_LOG_ERROR, "There are too many mk names in this domain.");
            return KA_ERR_PARAM;
        }
        memset(names[*count], 0, KA_DB_MK_NAME_LEN);
        memcpy(names[*count], name, nameLen);
        ++*count;
    }
    if (*count == 0) {
        LogMsg(KA_LOG_INFO, "There is no mk name in this domain.");
        return KA_DB_NOT_FOUND;
    }
    LogMsg(KA_LOG_INFO, "Mk is found in this domain.");
    return 0;
}

// Unlike AddKsfToDb this does not replace anything: a record on the same die with the same domain
// info or the same psk hash makes it return KA_DB_ALREADY_PRESENT.
int AddMkPskInfoToDb(const KaDbMkInfo *mk, const KaDbPskInfo *psk, const KaDbDieId *dieId, KeyagentDb *db)
{
    if (mk == nullptr || psk == nullptr || dieId == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    TlvBaseList record = InitTlvBaseList();
    if (record == nullptr || SetData2Tlv(mk->mkCipherText.data, mk->mkCipherText.len, "mk_cipher_text", record) != 0 ||
        SetData2Tlv(mk->mkHmac.data, mk->mkHmac.len, "mk_hmac", record) != 0 ||
        SetData2Tlv(psk->pskCipherText.data, psk->pskCipherText.len, "pskCipherText", record) != 0 ||
        SetData2Tlv(psk->pskCipherHash.data, psk->pskCipherHash.len, keyagent::kPskHash, record) != 0 ||
        SetData2Tlv(mk->mkDomainInfo, KA_DB_MK_DOMAIN_INFO_LEN, keyagent::kMkDomain, record) != 0 ||
        SetData2Tlv(dieId, KA_DB_DIE_ID_LEN, keyagent::kDieOfMk, record) != 0) {
        LogMsg(KA_LOG_ERROR, "Generate mk-psk tlv node failed when adding mk-psk info.");
        FreeList(&record);
        return 1;
    }
    // Held from the duplicate checks through the append and the save, so two threads cannot both
    // find the key absent and add it twice.
    std::lock_guard<std::mutex> lock(g_dbMutex);
    const char *present = nullptr;
    if (keyagent::HasMkDomainRecord(db, mk->mkDomainInfo, dieId)) {
        present = "Mk flag info has been added.";
    }
    for (uint32_t i = 0; present == nullptr && i < db->recordsNum; ++i) {
        if (keyagent::IsDbRecordMatched(db->records[i], psk->pskCipherHash.data, psk->pskCipherHash.len,
                                        keyagent::kPskHash, dieId)) {
            present = "Psk cipher hash has been added.";
        }
    }
    if (present != nullptr) {
        LogMsg(KA_LOG_ERROR, "%s", present);
        FreeList(&record);
        return KA_DB_ALREADY_PRESENT;
    }
    int ret = AddDbRecord(record, db);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Add db record failed when adding mk-psk info.");
        FreeList(&record);
        return ret;
    }
    return keyagent::SaveBoth(db, "Update db file failed when adding mk-psk info.");
}

// Deletes the first match only. With a null dieId, records for the same key on other dies remain
// and need further calls.
int DeleteMkPskInfoFromDb(const unsigned char mkDomainInfo[KA_DB_MK_DOMAIN_INFO_LEN], const KaDbDieId *dieId,
                          KeyagentDb *db)
{
    if (mkDomainInfo == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    std::lock_guard<std::mutex> lock(g_dbMutex);
    uint32_t i = 0;
    while (i < db->recordsNum && !keyagent::IsDbRecordMatched(db->records[i], mkDomainInfo, KA_DB_MK_DOMAIN_INFO_LEN,
                                                              keyagent::kMkDomain, dieId)) {
        ++i;
    }
    if (i == db->recordsNum) {
        LogMsg(KA_LOG_ERROR, "Delete mk psk Info that does not exist.");
        return KA_DB_NOTHING_TO_DELETE;
    }
    FreeList(&db->records[i]);
    // Closes the gap and keeps the order. Deleting index 1 of 5 moves 5 - 1 - 1 = 3 pointers down,
    // after which the count is 4 and the unused slot 4 is cleared.
    memmove(&db->records[i], &db->records[i + 1], (db->recordsNum - i - 1) * sizeof(TlvBaseList));
    db->records[--db->recordsNum] = nullptr;
    if (db->recordsNum == 0) {
        free(db->recordsData);
        db->recordsData = nullptr;
        db->dataSize = 0;
        LogMsg(KA_LOG_INFO, "The db->recordsNum is 0 no need to update DbData.");
    } else if (RebuildDbData(db) != 0) {
        LogMsg(KA_LOG_ERROR, "Update db data failed when deleting mk psk Info from db.");
        // This code tells the caller that the record has left the array but the change did not
        // reach both files.
        return KA_DB_DELETE_NOT_SAVED;
    }
    return keyagent::SaveBoth(db, "Update db file failed when del mk psk Info.") == 0 ? 0 : KA_DB_DELETE_NOT_SAVED;
}

// On success the three outputs are malloc'd copies that the caller frees. They must come in with
// data null, because the failure path frees all three, including any that CopyOut did not reach.
// No match and an incomplete record both return 1.
int GetMkPskFromDb(const ByteBuf *pskCipherHash, ByteBuf *mkCipherText, ByteBuf *mkHmac, ByteBuf *pskCipherText,
                   const KaDbDieId *dieId, KeyagentDb *db)
{
    if (pskCipherHash == nullptr || mkCipherText == nullptr || mkHmac == nullptr || pskCipherText == nullptr ||
        db == nullptr) {
        return KA_ERR_PARAM;
    }
    std::lock_guard<std::mutex> lock(g_dbMutex);
    for (uint32_t i = 0; i < db->recordsNum; ++i) {
        TlvBaseList r = db->records[i];
        if (!keyagent::IsDbRecordMatched(r, pskCipherHash->data, pskCipherHash->len, keyagent::kPskHash, dieId)) {
            continue;
        }
        if (keyagent::CopyOut(keyagent::FindEntry(r, "mk_cipher_text"), mkCipherText) &&
            keyagent::CopyOut(keyagent::FindEntry(r, "pskCipherText"), pskCipherText) &&
            keyagent::CopyOut(keyagent::FindEntry(r, "mk_hmac"), mkHmac)) {
            return 0;
        }
        LogMsg(KA_LOG_ERROR, "Parse mkDbInfo from response failed when check MkDbInfo in dbFile.");
        for (ByteBuf *b : {mkCipherText, pskCipherText, mkHmac}) {
            free(b->data);
            *b = ByteBuf{nullptr, 0};
        }
        return 1;
    }
    return 1;
}

// Lists the distinct dies that hold the psk hash. Finding none is a success with a count of 0,
// unlike GetMkNameFromDb. A full list gives an error only when one more distinct die turns up.
int GetDieIdListFromDb(const ByteBuf *pskCipherHash, KaDbDieId *list, int capacity, int *count, KeyagentDb *db)
{
    if (pskCipherHash == nullptr || list == nullptr || count == nullptr || db == nullptr || capacity < 0) {
        return KA_ERR_PARAM;
    }
    if (capacity > KA_DB_DIE_IDS_MAX) {
        capacity = KA_DB_DIE_IDS_MAX;
    }
    std::lock_guard<std::mutex> lock(g_dbMutex);
    *count = 0;
    for (uint32_t i = 0; i < db->recordsNum; ++i) {
        TlvBaseList r = db->records[i];
        const TlvNode *die = keyagent::FindEntry(r, keyagent::kDieOfMk);
        // The die id is copied at a fixed length below, so a shorter entry has to be skipped.
        if (die == nullptr || die->valueLen < KA_DB_DIE_ID_LEN ||
            !keyagent::EntryStartsWith(r, keyagent::kPskHash, pskCipherHash->data, pskCipherHash->len)) {
            continue;
        }
        bool seen = false;
        for (int k = 0; k < *count && !seen; ++k) {
            seen = memcmp(&list[k], die->value, KA_DB_DIE_ID_LEN) == 0;
        }
        if (seen) {
            continue;
        }
        if (*count >= capacity) {
            LogMsg(KA_LOG_ERROR, "The dieId list is full.");
            return KA_ERR_MEMCPY;
        }
        memcpy(&list[*count], die->value, KA_DB_DIE_ID_LEN);
        ++*count;
    }
    return 0;
}

}  // extern "C"
