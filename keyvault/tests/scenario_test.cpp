// The key vault scenario end to end: the real keyagent, run as an
// unprivileged user with the real plug-in, serving a CFS test client and
// relaying to the vault stand-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "scenario_fixture.h"
#include "testsupport/run_program.h"

namespace {

using katest::SetKey;
using kvtest::Bytes;
using kvtest::CfsClient;
using kvtest::Frame;
using kvtest::kDieIdAnswer;
using kvtest::Kind;
using kvtest::Scenario;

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
        // All connections are opened in one burst, each sending its
        // request at once (a served one that waited for it past the
        // first-byte wait, as reading the answers one by one on a loaded
        // machine made some, would be closed); the answers are read after.
        std::vector<std::unique_ptr<CfsClient>> clients;
        for (int i = 0; i < c.connections; ++i) {
            clients.push_back(std::make_unique<CfsClient>(cfsPort_, false));
            ASSERT_TRUE(clients.back()->Connected());
            clients.back()->Send(Kind(2));
        }
        int served = 0;
        for (auto &client : clients) {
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

}  // namespace

namespace {

// The tee scenario: the agent holds the vault connection itself and hands
// it to the simulated libkeyvaulttee.so, which records every call.
// A loopback socket listening on port, as another program holding it.
int HoldPort(uint16_t port)
{
    // Not inherited by the agent started after it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) != 0 || listen(fd, 1) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// An agent started while its CFS port is taken keeps running; the thread
// monitor starts the service again every period, each attempt logged, and
// the agent serves once the port is free.
TEST_F(Scenario, CfsServiceComesBackOnceItsPortIsFree)
{
    const std::string bindFailed = "Bind socket failed due to 98.";
    const std::string initFailed = "The service of processing cfs msg init failed.";
    const std::string restarted = "Primary thread CfsService is stuck or exit, the thread should be restarted.";
    int holder = HoldPort(cfsPort_);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(Start(WithoutTls("127.0.0.1"))) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return Count(RunLog(), bindFailed) >= 3; })) << RunLog();
    close(holder);
    auto freed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return Contains(RunLog(), "Listen connection"); })) << RunLog();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - freed).count();
    // The period is 10 s scaled by the tests' sleep scale (0.5 s): two
    // periods, with room for a loaded machine.
    EXPECT_LT(took, 2 * 0.5 + 2.0) << RunLog();
    std::string log = RunLog();
    // One start, then one per restart: every failed attempt is logged.
    EXPECT_EQ(Count(log, initFailed), Count(log, bindFailed)) << log;
    EXPECT_EQ(Count(log, restarted), Count(log, bindFailed)) << log;
    EXPECT_EQ(Count(log, "keyagent started."), 1u) << log;
    {
        CfsClient cfs(cfsPort_, false);
        ASSERT_TRUE(cfs.Connected()) << RunLog();
        cfs.Send(Kind(2));
        EXPECT_EQ(cfs.ReadAll(), kDieIdAnswer) << RunLog();
    }
    EXPECT_EQ(Stop(), 0);
}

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

// A loopback listener that is never accepted from, its queue filled, so a
// further connection's handshake is dropped and its connect waits.
class SilentVault {
public:
    SilentVault()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), len) != 0 || listen(fd_, 0) != 0 ||
            getsockname(fd_, reinterpret_cast<struct sockaddr *>(&addr), &len) != 0) {
            return;
        }
        port_ = ntohs(addr.sin_port);
        // Connect until one does not complete: the queue is full from then on.
        for (int i = 0; i < 8; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            fillers_.push_back(c);
            if (connect(c, reinterpret_cast<struct sockaddr *>(&addr), len) == 0) {
                continue;
            }
            struct pollfd p = {c, POLLOUT, 0};
            if (errno == EINPROGRESS && poll(&p, 1, 300) == 0) {
                full_ = true;
                return;
            }
        }
    }
    ~SilentVault()
    {
        for (int c : fillers_) {
            close(c);
        }
        close(fd_);
    }
    SilentVault(const SilentVault &) = delete;
    SilentVault &operator=(const SilentVault &) = delete;

    bool Full() const { return full_; }
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    bool full_ = false;
    std::vector<int> fillers_;
};

// A socket of the process that is in its connect to the loopback port:
// the kernel lists it as state 02 (SYN_SENT) with the port as its remote
// end, under the inode its descriptor names.
bool ConnectsTo(pid_t pid, uint16_t port)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::vector<std::string> inodes;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(it->path(), linkError).string();
        if (!linkError && target.rfind("socket:[", 0) == 0 && target.back() == ']') {
            inodes.push_back(target.substr(8, target.size() - 9));
        }
    }
    char remote[16];
    std::snprintf(remote, sizeof(remote), "0100007F:%04X", port);
    std::ifstream tcp(proc + "/net/tcp");
    for (std::string line; std::getline(tcp, line);) {
        std::istringstream words(line);
        std::string slot, local, rem, state, queues, timer, retransmits, uid, timeout, inode;
        if (words >> slot >> local >> rem >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode &&
            rem == remote && state == "02" && std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) {
            return true;
        }
    }
    return false;
}

// The client waits on a vault whose handshake never comes: a stop ends the
// wait at once, well inside the bound a stop gives each thread.
TEST_F(TeeScenario, StopEndsAConnectTheVaultNeverAnswers)
{
    SilentVault vault;
    ASSERT_TRUE(vault.Full());
    ASSERT_TRUE(Start(SetKey(tee_, "CLIENT_FOR_KEYVAULT", "ConnectPort", std::to_string(vault.Port())))) << RunLog();
    // The stop comes once the client thread is in its connect.
    ASSERT_TRUE(WaitFor([&] { return ConnectsTo(pid_, vault.Port()); })) << RunLog();
    auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4)) << RunLog();
    EXPECT_FALSE(Contains(RunLog(), "did not stop")) << RunLog();
    EXPECT_FALSE(Contains(RunLog(), "Connect to KeyVault socket failed")) << RunLog();
    EXPECT_FALSE(Contains(RunLog(), "Ssl connect to KeyVault")) << RunLog();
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
// How long a vault client waits, as one on a loaded machine may: between
// its connect and its first byte, and in its handshake before it answers the
// agent's last handshake message.
struct VaultGaps {
    std::chrono::milliseconds firstByte{0};
    std::chrono::milliseconds handshake{0};
};

class VaultClient {
public:
    explicit VaultClient(uint16_t port, VaultGaps gaps = {})
    {
        thread_ = std::thread([this, port, gaps] {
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
            std::chrono::milliseconds handshakeGap = gaps.handshake;
            SSL_set_msg_callback_arg(ssl, &handshakeGap);
            SSL_set_msg_callback(ssl, [](int write, int, int type, const void *buf, size_t len, SSL *, void *arg) {
                if (write == 0 && type == SSL3_RT_HANDSHAKE && len > 0 &&
                    static_cast<const unsigned char *>(buf)[0] == SSL3_MT_FINISHED) {
                    std::this_thread::sleep_for(*static_cast<std::chrono::milliseconds *>(arg));
                }
            });
            if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0) {
                std::this_thread::sleep_for(gaps.firstByte);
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

// Local peers that connect to the vault port and stay silent each hold
// only their own handshake: the vault connecting after them is served at
// once, not after each of their handshake deadlines in turn.
TEST_F(TeeScenario, ServerServesTheVaultWhateverIdlePeersQueuedAhead)
{
    uint16_t port = kvtest::FreeLoopbackPort();
    std::string conf = SetKey(SetKey(tee_, "CLIENT_FOR_KEYVAULT", "OperatingMode", "server"), "CLIENT_FOR_KEYVAULT",
                              "ConnectPort", std::to_string(port));
    ASSERT_TRUE(Start(conf)) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return Count(RunLog(), "Listen connection") >= 2; })) << RunLog();
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) {
        int fd = kvtest::ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    auto start = std::chrono::steady_clock::now();
    auto vault = std::make_unique<VaultClient>(port);
    EXPECT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg start 1"); })) << RunLog();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Before, eight handshake deadlines of 3 s came first (24 s).
    EXPECT_LT(took, 3.0 + 6.0) << RunLog();
    vault->Leave();
    vault.reset();
    for (int fd : idle) {
        close(fd);
    }
    EXPECT_EQ(Stop(), 0);
}

// Local peers that connect to the vault port, stay silent and reopen each
// connection as soon as the agent drops it; more of them than the agent
// holds connections.
class ReopeningPeers {
public:
    ReopeningPeers(uint16_t port, int count)
    {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, port] { Run(port); });
        }
    }
    ~ReopeningPeers()
    {
        stop_ = true;
        for (std::thread &t : threads_) {
            t.join();
        }
    }
    ReopeningPeers(const ReopeningPeers &) = delete;
    ReopeningPeers &operator=(const ReopeningPeers &) = delete;
    size_t Dropped() const { return dropped_; }

private:
    void Run(uint16_t port)
    {
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        // A connect waiting on a full accept queue gives up soon, so the
        // peers end when told to whatever the agent does.
        struct timeval connectWait {0, 100 * 1000};
        while (!stop_) {
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0) {
                return;
            }
            (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connectWait, sizeof(connectWait));
            if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0) {
                // Silent until the agent closes the connection.
                struct pollfd p {fd, POLLIN, 0};
                while (!stop_ && poll(&p, 1, 50) == 0) {
                }
                if (!stop_) {
                    ++dropped_;
                }
            }
            close(fd);
        }
    }

    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> dropped_{0};
};

// How soon a peer is served while silent peers hold every slot: under the
// rule that the cap replaces, it was not served within 30 s; under the new
// one within the second after which a connection counts as silent, save
// the handshakes, which on a loaded machine under the thread sanitizer take
// seconds (3.4 s seen with four tests on two processors).
constexpr double kServedAmongSilentPeers = 10.0;

// The CFS service shares the rule of the vault server: 64 connections
// held, silent peers filling them and reopening each one dropped (more of
// them than the cap) do not keep a crypto file system peer out. Its
// connection may meet the accept rate limit, so it connects again as a peer
// would; it is served all the same, also when its first byte comes late.
TEST_F(Scenario, CfsPeerServedWhileSilentPeersHoldEverySlot)
{
    // The peer's gap between its connect and its first byte, per round.
    const int gapsMs[] = {0, 300, 0};
    ASSERT_TRUE(StartServing(SetKey(base_, "KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "128"))) << RunLog();
    ReopeningPeers peers(cfsPort_, 72);
    ASSERT_TRUE(WaitFor([&] { return peers.Dropped() >= 72; }));
    for (int round = 1; round <= static_cast<int>(std::size(gapsMs)); ++round) {
        const std::chrono::milliseconds gap(gapsMs[round - 1]);
        SCOPED_TRACE("first byte after " + std::to_string(gap.count()) + " ms");
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitFor([&] {
            CfsClient cfs(cfsPort_, true, gap);
            if (!cfs.Connected()) {
                return false;
            }
            cfs.Send(Kind(2));
            return cfs.ReadAll() == kDieIdAnswer;
        }));
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, kServedAmongSilentPeers) << round;
    }
    EXPECT_EQ(Stop(), 0);
    // The log is large by now: looked at once, and not printed.
    EXPECT_TRUE(Contains(SecLog(), "Crypto_fs connections reach the limit 64, the oldest one still in its opening "
                                   "is closed."));
}

std::string VaultServerConf(const std::string &tee, uint16_t port)
{
    return SetKey(SetKey(tee, "CLIENT_FOR_KEYVAULT", "OperatingMode", "server"), "CLIENT_FOR_KEYVAULT",
                  "ConnectPort", std::to_string(port));
}

// The agent holds 16 connections on the vault port. Silent peers filling
// them and reopening each one dropped do not keep the vault out: at the cap
// a new connection takes the place of the oldest one silent for a second,
// so the vault's is served every time it connects, and is never dropped for
// a silent one when its first byte or its handshake comes late.
TEST_F(TeeScenario, ServerServesTheVaultWhileSilentPeersHoldEverySlot)
{
    using std::chrono::milliseconds;
    // The vault's gaps, per round.
    const VaultGaps rounds[] = {
        {milliseconds(0), milliseconds(0)},
        {milliseconds(300), milliseconds(0)},
        {milliseconds(0), milliseconds(300)},
        {milliseconds(300), milliseconds(0)},
    };
    uint16_t port = kvtest::FreeLoopbackPort();
    ASSERT_TRUE(Start(VaultServerConf(tee_, port))) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return Count(RunLog(), "Listen connection") >= 2; })) << RunLog();
    ReopeningPeers peers(port, 24);
    ASSERT_TRUE(WaitFor([&] { return peers.Dropped() >= 24; }));
    for (int round = 1; round <= static_cast<int>(std::size(rounds)); ++round) {
        const std::string n = std::to_string(round);
        const VaultGaps &gaps = rounds[round - 1];
        SCOPED_TRACE("first byte after " + std::to_string(gaps.firstByte.count()) + " ms, handshake held " +
                     std::to_string(gaps.handshake.count()) + " ms");
        auto start = std::chrono::steady_clock::now();
        auto vault = std::make_unique<VaultClient>(port, gaps);
        ASSERT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg start " + n); }));
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, kServedAmongSilentPeers) << round;
        vault->Leave();
        vault.reset();
        ASSERT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg end " + n); })) << TeeLog();
    }
    EXPECT_EQ(Stop(), 0);
    EXPECT_TRUE(Contains(SecLog(), "KeyVault connections reach the limit 16, the oldest one still in its opening "
                                   "is closed."));
}

// The vault server started while its port is taken: the same restarts as
// the CFS service's, each logged, and the vault is served once it is free.
TEST_F(TeeScenario, ServerComesBackOnceItsPortIsFree)
{
    const std::string bindFailed = "Bind socket failed due to 98.";
    const std::string initFailed = "The service of processing KeyVault msg init failed.";
    const std::string restarted = "Primary thread KeyVaultService is stuck or exit, the thread should be restarted.";
    uint16_t port = kvtest::FreeLoopbackPort();
    int holder = HoldPort(port);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(Start(VaultServerConf(tee_, port))) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return Count(RunLog(), initFailed) >= 3; })) << RunLog();
    close(holder);
    auto freed = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return Count(RunLog(), "Listen connection") >= 2; })) << RunLog();
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - freed).count();
    EXPECT_LT(took, 2 * 0.5 + 2.0) << RunLog();
    std::string log = RunLog();
    EXPECT_EQ(Count(log, bindFailed), Count(log, initFailed)) << log;
    EXPECT_EQ(Count(log, restarted), Count(log, initFailed)) << log;
    auto vault = std::make_unique<VaultClient>(port);
    EXPECT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg start 1"); })) << RunLog();
    vault->Leave();
    vault.reset();
    EXPECT_EQ(Stop(), 0);
}

// The thread of `pid` named `name`, 0 when there is none.
pid_t FindThread(pid_t pid, const std::string &name)
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string comm;
        std::getline(std::ifstream(entry.path() / "comm"), comm);
        if (comm == name) {
            return static_cast<pid_t>(std::stol(entry.path().filename().string()));
        }
    }
    return 0;
}

// How often the thread gave up the processor waiting; -1 once it ended.
long WaitsOf(pid_t pid, pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

// Sets the soft descriptor limit of the agent, which runs as user 65534:
// from a child of that user, which may change the limits of its own user's
// processes without any privilege. Returns the limit before, or false.
bool SetAgentFdLimit(pid_t agent, rlim_t soft, struct rlimit *before)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        return false;
    }
    pid_t child = fork();
    if (child == 0) {
        struct rlimit old {};
        bool ok = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                  setresuid(65534, 65534, 65534) == 0 && prlimit(agent, RLIMIT_NOFILE, nullptr, &old) == 0;
        struct rlimit now = {soft, old.rlim_max};
        ok = ok && prlimit(agent, RLIMIT_NOFILE, &now, nullptr) == 0;
        ok = ok && write(pipeFds[1], &old, sizeof(old)) == static_cast<ssize_t>(sizeof(old));
        _exit(ok ? 0 : 1);
    }
    close(pipeFds[1]);
    struct rlimit old {};
    bool got = child > 0 && read(pipeFds[0], &old, sizeof(old)) == static_cast<ssize_t>(sizeof(old));
    close(pipeFds[0]);
    int status = 1;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    if (got && before != nullptr) {
        *before = old;
    }
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An accept that fails for want of descriptors does not end the vault
// service: it pauses and accepts again on the same socket once descriptors
// are back, without waiting for the thread monitor.
TEST_F(TeeScenario, ServerAcceptsAgainAfterAcceptFailedAtTheDescriptorLimit)
{
    uint16_t port = kvtest::FreeLoopbackPort();
    ASSERT_TRUE(Start(VaultServerConf(tee_, port))) << RunLog();
    ASSERT_TRUE(WaitFor([&] { return Count(RunLog(), "Listen connection") >= 2; })) << RunLog();
    pid_t service = FindThread(pid_, "KeyVaultService");
    ASSERT_NE(service, 0);
    struct rlimit normal {};
    // Below the descriptors already open: every accept fails with EMFILE.
    ASSERT_TRUE(SetAgentFdLimit(pid_, 3, &normal));
    long waits = WaitsOf(pid_, service);
    int pending = kvtest::ConnectLoopback(port);
    ASSERT_GE(pending, 0);
    // Woken by the peer, then one pause per failed accept.
    EXPECT_TRUE(WaitFor([&] {
        long now = WaitsOf(pid_, service);
        return now < 0 || now >= waits + 3;
    }));
    ASSERT_TRUE(SetAgentFdLimit(pid_, normal.rlim_cur, nullptr));
    EXPECT_EQ(FindThread(pid_, "KeyVaultService"), service) << RunLog();
    auto vault = std::make_unique<VaultClient>(port);
    EXPECT_TRUE(WaitFor([&] { return Contains(TeeLog(), "ProcRegisterMsg start 1"); })) << RunLog();
    vault->Leave();
    vault.reset();
    close(pending);
    EXPECT_FALSE(Contains(RunLog(), "Primary thread KeyVaultService is stuck or exit")) << RunLog();
    EXPECT_EQ(Count(RunLog(), "Listen connection"), 2u) << RunLog();
    EXPECT_EQ(Stop(), 0);
}

}  // namespace
