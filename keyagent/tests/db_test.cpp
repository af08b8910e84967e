// The agent database: files, recovery, limits and record operations, with
// the simulated secure-data component's HMAC.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ka_test_tree.h"
#include "keyagent/ka_db.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_quill.h"
#include "keyagent/ka_tlv.h"
#include "krypa.h"

namespace {

using katest::TestTree;
using Bytes = std::vector<unsigned char>;

// Layout of the first 8 bytes of a database file. Two 16-bit fields followed by a 32-bit one leave
// no padding, so a plain memcpy can read it from a file and write it into an image.
struct Head {
    uint16_t num;
    uint16_t stat;
    // Counts only the record bytes, including each record's own 8-byte header; the 16 bytes before
    // them and the trailing HMAC are not part of it.
    uint32_t dataSize;
};

// Needs at least 8 bytes in the string, because memcpy does not look at its size. A freshly
// created database file is empty and must not be passed here.
Head ReadHead(const std::string &file)
{
    Head h{};
    memcpy(&h, file.data(), sizeof(h));
    return h;
}

// Ids differ only in the first soc word, so Die(7) and Die(8) are different dies and two calls
// with the same number describe the same one.
KaDbDieId Die(uint32_t n)
{
    return KaDbDieId{{n, 0, 0, 0, 1}};
}

// The key material is static so that it outlives the call: the returned structure refers to these
// two buffers, which must not be freed. All keys built here share the same cipher and HMAC, and
// differ only in mkDomainInfo.
KaDbMkInfo MkInfo(uint32_t domain, const std::string &name)
{
    static unsigned char cipher[16] = {1};
    static unsigned char hmac[32] = {2};
    KaDbMkInfo mk{{cipher, sizeof(cipher)}, {hmac, sizeof(hmac)}, {}};
    uint32_t len = static_cast<uint32_t>(name.size());
    // Packs domain, name length and name without a terminator. MkInfo(3, "master") gives the
    // number 3, the number 6 and six characters; the rest stays zero from the initialiser. The
    // name must fit behind the first 8 bytes, as its length is not checked.
    memcpy(mk.mkDomainInfo, &domain, 4);
    memcpy(mk.mkDomainInfo + 4, &len, 4);
    memcpy(mk.mkDomainInfo + 8, name.data(), name.size());
    return mk;
}

// Gives each test its own key store and database paths. SetUp starts the key component but does
// not load db_, so a test can first place files of its own or fill in the structure by hand.
class Db : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string ks = tree_.Path("agent.ks");
        std::string backup = tree_.Path("backup_agent.ks");
        KsfPaths paths = {ks.c_str(), backup.c_str(), 0};
        ASSERT_EQ(InitQuill(&paths), 0);
        strcpy(db_.mainPath, tree_.Path("main.db").c_str());
        strcpy(db_.backupPath, tree_.Path("backup.db").c_str());
    }
    // Undoes SetUp in reverse: the database is released while the key component is still running.
    void TearDown() override
    {
        FreeKeyagentDb(&db_);
        UnInitQuill();
    }

    // A database image of the given head, statistics and data, sealed with
    // a valid HMAC.
    static std::string Sealed(uint16_t num, const Bytes &data)
    {
        // Bytes 0 to 7 take the head, 8 to 15 stay zero, and the data starts at 16. The HMAC
        // covers all of it.
        Bytes image(16 + data.size());
        // The record count comes from the caller and is not derived from the data, so an image can
        // carry a wrong count under a valid HMAC.
        Head h{num, 1, static_cast<uint32_t>(data.size())};
        memcpy(image.data(), &h, sizeof(h));
        memcpy(image.data() + 16, data.data(), data.size());
        unsigned char mac[64];
        uint32_t macLen = sizeof(mac);
        // macLen goes in as the buffer's capacity, 64, and comes back as the real HMAC length,
        // which is then stored in front of the HMAC.
        EXPECT_EQ(KrypaHmac(0, 2052, image.data(), static_cast<uint32_t>(image.size()), mac, &macLen), 0);
        std::string out(image.begin(), image.end());
        out.append(reinterpret_cast<const char *>(&macLen), 4);
        out.append(reinterpret_cast<const char *>(mac), macLen);
        return out;
    }

    // Serialises a record with a single entry. For "dieId" and 20 bytes that is an 8-byte header
    // and an entry of 4+6+4+20, 42 bytes together; the 6 includes the name's terminator.
    static Bytes Record(uint32_t tag, const std::string &name, const Bytes &value)
    {
        TlvBaseList list = InitTlvBaseList();
        SetData2Tlv(value.data(), static_cast<uint32_t>(value.size()), name.c_str(), list);
        void *buf = nullptr;
        uint32_t size = 0;
        TlvSerialization(&buf, tag, &size, list);
        // The serialised buffer is separate from the list, so the list can go first; the buffer
        // itself is freed once it has been copied.
        FreeList(&list);
        Bytes out(static_cast<unsigned char *>(buf), static_cast<unsigned char *>(buf) + size);
        free(buf);
        return out;
    }

    // Loads the same two files into a fresh structure, so that checks see what was written to disk
    // and not what db_ holds in memory. The caller must free the result. A failed load is reported
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    KeyagentDb Reloaded()
    {
        KeyagentDb again{};
        strcpy(again.mainPath, db_.mainPath);
        strcpy(again.backupPath, db_.backupPath);
        EXPECT_EQ(InitKeyagentDb(&again), 0);
        return again;
    }

    TestTree tree_;
    KeyagentDb db_{};
};

TEST_F(Db, FirstStartCreatesBothFilesEmpty)
{
    ASSERT_EQ(InitKeyagentDb(&db_), 0);
    for (const char *path : {db_.mainPath, db_.backupPath}) {
        struct stat st {};
        ASSERT_EQ(stat(path, &st), 0);
        // A first start writes no head and no HMAC, unlike a database whose last record was
        // deleted.
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(db_.statFlag, 1);
    KeyagentDb again = Reloaded();
    EXPECT_EQ(again.recordsNum, 0);
    FreeKeyagentDb(&again);
}

TEST_F(Db, OneRecordFileLayoutAndReload)
{
    ASSERT_EQ(InitKeyagentDb(&db_), 0);
    // Header 8, dieId entry 4+6+4+20, ksf entry 4+4+4+46: 100 bytes.
    Bytes ksf(46, 0x4B);
    ByteBuf content{ksf.data(), static_cast<uint32_t>(ksf.size())};
    KaDbDieId die = Die(7);
    ASSERT_EQ(AddKsfToDb(&content, "dieId", &die, &db_), 0);
    uint32_t hmacLen = 0;
    ASSERT_EQ(KrypaGetHmacLen(&hmacLen), 0);
    for (const char *path : {db_.mainPath, db_.backupPath}) {
        std::string file = TestTree::Read(path);
        // With a 32-byte HMAC, for example, this comes to 8 + 8 + 100 + 4 + 32 = 152 bytes, the
        // same for both files.
        EXPECT_EQ(file.size(), 8u + 8 + 100 + 4 + hmacLen);
        Head h = ReadHead(file);
        EXPECT_EQ(h.num, 1);
        EXPECT_EQ(h.stat, 1);
        EXPECT_EQ(h.dataSize, 100u);
    }
    KeyagentDb again = Reloaded();
    void *got = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(QueryKsfByDieId(&got, &len, "dieId", &die, &again), 0);
    EXPECT_EQ(Bytes(static_cast<unsigned char *>(got), static_cast<unsigned char *>(got) + len), ksf);
    free(got);
    KaDbDieId other = Die(8);
    EXPECT_EQ(QueryKsfByDieId(&got, &len, "dieId", &other, &again), KA_DB_KSF_NOT_FOUND);
    FreeKeyagentDb(&again);

    // The same die id replaces its record.
    Bytes newer(10, 0x4E);
    content = ByteBuf{newer.data(), static_cast<uint32_t>(newer.size())};
    ASSERT_EQ(AddKsfToDb(&content, "dieId", &die, &db_), 0);
    // Appending instead of replacing would make this 2.
    EXPECT_EQ(db_.recordsNum, 1);
}

TEST_F(Db, DamagedMainIsRecoveredFromTheBackup)
{
    ASSERT_EQ(InitKeyagentDb(&db_), 0);
    KaDbMkInfo mk = MkInfo(3, "master");
    Bytes hash(32, 0x33);
    Bytes pskText(16, 0x44);
    KaDbPskInfo psk{{pskText.data(), 16}, {hash.data(), 32}};
    KaDbDieId die = Die(1);
    ASSERT_EQ(AddMkPskInfoToDb(&mk, &psk, &die, &db_), 0);
    // Read before the reload, so the later comparison is against the backup as it was before
    // recovery.
    std::string backup = TestTree::Read(db_.backupPath);
    std::string main = TestTree::Read(db_.mainPath);
    // The last byte belongs to the HMAC, so head and record remain well formed and only the
    // verification can notice the damage.
    main[main.size() - 1] ^= 0x01;  // the HMAC no longer verifies
    tree_.Write("main.db", main, 0600);
    KeyagentDb again = Reloaded();
    EXPECT_EQ(again.recordsNum, 1);
    EXPECT_EQ(QueryMkFromDb(mk.mkDomainInfo, &die, &again), 0);
    // Recovery must also repair the main file on disk, not just load the records from the backup.
    EXPECT_EQ(TestTree::Read(db_.mainPath), backup);
    FreeKeyagentDb(&again);
}

TEST_F(Db, FilesThatAreRefused)
{
    struct Case {
        const char *what;
        std::string image;
        int expected;
    };
    Bytes good = Record(17, "dieId", Bytes(20, 1));
    Bytes cut = good;
    // The length field does not count the 8-byte header: 34 is right for these 42 bytes. Writing
    // 42 makes the record claim 50.
    uint32_t longer = static_cast<uint32_t>(good.size());  // runs 8 bytes past the block
    memcpy(cut.data() + 4, &longer, 4);
    // The sealed images have a valid HMAC, so their refusal has to come from the checks on size,
    // tag, count and record length. With a count of 2 over one record, no bytes are left for the
    // second.
    const Case cases[] = {
        {"too large", std::string(KA_DB_FILE_MAX + 1, '\0'), KA_DB_TOO_LARGE},
        {"tag 18", Sealed(1, Record(18, "dieId", Bytes(20, 1))), KA_DB_READ},
        {"record past the data block", Sealed(1, cut), KA_DB_READ},
        {"more records than the data holds", Sealed(2, good), KA_DB_READ},
        {"a record without entries", Sealed(1, Bytes{17, 0, 0, 0, 0, 0, 0, 0}), KA_DB_READ},
        {"truncated head", std::string("\x01\x00\x01", 3), KA_DB_READ},
    };
    for (const Case &c : cases) {
        // Both files get the bad image; a good backup would be used for recovery and hide the
        // refusal.
        tree_.Write("main.db", c.image, 0600);
        tree_.Write("backup.db", c.image, 0600);
        KeyagentDb db{};
        strcpy(db.mainPath, db_.mainPath);
        strcpy(db.backupPath, db_.backupPath);
        EXPECT_EQ(InitKeyagentDb(&db), c.expected) << c.what;
        EXPECT_EQ(db.recordsNum, 0) << c.what;
        EXPECT_EQ(db.records, nullptr) << c.what;
        FreeKeyagentDb(&db);
    }
}

TEST_F(Db, MasterKeyRecords)
{
    ASSERT_EQ(InitKeyagentDb(&db_), 0);
    Bytes pskText(16, 0x44);
    KaDbDieId die = Die(1);
    std::vector<Bytes> hashes;
    // One hash more than the ten records of the loop need; the spare is used for the refusal and
    // the eleventh key below.
    for (int i = 0; i < 11; ++i) {
        hashes.push_back(Bytes(32, static_cast<unsigned char>(i)));
    }
    for (int i = 0; i < 10; ++i) {
        KaDbMkInfo mk = MkInfo(5, "mk" + std::to_string(i));
        KaDbPskInfo psk{{pskText.data(), 16}, {hashes[i].data(), 32}};
        ASSERT_EQ(AddMkPskInfoToDb(&mk, &psk, &die, &db_), 0) << i;
    }
    char names[KA_DB_MK_NAMES_MAX][KA_DB_MK_NAME_LEN];
    uint32_t count = 0;
    EXPECT_EQ(GetMkNameFromDb(5, &die, names, &count, &db_), 0);
    EXPECT_EQ(count, 10u);
    EXPECT_STREQ(names[9], "mk9");
    EXPECT_EQ(GetMkNameFromDb(6, nullptr, names, &count, &db_), KA_DB_NOT_FOUND);

    // The same master key or PSK hash twice is refused.
    KaDbMkInfo again = MkInfo(5, "mk0");
    // This hash is not stored yet, so the refusal can only come from the repeated master key.
    KaDbPskInfo psk{{pskText.data(), 16}, {hashes[10].data(), 32}};
    EXPECT_EQ(AddMkPskInfoToDb(&again, &psk, &die, &db_), KA_DB_ALREADY_PRESENT);

    KaDbMkInfo eleventh = MkInfo(5, "mk10");
    // Succeeds with the hash of the refused attempt, which shows that the refusal stored nothing.
    ASSERT_EQ(AddMkPskInfoToDb(&eleventh, &psk, &die, &db_), 0);
    // Adding an eleventh key to a domain is allowed, but listing its names then fails instead of
    // reporting success with a partial list.
    EXPECT_EQ(GetMkNameFromDb(5, &die, names, &count, &db_), KA_ERR_PARAM);

    ByteBuf hash{hashes[3].data(), 32};
    ByteBuf cipher{}, hmac{}, text{};
    // Fills three separately allocated buffers that belong to the caller, hence the loop of free
    // calls at the end.
    ASSERT_EQ(GetMkPskFromDb(&hash, &cipher, &hmac, &text, &die, &db_), 0);
    EXPECT_EQ(cipher.len, 16u);
    EXPECT_EQ(hmac.len, 32u);
    EXPECT_EQ(Bytes(text.data, text.data + text.len), pskText);
    for (ByteBuf *b : {&cipher, &hmac, &text}) {
        free(b->data);
    }
}

TEST_F(Db, DieIdListStaysWithinTheCallersList)
{
    ASSERT_EQ(InitKeyagentDb(&db_), 0);
    Bytes hash(32, 0x77);
    Bytes pskText(16, 0x44);
    for (uint32_t i = 0; i < 3; ++i) {
        const char name[] = {'k', static_cast<char>('0' + i), '\0'};
        KaDbMkInfo mk = MkInfo(9, name);
        // The same PSK hash is accepted three times because each record has a different die id.
        KaDbPskInfo psk{{pskText.data(), 16}, {hash.data(), 32}};
        KaDbDieId die = Die(i);
        ASSERT_EQ(AddMkPskInfoToDb(&mk, &psk, &die, &db_), 0);
    }
    ByteBuf wanted{hash.data(), 32};
    KaDbDieId list[3] = {};
    int count = 0;
    EXPECT_EQ(GetDieIdListFromDb(&wanted, list, 3, &count, &db_), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(list[2].soc[0], 2u);
    KaDbDieId small[2] = {};
    // The third match does not fit: the call reports an error, and count stays at the two entries
    // there was room for.
    EXPECT_EQ(GetDieIdListFromDb(&wanted, small, 2, &count, &db_), KA_ERR_MEMCPY);
    EXPECT_EQ(count, 2);
}

TEST_F(Db, DeletingTheOnlyRecordLeavesAnEmptySealedFile)
{
    ASSERT_EQ(InitKeyagentDb(&db_), 0);
    KaDbMkInfo mk = MkInfo(3, "only");
    Bytes hash(32, 0x33);
    Bytes pskText(16, 0x44);
    KaDbPskInfo psk{{pskText.data(), 16}, {hash.data(), 32}};
    KaDbDieId die = Die(1);
    ASSERT_EQ(AddMkPskInfoToDb(&mk, &psk, &die, &db_), 0);
    KaDbDieId other = Die(2);
    // The master key exists, but under another die id, so nothing matches and the record stays for
    // the next call.
    EXPECT_EQ(DeleteMkPskInfoFromDb(mk.mkDomainInfo, &other, &db_), KA_DB_NOTHING_TO_DELETE);
    ASSERT_EQ(DeleteMkPskInfoFromDb(mk.mkDomainInfo, &die, &db_), 0);
    std::string file = TestTree::Read(db_.mainPath);
    Head h = ReadHead(file);
    EXPECT_EQ(h.num, 0);
    EXPECT_EQ(h.stat, 1);
    EXPECT_EQ(h.dataSize, 0u);
    uint32_t macLen = 0;
    // With no record data the HMAC length sits directly behind the 16 covered bytes, and the HMAC
    // itself starts at 20.
    memcpy(&macLen, file.data() + 16, 4);
    EXPECT_EQ(KrypaVerifyHmac(0, reinterpret_cast<const unsigned char *>(file.data()), 16,
                              reinterpret_cast<const unsigned char *>(file.data()) + 20, macLen),
              0);
    KeyagentDb again = Reloaded();
    EXPECT_EQ(again.recordsNum, 0);
    FreeKeyagentDb(&again);
}

TEST_F(Db, TheRecordCountNeverWraps)
{
    // A database at the 16-bit count's limit refuses one more record and
    // stays as it was.
    db_.recordsNum = 0xFFFF;
    // The counters are set by hand with no records behind them; 123 is just a recognisable value
    // that a refused add must leave alone.
    db_.dataSize = 123;
    TlvBaseList record = InitTlvBaseList();
    SetInt2Tlv(1, "x", record);
    EXPECT_EQ(AddDbRecord(record, &db_), KA_DB_GROWTH);
    EXPECT_EQ(db_.recordsNum, 0xFFFF);
    EXPECT_EQ(db_.dataSize, 123u);
    EXPECT_EQ(db_.records, nullptr);
    // A refused record still belongs to the caller.
    FreeList(&record);
    // Reset before TearDown, so that FreeKeyagentDb does not meet a count of 65535 with no records
    // behind it.
    db_.recordsNum = 0;
    db_.dataSize = 0;
}

}  // namespace
