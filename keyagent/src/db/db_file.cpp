// The database files: the image format (head, statistics, records, HMAC),
// reading with recovery from the other file, and whole rewrites.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "byte_reader.h"
#include "db_image.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_tlv.h"
#include "krypa.h"

namespace keyagent {
namespace {

// Record count (2 bytes), statistics flag (2) and data size (4).
constexpr size_t kHeadLen = 8;
// Two 4-byte counters: records by pskHash, then records by mk_info_with_psk_hash.
constexpr size_t kStatLen = 8;
constexpr uint32_t kHmacAlg = 2052;

// Copies the bytes instead of casting the pointer, since a position in the image need not be
// aligned. The value is in the host's byte order, as PackDbData writes it.
bool ReadU16(ByteReader &r, uint16_t *out)
{
    const unsigned char *p = nullptr;
    if (!r.Take(sizeof(uint16_t), &p)) {
        return false;
    }
    memcpy(out, p, sizeof(uint16_t));
    return true;
}

// The first entry bearing either name decides, and later ones are not looked at. A record with
// mk_info_with_psk_hash before pskHash therefore matches only the former, so no record is counted
// under both. The walk starts at list->next because the first node is a head without an entry of
// its own.
bool FirstEntryIs(TlvBaseList list, const char *wanted)
{
    for (const TlvNode *n = list == nullptr ? nullptr : list->next; n != nullptr; n = n->next) {
        if (strcmp(n->name, "pskHash") == 0 || strcmp(n->name, "mk_info_with_psk_hash") == 0) {
            return strcmp(n->name, wanted) == 0;
        }
    }
    return false;
}

bool HasEitherHash(TlvBaseList list)
{
    return FirstEntryIs(list, "pskHash") || FirstEntryIs(list, "mk_info_with_psk_hash");
}

// Frees the first count lists, then the array itself. The count must cover just the slots in use,
// not the spare ones.
void FreeLists(TlvBaseList *lists, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        FreeList(&lists[i]);
    }
    free(lists);
}

// The records of a data block: every one a tag-17 TLV buffer lying wholly
// inside the block.
int ParseRecords(const unsigned char *data, uint32_t dataSize, uint16_t num, TlvBaseList **out)
{
    // Reached only when the image has data, so a head that announces zero records contradicts it.
    if (num == 0) {
        LogMsg(KA_LOG_ERROR, "Invalid allocSize [%u] for load records.", 0U);
        return KA_DB_READ;
    }
    // Twice the slots needed, leaving room for records added later; ParseDbImage stores the same
    // figure as capacity. The product is computed as unsigned int, so 65535 records give 131070
    // slots without wrapping at 16 bits.
    auto *lists = static_cast<TlvBaseList *>(calloc(2U * num, sizeof(TlvBaseList)));
    if (lists == nullptr) {
        LogMsg(KA_LOG_ERROR, "Failed to allocate memory for records.");
        return KA_DB_READ;
    }
    ByteReader r(data, dataSize);
    for (uint16_t i = 0; i < num; ++i) {
        const unsigned char *start = nullptr;
        uint32_t tag = 0;
        uint32_t len = 0;
        const unsigned char *body = nullptr;
        // Taking zero bytes from a copy of the reader yields the address of the tag while r itself
        // stays put. The deserializer needs that address because it parses the header along with
        // the body.
        ByteReader head = r;
        if (!head.Take(0, &start) || !r.ReadU32(&tag) || !r.ReadU32(&len)) {
            LogMsg(KA_LOG_ERROR, "Parse records failed.");
            // Only the i records before this one have been parsed.
            FreeLists(lists, i);
            return KA_DB_READ;
        }
        if (tag != KA_DB_RECORD_TAG) {
            LogMsg(KA_LOG_ERROR, "Failed to get keyagent db rec tag, finded tag is %d.", static_cast<int>(tag));
            LogMsg(KA_LOG_ERROR, "Parse records failed.");
            FreeLists(lists, i);
            return KA_DB_READ;
        }
        // The body is taken first, so a length that runs past the block fails here and the
        // deserializer never sees it.
        int ret = r.Take(len, &body) ? TlvDeserialization(start, len + TLV_HEADER_LEN, &lists[i]) : KA_DB_READ;
        // A record without entries could never be written back: every
        // later change of the database would fail on it.
        if (ret == 0 && lists[i]->next == nullptr) {
            ret = KA_DB_READ;
        }
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Deserialize failed when loading records, ret = %d", ret);
            LogMsg(KA_LOG_ERROR, "Parse records failed.");
            // One more than in the failures above, because the deserializer may already have built
            // this record's list.
            FreeLists(lists, i + 1);
            return KA_DB_READ;
        }
    }
    *out = lists;
    return 0;
}

// Logs the particular cause, then the general one, and gives the code to return, so a caller can
// fail in one statement.
int ReadFailed(const char *what)
{
    LogMsg(KA_LOG_ERROR, "%s", what);
    LogMsg(KA_LOG_ERROR, "Read db file failed.");
    return KA_DB_READ;
}

// head + statistics + data, the bytes the HMAC covers.
std::vector<unsigned char> PackDbData(const KeyagentDb *db)
{
    std::vector<unsigned char> buf(kHeadLen + kStatLen + db->dataSize);
    // Sits at offsets 0 and 2; the data size follows at 4, the counters at 8 and 12, and the
    // records at 16. ParseDbImage reads the same order, so the two must change together.
    uint16_t head16[2] = {db->recordsNum, db->statFlag};
    memcpy(buf.data(), head16, sizeof(head16));
    memcpy(buf.data() + 4, &db->dataSize, sizeof(uint32_t));
    memcpy(buf.data() + kHeadLen, &db->pskHashCount, sizeof(uint32_t));
    memcpy(buf.data() + kHeadLen + 4, &db->mkPskHashCount, sizeof(uint32_t));
    // An empty database may have a null recordsData, which memcpy must not be given even for zero
    // bytes.
    if (db->dataSize != 0) {
        memcpy(buf.data() + kHeadLen + kStatLen, db->recordsData, db->dataSize);
    }
    return buf;
}

// Leaves an empty file, which ReadDbFile takes as an empty database. The mode is set on the open
// descriptor, so it applies to the file just opened whatever the umask. If that fails the file
// stays but an error is returned.
int CreateDbFile(const char *path)
{
    int fd = -1;
    FILE *f = CreateFile(path, &fd);
    if (f == nullptr) {
        LogMsg(KA_LOG_ERROR, "Open db file failed, errno = %d", errno);
        return KA_ERR_OPEN;
    }
    int ret = fchmod(fd, 0600) == 0 ? 0 : KA_ERR_CHMOD;
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Chmod db file failed, errno = %d", errno);
    }
    CloseFile(&f);
    return ret;
}

// lstat does not follow links, so a symbolic link counts as existing even when its target is gone.
bool Exists(const char *path)
{
    struct stat st {};
    return lstat(path, &st) == 0;
}

// Makes both files exist; true when the database is new (neither did).
int PrepareDbFiles(KeyagentDb *db, bool *isNew)
{
    // Both files are looked up before either is created, since a new database is told by the
    // absence of both.
    bool mainThere = Exists(db->mainPath);
    bool backupThere = Exists(db->backupPath);
    *isNew = !mainThere && !backupThere;
    // Nothing is created in this case; InitKeyagentDb makes both files when it sees the flag.
    if (*isNew) {
        LogMsg(KA_LOG_INFO, "Init keyagent db firstly.");
        return 0;
    }
    if (mainThere && !backupThere) {
        LogMsg(KA_LOG_INFO, "The keyagent dbBackup file is not exist.");
        if (CreateDbFile(db->backupPath) != 0) {
            LogMsg(KA_LOG_ERROR, "Create dbBackupPath failed.");
            return KA_DB_CREATE;
        }
        // A failed copy is only logged, because the main file is there and InitKeyagentDb reads it
        // first.
        int ret = CopyFile(db->mainPath, db->backupPath, 0600, KA_DB_FILE_MAX);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Recover backup-db with db failed, ret = %d.", ret);
        }
    } else if (!mainThere) {
        LogMsg(KA_LOG_INFO, "The keyagent db file is not exist.");
        if (CreateDbFile(db->mainPath) != 0) {
            LogMsg(KA_LOG_ERROR, "Create dbPath failed.");
            return KA_DB_CREATE;
        }
        int ret = CopyFile(db->backupPath, db->mainPath, 0600, KA_DB_FILE_MAX);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Recover db with db failed, ret = %d.", ret);
        }
    }
    return 0;
}

}  // namespace

// Walks the image front to back and changes db only once the checks have passed, so after a
// failure the same db can be filled from another file. The caller must pass a db without records:
// the pointers are overwritten, not freed, and without stored statistics the counters are added
// to.
int ParseDbImage(const unsigned char *image, size_t len, KeyagentDb *db, HmacCheck check)
{
    ByteReader r(image, len);
    uint16_t num = 0;
    uint16_t stat = 0;
    uint32_t dataSize = 0;
    uint32_t counts[2] = {0, 0};
    if (!ReadU16(r, &num) || !ReadU16(r, &stat) || !r.ReadU32(&dataSize)) {
        return ReadFailed("Read dbHead error.");
    }
    // The counters are in the image only when the flag is set. Without them, the data follows the
    // head directly and the counts are worked out from the records below.
    if (stat != 0 && (!r.ReadU32(&counts[0]) || !r.ReadU32(&counts[1]))) {
        return ReadFailed("Read db statistic data error.");
    }
    // Bytes read so far: 16 with statistics, 8 without. It must be taken before the data is
    // consumed.
    const size_t covered = len - r.Left();
    const unsigned char *data = nullptr;
    if (dataSize > KA_DB_FILE_MAX) {
        return ReadFailed("Invalid malloc size.");
    }
    if (!r.Take(dataSize, &data)) {
        return ReadFailed("Read records data from file error.");
    }
    uint32_t hmacLen = 0;
    const unsigned char *hmac = nullptr;
    if (!r.ReadU32(&hmacLen)) {
        return ReadFailed("Read all hmacLen from file error.");
    }
    if (hmacLen == 0 || hmacLen > KA_DB_HMAC_MAX) {
        LogMsg(KA_LOG_ERROR, "Hmac len [%u] is invalid.", hmacLen);
        return ReadFailed("Read hmac data from file error.");
    }
    if (!r.Take(hmacLen, &hmac)) {
        return ReadFailed("Read hmac data from file error.");
    }
    // The HMAC is checked before a record is parsed. With neither statistics nor data it covers no
    // bytes, so there is nothing to check.
    if (check == HmacCheck::kVerify && (stat != 0 || dataSize != 0)) {
        // With statistics the HMAC covers head, statistics and data, which
        // lie back to back at the start of the image; without, the data.
        const unsigned char *from = stat != 0 ? image : data;
        // For 100 bytes of data this gives 116 bytes from the start of the image with statistics,
        // or 100 bytes from the data without.
        uint32_t n = static_cast<uint32_t>(stat != 0 ? covered + dataSize : dataSize);
        int ret = KrypaVerifyHmac(0, from, n, hmac, hmacLen);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Verify hmac failed.");
            LogMsg(KA_LOG_ERROR, "Check the integrity of db failed, ret = %d.", ret);
            return KA_DB_INTEGRITY;
        }
    }
    // Without data the record count in the head is not looked at, and db keeps its records and
    // counters as they were.
    if (dataSize == 0) {
        LogMsg(KA_LOG_INFO, "Read db file success.");
        db->statFlag = 1;
        return 0;
    }
    TlvBaseList *lists = nullptr;
    int ret = ParseRecords(data, dataSize, num, &lists);
    if (ret != 0) {
        return ret;
    }
    // db needs its own copy because the image belongs to the caller; ReadDbFile's buffer is gone
    // when it returns. It is allocated before db is touched, so a failure leaves db unchanged.
    auto *copy = static_cast<unsigned char *>(malloc(dataSize));
    if (copy == nullptr) {
        FreeLists(lists, num);
        return ReadFailed("Malloc failed.");
    }
    memcpy(copy, data, dataSize);
    db->records = lists;
    db->recordsNum = num;
    // Must match the number of slots ParseRecords allocates.
    db->capacity = 2U * num;
    db->recordsData = copy;
    db->dataSize = dataSize;
    if (stat != 0) {
        db->pskHashCount = counts[0];
        db->mkPskHashCount = counts[1];
    } else {
        // Each record adds to one counter at most, by its first matching entry. Records starting
        // with pskHash, mk_info_with_psk_hash and neither give counts of 1 and 1.
        for (uint16_t i = 0; i < num; ++i) {
            if (FirstEntryIs(lists[i], "pskHash")) {
                ++db->pskHashCount;
            } else if (HasEitherHash(lists[i])) {
                ++db->mkPskHashCount;
            }
        }
    }
    db->statFlag = 1;
    return 0;
}

// recordsNum is needed to free the lists, so it is reset only afterwards. Nulling the pointers
// makes a second call harmless. The two hash counters and statFlag keep their values.
void ClearDbRecords(KeyagentDb *db)
{
    if (db->records != nullptr) {
        FreeLists(db->records, db->recordsNum);
    }
    free(db->recordsData);
    db->records = nullptr;
    db->recordsData = nullptr;
    db->recordsNum = 0;
    db->capacity = 0;
    db->dataSize = 0;
}

}  // namespace keyagent

using keyagent::ClearDbRecords;
using keyagent::HmacCheck;
using keyagent::ParseDbImage;

extern "C" {

// A null path and a file that cannot be examined both give KA_ERR_STAT. A file of exactly
// KA_DB_FILE_MAX bytes is accepted.
int CheckDbFileSize(const char *path)
{
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0) {
        return KA_ERR_STAT;
    }
    if (static_cast<uint64_t>(st.st_size) > KA_DB_FILE_MAX) {
        LogMsg(KA_LOG_ERROR, "DB file is too large.");
        return KA_DB_TOO_LARGE;
    }
    return 0;
}

int ReadDbFile(const char *path, KeyagentDb *db)
{
    if (path == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    FILE *f = nullptr;
    if (!GetRealPathAndFopen(path, "rb", &f)) {
        LogMsg(KA_LOG_ERROR, "Get realpath failed, errno = %d.", errno);
        return KA_ERR_OPEN;
    }
    struct stat st {};
    // The size is asked of the open file, not of the path, so it belongs to the file that is then
    // read.
    if (fstat(fileno(f), &st) != 0) {
        LogMsg(KA_LOG_ERROR, "Get stat of db file failed, errno = %d.", errno);
        CloseFile(&f);
        return KA_ERR_STAT;
    }
    // A file as CreateDbFile leaves it: an empty database, not a damaged one, so no head or HMAC
    // is expected.
    if (st.st_size == 0) {
        CloseFile(&f);
        db->statFlag = 1;
        return 0;
    }
    if (static_cast<uint64_t>(st.st_size) > KA_DB_FILE_MAX) {
        CloseFile(&f);
        LogMsg(KA_LOG_ERROR, "DB file is too large.");
        return KA_DB_TOO_LARGE;
    }
    std::vector<unsigned char> image(static_cast<size_t>(st.st_size));
    size_t got = fread(image.data(), 1, image.size(), f);
    CloseFile(&f);
    if (got != image.size()) {
        LogMsg(KA_LOG_ERROR, "Read db file failed.");
        return KA_DB_READ;
    }
    return ParseDbImage(image.data(), image.size(), db, HmacCheck::kVerify);
}

// The whole image, HMAC included, is built in memory before the path is opened, so a failure of
// the HMAC or the size check leaves the file on disk as it was.
int WriteDbFile(const char *path, KeyagentDb *db)
{
    if (path == nullptr || db == nullptr) {
        return KA_ERR_PARAM;
    }
    uint32_t hmacLen = 0;
    if (KrypaGetHmacLen(&hmacLen) != 0 || hmacLen == 0 || hmacLen > KA_DB_HMAC_MAX) {
        LogMsg(KA_LOG_ERROR, "Calculate hmac of db data failed, ret = %d.", 1);
        LogMsg(KA_LOG_ERROR, "WriteHmac to db file data failed, ret = %d.", KA_DB_HMAC);
        return KA_DB_HMAC;
    }
    // Must come before packing: PackDbData lays the counters out in any case, and with a zero flag
    // ParseDbImage would take them for record data.
    db->statFlag = 1;
    std::vector<unsigned char> image = keyagent::PackDbData(db);
    // The limit that ReadDbFile applies, so an image it would refuse for size is never written.
    // With 100 bytes of records and a 32-byte HMAC the total is 16 + 100 + 4 + 32 = 152.
    if (image.size() + sizeof(uint32_t) + hmacLen > KA_DB_FILE_MAX) {
        LogMsg(KA_LOG_ERROR, "DB file is too large.");
        return KA_DB_TOO_LARGE;
    }
    std::vector<unsigned char> mac(hmacLen);
    // Goes in as the room in the buffer and comes back as the length produced, which may be
    // shorter; that length is the one stored.
    uint32_t macLen = hmacLen;
    int ret = KrypaHmac(0, keyagent::kHmacAlg, image.data(), static_cast<uint32_t>(image.size()), mac.data(), &macLen);
    if (ret != 0 || macLen == 0 || macLen > hmacLen) {
        LogMsg(KA_LOG_ERROR, "Compute hmac by quill failed");
        LogMsg(KA_LOG_ERROR, "Calculate hmac of db data failed, ret = %d.", ret);
        LogMsg(KA_LOG_ERROR, "WriteHmac to db file data failed, ret = %d.", KA_DB_HMAC);
        return KA_DB_HMAC;
    }
    // The old end of the image, where the HMAC length goes. Resizing may move the buffer, so
    // data() is called again for each copy.
    size_t at = image.size();
    image.resize(at + sizeof(uint32_t) + macLen);
    memcpy(image.data() + at, &macLen, sizeof(uint32_t));
    memcpy(image.data() + at + sizeof(uint32_t), mac.data(), macLen);
    FILE *f = CreateFile(path, nullptr);
    if (f == nullptr) {
        LogMsg(KA_LOG_ERROR, "Open db failed when updating db.");
        return KA_ERR_OPEN;
    }
    // The flush brings out a write error while it can still be reported, as closing the file gives
    // no result here.
    bool ok = fwrite(image.data(), 1, image.size(), f) == image.size() && fflush(f) == 0;
    CloseFile(&f);
    if (!ok) {
        LogMsg(KA_LOG_ERROR, "Write db file failed.");
        return KA_ERR_WRITE;
    }
    return 0;
}

// Prepares the files, then loads the main one and falls back on the backup. A new database gets
// two empty files and nothing is read.
int InitKeyagentDb(KeyagentDb *db)
{
    if (db == nullptr || db->mainPath[0] == '\0' || db->backupPath[0] == '\0') {
        LogMsg(KA_LOG_ERROR, "DB path is empty.");
        return KA_DB_EMPTY_PATH;
    }
    bool isNew = false;
    int ret = keyagent::PrepareDbFiles(db, &isNew);
    if (ret != 0) {
        return ret;
    }
    if (isNew) {
        if (keyagent::CreateDbFile(db->mainPath) != 0) {
            LogMsg(KA_LOG_ERROR, "Create dbPath failed.");
            return KA_DB_CREATE;
        }
        if (keyagent::CreateDbFile(db->backupPath) != 0) {
            LogMsg(KA_LOG_ERROR, "Create dbBackupPath failed.");
            return KA_DB_CREATE;
        }
        db->statFlag = 1;
        return 0;
    }
    // Both sizes are checked before either file is read, so an oversized backup stops the start
    // even when the main file is good.
    for (const char *path : {db->mainPath, db->backupPath}) {
        if ((ret = CheckDbFileSize(path)) != 0) {
            return ret;
        }
    }
    ret = ReadDbFile(db->mainPath, db);
    if (ret == 0) {
        LogMsg(KA_LOG_INFO, "Load db success.");
        return 0;
    }
    LogMsg(KA_LOG_INFO, "Load main db failed, begin to load backup db.");
    // The failed read of the main file has put no records into db, so the backup can be loaded
    // into it directly.
    ret = ReadDbFile(db->backupPath, db);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Load backup db failed.");
        return ret;
    }
    // Restores the main file from the backup that just loaded. If the copy fails its error is
    // returned although db already holds the records, so they still have to be released with
    // FreeKeyagentDb.
    ret = CopyFile(db->backupPath, db->mainPath, 0600, KA_DB_FILE_MAX);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Recover db with backup-db failed.");
    }
    return ret;
}

// Releases what db holds, not the structure itself, which stays the caller's. Null is accepted.
void FreeKeyagentDb(KeyagentDb *db)
{
    if (db != nullptr) {
        ClearDbRecords(db);
    }
}

}  // extern "C"
