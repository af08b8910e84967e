/*
 * Tests the handling of certificate directories against real files in a temporary tree. Each test
 * fills a main directory, calls the copy, delete, expiry or key functions on it, and then looks at
 * the files or values that result. The key test also needs the key management component, which it
 * starts twice with different key store pairs, releasing the first before the second. Expected
 * failures are checked by their exact return codes.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "ka_test_tree.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_peer.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"
#include "test_pki.h"

namespace {

using katest::PkiFile;
using katest::TestTree;

// Returns only the permission bits. If stat fails, the zeroed structure gives 0, so a missing file
// fails a comparison with 0600 or 0400.
mode_t ModeOf(const std::string &path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// lstat looks at the entry itself, so a symbolic link counts as existing on its own, apart from
// its target.
bool Exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Gives each test a fresh pair of empty directories, both with mode 0700.
class CertDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_ = tree_.MakeDir("main", 0700);
        backup_ = tree_.MakeDir("bak", 0700);
    }
    // Puts in one entry of each kind: a key store, a certificate, an unrelated file and a
    // subdirectory. tree_ takes paths relative to its root, so only the last component of dir is
    // passed on; dir must therefore lie directly under that root.
    void Fill(const std::string &dir)
    {
        tree_.Write(std::filesystem::path(dir).filename().string() + "/keyagent.ks", "ks-main", 0600);
        std::filesystem::copy_file(PkiFile("root.pem"), dir + "/ca.pem");
        tree_.Write(std::filesystem::path(dir).filename().string() + "/notes.txt", "plain text");
        tree_.MakeDir(std::filesystem::path(dir).filename().string() + "/tmp");
    }
    TestTree tree_;
    std::string main_;
    std::string backup_;
};

TEST_F(CertDir, CopyTakesCertificateRelatedFilesOnly)
{
    Fill(main_);
    ASSERT_EQ(BackupCertFileToOtherPath(main_.c_str(), backup_.c_str(), false), 0);
    EXPECT_TRUE(Exists(backup_ + "/keyagent.ks"));
    EXPECT_EQ(ModeOf(backup_ + "/keyagent.ks"), 0600u);
    // The certificate is expected to arrive read-only for its owner, while the key store stays
    // writable.
    EXPECT_EQ(ModeOf(backup_ + "/ca.pem"), 0400u);
    EXPECT_FALSE(Exists(backup_ + "/notes.txt"));
    EXPECT_FALSE(Exists(backup_ + "/tmp"));

    std::string certsOnly = tree_.MakeDir("certs", 0700);
    // With true as the last argument only the certificate is copied and the key store is left out.
    ASSERT_EQ(BackupCertFileToOtherPath(main_.c_str(), certsOnly.c_str(), true), 0);
    EXPECT_TRUE(Exists(certsOnly + "/ca.pem"));
    EXPECT_FALSE(Exists(certsOnly + "/keyagent.ks"));
    EXPECT_EQ(BackupCertFileToOtherPath(tree_.Path("none").c_str(), backup_.c_str(), false), 17);
}

// The link has the service certificate's name and leads to a valid certificate, so only its being
// a link can keep it from being copied or deleted.
TEST_F(CertDir, SymlinkedCertificateIsNeitherCopiedNorDeleted)
{
    std::string outside = tree_.Path("outside.pem");
    std::filesystem::copy_file(PkiFile("leaf.pem"), outside);
    ASSERT_EQ(symlink(outside.c_str(), (main_ + "/keyagent_service_cert.pem").c_str()), 0);
    ASSERT_EQ(BackupCertFileToOtherPath(main_.c_str(), backup_.c_str(), false), 0);
    EXPECT_FALSE(Exists(backup_ + "/keyagent_service_cert.pem"));
    ASSERT_EQ(DeleteAllCertFileInThePath(main_.c_str(), false), 0);
    EXPECT_TRUE(Exists(main_ + "/keyagent_service_cert.pem"));
    EXPECT_TRUE(Exists(outside));
}

// Checks that both key stores, the encrypted private key and the certificate go in one call, while
// the unrelated file and the subdirectory stay.
TEST_F(CertDir, DeleteErasesBothKeyStoresOnce)
{
    Fill(main_);
    tree_.Write("main/backup_keyagent.ks", "ks-backup", 0600);
    tree_.Write("main/keyagent_pri.txt", "cipher", 0400);
    ASSERT_EQ(DeleteAllCertFileInThePath(main_.c_str(), false), 0);
    for (const char *gone : {"keyagent.ks", "backup_keyagent.ks", "keyagent_pri.txt", "ca.pem"}) {
        EXPECT_FALSE(Exists(main_ + "/" + gone)) << gone;
    }
    EXPECT_TRUE(Exists(main_ + "/notes.txt"));
    EXPECT_TRUE(Exists(main_ + "/tmp"));
}

TEST_F(CertDir, ExpiryInUtcDays)
{
    X509 *cert = nullptr;
    ASSERT_EQ(GetCert(PkiFile("leaf.pem").c_str(), &cert), 0);
    double days = 0;
    ASSERT_TRUE(CertDaysLeft(cert, &days));
    // The two bounds leave room around ten years, 10 * 365 = 3650 days.
    EXPECT_GT(days, 3640);
    EXPECT_LT(days, 3651);
    // Thirty days ahead, in UTC whatever the local zone says.
    ASN1_TIME_set(X509_getm_notAfter(cert), time(nullptr) + 30 * 86400 + 60);
    // This zone is 14 hours ahead of UTC. Reading the date as local time would shift the result by
    // 14 / 24, about 0.58 days, far outside the tolerance of 0.01.
    testsupport::ScopedEnv tz("TZ", std::string("Pacific/Kiritimati"));
    tzset();
    ASSERT_TRUE(CertDaysLeft(cert, &days));
    // The 60 extra seconds add about 0.0007 days, which the tolerance absorbs.
    EXPECT_NEAR(days, 30.0, 0.01);
    // Twelve hours past expiry is -0.5 days. Rounding towards zero to whole days would give 0 and
    // fail the check.
    ASN1_TIME_set(X509_getm_notAfter(cert), time(nullptr) - 12 * 3600);
    ASSERT_TRUE(CertDaysLeft(cert, &days));
    EXPECT_LT(days, 0);
    X509_free(cert);
}

TEST_F(CertDir, PrivateKeyDecryptsWithTheBackupKeyStore)
{
    // The private key is kept encrypted under the directory's own key store
    // pair (domain 1002).
    std::string ksMain = main_ + "/keyagent.ks";
    std::string ksBackup = main_ + "/backup_keyagent.ks";
    KsfPaths dirPaths = {ksMain.c_str(), ksBackup.c_str(), 0};
    ASSERT_EQ(InitQuill(&dirPaths), 0);
    ASSERT_EQ(CreateMkForDomain(KV_PRI_KEY_DOMAIN), 0);
    std::string pem = TestTree::Read(PkiFile("leaf.key"));
    ByteBuf plain{reinterpret_cast<unsigned char *>(pem.data()), static_cast<uint32_t>(pem.size())};
    ByteBuf cipher{nullptr, 0};
    ASSERT_EQ(QuillEncryptData(KV_PRI_KEY_DOMAIN, 9, &plain, &cipher), 0);
    tree_.Write("main/keyagent_pri.txt", std::string(reinterpret_cast<char *>(cipher.data), cipher.len), 0400);
    FreeBytes(&cipher);
    // Releases the directory's key store pair so that the agent's pair can be started next;
    // decryption then has to rely on the paths passed to it.
    UnInitQuill();

    // The agent's own key stores, another pair.
    std::string agentKs = tree_.Path("agent.ks");
    std::string agentBackup = tree_.Path("backup_agent.ks");
    KsfPaths agentPaths = {agentKs.c_str(), agentBackup.c_str(), 0};
    ASSERT_EQ(InitQuill(&agentPaths), 0);
    // Damage the directory's main key store: the backup still serves.
    tree_.Write("main/keyagent.ks", "damaged", 0600);
    char priKeyPath[4096] = {0};
    char *mainKsf = nullptr;
    char *backupKsf = nullptr;
    ASSERT_EQ(PrepareDecPriKey(main_.c_str(), priKeyPath, &mainKsf, &backupKsf), 0);
    ByteBuf key{nullptr, 0};
    ASSERT_EQ(GetPriKeyFromFile(KV_PRI_KEY_DOMAIN, priKeyPath, mainKsf, backupKsf, &key), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(key.data), key.len), pem);
    SecureFreeBytes(&key);

    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    // The certificate matching leaf.key goes in first, so the private key is loaded into a context
    // that already holds its counterpart.
    ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, PkiFile("leaf.pem").c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(LoadPriKey(KV_PRI_KEY_DOMAIN, priKeyPath, mainKsf, backupKsf, ctx), 0);
    SSL_CTX_free(ctx);
    // PrepareDecPriKey allocated both paths and the caller releases them, so the loop below uses
    // the strings built at the start.
    free(mainKsf);
    free(backupKsf);

    // Covers both ends of the size check: an empty file and one of 0x200001 bytes, one more than 2
    // MiB. Both must give 15.
    for (const std::string &size : {std::string(), std::string(0x200001, 'x')}) {
        tree_.Write("main/keyagent_pri.txt", size, 0600);
        EXPECT_EQ(GetPriKeyFromFile(KV_PRI_KEY_DOMAIN, priKeyPath, ksMain.c_str(), ksBackup.c_str(), &key), 15);
    }
    UnInitQuill();
}

}  // namespace
