#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ka_test_tree.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_peer.h"
#include "keyagent/ka_quill.h"
#include "keyvault/kv_cert_files.h"
#include "keyvault/kv_relay.h"
#include "keyvault/kv_tls.h"
#include "test_pki.h"
#include "cert_dir_fixture.h"
#include "vault_standin.h"

namespace {

using katest::PkiFile;
using katest::TestTree;
using kvtest::Bytes;
using kvtest::Frame;
using kvtest::VaultStandIn;

// The kind takes the first four bytes in host order and the rest stays zero: Kind(2) gives
// 2,0,0,0,0,0,0,0 on a little-endian machine. A size below 4 would make the copy overrun the
// buffer.
Bytes Kind(uint32_t kind, size_t size = 8)
{
    Bytes b(size, 0);
    memcpy(b.data(), &kind, 4);
    return b;
}

// The CFS side of a connection: a socket pair whose other end the test
// writes and reads.
struct CfsPeer {
    int fds[2] = {-1, -1};
    int agentFd = -1;
    PeerConn conn{};
    CfsPeer()
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        agentFd = fds[0];
        // conn points at this object's own agentFd, so a CfsPeer has to stay where it was built.
        conn = PeerConn{&agentFd, 0, nullptr, nullptr};
    }
    ~CfsPeer()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void Send(const Bytes &payload)
    {
        Bytes f = Frame(payload);
        ASSERT_EQ(write(fds[1], f.data(), f.size()), static_cast<ssize_t>(f.size()));
    }
    Bytes ReadAll()
    {
        // Both ends stay open until the destructor, so without this half-close the read loop would
        // block after the last byte. The agent's end can't write afterwards, so call this only
        // once ProcCfsMsg has returned.
        shutdown(fds[0], SHUT_WR);
        Bytes out;
        unsigned char buf[4096];
        ssize_t n;
        while ((n = read(fds[1], buf, sizeof(buf))) > 0) {
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        main_ = tree_.MakeDir("main", 0700);
        backup_ = tree_.MakeDir("bak", 0700);
        kvtest::FillCertDir(main_);
        std::string agentKs = tree_.Path("agent.ks");
        std::string agentBackup = tree_.Path("backup_agent.ks");
        KsfPaths paths = {agentKs.c_str(), agentBackup.c_str(), 0};
        ASSERT_EQ(InitQuill(&paths), 0);
        TlsSectionConf &c = state_.clientSection;
        strcpy(c.ip, "127.0.0.1");
        strcpy(c.tlsVersion, "TLSv1.3");
        strcpy(c.sslCipherSuites, "TLS_AES_256_GCM_SHA384");
        strcpy(c.caPath, PkiFile("chain.pem").c_str());
        strcpy(c.certDir.tlsCertPath, main_.c_str());
        strcpy(c.certDir.tlsBackupCertPath, backup_.c_str());
        // The vault is expected to see these 32 characters as the identity, without the newline.
        tree_.Write("etc/machine-id", std::string(32, 'b') + "\n");
    }
    void TearDown() override { UnInitQuill(); }

    TestTree tree_;
    std::string main_;
    std::string backup_;
    KeyagentState state_{};
};

TEST_F(Relay, DieIdAnswerWithoutTheVault)
{
    CfsPeer cfs;
    cfs.Send(Kind(2));
    EXPECT_EQ(ProcCfsMsg(&state_, &cfs.conn), 0u);
    Bytes got = cfs.ReadAll();
    // The outer length is big-endian, the inner fields little-endian. 30 counts all that follows
    // it; 22 counts what follows itself: 4 + 10 for the name with its NUL, then 4 + 4 for the
    // value.
    Bytes golden = {0, 0, 0, 30, 2, 0, 0, 0, 22, 0, 0, 0, 10, 0, 0, 0, 'd', 'e', 'v', 'i', 'c', 'e', 'N', 'u',
                    'm', 0, 4, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(got, golden);
}

TEST_F(Relay, Refusals)
{
    {
        CfsPeer cfs;
        // Three bytes are too few to hold the four-byte kind.
        cfs.Send(Bytes(3, 1));
        EXPECT_EQ(ProcCfsMsg(&state_, &cfs.conn), 151u);
        EXPECT_TRUE(cfs.ReadAll().empty());
    }
    struct Case {
        const char *port;
        uint32_t expected;
    };
    // A port where nothing listens: refused at once, no retry.
    std::string closedPort = std::to_string(kvtest::FreeLoopbackPort());
    for (const Case &c : {Case{closedPort.c_str(), 32}, Case{"1023", 31}, Case{"65536", 31}}) {
        strcpy(state_.clientSection.port, c.port);
        CfsPeer cfs;
        cfs.Send(Kind(7));
        EXPECT_EQ(ProcCfsMsg(&state_, &cfs.conn), c.expected) << c.port;
        EXPECT_TRUE(cfs.ReadAll().empty());
    }
}

TEST_F(Relay, TwoExchangesRelayedByteForByte)
{
    Bytes auth = {1, 2, 3, 4, 5, 6};
    Bytes authAnswer = {9, 8, 7, 6};
    // Sizes above 255 make the frame length use more than its lowest byte.
    Bytes dataKey(300, 0x5A);
    Bytes dataKeyAnswer(500, 0xA5);
    kvtest::RelaySeen seen;
    VaultStandIn vault("leaf.pem", "leaf.key", kvtest::RelayScript(&seen, {authAnswer, dataKeyAnswer}), true);
    strcpy(state_.clientSection.port, std::to_string(vault.Port()).c_str());
    CfsPeer cfs;
    cfs.Send(Kind(5));
    cfs.Send(auth);
    cfs.Send(dataKey);
    EXPECT_EQ(ProcCfsMsg(&state_, &cfs.conn), 0u);
    vault.Join();
    EXPECT_EQ(seen.identity, Bytes(32, 'b'));
    // The opening Kind(5) frame is absent here: it selects the relay and is not forwarded.
    EXPECT_EQ(seen.requests, (std::vector<Bytes>{auth, dataKey}));
    Bytes expected = Frame(authAnswer);
    Bytes second = Frame(dataKeyAnswer);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(cfs.ReadAll(), expected);
}

TEST_F(Relay, OversizedVaultAnswerStopsBeforeTheDataKey)
{
    Bytes seenDataKey;
    VaultStandIn vault(
        "leaf.pem", "leaf.key",
        [&](SSL *ssl) {
            Bytes id(32, 0);
            kvtest::ReadAll(ssl, id.data(), 32);
            unsigned char ok[4] = {0, 0, 0, 0};
            kvtest::WriteAll(ssl, ok, 4);
            Bytes req;
            kvtest::RecvFrame(ssl, &req);
            // One byte more than the 2048 that a payload may have.
            kvtest::SendFrame(ssl, Bytes(2049, 1));
            kvtest::RecvFrame(ssl, &seenDataKey);
        },
        true);
    strcpy(state_.clientSection.port, std::to_string(vault.Port()).c_str());
    CfsPeer cfs;
    cfs.Send(Kind(5));
    cfs.Send(Bytes(8, 1));
    cfs.Send(Bytes(8, 2));
    EXPECT_EQ(ProcCfsMsg(&state_, &cfs.conn), 936u);
    vault.Join();
    // The data key was already queued on the CFS side, so an empty buffer shows that the relay
    // stopped without forwarding it.
    EXPECT_TRUE(seenDataKey.empty());
    EXPECT_TRUE(cfs.ReadAll().empty());
}

}  // namespace
