// The CFS service against peers that stall or flood it: the real keyagent,
// run as an unprivileged user with the real plug-in, a real openssl client
// and scripted local peers on loopback.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "openssl_peer.h"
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
                // An idle peer wakes rarely: 300 of them polling often would
                // starve the agent they measure on a loaded machine.
                if (poll(&p, 1, drip ? dripMs : kIdlePollMs) == 1) {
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
        (void)shutdown(fd_, SHUT_RDWR);  // ends the peer's poll at once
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
    static constexpr int kIdlePollMs = 1000;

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

// Peers that each send the start of a request and then one byte a second,
// well within the read time-out, for as long as they are let.
class Drippers {
public:
    Drippers(uint16_t port, bool tls) : port_(port), tls_(tls) {}

    // Connects one more (its handshake done, with TLS) and sends its first
    // byte; keeps the earlier ones dripping meanwhile.
    bool Add()
    {
        auto peer = std::make_unique<Peer>();
        peer->client = std::make_unique<CfsClient>(port_, tls_);
        if (!peer->client->Connected()) {
            return false;
        }
        peer->firstByte = std::chrono::steady_clock::now();
        peer->next = peer->firstByte;
        peers_.push_back(std::move(peer));
        Tick();
        return true;
    }

    // Sends each open peer its next byte when due and notes the ones the
    // agent closed.
    void Tick()
    {
        auto now = std::chrono::steady_clock::now();
        for (auto &p : peers_) {
            if (p->closed) {
                continue;
            }
            if (p->client->ClosedByAgent()) {
                p->closed = true;
                p->held = std::chrono::duration<double>(now - p->firstByte).count();
                continue;
            }
            if (now >= p->next && p->sent < kFrame.size()) {
                if (!p->client->SendBytes(&kFrame[p->sent], 1)) {
                    p->closed = true;
                    p->held = std::chrono::duration<double>(now - p->firstByte).count();
                    continue;
                }
                ++p->sent;
                p->next = now + std::chrono::seconds(1);
            }
        }
    }

    // Drips until every peer was closed or `limitSec` passed.
    void DripUntilAllClosed(double limitSec)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSec);
        while (std::chrono::steady_clock::now() < end && !AllClosed()) {
            Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    bool AllClosed() const
    {
        return std::all_of(peers_.begin(), peers_.end(), [](const auto &p) { return p->closed; });
    }

    // The longest time a peer was kept after its first byte (the whole
    // run's length for one never closed).
    double LongestHeld(double runSec) const
    {
        double longest = 0;
        for (const auto &p : peers_) {
            longest = std::max(longest, p->closed ? p->held : runSec);
        }
        return longest;
    }

private:
    // A die-id request announcing the largest payload the plug-in takes.
    static inline const Bytes kFrame = [] {
        Bytes f = Frame(Bytes(2048, 0));
        f[4] = 2;
        return f;
    }();

    struct Peer {
        std::unique_ptr<CfsClient> client;
        std::chrono::steady_clock::time_point firstByte;
        std::chrono::steady_clock::time_point next;
        size_t sent = 0;
        bool closed = false;
        double held = 0;
    };

    uint16_t port_;
    bool tls_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

constexpr double kRequestDeadlineSec = 3.0;
// Seventy peers and the agent share a loaded machine here: more room than
// for a single peer, still far below the minutes a dripper held before.
constexpr double kDripSlackSec = 2 * kSlackSec;

// A request must arrive whole within one deadline of its first byte, so
// peers that drip a frame (more of them than the agent serves at once,
// without TLS; authenticated ones with it) are dropped and a valid client
// is served after them.
TEST_F(Scenario, DrippedRequestsAreDroppedAtTheDeadline)
{
    const struct {
        const char *what;
        bool tls;
        int peers;
    } cases[] = {{"plain", false, 70}, {"tls", true, 40}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Accepted as fast as they come: the peers then stand in line for
        // the agent's slots only, not in the short accept queue.
        ASSERT_TRUE(StartServing(SetKey(c.tls ? base_ : WithoutTls(), "KEYAGENT_PERFORMANCE", "AcceptCfsFrequency",
                                        "128")))
            << RunLog();
        auto start = std::chrono::steady_clock::now();
        Drippers drippers(cfsPort_, c.tls);
        for (int i = 0; i < c.peers; ++i) {
            ASSERT_TRUE(drippers.Add()) << i << RunLog();
        }
        // A client that asks until it has its answer.
        bool served = false;
        auto clientStart = std::chrono::steady_clock::now();
        while (!served && std::chrono::steady_clock::now() < clientStart + std::chrono::seconds(30)) {
            CfsClient client(cfsPort_, c.tls);
            client.Send(Kind(2));
            served = client.ReadAll() == kDieIdAnswer;
            drippers.Tick();
            if (!served) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - clientStart).count();
        EXPECT_TRUE(served) << RunLog();
        EXPECT_LT(waited, kRequestDeadlineSec + kDripSlackSec);
        drippers.DripUntilAllClosed(20);
        double run = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(drippers.LongestHeld(run), kRequestDeadlineSec + kDripSlackSec) << SecLog();
        EXPECT_TRUE(Contains(SecLog(), "The request did not arrive within 3 seconds of its first byte")) << SecLog();
        EXPECT_EQ(Stop(), 0);
    }
}

// Without TLS the CFS side has no certificate: only the vault side's files
// are watched, so a start reports nothing about files that are never used.
TEST_F(Scenario, WithoutTlsOnlyTheClientCertificateIsWatched)
{
    ASSERT_TRUE(StartServing(WithoutTls())) << RunLog();
    // The vault side's directory holds no CRL: its monitor reports that.
    ASSERT_TRUE(WaitFor([this] { return Contains(SecLog(), "Get time about client crl failed"); })) << SecLog();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(Contains(SecLog(), "about server")) << SecLog();
    EXPECT_EQ(Stop(), 0);
}

// 300 connections that never send a byte: the agent holds at most its cap
// at once (and those it shut down to make room until their threads closed
// them), drops each after the first-byte wait or for a newer one, and then
// serves a new client.
TEST_F(Scenario, IdlePlainConnectionsStayWithinTheCap)
{
    constexpr size_t kCap = 64;
    constexpr size_t kSpare = 8;  // a monitor's directory stream, a log file
    constexpr size_t kClosing = kCap;  // shut down to make room, not yet closed
    ASSERT_TRUE(StartServing(SetKey(WithoutTls(), "KEYAGENT_PERFORMANCE", "AcceptCfsFrequency", "128"))) << RunLog();
    const std::string proc = "/proc/" + std::to_string(pid_);
    const size_t fdsBefore = CountEntries(proc + "/fd");
    const size_t threadsBefore = CountEntries(proc + "/task");
    size_t fdsPeak = 0;
    size_t threadsPeak = 0;
    auto sample = [&] {
        fdsPeak = std::max(fdsPeak, CountEntries(proc + "/fd"));
        threadsPeak = std::max(threadsPeak, CountEntries(proc + "/task"));
    };
    std::vector<std::unique_ptr<StallingPeer>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<StallingPeer>(cfsPort_, false));
        ASSERT_TRUE(idle.back()->Connected()) << i;
        sample();
    }
    WaitFor([&] {
        sample();
        return Count(SecLog(), "Accept connection ") >= 300;
    });
    EXPECT_GE(Count(SecLog(), "Accept connection "), 300u) << SecLog();
    EXPECT_LE(fdsPeak, fdsBefore + kCap + kClosing + kSpare);
    EXPECT_LE(threadsPeak, threadsBefore + kCap + kClosing + kSpare);
    for (auto &peer : idle) {
        EXPECT_LT(peer->HeldSeconds(), StallingPeer::kHoldLimitSec);
    }
    // The peers connect as fast as the agent's short accept queue lets them:
    // on a loaded machine fewer than the cap may be open at once (each is
    // dropped after the read time-out), and then nothing is refused.
    if (fdsPeak >= fdsBefore + kCap) {
        EXPECT_TRUE(Contains(SecLog(), "Crypto_fs connections reach the limit 64, the oldest one still in its "
                                       "opening is closed.") ||
                    Contains(SecLog(), "Crypto_fs request too frequently and will be closed."))
            << SecLog();
    }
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
