// The key vault scenario end to end: the real keyagent, run as an
// unprivileged user with the real plug-in, serving a CFS test client and
// relaying to the vault stand-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "cert_dir_fixture.h"
#include "daemon_fixture.h"
#include "openssl_peer.h"
#include "test_pki.h"
#include "testsupport/run_program.h"
#include "vault_standin.h"

namespace {

using katest::SetKey;
using kvtest::Bytes;
using kvtest::Frame;

Bytes Kind(uint32_t kind)
{
    Bytes b(8, 0);
    memcpy(b.data(), &kind, 4);
    return b;
}

// The die-id answer of a machine whose die ids are not offered.
const Bytes kDieIdAnswer = {0,   0,   0,   30,  2,   0, 0, 0, 22, 0, 0, 0, 10, 0, 0, 0, 'd',
                            'e', 'v', 'i', 'c', 'e', 'N', 'u', 'm', 0, 4, 0, 0, 0, 0, 0, 0, 0};

// The crypto file system's side of one connection, plain or TLS with the
// test PKI's leaf certificate.
class CfsClient {
public:
    CfsClient(uint16_t port, bool tls)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
        if (!connected_ || !tls) {
            return;
        }
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
        SSL_CTX_use_certificate_file(ctx_, katest::PkiFile("leaf.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, katest::PkiFile("leaf.key").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_load_verify_locations(ctx_, katest::PkiFile("chain.pem").c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        connected_ = SSL_connect(ssl_) == 1;
    }
    ~CfsClient()
    {
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
        }
        if (ctx_ != nullptr) {
            SSL_CTX_free(ctx_);
        }
        close(fd_);
    }
    CfsClient(const CfsClient &) = delete;
    CfsClient &operator=(const CfsClient &) = delete;

    bool Connected() const { return connected_; }

    void Send(const Bytes &payload)
    {
        Bytes f = Frame(payload);
        if (ssl_ != nullptr) {
            kvtest::WriteAll(ssl_, f.data(), f.size());
        } else {
            (void)send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
        }
    }

    void SendRaw(const Bytes &bytes) { (void)send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Everything the agent writes until it closes the connection.
    Bytes ReadAll()
    {
        Bytes out;
        unsigned char buf[4096];
        for (;;) {
            ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, buf, sizeof(buf)) : recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) {
                return out;
            }
            out.insert(out.end(), buf, buf + n);
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
};

class Scenario : public katest::DaemonTest {
protected:
    void SetUp() override
    {
        katest::DaemonTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        signal(SIGPIPE, SIG_IGN);
        cfsPort_ = kvtest::FreeLoopbackPort();
        std::string chain = agent_.Tree().Write("chain.pem", katest::TestTree::Read(katest::PkiFile("chain.pem")));
        kvtest::FillCertDir(agent_.Path("cfs/main"));
        kvtest::FillCertDir(agent_.Path("vault/main"));
        agent_.Tree().Write("etc/machine-id", std::string(32, 'c') + "\n");
        base_ = agent_.ConfText();
        base_ = SetKey(base_, "SERVER_FOR_CFS", "Port", std::to_string(cfsPort_));
        for (const char *section : {"SERVER_FOR_CFS", "CLIENT_FOR_KEYVAULT"}) {
            base_ = SetKey(base_, section, "CaPath", chain);
        }
        InstallPlugin("libkeyvault.so", "libkeyvault.so");
    }

    // Starts the agent and waits until its CFS service listens.
    bool StartServing(const std::string &confText)
    {
        const size_t listening = Count(RunLog(), "Listen connection");
        return Start(confText) && WaitFor([&] { return Count(RunLog(), "Listen connection") > listening; });
    }

    std::string WithoutTls(const std::string &ip = "127.0.0.1") const
    {
        return SetKey(SetKey(base_, "SERVER_FOR_CFS", "TLSConnection", "off"), "SERVER_FOR_CFS", "IP", ip);
    }

    uint16_t cfsPort_ = 0;
    std::string base_;
};

TEST_F(Scenario, DieIdAnswerAndRelayOverTls)
{
    Bytes auth = {1, 2, 3, 4, 5, 6};
    Bytes authAnswer = {9, 8, 7, 6, 5};
    Bytes dataKey(300, 0x5A);
    Bytes dataKeyAnswer(700, 0xA5);
    kvtest::RelaySeen seen;
    kvtest::VaultStandIn vault("leaf.pem", "leaf.key", kvtest::RelayScript(&seen, {authAnswer, dataKeyAnswer}), true);
    ASSERT_TRUE(StartServing(SetKey(base_, "CLIENT_FOR_KEYVAULT", "ConnectPort", std::to_string(vault.Port()))))
        << RunLog();
    {
        CfsClient cfs(cfsPort_, true);
        ASSERT_TRUE(cfs.Connected()) << RunLog();
        cfs.Send(Kind(2));
        EXPECT_EQ(cfs.ReadAll(), kDieIdAnswer);
    }
    {
        CfsClient cfs(cfsPort_, true);
        ASSERT_TRUE(cfs.Connected());
        cfs.Send(Kind(5));
        cfs.Send(auth);
        cfs.Send(dataKey);
        Bytes expected = Frame(authAnswer);
        Bytes second = Frame(dataKeyAnswer);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(cfs.ReadAll(), expected) << RunLog();
    }
    vault.Join();
    EXPECT_EQ(seen.identity, Bytes(32, 'c'));
    EXPECT_EQ(seen.requests, (std::vector<Bytes>{auth, dataKey}));
    EXPECT_EQ(Stop(), 0);
}

TEST_F(Scenario, AcceptRateIsBounded)
{
    // With frequency 1 the second connection within the second is refused.
    // With 32 a burst of 32 is served; whether the 33rd still falls inside
    // the 31 ms refill interval depends on the machine's speed (the bucket's
    // own burst limit is tested with a fake clock), so here every refused
    // connection must only be accounted for.
    struct Case {
        int frequency;
        int connections;
        int minServed;
        int maxServed;
    };
    for (const Case &c : {Case{1, 2, 1, 1}, Case{32, 33, 32, 33}}) {
        std::filesystem::remove(agent_.Path("logs/keyagent_security.log"));
        ASSERT_TRUE(StartServing(SetKey(WithoutTls(), "KEYAGENT_PERFORMANCE", "AcceptCfsFrequency",
                                 std::to_string(c.frequency))))
            << RunLog();
        // All connections are open (and those served wait for their
        // request) before any is asked anything.
        std::vector<std::unique_ptr<CfsClient>> clients;
        for (int i = 0; i < c.connections; ++i) {
            clients.push_back(std::make_unique<CfsClient>(cfsPort_, false));
            ASSERT_TRUE(clients.back()->Connected());
        }
        int served = 0;
        for (auto &client : clients) {
            client->Send(Kind(2));
            Bytes got = client->ReadAll();
            if (got == kDieIdAnswer) {
                ++served;
            } else {
                EXPECT_TRUE(got.empty());
            }
        }
        EXPECT_GE(served, c.minServed) << c.frequency;
        EXPECT_LE(served, c.maxServed) << c.frequency;
        EXPECT_EQ(Count(SecLog(), "Crypto_fs request too frequently and will be closed."),
                  static_cast<size_t>(c.connections - served))
            << SecLog();
        EXPECT_EQ(Stop(), 0);
    }
}

TEST_F(Scenario, WithoutTlsThePluginGetsAPlainConnection)
{
    InstallPlugin("libkeyagent_test_plugin.so", "libkeyvault.so");
    ASSERT_TRUE(StartServing(WithoutTls())) << RunLog();
    {
        CfsClient cfs(cfsPort_, false);
        ASSERT_TRUE(cfs.Connected());
        cfs.Send(Kind(2));
        cfs.ReadAll();
    }
    // Flag 0, no TLS object, no context.
    EXPECT_TRUE(WaitFor([this] { return Contains(katest::TestTree::Read(agent_.Path("home/plugin.log")),
                                                 "ProcCfsMsg 0\n"); }))
        << katest::TestTree::Read(agent_.Path("home/plugin.log"));
    EXPECT_EQ(Stop(), 0);
}

TEST_F(Scenario, ListeningAddressesOutsideTheAllowedOnesStartNoService)
{
    const std::string initFailed = "The service of processing cfs msg init failed.";
    // Without TLS only the loopback address is served.
    ASSERT_TRUE(Start(WithoutTls("172.17.0.1"))) << RunLog();
    EXPECT_TRUE(WaitFor([&] { return Contains(RunLog(), initFailed); })) << RunLog();
    EXPECT_TRUE(Contains(RunLog(), "TLSConnection is off")) << RunLog();
    EXPECT_FALSE(Contains(RunLog(), "Listen connection")) << RunLog();
    EXPECT_EQ(Stop(), 0);

    // An address no CFS peer may use: the service ends at start-up and the
    // thread monitor restarts it, each time with the same failure.
    std::filesystem::remove(agent_.Path("logs/keyagent_run.log"));
    ASSERT_TRUE(Start(SetKey(base_, "SERVER_FOR_CFS", "IP", "10.0.0.1"))) << RunLog();
    EXPECT_TRUE(WaitFor([&] { return Count(RunLog(), initFailed) >= 3; })) << RunLog();
    EXPECT_TRUE(Contains(RunLog(), "Primary thread CfsService is stuck or exit, the thread should be restarted."));
    EXPECT_FALSE(Contains(RunLog(), "Listen connection")) << RunLog();
    EXPECT_EQ(Stop(), 0);
}

TEST_F(Scenario, MemoryAboveMaxMemStopsTheAgent)
{
    agent_.Tree().Write("proc/self/status", "Name:\tkeyagent\nVmPeak:\t  60000 kB\nVmRSS:\t   50000 kB\n");
    ASSERT_TRUE(Start(SetKey(base_, "KEYAGENT_PERFORMANCE", "MaxMem", "40"))) << RunLog();
    // A stop nobody asked for is a failure to whoever supervises the agent.
    EXPECT_EQ(Wait(), 255);
    EXPECT_EQ(Count(SecLog(), "Memory usage: 50000 KB, threshold: 40960 KB, Max memory ever used: 50000 KB"), 1u)
        << SecLog();
    std::string op = OpLog();
    const std::string exceeded = "Memory usage exceeds threshold, keyagent will exit.";
    size_t at = op.find(exceeded);
    ASSERT_NE(at, std::string::npos) << op;
    EXPECT_NE(op.find("keyagent will exit.", at + exceeded.size()), std::string::npos) << op;
}

TEST_F(Scenario, SigtermWithConnectionsOpen)
{
    ASSERT_TRUE(StartServing(WithoutTls())) << RunLog();
    std::vector<std::unique_ptr<CfsClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<CfsClient>(cfsPort_, false));
    }
    // A request cut short: its connection thread waits for the rest.
    idle[0]->SendRaw({0, 0, 0, 10, 1});
    EXPECT_TRUE(WaitFor([this] { return Count(SecLog(), "Accept connection") >= 3; })) << SecLog();
    EXPECT_EQ(Stop(), 0);
}

// A local peer that holds its connection without completing anything:
// with `drip` it sends one byte of a TLS record every `dripMs` (each read
// of the agent gets something well within its read time-out), else it
// sends nothing. It records how long the agent kept the connection.
class StallingPeer {
public:
    StallingPeer(uint16_t port, bool drip, int dripMs = 1000)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = kvtest::Loopback(port);
        connected_ = connect(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
        start_ = std::chrono::steady_clock::now();
        if (!connected_) {
            return;
        }
        thread_ = std::thread([this, drip, dripMs] {
            // A handshake record header and the start of its body.
            const unsigned char record[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
            size_t sent = 0;
            auto limit = start_ + std::chrono::seconds(kHoldLimitSec);
            while (std::chrono::steady_clock::now() < limit && !stop_) {
                if (drip && sent < sizeof(record) && send(fd_, record + sent++, 1, MSG_NOSIGNAL) != 1) {
                    break;
                }
                struct pollfd p {fd_, POLLIN, 0};
                if (poll(&p, 1, drip ? dripMs : 100) == 1) {
                    unsigned char b = 0;
                    if (recv(fd_, &b, 1, MSG_DONTWAIT) <= 0) {
                        break;
                    }
                }
            }
            held_ = std::chrono::steady_clock::now() - start_;
        });
    }
    ~StallingPeer()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        close(fd_);
    }
    StallingPeer(const StallingPeer &) = delete;
    StallingPeer &operator=(const StallingPeer &) = delete;

    bool Connected() const { return connected_; }
    // How long the agent kept the connection (the hold limit when it never
    // let go).
    double HeldSeconds()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
        return std::chrono::duration<double>(held_).count();
    }

    static constexpr int kHoldLimitSec = 20;

private:
    int fd_ = -1;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::duration held_{};
    std::thread thread_;
};

// Descriptors and threads of a running process.
size_t CountEntries(const std::string &dir)
{
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

constexpr double kHandshakeDeadlineSec = 3.0;
// Room for a loaded machine and the sanitizers on top of any deadline.
constexpr double kSlackSec = 4.0;

// A valid client asks for the die ids with the openssl program, as the
// crypto file system would; the time it takes from start to answer.
double AskWithOpenssl(uint16_t port, bool *answered, std::string *said)
{
    testsupport::ProgramOptions opts;
    Bytes request = Frame(Kind(2));
    opts.stdinText.assign(request.begin(), request.end());
    opts.stopWhenOutputHas = "never printed";
    opts.stopDeadlineMs = 30000;
    auto start = std::chrono::steady_clock::now();
    testsupport::ProgramResult r = testsupport::RunProgram(
        {"/usr/bin/openssl", "s_client", "-tls1_3", "-quiet", "-connect", "127.0.0.1:" + std::to_string(port), "-cert",
         katest::PkiFile("leaf.pem"), "-key", katest::PkiFile("leaf.key"), "-CAfile", katest::PkiFile("chain.pem")},
        opts);
    *answered = Bytes(r.out.begin(), r.out.end()) == kDieIdAnswer;
    *said = r.err;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// No peer holds the service: a handshake runs beside the accepting thread
// and has one deadline for the whole of it, and a silent peer is dropped
// after the read time-out.
TEST_F(Scenario, StallingPeersDelayNoValidClient)
{
    ASSERT_TRUE(StartServing(base_)) << RunLog();
    // From the stallers' arrival until the valid client has its answer:
    // both are accepted first, so the client comes after them.
    auto start = std::chrono::steady_clock::now();
    StallingPeer dripping(cfsPort_, true);
    StallingPeer idle(cfsPort_, false);
    ASSERT_TRUE(dripping.Connected() && idle.Connected());
    ASSERT_TRUE(WaitFor([this] { return Count(SecLog(), "Accept connection ") >= 2; })) << SecLog();
    bool answered = false;
    std::string said;
    AskWithOpenssl(cfsPort_, &answered, &said);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(answered) << said << RunLog();
    EXPECT_LT(took, kHandshakeDeadlineSec + kSlackSec);
    // Neither staller is kept much past the deadline.
    EXPECT_LT(dripping.HeldSeconds(), kHandshakeDeadlineSec + kSlackSec) << SecLog();
    EXPECT_LT(idle.HeldSeconds(), kHandshakeDeadlineSec + kSlackSec) << SecLog();
    EXPECT_TRUE(Contains(SecLog(), "The TLS handshake did not complete within 3 seconds.")) << SecLog();
    EXPECT_EQ(Stop(), 0);
}

// 300 connections that never send a byte: the agent serves at most its cap
// at once, drops each after the read time-out and then serves a new client.
TEST_F(Scenario, IdlePlainConnectionsStayWithinTheCap)
{
    constexpr size_t kCap = 64;
    constexpr size_t kSpare = 8;  // a monitor's directory stream, a log file
    ASSERT_TRUE(StartServing(SetKey(WithoutTls(), "KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "128"))) << RunLog();
    const std::string proc = "/proc/" + std::to_string(pid_);
    const size_t fdsBefore = CountEntries(proc + "/fd");
    const size_t threadsBefore = CountEntries(proc + "/task");
    std::vector<std::unique_ptr<StallingPeer>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<StallingPeer>(cfsPort_, false));
        ASSERT_TRUE(idle.back()->Connected()) << i;
    }
    size_t fdsPeak = 0;
    size_t threadsPeak = 0;
    WaitFor([&] {
        fdsPeak = std::max(fdsPeak, CountEntries(proc + "/fd"));
        threadsPeak = std::max(threadsPeak, CountEntries(proc + "/task"));
        return Count(SecLog(), "Accept connection ") >= 300;
    });
    EXPECT_GE(Count(SecLog(), "Accept connection "), 300u) << SecLog();
    EXPECT_LE(fdsPeak, fdsBefore + kCap + kSpare);
    EXPECT_LE(threadsPeak, threadsBefore + kCap + kSpare);
    for (auto &peer : idle) {
        EXPECT_LT(peer->HeldSeconds(), StallingPeer::kHoldLimitSec);
    }
    EXPECT_TRUE(Contains(SecLog(), "Crypto_fs connections reach the limit 64, the new one will be closed.") ||
                Contains(SecLog(), "Crypto_fs request too frequently and will be closed."))
        << SecLog();
    CfsClient later(cfsPort_, false);
    ASSERT_TRUE(later.Connected());
    later.Send(Kind(2));
    EXPECT_EQ(later.ReadAll(), kDieIdAnswer) << RunLog();
    EXPECT_EQ(Stop(), 0);
}

// At the descriptor limit accepts fail for a while; the service keeps its
// thread and serves again once descriptors are free.
TEST_F(Scenario, ServiceOutlivesTheDescriptorLimit)
{
    ASSERT_TRUE(StartServing(WithoutTls())) << RunLog();
    const std::string fdDir = "/proc/" + std::to_string(pid_) + "/fd";
    const size_t steady = CountEntries(fdDir);
    EXPECT_EQ(Stop(), 0);
    // A few descriptors to spare: some connections fit, the rest wait
    // while the agent's accepts fail (it cannot even open a log file).
    fdLimit_ = steady + 4;
    ASSERT_TRUE(StartServing(WithoutTls())) << RunLog();
    std::vector<std::unique_ptr<StallingPeer>> idle;
    for (int i = 0; i < 20; ++i) {
        idle.push_back(std::make_unique<StallingPeer>(cfsPort_, false));
    }
    EXPECT_TRUE(WaitFor([&] { return CountEntries("/proc/" + std::to_string(pid_) + "/fd") >= fdLimit_; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    idle.clear();
    bool served = WaitFor([this] {
        CfsClient later(cfsPort_, false);
        later.Send(Kind(2));
        return later.ReadAll() == kDieIdAnswer;
    });
    EXPECT_TRUE(served) << RunLog();
    EXPECT_FALSE(Contains(RunLog(), "Primary thread CfsService is stuck or exit")) << RunLog();
    EXPECT_EQ(Stop(), 0);
}

}  // namespace

namespace {

// The tee scenario: the agent holds the vault connection itself and hands
// it to the simulated libkeyvaulttee.so, which records every call.
class TeeScenario : public Scenario {
protected:
    void SetUp() override
    {
        Scenario::SetUp();
        if (IsSkipped()) {
            return;
        }
        InstallPlugin("libkeyvaulttee.so", "libkeyvaulttee.so");
        // A machine of two chips: the identity carries two die ids.
        std::string machine = katest::TestTree::Read(testsupport::SourcePath("platform/machines/default.machine"));
        std::string two = machine.substr(0, machine.find("[card 1]")) +
                          machine.substr(machine.find("[chip 0]"), machine.find("[chip 2]") - machine.find("[chip 0]"));
        env_.push_back("ZENTRA_SIM_MACHINE=" + agent_.Tree().Write("two_chips.machine", two));
        env_.push_back("ZENTRA_SIM_KEYVAULTTEE_LOG=" + agent_.Path("home/tee.log"));
        tee_ = SetKey(base_, "SCENARIO", "Position", "keyvaulttee");
    }

    std::string TeeLog() const { return katest::TestTree::Read(agent_.Path("home/tee.log")); }

    std::string tee_;
};

// The identity the agent sends: the machine id, then the count and the die
// ids of the two chips.
Bytes ExpectedIdentity()
{
    const uint32_t dies[11] = {2, 0x11aa22bb, 0, 0, 0, 1, 0x11aa22bc, 0, 0, 0, 1};
    Bytes id(32 + sizeof(dies), 'c');
    memcpy(id.data() + 32, dies, sizeof(dies));
    return id;
}

TEST_F(TeeScenario, ClientHandsTheConnectionOverOnlyWhenTheVaultAccepts)
{
    const std::string zeroedBuffers = "buf1 2097152 0 1 buf2 2097152 0 1";
    for (unsigned char answer : {0, 1, 2}) {
        Bytes identity(76, 0);
        kvtest::VaultStandIn vault(
            "leaf.pem", "leaf.key",
            [&](SSL *ssl) {
                kvtest::ReadAll(ssl, identity.data(), identity.size());
                unsigned char result[4] = {0, 0, 0, answer};
                kvtest::WriteAll(ssl, result, 4);
                if (answer == 0) {
                    unsigned char hello[10] = {1, 2, 3};
                    kvtest::WriteAll(ssl, hello, sizeof(hello));
                }
            },
            true);
        const size_t connected = Count(RunLog(), "Ssl connect to KeyVault successfully.");
        ASSERT_TRUE(Start(SetKey(tee_, "CLIENT_FOR_KEYVAULT", "ConnectPort", std::to_string(vault.Port()))))
            << RunLog();
        ASSERT_TRUE(WaitFor([&] { return Count(RunLog(), "Ssl connect to KeyVault successfully.") > connected; }))
            << RunLog();
        vault.Join();
        EXPECT_EQ(identity, ExpectedIdentity()) << static_cast<int>(answer);
        if (answer == 0) {
            EXPECT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg end 1 read 10"); })) << TeeLog();
            EXPECT_TRUE(Contains(TeeLog(), "ProcRegisterMsg start 1 " + zeroedBuffers)) << TeeLog();
        } else {
            const char *refusal = answer == 1 ? "requests sent to the KEY-VAULT exceeds the upper limit."
                                              : "IP addresses that can be connected to the KEY-VAULT exceeds";
            EXPECT_TRUE(WaitFor([&] { return Contains(RunLog(), refusal); })) << RunLog();
            EXPECT_EQ(Count(TeeLog(), "ProcRegisterMsg start"), 1u) << TeeLog();
        }
        EXPECT_EQ(Stop(), 0);
    }
}

TEST_F(TeeScenario, ClientRetriesAnUnreachableVault)
{
    ASSERT_TRUE(Start(SetKey(tee_, "CLIENT_FOR_KEYVAULT", "ConnectPort",
                             std::to_string(kvtest::FreeLoopbackPort()))))
        << RunLog();
    EXPECT_TRUE(WaitFor([&] { return Count(RunLog(), "Connect to KeyVault socket failed") >= 3; })) << RunLog();
    EXPECT_FALSE(Contains(RunLog(), "Ssl connect to KeyVault"));
    EXPECT_FALSE(Contains(TeeLog(), "ProcRegisterMsg"));
    EXPECT_EQ(Stop(), 0);
}

TEST_F(TeeScenario, ClientRefusesPortsOutOfRange)
{
    for (const char *port : {"1023", "65536"}) {
        std::filesystem::remove(agent_.Path("logs/keyagent_run.log"));
        ASSERT_TRUE(Start(SetKey(tee_, "CLIENT_FOR_KEYVAULT", "ConnectPort", port))) << RunLog();
        EXPECT_TRUE(WaitFor([&] { return Contains(RunLog(), "Invalid KeyVaultServer port."); })) << RunLog();
        EXPECT_FALSE(Contains(RunLog(), "Connect to KeyVault socket failed")) << port;
        EXPECT_EQ(Stop(), 0);
    }
}

// MaxMem becomes kB in 64 bits and TcpUserTimeOut milliseconds in an int:
// the largest values whose arithmetic fits are served, one past them is
// refused at start with a failure status, never wrapped into a tiny
// threshold or a socket option that fails.
TEST_F(TeeScenario, SettingsAtAndPastTheirLargestValues)
{
    struct Case {
        const char *key;
        const char *section;
        const char *value;
        bool starts;
        const char *refusal;
    };
    const Case cases[] = {
        {"MaxMem", "KEYAGENT_PERFORMANCE", "18014398509481983", true, ""},
        {"MaxMem", "KEYAGENT_PERFORMANCE", "18014398509481984", false, "MaxMem config is out of range"},
        {"MaxMem", "KEYAGENT_PERFORMANCE", "99999999999999999999", false, "MaxMem config is out of range"},
        {"TcpUserTimeOut", "CLIENT_FOR_KEYVAULT", "2147483", true, ""},
        {"TcpUserTimeOut", "CLIENT_FOR_KEYVAULT", "2147484", false, "Get TcpUserTimeOut from config file failed."},
        {"TcpUserTimeOut", "CLIENT_FOR_KEYVAULT", "4294967297", false, "Get TcpUserTimeOut from config file failed."},
    };
    for (const Case &c : cases) {
        kvtest::VaultStandIn vault(
            "leaf.pem", "leaf.key",
            [](SSL *ssl) {
                Bytes identity(76, 0);
                kvtest::ReadAll(ssl, identity.data(), identity.size());
                unsigned char result[4] = {0, 0, 0, 0};
                kvtest::WriteAll(ssl, result, 4);
            },
            true);
        std::string text = SetKey(SetKey(tee_, "CLIENT_FOR_KEYVAULT", "ConnectPort", std::to_string(vault.Port())),
                                  c.section, c.key, c.value);
        std::filesystem::remove(agent_.Path("logs/keyagent_run.log"));
        if (c.starts) {
            ASSERT_TRUE(Start(text)) << c.key << " " << c.value << "\n" << RunLog();
            EXPECT_TRUE(WaitFor([&] { return Contains(RunLog(), "Ssl connect to KeyVault successfully."); }))
                << c.key << " " << c.value << "\n" << RunLog();
            vault.Join();
            EXPECT_EQ(Stop(), 0) << c.key << " " << c.value;
            continue;
        }
        testsupport::ProgramOptions opts;
        opts.env = env_;
        opts.stopWhenOutputHas = "never printed";
        opts.stopDeadlineMs = 30000;
        testsupport::ProgramResult r =
            testsupport::RunProgram(katest::AsAgentUser({program_, WriteSigned(text), agent_.KsfPath()}), opts);
        EXPECT_EQ(r.exitStatus, 255) << c.key << " " << c.value << "\n" << r.out << r.err;
        EXPECT_TRUE(Contains(RunLog(), c.refusal)) << c.key << " " << c.value << "\n" << RunLog();
        EXPECT_FALSE(Contains(r.err, "runtime error")) << r.err;
    }
}

// A vault that connects to the agent, answers the identity with 0, sends a
// few bytes and keeps the connection until told to leave.
class VaultClient {
public:
    explicit VaultClient(uint16_t port)
    {
        thread_ = std::thread([this, port] {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(port);
            SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
            SSL_CTX_use_certificate_file(ctx, katest::PkiFile("leaf.pem").c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, katest::PkiFile("leaf.key").c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_load_verify_locations(ctx, katest::PkiFile("chain.pem").c_str(), nullptr);
            SSL *ssl = SSL_new(ctx);
            if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0) {
                SSL_set_fd(ssl, fd);
                Bytes identity(76, 0);
                if (SSL_connect(ssl) == 1 && kvtest::ReadAll(ssl, identity.data(), identity.size())) {
                    unsigned char reply[8] = {0, 0, 0, 0, 7, 7, 7, 7};
                    kvtest::WriteAll(ssl, reply, sizeof(reply));
                    std::unique_lock<std::mutex> lock(mutex_);
                    leave_.wait_for(lock, std::chrono::seconds(30), [this] { return leaving_; });
                }
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            close(fd);
        });
    }
    ~VaultClient()
    {
        Leave();
        thread_.join();
    }
    void Leave()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        leaving_ = true;
        leave_.notify_all();
    }

private:
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable leave_;
    bool leaving_ = false;
};

TEST_F(TeeScenario, ServerServesOneVaultAtATime)
{
    uint16_t port = kvtest::FreeLoopbackPort();
    std::string conf = SetKey(SetKey(tee_, "CLIENT_FOR_KEYVAULT", "OperatingMode", "server"), "CLIENT_FOR_KEYVAULT",
                              "ConnectPort", std::to_string(port));
    ASSERT_TRUE(Start(conf)) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return Count(RunLog(), "Listen connection") >= 2; })) << RunLog();
    auto first = std::make_unique<VaultClient>(port);
    ASSERT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg start 1"); })) << RunLog();
    auto second = std::make_unique<VaultClient>(port);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Contains(TeeLog(), "ProcRegisterMsg start 2")) << TeeLog();
    first->Leave();
    ASSERT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg start 2"); })) << TeeLog() << RunLog();
    second->Leave();
    EXPECT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg end 2"); })) << TeeLog();
    std::string log = TeeLog();
    EXPECT_LT(log.find("ProcRegisterMsg end 1 read 4"), log.find("ProcRegisterMsg start 2")) << log;
    first.reset();
    second.reset();
    EXPECT_EQ(Stop(), 0);
}

}  // namespace
