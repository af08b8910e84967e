/*
 * Tests the TLS link between agent and vault from both ends, with real handshakes and certificates
 * from a test PKI. The fixture prepares a main and a backup certificate directory, and ClientCtx
 * and ServerSection turn them into the input for the code under test. Client tests connect to a
 * VaultStandIn with a scripted exchange or to openssl s_server; server tests run TlsAccept against
 * ClientHandshake or openssl s_client. Scripts and the client thread write into locals of the
 * test, so those are read after a join.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ka_test_tree.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"
#include "keyvault/kv_session.h"
#include "keyvault/kv_tls.h"
#include "test_pki.h"
#include "cert_dir_fixture.h"
#include "openssl_peer.h"
#include "vault_standin.h"

namespace {

using katest::PkiFile;
using katest::TestTree;
using kvtest::Bytes;
using kvtest::VaultStandIn;

// Gives each test fresh directories, both filled by FillCertDir, and keeps Quill initialised from
// SetUp to TearDown. Neither directory holds a CRL at first: tests that want one add it with
// copy_file, which would throw if the target existed.
class VaultTls : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_ = tree_.MakeDir("main", 0700);
        backup_ = tree_.MakeDir("bak", 0700);
        for (const std::string &dir : {main_, backup_}) {
            kvtest::FillCertDir(dir);
        }
        agentKs_ = tree_.Path("agent.ks");
        agentBackup_ = tree_.Path("backup_agent.ks");
        // The struct keeps raw pointers into the two strings, so neither string may be modified
        // while these paths are in use.
        agentPaths_ = {agentKs_.c_str(), agentBackup_.c_str(), 0};
        ASSERT_EQ(InitQuill(&agentPaths_), 0);
    }
    void TearDown() override { UnInitQuill(); }

    // Hands the result of SetSslCertVerify out through ret and returns the context even when that
    // call failed, so the caller has to free it in both cases. EXPECT is used because ASSERT works
    // only in functions returning void.
    SSL_CTX *ClientCtx(int *ret)
    {
        SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
        EXPECT_EQ(SetTlsVersionAndCipherList("TLSv1.3", "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256", ctx), 0);
        *ret = SetSslCertVerify(main_.c_str(), backup_.c_str(), PkiFile("chain.pem").c_str(), ctx);
        return ctx;
    }

    // Each string is copied into the struct, so the result does not depend on the temporaries from
    // PkiFile; fields not set here stay zero.
    TlsSectionConf ServerSection() const
    {
        TlsSectionConf section{};
        strcpy(section.tlsVersion, "TLSv1.3");
        strcpy(section.sslCipherSuites, "TLS_AES_256_GCM_SHA384");
        strcpy(section.caPath, PkiFile("chain.pem").c_str());
        strcpy(section.certDir.tlsCertPath, main_.c_str());
        strcpy(section.certDir.tlsBackupCertPath, backup_.c_str());
        return section;
    }

    static bool Exists(const std::string &p)
    {
        // lstat does not follow links, so a dangling symbolic link counts as existing.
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
    // Only main loses the certificate, so the backup can still supply it, and the refilled file
    // must match leaf.pem byte for byte.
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
    // Having a CRL in the store is not enough for OpenSSL to consult it; this flag turns the
    // revocation check on.
    EXPECT_NE(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store)) & X509_V_FLAG_CRL_CHECK, 0u);
    SSL_CTX_free(ctx);
}

TEST_F(VaultTls, BackupFailureLeavesMainAlone)
{
    // The one difference from the refill test is a CRL in main that the backup lacks. Now neither
    // directory is complete, so the call gives 174 and main must stay as it was: certificate
    // absent, CRL and key present.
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
    // Layout of the 24 bytes: tag 30 at offset 0, stamp length 8 at offset 4, the stamp 1000 at
    // offset 8, and zeros from offset 16 on.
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
    // One call has to answer the heartbeat and go on to the next message, so the caller sees 31
    // and not 30. The script sends 31 only after reading the answer.
    ASSERT_EQ(SslRecvWithHeartBeat(&recv, &send, ssl), 0);
    uint32_t got = 0;
    memcpy(&got, recv.data, 4);
    EXPECT_EQ(got, 31u);
    ByteBuf whole{nullptr, 0};
    // The message has 102400 bytes, while a TLS record carries at most 16384, so it takes at least
    // 7 records and must be reassembled. The buffer placed in whole is released with FreeBytes.
    ASSERT_EQ(SslRecvMsgFromKeyVault(&whole, ssl, 0x200000), 0);
    EXPECT_EQ(whole.len, big.size());
    EXPECT_EQ(memcmp(whole.data, big.data(), big.size()), 0);
    FreeBytes(&whole);
    // This heartbeat has the right tag but 12 bytes instead of 24, so it is refused with 111
    // rather than answered.
    EXPECT_EQ(SslRecvWithHeartBeat(&recv, &send, ssl), 111);
    CloseTlsServer(&ssl, &ctx);
    vault.Join();
    EXPECT_TRUE(vault.ClientCert());
    // The answer keeps the size, tag and stamp length of the heartbeat and returns the stamp plus
    // one: 1000 becomes 1001.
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
    // Without the CRL the revoked certificate could not be told from the good one. It is needed in
    // main only: main is complete here, so the backup's lack of it does no harm.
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
        // A failed connect must leave ssl null, so the caller never holds a half-open session.
        EXPECT_EQ(ssl == nullptr, c.expected != 0);
        CloseTlsServer(&ssl, &ctx);
    }
}

}  // namespace

namespace {

// A CFS client for the server side: optionally presents the test PKI's leaf.
bool ClientHandshake(int fd, bool withCert)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_load_verify_locations(ctx, PkiFile("chain.pem").c_str(), nullptr);
    if (withCert) {
        SSL_CTX_use_certificate_file(ctx, PkiFile("leaf.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, PkiFile("leaf.key").c_str(), SSL_FILETYPE_PEM);
    }
    SSL *ssl = SSL_new(ctx);
    // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free below does not
    // close it.
    SSL_set_fd(ssl, fd);
    bool ok = SSL_connect(ssl) == 1;
    if (ok) {
        // The server decides on the client certificate after the client's
        // Finished; one read shows whether it kept the session.
        unsigned char b;
        ok = SSL_read(ssl, &b, 1) == 1;
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return ok;
}

TEST_F(VaultTls, ServerSideRequiresAClientCertificate)
{
    TlsSectionConf section = ServerSection();
    for (bool withCert : {true, false}) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        bool clientOk = false;
        std::thread client([&] { clientOk = ClientHandshake(fds[1], withCert); });
        SSL *ssl = nullptr;
        SSL_CTX *ctx = nullptr;
        int ret = TlsAccept(&section, fds[0], &ssl, &ctx);
        if (ret == 0) {
            unsigned char b = 1;
            // This is the byte that ClientHandshake waits for; without it an accepted client would
            // not report success.
            SSL_write(ssl, &b, 1);
        }
        CloseTlsServer(&ssl, &ctx);
        // Must come before the join: it ends a read in which a refused client may still be
        // blocked. The descriptors are closed only after the join, because the thread uses fds[1]
        // until then.
        shutdown(fds[0], SHUT_RDWR);
        client.join();
        close(fds[0]);
        close(fds[1]);
        EXPECT_EQ(ret == 0, withCert) << ret;
        EXPECT_EQ(clientOk, withCert);
        EXPECT_EQ(ssl, nullptr);
        EXPECT_EQ(ctx, nullptr);
    }
    EXPECT_EQ(TlsAccept(nullptr, 5, nullptr, nullptr), 111);
}

// The openssl program as the vault: a TLS 1.3 server that asks for the
// agent's certificate.
TEST_F(VaultTls, OpensslServerAsTheVault)
{
    std::filesystem::copy_file(PkiFile("chain.crl"), main_ + "/" + KV_CRL_FILE);
    struct Case {
        const char *cert;
        const char *key;
        int expected;
    };
    for (const Case &c : {Case{"leaf.pem", "leaf.key", 0}, Case{"revoked.pem", "revoked.key", 932},
                          Case{"other_leaf.pem", "other_leaf.key", 929}}) {
        uint16_t port = kvtest::FreeLoopbackPort();
        kvtest::OpensslPeer server({"s_server", "-tls1_3", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                    "-cert", PkiFile(c.cert), "-key", PkiFile(c.key), "-Verify", "1",
                                    "-CAfile", PkiFile("chain.pem")},
                                   tree_.Path("s_server.log"));
        ASSERT_TRUE(server.Started());
        int fd = kvtest::ConnectWhenListening(port);
        ASSERT_GE(fd, 0) << TestTree::Read(tree_.Path("s_server.log"));
        int ret = -1;
        SSL_CTX *ctx = ClientCtx(&ret);
        ASSERT_EQ(ret, 0);
        SSL *ssl = nullptr;
        EXPECT_EQ(SslConnectToKeyVault(fd, ctx, &ssl), c.expected) << c.cert;
        EXPECT_EQ(ssl == nullptr, c.expected != 0);
        CloseTlsServer(&ssl, &ctx);
        close(fd);
    }
}

// The openssl program as a client of TlsAccept: a certificate of our CA is
// accepted, a client without one refused.
TEST_F(VaultTls, TlsAcceptWithOpensslClient)
{
    TlsSectionConf section = ServerSection();
    for (bool withCert : {true, false}) {
        // The listener has to exist before s_client starts, because its port goes into the
        // arguments; the connection can then wait in the backlog until Accept.
        kvtest::LoopbackListener listener;
        std::vector<std::string> args{"s_client", "-tls1_3", "-quiet", "-connect",
                                      "127.0.0.1:" + std::to_string(listener.Port()), "-CAfile",
                                      PkiFile("chain.pem")};
        if (withCert) {
            args.insert(args.end(), {"-cert", PkiFile("leaf.pem"), "-key", PkiFile("leaf.key")});
        }
        kvtest::OpensslPeer client(args, tree_.Path("s_client.log"));
        ASSERT_TRUE(client.Started());
        int fd = listener.Accept();
        ASSERT_GE(fd, 0) << TestTree::Read(tree_.Path("s_client.log"));
        SSL *ssl = nullptr;
        SSL_CTX *ctx = nullptr;
        int ret = TlsAccept(&section, fd, &ssl, &ctx);
        EXPECT_EQ(ret == 0, withCert) << ret;
        EXPECT_EQ(ssl != nullptr, withCert);
        CloseTlsServer(&ssl, &ctx);
        close(fd);
    }
}

TEST_F(VaultTls, MachineIdentity)
{
    struct Case {
        std::string machineId;
        uint32_t answer;
        int expected;
    };
    const std::string id(32, 'a');
    // The first two cases differ only in the vault's answer: 0 succeeds, 2 gives 934. The third
    // drops the newline, so the file has 32 bytes instead of 33 and the call gives 14.
    for (const Case &c : {Case{id + "\n", 0, 0}, Case{id + "\n", 2, 934}, Case{id, 0, 14}}) {
        tree_.Write("etc/machine-id", c.machineId);
        Bytes seen;
        VaultStandIn vault("leaf.pem", "leaf.key", [&](SSL *ssl) {
            seen.assign(32, 0);
            if (kvtest::ReadAll(ssl, seen.data(), 32)) {
                // The answer is four bytes with the value in the last one, so 2 travels as 0, 0,
                // 0, 2.
                unsigned char answer[4] = {0, 0, 0, static_cast<unsigned char>(c.answer)};
                kvtest::WriteAll(ssl, answer, 4);
            }
        });
        int ret = -1;
        SSL_CTX *ctx = ClientCtx(&ret);
        ASSERT_EQ(ret, 0);
        SSL *ssl = nullptr;
        ASSERT_EQ(SslConnectToKeyVault(vault.ClientFd(), ctx, &ssl), 0);
        EXPECT_EQ(SendMachineInfo2KeyVault(ssl, false), c.expected) << c.machineId.size() << " " << c.answer;
        CloseTlsServer(&ssl, &ctx);
        vault.Join();
        // With 14 the identity was not accepted locally, so what the script received is not
        // compared. Otherwise the vault gets the 32 characters without the newline.
        if (c.expected != 14) {
            EXPECT_EQ(std::string(seen.begin(), seen.end()), id);
        }
    }
}

TEST_F(VaultTls, MachineIdentityWithDieIds)
{
    tree_.Write("etc/machine-id", std::string(32, 'c') + "\n");
    std::string machine = tree_.Write("two.machine",
                                      "[card 0]\n[chip 0]\ncard = 0\ndie_id = 1 2 3 4 5\n"
                                      "[chip 1]\ncard = 0\ndie_id = 6 7 8 9 10\n");
    testsupport::ScopedEnv env("ZENTRA_SIM_MACHINE", machine);
    // 76 bytes are 32 for the machine id, 4 for the chip count and 40 for two chips with five
    // 4-byte die id words each.
    Bytes seen(76, 0);
    bool whole = false;
    VaultStandIn vault("leaf.pem", "leaf.key", [&](SSL *ssl) {
        whole = kvtest::ReadAll(ssl, seen.data(), seen.size());
        unsigned char ok[4] = {0, 0, 0, 0};
        kvtest::WriteAll(ssl, ok, 4);
    });
    int ret = -1;
    SSL_CTX *ctx = ClientCtx(&ret);
    ASSERT_EQ(ret, 0);
    SSL *ssl = nullptr;
    ASSERT_EQ(SslConnectToKeyVault(vault.ClientFd(), ctx, &ssl), 0);
    EXPECT_EQ(SendMachineInfo2KeyVault(ssl, true), 0);
    CloseTlsServer(&ssl, &ctx);
    vault.Join();
    ASSERT_TRUE(whole);
    uint32_t count = 0;
    memcpy(&count, seen.data() + 32, 4);
    EXPECT_EQ(count, 2u);
    uint32_t words[10];
    memcpy(words, seen.data() + 36, sizeof(words));
    // The ids are numbered 1 to 10 across both chips, so this loop also proves that chip 0 comes
    // before chip 1 and that words keep their order.
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(words[i], i + 1);
    }
}

}  // namespace
