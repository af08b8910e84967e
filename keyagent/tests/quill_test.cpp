/*
 * Exercises the key store wrapper on a real pair of files in a temporary tree: creation and file
 * modes, master keys, encryption, HMAC and the file callbacks. The KeyStores fixture prepares the
 * paths and the log capture; most tests then call Init, and TearDown closes the stores and removes
 * the open hook. A test that opens the stores again calls UnInitQuill first. The hook reports
 * opens into the global g_opens, which a test must clear before relying on it. One test starts two
 * worker processes on the same pair.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ka_test_tree.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "log_capture.h"
#include "keyagent/ka_quill.h"
#include "krypa.h"
#include "ksf_hook.h"
#include "quill.h"
#include "testsupport/run_program.h"

namespace {

using katest::TestTree;

// Number of opens by path and then by open type; the tests use type 1 for writing and 0 for
// reading.
std::map<std::string, std::map<int, int>> g_opens;

void CountOpen(const char *path, int type)
{
    g_opens[path][type]++;
}

using katest::Logged;

// The struct starts zeroed, so a file that can't be examined gives mode 0 and fails a comparison
// with 0600.
mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

class KeyStores : public ::testing::Test {
protected:
    // Only the directory is made here; the two files first appear when a test calls Init.
    void SetUp() override
    {
        capture_ = std::make_unique<katest::LogCapture>();
        main_ = tree_.Path("ks/ks.dat");
        backup_ = tree_.Path("ks/backup_ks.dat");
        tree_.MakeDir("ks", 0700);
    }
    // The stores are closed while the capture is still in place. Some tests have closed them
    // already, so UnInitQuill has to accept a repeated call.
    void TearDown() override
    {
        UnInitQuill();
        keyagent::SetKsfOpenHook(nullptr);
        capture_.reset();
    }

    int Init(const std::string &mainKs, const std::string &backupKs)
    {
        paths_ = {mainKs.c_str(), backupKs.c_str(), 0};
        return InitQuill(&paths_);
    }

    // The length goes in as the buffer's capacity of 64 and comes back as the size of the MAC, to
    // which the vector is then cut.
    std::vector<unsigned char> Hmac(const std::string &data)
    {
        std::vector<unsigned char> mac(64);
        uint32_t len = static_cast<uint32_t>(mac.size());
        EXPECT_EQ(KrypaHmac(0, KRYPA_HMAC_ALG, reinterpret_cast<const unsigned char *>(data.data()),
                            static_cast<uint32_t>(data.size()), mac.data(), &len),
                  0);
        mac.resize(len);
        return mac;
    }

    std::unique_ptr<katest::LogCapture> capture_;
    TestTree tree_;
    std::string main_;
    std::string backup_;
    KsfPaths paths_{};
};

TEST_F(KeyStores, PairIsWrittenThroughTheCallbacksOnly)
{
    g_opens.clear();
    // Installed before Init, so that the opens which create the files are counted too.
    keyagent::SetKsfOpenHook(CountOpen);
    ASSERT_EQ(Init(main_, backup_), 0);
    EXPECT_EQ(ModeOf(main_), 0600u);
    EXPECT_EQ(ModeOf(backup_), 0600u);
    EXPECT_GE(g_opens[main_][1], 1);
    EXPECT_GE(g_opens[backup_][1], 1);
    int mainWrites = g_opens[main_][1];

    ASSERT_EQ(CreateMkForDomain(1002), 0);
    EXPECT_GT(g_opens[main_][1], mainWrites);
    uint32_t first = 0;
    ASSERT_EQ(GetMaxKeyId(1002, &first), 0);
    EXPECT_GE(first, 1u);
    // Creating a key again succeeds without making one: the log line says so, and the highest key
    // id stays the same.
    ASSERT_EQ(CreateMkForDomain(1002), 0);
    EXPECT_TRUE(Logged("The mk is exist in the current domain(1002)."));
    uint32_t second = 0;
    ASSERT_EQ(GetMaxKeyId(1002, &second), 0);
    EXPECT_EQ(second, first);
    // The lookups above can add map entries for these two paths only, so any other path came from
    // the hook.
    for (const auto &entry : g_opens) {
        EXPECT_TRUE(entry.first == main_ || entry.first == backup_) << entry.first;
    }
}

TEST_F(KeyStores, ExistingKeyStoresAreMadePrivate)
{
    ASSERT_EQ(Init(main_, backup_), 0);
    UnInitQuill();
    // The modes are widened while the stores are closed, so only the next Init can bring them back
    // to 0600.
    chmod(main_.c_str(), 0644);
    chmod(backup_.c_str(), 0666);
    ASSERT_EQ(Init(main_, backup_), 0);
    EXPECT_EQ(ModeOf(main_), 0600u);
    EXPECT_EQ(ModeOf(backup_), 0600u);
}

TEST_F(KeyStores, EncryptionRoundTripAndCipherHeader)
{
    ASSERT_EQ(Init(main_, backup_), 0);
    ASSERT_EQ(CreateMkForDomain(1002), 0);
    uint32_t keyId = 0;
    ASSERT_EQ(GetMaxKeyId(1002, &keyId), 0);
    std::vector<unsigned char> data(100);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7);
    }
    ByteBuf plain{data.data(), 100};
    ByteBuf cipher{nullptr, 0};
    ASSERT_EQ(QuillEncryptData(1002, 9, &plain, &cipher), 0);
    ASSERT_GT(cipher.len, 100u + KA_CIPHER_HEADER_SIZE);
    // The cipher text is longer than the plain data, so its length is ample room for the result.
    // backLen goes in as that capacity and returns the number of bytes written.
    std::vector<unsigned char> back(cipher.len);
    uint32_t backLen = static_cast<uint32_t>(back.size());
    ASSERT_EQ(QuillDecryptData(1002, cipher.data, cipher.len, back.data(), &backLen), 0);
    back.resize(backLen);
    EXPECT_EQ(back, data);

    MkInfo info{};
    ASSERT_EQ(GetMkInfoFromCipherText(&cipher, &info), 0);
    uint32_t domainAt8 = 0;
    uint32_t keyAt12 = 0;
    // Reads the raw header to pin its layout: domain at offset 8, key id at 12, eight hash bytes
    // at 20. A change to these offsets would break this check even if encryption and decryption
    // still agreed.
    memcpy(&domainAt8, cipher.data + 8, 4);
    memcpy(&keyAt12, cipher.data + 12, 4);
    EXPECT_EQ(info.domainId, 1002u);
    EXPECT_EQ(domainAt8, 1002u);
    EXPECT_EQ(info.keyId, keyId);
    EXPECT_EQ(keyAt12, keyId);
    EXPECT_EQ(memcmp(info.mkHash, cipher.data + 20, 8), 0);

    // The encrypted form of a random number checks against its identity.
    EXPECT_EQ(DecryptAndCheckRandNum(&info, &plain, &cipher), 0);
    // The good call above may have logged success; without this the check that no such line
    // appears could fail because of it.
    katest::CapturedLines().clear();
    MkInfo other = info;
    other.keyId += 1;
    EXPECT_EQ(DecryptAndCheckRandNum(&other, &plain, &cipher), 111);
    EXPECT_TRUE(Logged("The keyId in CipherHeader is different from mkDbInfo."));
    EXPECT_FALSE(Logged("Quill decrypt encRandNum success."));
    other = info;
    // The key id matches again and a single bit of the hash differs, so the hash must be compared
    // as well.
    other.mkHash[0] ^= 1;
    EXPECT_EQ(DecryptAndCheckRandNum(&other, &plain, &cipher), 111);
    FreeBytes(&cipher);
}

TEST_F(KeyStores, HmacFollowsTheKeyStore)
{
    ASSERT_EQ(Init(main_, backup_), 0);
    std::vector<unsigned char> first = Hmac("covered bytes");
    EXPECT_EQ(KrypaVerifyHmac(0, reinterpret_cast<const unsigned char *>("covered bytes"), 13, first.data(),
                              static_cast<uint32_t>(first.size())),
              0);
    UnInitQuill();
    ASSERT_EQ(Init(main_, backup_), 0);
    // The same files give the same MAC after a reopen, so the key comes from the store and not
    // from the session. The new pair below must give another one and reject the first.
    EXPECT_EQ(Hmac("covered bytes"), first);
    UnInitQuill();
    tree_.MakeDir("other", 0700);
    ASSERT_EQ(Init(tree_.Path("other/ks.dat"), tree_.Path("other/backup_ks.dat")), 0);
    EXPECT_NE(Hmac("covered bytes"), first);
    EXPECT_NE(KrypaVerifyHmac(0, reinterpret_cast<const unsigned char *>("covered bytes"), 13, first.data(),
                              static_cast<uint32_t>(first.size())),
              0);
}

TEST_F(KeyStores, WrapperRules)
{
    ASSERT_EQ(Init(main_, backup_), 0);
    // A second argument of 1 is refused with 1 for both domains; the same call for 1001 with 0 is
    // accepted.
    EXPECT_EQ(AddDomainRelated(1, 1, 112, 1048576), 1);
    EXPECT_EQ(AddDomainRelated(1001, 1, 112, 1048576), 1);
    EXPECT_EQ(AddDomainRelated(1001, 0, 112, 1048576), 0);
    EXPECT_TRUE(DomainIsExist(1001));
    EXPECT_NE(AddDomainRelated(1001, 0, 112, 1048576), 0);  // the component's own refusal, passed on
    // Without a key in the domain, GetMaxKeyId returns 0 and leaves the 77 untouched, while
    // QuillGetMaxMkId reports 268. Callers of the first must therefore set the variable
    // beforehand.
    uint32_t keyId = 77;
    EXPECT_EQ(GetMaxKeyId(1001, &keyId), 0);
    EXPECT_EQ(keyId, 77u);
    EXPECT_EQ(QuillGetMaxMkId(1001, &keyId), 268);
    ASSERT_EQ(CreateMkWrapper(1001, &keyId), 0);
    EXPECT_EQ(RemoveMk(1001, keyId), 0);
    EXPECT_EQ(QuillGetMaxMkId(1001, &keyId), 268);
    EXPECT_EQ(InitQuill(nullptr), 151);
}

TEST_F(KeyStores, FileCallbacks)
{
    std::string target = tree_.Write("target", "keep");
    ASSERT_EQ(symlink(target.c_str(), tree_.Path("link").c_str()), 0);
    EXPECT_EQ(FopenCallback(target.c_str(), 3), nullptr);
    EXPECT_EQ(FopenCallback("", 0), nullptr);
    // Opening a symbolic link for writing is refused, and the target keeps its text, so nothing
    // was truncated through the link.
    EXPECT_EQ(FopenCallback(tree_.Path("link").c_str(), 1), nullptr);
    EXPECT_EQ(TestTree::Read(target), "keep");
    int eof = 0;
    EXPECT_EQ(FeofCallback(nullptr, &eof), -1);
    FILE *f = FopenCallback(target.c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FeofCallback(f, nullptr), -1);
    char buf[8];
    // The result counts blocks, not bytes: the four bytes of "keep" are one block.
    EXPECT_EQ(FreadCallback(buf, 4, f), 1);
    // End of file is set only by a read that finds nothing left, so this extra read is needed
    // before FeofCallback can report 1.
    EXPECT_EQ(FreadCallback(buf, 1, f), 0);
    EXPECT_EQ(FeofCallback(f, &eof), 0);
    EXPECT_EQ(eof, 1);
    EXPECT_EQ(FcloseCallback(f), 0);
    EXPECT_EQ(FerrnoCallback(nullptr), -1);
}

TEST_F(KeyStores, TwoProcessesShareOnePair)
{
    std::string worker = testsupport::BuiltProgram("keyagent_ksf_worker");
    // Sized before the threads start, so each writes its own element and the vector never moves.
    std::vector<testsupport::ProgramResult> results(2);
    std::vector<std::thread> runs;
    for (int i = 0; i < 2; ++i) {
        runs.emplace_back([&, i] {
            // The workers get starts 10 and 30 with a count of 20, so domains 10 to 29 and 30 to
            // 49 are expected, the range checked below.
            results[i] = testsupport::RunProgram({worker, main_, backup_, std::to_string(10 + 20 * i), "20"});
        });
    }
    for (std::thread &t : runs) {
        t.join();
    }
    for (const testsupport::ProgramResult &r : results) {
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    }
    for (const std::string &ks : {main_, backup_}) {
        // Each file is opened alone, so a key missing from one can't be supplied by the other.
        KsfPaths only = {ks.c_str(), nullptr, 0};
        ASSERT_EQ(InitQuill(&only), 0) << ks;
        for (uint32_t d = 10; d < 50; ++d) {
            uint32_t keyId = 0;
            EXPECT_EQ(QuillGetMaxMkId(d, &keyId), 0) << ks << " domain " << d;
        }
        UnInitQuill();
    }
}

}  // namespace

namespace {

TEST_F(KeyStores, KeyOperationsKeepTheCallersCancellationState)
{
    ASSERT_EQ(Init(main_, backup_), 0);
    // A service thread runs with cancellation off; a key operation, which
    // takes the key stores' process lock, must leave it off.
    int after = -1;
    std::thread worker([&] {
        // Cancellation state belongs to a thread, so a separate thread keeps the test's own state
        // unchanged.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        EXPECT_EQ(CreateMkForDomain(1003), 0);
        // Sets the same state again only to obtain the previous one, which shows what the key
        // operation left behind.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &after);
    });
    worker.join();
    EXPECT_EQ(after, PTHREAD_CANCEL_DISABLE);
}

}  // namespace
