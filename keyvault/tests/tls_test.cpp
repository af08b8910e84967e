#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ka_test_tree.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"
#include "keyvault/kv_session.h"
#include "keyvault/kv_tls.h"
#include "test_pki.h"
#include "vault_standin.h"

namespace {

using katest::PkiFile;
using katest::TestTree;
using kvtest::Bytes;
using kvtest::VaultStandIn;

class VaultTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_ = tree_.MakeDir("main", 0700);
        backup_ = tree_.MakeDir("bak", 0700);
        for (const std::string &dir : {main_, backup_}) {
            FillCertDir(dir);
        }
        agentKs_ = tree_.Path("agent.ks");
        agentBackup_ = tree_.Path("backup_agent.ks");
        agentPaths_ = {agentKs_.c_str(), agentBackup_.c_str(), 0};
        ASSERT_EQ(InitQuill(&agentPaths_), 0);
    }
    void TearDown() override { UnInitQuill(); }

    // Service certificate, chain, and the private key encrypted under the
    // directory's own key store pair.
    void FillCertDir(const std::string &dir)
    {
        std::filesystem::copy_file(PkiFile("leaf.pem"), dir + "/" + KV_SERVICE_CERT_FILE);
        std::filesystem::copy_file(PkiFile("inter.pem"), dir + "/inter.pem");
        std::string ks = dir + "/" + KV_KSF_MAIN_FILE;
        std::string ksBackup = dir + "/" + KV_KSF_BACKUP_FILE;
        KsfPaths paths = {ks.c_str(), ksBackup.c_str(), 0};
        ASSERT_EQ(InitQuill(&paths), 0);
        ASSERT_EQ(CreateMkForDomain(KV_PRI_KEY_DOMAIN), 0);
        std::string pem = TestTree::Read(PkiFile("leaf.key"));
        ByteBuf plain{reinterpret_cast<unsigned char *>(pem.data()), static_cast<uint32_t>(pem.size())};
        ByteBuf cipher{nullptr, 0};
        ASSERT_EQ(QuillEncryptData(KV_PRI_KEY_DOMAIN, 9, &plain, &cipher), 0);
        FILE *f = fopen((dir + "/" + KV_PRI_KEY_FILE).c_str(), "wb");
        fwrite(cipher.data, 1, cipher.len, f);
        fclose(f);
        FreeBytes(&cipher);
        UnInitQuill();
    }

    SSL_CTX *ClientCtx(int *ret)
    {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        EXPECT_EQ(SetTlsVersionAndCipherList("TLSv1.3", "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256", ctx), 0);
        *ret = SetSslCertVerify(main_.c_str(), backup_.c_str(), PkiFile("chain.pem").c_str(), ctx);
        return ctx;
    }

    static bool Exists(const std::string &p)
    {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0;
    }

    TestTree tree_;
    std::string main_;
    std::string backup_;
    std::string agentKs_;
    std::string agentBackup_;
    KsfPaths agentPaths_{};
};

TEST_F(VaultTls, MainMissingServiceCertIsRefilledFromTheBackup)
{
    std::filesystem::remove(main_ + "/" + KV_SERVICE_CERT_FILE);
    int ret = -1;
    SSL_CTX *ctx = ClientCtx(&ret);
    EXPECT_EQ(ret, 0);
    EXPECT_NE(SSL_CTX_get0_certificate(ctx), nullptr);
    EXPECT_TRUE(Exists(main_ + "/" + KV_SERVICE_CERT_FILE));
    EXPECT_EQ(TestTree::Read(main_ + "/" + KV_SERVICE_CERT_FILE), TestTree::Read(PkiFile("leaf.pem")));
    SSL_CTX_free(ctx);
}

TEST_F(VaultTls, CrlOnlyInTheBackup)
{
    std::filesystem::copy_file(PkiFile("chain.crl"), backup_ + "/" + KV_CRL_FILE);
    int ret = -1;
    SSL_CTX *ctx = ClientCtx(&ret);
    EXPECT_EQ(ret, 0);
    EXPECT_TRUE(Exists(main_ + "/" + KV_CRL_FILE));
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    EXPECT_NE(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store)) & X509_V_FLAG_CRL_CHECK, 0u);
    SSL_CTX_free(ctx);
}

TEST_F(VaultTls, BackupFailureLeavesMainAlone)
{
    std::filesystem::remove(main_ + "/" + KV_SERVICE_CERT_FILE);
    std::filesystem::copy_file(PkiFile("chain.crl"), main_ + "/" + KV_CRL_FILE);
    int ret = -1;
    SSL_CTX *ctx = ClientCtx(&ret);
    EXPECT_EQ(ret, 174);
    EXPECT_FALSE(Exists(main_ + "/" + KV_SERVICE_CERT_FILE));
    EXPECT_TRUE(Exists(main_ + "/" + KV_CRL_FILE));
    EXPECT_TRUE(Exists(main_ + "/" + KV_PRI_KEY_FILE));
    SSL_CTX_free(ctx);
}

TEST_F(VaultTls, HeartbeatsAndWholeMessages)
{
    Bytes heartbeat(24, 0);
    uint32_t tag = 30, stampLen = 8;
    uint64_t stamp = 1000;
    memcpy(heartbeat.data(), &tag, 4);
    memcpy(heartbeat.data() + 4, &stampLen, 4);
    memcpy(heartbeat.data() + 8, &stamp, 8);
    Bytes answerSeen;
    Bytes big(100 * 1024);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<unsigned char>(i * 13);
    }
    VaultStandIn vault("leaf.pem", "leaf.key", [&](SSL *ssl) {
        kvtest::SendFrame(ssl, heartbeat);
        kvtest::RecvFrame(ssl, &answerSeen);
        Bytes reply(8, 0);
        uint32_t other = 31;
        memcpy(reply.data(), &other, 4);
        kvtest::SendFrame(ssl, reply);
        kvtest::SendFrame(ssl, big);
        Bytes shortBeat(12, 0);
        memcpy(shortBeat.data(), &tag, 4);
        kvtest::SendFrame(ssl, shortBeat);
    });
    int ret = -1;
    SSL_CTX *ctx = ClientCtx(&ret);
    ASSERT_EQ(ret, 0);
    SSL *ssl = nullptr;
    ASSERT_EQ(SslConnectToKeyVault(vault.ClientFd(), ctx, &ssl), 0);
    std::vector<unsigned char> recvBuf(0x200000), sendBuf(0x200000);
    MsgBuf recv{recvBuf.data(), 0x200000, 0};
    MsgBuf send{sendBuf.data(), 0x200000, 0};
    ASSERT_EQ(SslRecvWithHeartBeat(&recv, &send, ssl), 0);
    uint32_t got = 0;
    memcpy(&got, recv.data, 4);
    EXPECT_EQ(got, 31u);
    ByteBuf whole{nullptr, 0};
    ASSERT_EQ(SslRecvMsgFromKeyVault(&whole, ssl, 0x200000), 0);
    EXPECT_EQ(whole.len, big.size());
    EXPECT_EQ(memcmp(whole.data, big.data(), big.size()), 0);
    FreeBytes(&whole);
    EXPECT_EQ(SslRecvWithHeartBeat(&recv, &send, ssl), 111);
    CloseTlsServer(&ssl, &ctx);
    vault.Join();
    EXPECT_TRUE(vault.ClientCert());
    ASSERT_EQ(answerSeen.size(), heartbeat.size());
    uint32_t answerTag = 0, answerLen = 0;
    uint64_t answerStamp = 0;
    memcpy(&answerTag, answerSeen.data(), 4);
    memcpy(&answerLen, answerSeen.data() + 4, 4);
    memcpy(&answerStamp, answerSeen.data() + 8, 8);
    EXPECT_EQ(answerTag, 30u);
    EXPECT_EQ(answerLen, 8u);
    EXPECT_EQ(answerStamp, 1001u);
}

TEST_F(VaultTls, VaultCertificateIsVerified)
{
    std::filesystem::copy_file(PkiFile("chain.crl"), main_ + "/" + KV_CRL_FILE);
    struct Case {
        const char *cert;
        const char *key;
        int expected;
    };
    for (const Case &c : {Case{"leaf.pem", "leaf.key", 0}, Case{"revoked.pem", "revoked.key", 932},
                          Case{"other_leaf.pem", "other_leaf.key", 929}}) {
        VaultStandIn vault(c.cert, c.key, [](SSL *) {});
        int ret = -1;
        SSL_CTX *ctx = ClientCtx(&ret);
        ASSERT_EQ(ret, 0);
        SSL *ssl = nullptr;
        EXPECT_EQ(SslConnectToKeyVault(vault.ClientFd(), ctx, &ssl), c.expected) << c.cert;
        EXPECT_EQ(ssl == nullptr, c.expected != 0);
        CloseTlsServer(&ssl, &ctx);
    }
}

}  // namespace
