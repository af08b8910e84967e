// The whole road: a device process saves through libztrace, the loaded
// libztrace_server forwards it, the host test client reads it off its long
// link; each in a process of its own.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../../client/tests/trace_log_capture.h"
#include "../support/datagram.h"
#include "../support/hex_text.h"
#include "../support/piped_program.h"
#include "testsupport/run_program.h"
#include "testsupport/wait.h"

namespace {

using ztrace_test::Datagram;
using ztrace_test::Hex;
using ztrace_test::HostClientProcess;
using ztrace_test::PipedProgram;

// "event k=v k=v ..." as a map; empty for any other line.
std::map<std::string, std::string> EventFields(const std::string &line)
{
    std::map<std::string, std::string> fields;
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word != "event") {
        return fields;
    }
    while (in >> word) {
        const size_t eq = word.find('=');
        fields[word.substr(0, eq)] = eq == std::string::npos ? "" : word.substr(eq + 1);
    }
    return fields;
}

class ServerOverTheHostLink : public ::testing::Test {
protected:
    ServerOverTheHostLink()
        : machine_("ZENTRA_SIM_MACHINE", log_.Tree().Path("/machine")), quick_("ZENTRA_SLEEP_SCALE", "0.1")
    {
        log_.Tree().WriteFile("/machine", "[machine]\n[chip 5]\n[chip 40]\n");
        log_.Tree().WriteFile("/usr/ylog/.keep", "");
        log_.Tree().WriteFile("/etc/group", "VlmKoAiUser:x:" + std::to_string(getegid()) + ":\n");
        log_.Tree().WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    }
    // The daemon's part: the library loaded and started in a device mode.
    std::unique_ptr<PipedProgram> StartServer(const std::vector<std::string> &devId = {})
    {
        std::vector<std::string> argv{testsupport::BuiltProgram("ztrace_server_harness"),
                                      testsupport::BuiltLibrary("libztrace_server.so")};
        argv.insert(argv.end(), devId.begin(), devId.end());
        auto server = std::make_unique<PipedProgram>(argv);
        EXPECT_EQ(server->ReadLine(), "process=0");
        return server;
    }
    // The client's long link on device `dev`, once the server holds the session.
    void OpenSession(int dev) { OpenSessionOf(client_, dev); }
    void OpenSessionOf(HostClientProcess &client, int dev, int timeoutMs = 100000)
    {
        ASSERT_TRUE(client.WaitForServer(dev));
        ASSERT_EQ(client.Ask("open " + std::to_string(dev) + " " + std::to_string(timeoutMs)), "open ok");
        const std::string inserted = "insert session node success, pid = " + std::to_string(client.Pid());
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log_.Has(inserted); }));
    }
    // Until `atLeast` of `pids` (all of them by default) have full links:
    // a send to the host has gone through, so a sender serves it, and then
    // the server refused a save for it, its queue full, or a send to it
    // gave up at its bound. A session's queue fills only while its saves
    // wait behind a send, and a stopped host's link holds far fewer than
    // the queue's 16 big saves, so its sender waits for room, or will at
    // its next send, and ends the session at its bound whatever comes
    // after. Seen in the log, not guessed from a quiet spell: a starved
    // flood or server leaves the log quiet with room on the links.
    void WaitForFullLinks(const std::vector<uint32_t> &pids, size_t atLeast = SIZE_MAX)
    {
        atLeast = std::min(atLeast, pids.size());
        const std::string sent = "send msg success, pid = ";
        const std::string refused = "push node failed, ret = -1, pid = ";
        const std::string gaveUp = "host took nothing within 3000 ms, its session is ended, pid = ";
        struct Seen {
            bool sent = false;
            bool full = false;
        };
        std::map<uint32_t, Seen> seen;  // of the hosts in `pids`
        for (uint32_t pid : pids) {
            seen[pid] = Seen{};
        }
        size_t offset = 0;
        size_t full = 0;
        const auto note = [&](const std::string &text, const std::string &what, bool Seen::*flag) {
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
                const auto pid = std::strtoul(text.c_str() + at + what.size(), nullptr, 10);
                auto it = seen.find(static_cast<uint32_t>(pid));
                if (it != seen.end() && !(it->second.*flag)) {
                    it->second.*flag = true;
                    full += it->second.sent && it->second.full ? 1 : 0;
                }
            }
        };
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] {
                const std::string text = log_.TextSince(&offset);
                note(text, sent, &Seen::sent);
                note(text, refused, &Seen::full);
                note(text, gaveUp, &Seen::full);
                return full >= atLeast;
            },
            std::chrono::seconds(60)))
            << full << " of " << atLeast << " links seen full";
    }
    // Until the socket takes it: a flood may fill the socket's queue.
    void SendToSocketSurely(const std::string &datagram)
    {
        const std::string path = log_.Tree().Path("/usr/ylog//socket_trace");
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, path.c_str());
        bool taken = false;
        for (int i = 0; i < 10000 && !taken; i++) {
            taken = sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr) ==
                    static_cast<ssize_t>(datagram.size());
            if (!taken) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        close(fd);
        ASSERT_TRUE(taken);
    }
    void SendToSocket(const std::string &datagram)
    {
        const std::string path = log_.Tree().Path("/usr/ylog//socket_trace");
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);  // like the client library's
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof addr.sun_path);
        std::strcpy(addr.sun_path, path.c_str());
        (void)sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        close(fd);
    }

    // Saves of 100 KB for each of `pids`, one round every `period`, until the
    // flood goes out of scope; `surely`: each one as soon as the socket takes
    // it, so the sessions' queues stay full however fast the server reads.
    class Flood {
    public:
        Flood(ServerOverTheHostLink *test, std::vector<uint32_t> pids,
              std::chrono::milliseconds period = std::chrono::milliseconds(20), bool surely = false)
            : thread_([this, test, pids, period, surely] {
                  const std::string big(100000, 'b');
                  while (on_.load()) {
                      for (uint32_t pid : pids) {
                          if (surely) {
                              test->SendToSocketSurely(Datagram(pid, 5, big));
                          } else {
                              test->SendToSocket(Datagram(pid, 5, big));
                          }
                      }
                      std::this_thread::sleep_for(period);
                  }
              })
        {
        }
        ~Flood() { Stop(); }
        void Stop()
        {
            on_.store(false);
            if (thread_.joinable()) {
                thread_.join();
            }
        }

    private:
        std::atomic<bool> on_{true};
        std::thread thread_;
    };

    // Host clients with a session each on device 5 that stop reading at
    // once (SIGSTOP), and go on when the test ends.
    class StoppedHosts {
    public:
        StoppedHosts(ServerOverTheHostLink *test, int count) : hosts_(static_cast<size_t>(count))
        {
            for (auto &h : hosts_) {
                h = std::make_unique<HostClientProcess>();
                test->OpenSessionOf(*h, 5);
                pids_.push_back(static_cast<uint32_t>(h->Pid()));
            }
            for (auto &h : hosts_) {
                EXPECT_EQ(kill(h->Pid(), SIGSTOP), 0);
            }
        }
        ~StoppedHosts()
        {
            for (auto &h : hosts_) {
                (void)kill(h->Pid(), SIGCONT);
            }
        }
        const std::vector<uint32_t> &Pids() const { return pids_; }

    private:
        std::vector<std::unique_ptr<HostClientProcess>> hosts_;
        std::vector<uint32_t> pids_;
    };

    ztrace_test::LogCapture log_;
    testsupport::ScopedEnv machine_;
    testsupport::ScopedEnv quick_;
    HostClientProcess client_;
};

// One send to a host that takes nothing gives up after this long.
constexpr auto kSendBound = std::chrono::seconds(3);

TEST_F(ServerOverTheHostLink, ADeviceProcessSaveReachesTheHost)
{
    std::unique_ptr<PipedProgram> server = StartServer();
    OpenSession(5);
    const std::string pid = std::to_string(client_.Pid());
    const std::string libDir = testsupport::BuiltLibrary("libztrace.so").substr(
        0, testsupport::BuiltLibrary("libztrace.so").rfind('/'));
    testsupport::ProgramOptions opts;
    opts.env = {"LD_LIBRARY_PATH=" + libDir};
    testsupport::ProgramResult r =
        testsupport::RunProgram({testsupport::BuiltProgram("ztrace_client_prog"), "save", "1", "5", pid}, opts);
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    std::vector<std::map<std::string, std::string>> events;
    for (int i = 0; i < 5; i++) {
        events.push_back(EventFields(client_.Ask("read 5000")));
    }
    EXPECT_EQ(client_.Ask("read 300"), "timeout");
    std::vector<std::string> names;
    for (auto &e : events) {
        EXPECT_EQ(e["seq"], "3");
        EXPECT_EQ(e["dev"], "5");
        EXPECT_EQ(e["pid"], pid);
        EXPECT_EQ(e["time"].size(), 20u);
        EXPECT_EQ(e["time"].find_first_not_of("0123456789"), std::string::npos);
        names.push_back(e["name"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"text_obj", "bin_obj", "event_obj", "event_obj", "event_obj"}));
    EXPECT_EQ(events[0]["save"], "0");
    const std::string line = Hex("abc\n");
    ASSERT_GT(events[0]["data"].size(), line.size());
    EXPECT_EQ(events[0]["data"].substr(events[0]["data"].size() - line.size()), line);
    EXPECT_EQ(events[1]["save"], "1");
    EXPECT_EQ(server->Wait(), 0);
    EXPECT_EQ(server->ReadLine(), "exit");
}

TEST_F(ServerOverTheHostLink, BadDatagramsNeverReachTheHost)
{
    std::unique_ptr<PipedProgram> server = StartServer();
    OpenSession(5);
    const uint32_t pid = static_cast<uint32_t>(client_.Pid());
    std::string tooLong = Datagram(pid, 5, "abc");
    tooLong.pop_back();
    std::string unterminated = Datagram(pid, 5, "x");
    std::memset(unterminated.data() + offsetof(ZtraceMsg, objName), 'n', sizeof(ZtraceMsg::objName));
    const std::string dropped[] = {
        Datagram(pid, 5, "x").substr(0, 87), Datagram(pid, 5, ""), tooLong, Datagram(pid, 5, "x", 1),
        unterminated, Datagram(pid, 64, "x"), Datagram(pid + 1, 5, "x"),
    };
    for (const std::string &d : dropped) {
        SendToSocket(d);
    }
    // One socket, read in order: once the good one is through, all are.
    SendToSocket(Datagram(pid, 5, "good"));
    EXPECT_EQ(EventFields(client_.Ask("read 5000"))["data"], Hex("good"));
    EXPECT_EQ(client_.Ask("read 300"), "timeout");
    EXPECT_EQ(server->Wait(), 0);
}

TEST_F(ServerOverTheHostLink, AVirtualFunctionServerAnswersOnItsDevice)
{
    std::unique_ptr<PipedProgram> server = StartServer({"40"});
    EXPECT_TRUE(client_.WaitForServer(40));
    EXPECT_EQ(client_.AskShort("hello 5"), std::vector<std::string>{"connect failed"});
    EXPECT_EQ(server->Wait(), 0);
    EXPECT_EQ(server->ReadLine(), "exit");
}

TEST_F(ServerOverTheHostLink, ExitWhileSavesArriveLeavesNoThread)
{
    std::unique_ptr<PipedProgram> server = StartServer();
    OpenSession(5);
    const uint32_t pid = static_cast<uint32_t>(client_.Pid());
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending.load()) {
            SendToSocket(Datagram(pid, 5, "steady"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(EventFields(client_.Ask("read 5000"))["data"], Hex("steady"));
    // The host keeps reading its open link while saves keep coming and the
    // server stops; the link ends with the server's sessions.
    client_.Send("drain");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int status = server->Wait(30000);
    sending.store(false);
    sender.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server->ReadLine(), "exit");
    const std::string drained = client_.ReadLine(30000 + ztrace_test::kAnswerWaitMs);
    EXPECT_EQ(drained.rfind("drained ", 0), 0u) << drained;
    EXPECT_EQ(drained.substr(drained.rfind(' ')), " closed");
}

// A peer that sends its first request a byte at a time never finishes it;
// the stop closes its session instead of waiting for it.
TEST_F(ServerOverTheHostLink, ADrippingPeerDoesNotHoldTheStop)
{
    // Full-length waits: a begun request may take 10 s to be whole.
    testsupport::ScopedEnv fullWaits("ZENTRA_SLEEP_SCALE", "1");
    std::unique_ptr<PipedProgram> server = StartServer();
    ASSERT_TRUE(client_.WaitForServer(5));
    const size_t workers = log_.Count("process new connect");
    ASSERT_EQ(client_.Ask("drip 5 8000"), "dripping");
    // A worker has taken the dripping connection and reads its request.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return log_.Count("process new connect") > workers; }));
    const auto start = std::chrono::steady_clock::now();
    const int status = server->Wait(60000);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server->ReadLine(), "exit");
    EXPECT_LT(took, std::chrono::seconds(8));  // the worker bound is 3 s; the drip alone would hold it for ever
    EXPECT_EQ(client_.ReadLine(), "drip ended");
}

// A host that stops reading its long link while saves keep coming: the
// device's sends to it give up after their bound and end its session, the
// socket receiver never waits behind them, and the stop returns.
TEST_F(ServerOverTheHostLink, AHostThatStopsReadingCannotHoldTheStop)
{
    std::unique_ptr<PipedProgram> server = StartServer();
    OpenSession(5);
    const uint32_t pid = static_cast<uint32_t>(client_.Pid());
    SendToSocket(Datagram(pid, 5, "first"));
    EXPECT_EQ(EventFields(client_.Ask("read 5000"))["data"], Hex("first"));
    ASSERT_EQ(kill(client_.Pid(), SIGSTOP), 0);
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        const std::string big(100000, 'b');  // a few fill the link's buffers
        while (sending.load()) {
            SendToSocket(Datagram(pid, 5, big));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    WaitForFullLinks({pid});
    const auto start = std::chrono::steady_clock::now();
    const int status = server->Wait(60000);
    const auto took = std::chrono::steady_clock::now() - start;
    sending.store(false);
    sender.join();
    (void)kill(client_.Pid(), SIGCONT);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server->ReadLine(), "exit");
    EXPECT_LT(took, std::chrono::seconds(20));  // one send bound (3 s) and the usual stop
    EXPECT_TRUE(log_.Has("host took nothing within 3000 ms, its session is ended, pid = " + std::to_string(pid)));
}

// Eight hosts stop reading while big saves keep coming for them: the sends
// to them wait side by side, each within its own bound, and meanwhile a host
// that reads gets each of its messages within one send bound.
TEST_F(ServerOverTheHostLink, StalledHostsNeverHoldAReadingHostsMessages)
{
    std::unique_ptr<PipedProgram> server = StartServer();
    StoppedHosts stalled(this, 8);
    OpenSession(5);
    const uint32_t reader = static_cast<uint32_t>(client_.Pid());
    Flood flood(this, stalled.Pids());
    WaitForFullLinks(stalled.Pids());
    std::chrono::steady_clock::duration worst{};
    for (int i = 0; i < 6; i++) {
        const std::string tick = "tick " + std::to_string(i);
        SendToSocketSurely(Datagram(reader, 5, tick));
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(EventFields(client_.Ask("read 40000", 40000 + ztrace_test::kAnswerWaitMs))["data"], Hex(tick));
        worst = std::max(worst, std::chrono::steady_clock::now() - sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    flood.Stop();
    // Room of a whole bound beside the one the stalled sends may take; sent
    // one after the other, the eight took three seconds each.
    EXPECT_LT(worst, 2 * kSendBound);
    // Each stalled send gives up at its own bound, which a loaded machine
    // may reach only after the ticks are through.
    for (uint32_t pid : stalled.Pids()) {
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            return log_.Has("host took nothing within 3000 ms, its session is ended, pid = " + std::to_string(pid));
        })) << pid;
    }
    EXPECT_EQ(server->Wait(30000), 0);
    EXPECT_EQ(server->ReadLine(), "exit");
}

// More hosts than senders read slowly but steadily (one 100 KB message
// about every 1.1 s, so none is ended as stalled), each send to them waiting
// for room on its link; beside them a host that reads at once. Senders give
// a host back after a slice and go round the waiting sessions in turn, so
// the quick host gets each message within one send bound and no slow host
// waits more than a few bounds for its next one.
TEST_F(ServerOverTheHostLink, SlowlyReadingHostsShareTheSendersFairly)
{
    constexpr int kSlowHosts = 70;  // beyond the 64 senders
    constexpr int kPacedForMs = 16000;
    std::unique_ptr<PipedProgram> server = StartServer();
    std::vector<std::unique_ptr<HostClientProcess>> slow;
    std::vector<uint32_t> pids;
    for (int i = 0; i < kSlowHosts; i++) {
        slow.push_back(std::make_unique<HostClientProcess>());
        ASSERT_NO_FATAL_FAILURE(OpenSessionOf(*slow.back(), 5));
        pids.push_back(static_cast<uint32_t>(slow.back()->Pid()));
    }
    OpenSession(5);
    const uint32_t reader = static_cast<uint32_t>(client_.Pid());
    for (auto &h : slow) {
        h->Send("pace 1100 " + std::to_string(kPacedForMs));
    }
    // Twice what the slow hosts read keeps their queues full; more would
    // only keep the server busy dropping saves on a loaded machine.
    Flood flood(this, pids, std::chrono::milliseconds(550), true);
    std::chrono::steady_clock::duration worst{};
    // Ticks while the slow hosts read, once their links are full.
    const auto ticksEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPacedForMs - 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    for (int i = 0; std::chrono::steady_clock::now() < ticksEnd; i++) {
        const std::string tick = "tick " + std::to_string(i);
        SendToSocketSurely(Datagram(reader, 5, tick));
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(EventFields(client_.Ask("read 40000", 40000 + ztrace_test::kAnswerWaitMs))["data"], Hex(tick));
        worst = std::max(worst, std::chrono::steady_clock::now() - sent);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    EXPECT_LT(worst, kSendBound) << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms";
    // The slow hosts still read (their pace goes on for two seconds more):
    // none of them was ever taken for stalled.
    std::string stalled;
    for (const std::string &line : log_.Lines()) {
        stalled += line.find("host took nothing") != std::string::npos ? line + "\n" : "";
    }
    EXPECT_EQ(stalled, "");
    for (size_t i = 0; i < slow.size(); i++) {
        // "paced <messages> <longest ms between two> ok"
        std::istringstream paced(slow[i]->ReadLine(kPacedForMs + 30000 + ztrace_test::kAnswerWaitMs));
        std::string word, how;
        size_t messages = 0;
        long long longestMs = -1;
        paced >> word >> messages >> longestMs >> how;
        EXPECT_EQ(word + " " + how, "paced ok") << pids[i];
        EXPECT_LT(std::chrono::milliseconds(longestMs), 3 * kSendBound) << pids[i] << ": " << messages << " messages";
    }
    // Saves keep coming until every host has paced its time, so none runs
    // out of messages on a machine slow enough to stretch that time.
    flood.Stop();
    EXPECT_EQ(server->Wait(30000), 0);
    EXPECT_EQ(server->ReadLine(), "exit");
}

// The stop while big saves keep coming, by what the hosts do meanwhile: the
// same bound holds whatever the number of stalled hosts, and a host that
// reads slowly but steadily does not hold it either.
struct StopCase {
    const char *name;
    int stalled;      // hosts stopped by SIGSTOP
    int readEveryMs;  // the reading host: 0 keeps up, else one message per period
};

// Named in test lists by its name, not its bytes (which hold an address).
void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.name;
}

class StopWhileSavesArrive : public ServerOverTheHostLink, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopWhileSavesArrive, ReturnsWithinOneBound)
{
    const StopCase &c = GetParam();
    std::unique_ptr<PipedProgram> server = StartServer();
    StoppedHosts stalled(this, c.stalled);
    OpenSession(5);
    const uint32_t reader = static_cast<uint32_t>(client_.Pid());
    std::vector<uint32_t> pids = stalled.Pids();
    pids.push_back(reader);
    Flood flood(this, pids);
    std::atomic<bool> reading{true};
    std::string lastRead;
    std::thread host([&] {
        if (c.readEveryMs == 0) {
            lastRead = client_.Ask("drain", 60000);
            return;
        }
        // Once the server is gone, what is left on the link is read at once.
        for (int idleAfterStop = 0; idleAfterStop < 3;) {
            lastRead = client_.Ask("read 5000", 5000 + ztrace_test::kAnswerWaitMs);
            if (lastRead.rfind("event ", 0) != 0 && lastRead != "timeout") {
                return;
            }
            if (reading.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.readEveryMs));
            } else if (lastRead == "timeout") {
                idleAfterStop++;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // sends are under way to every host
    const auto start = std::chrono::steady_clock::now();
    const int status = server->Wait(90000);
    const auto took = std::chrono::steady_clock::now() - start;
    flood.Stop();
    reading.store(false);
    host.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(server->ReadLine(), "exit");
    // The sends under way at the stop end within one send bound, side by side
    // with the framework's own stop; the rest is room for a loaded machine.
    EXPECT_LT(took, 3 * kSendBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_NE(lastRead.find("closed"), std::string::npos) << lastRead;
}

INSTANTIATE_TEST_SUITE_P(Hosts, StopWhileSavesArrive,
                         ::testing::Values(StopCase{"NoStalledHost", 0, 0}, StopCase{"EightStalledHosts", 8, 0},
                                           StopCase{"ASlowlyReadingHost", 0, 800}),
                         [](const ::testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

// Hosts that stop reading while saves flood them hold the senders, each for
// a whole send bound before its host is ended; meanwhile two more hosts are
// given five saves each and end their sessions, with start time-outs of 0 and
// 100 ms. An ended session is kept until what is queued for it is out, and
// gets a sender before any live session: whatever the number of stalled
// hosts, below, at or beyond the senders there are, all five saves reach each
// host within one send bound once a sender is free, and nothing of theirs is
// dropped.
struct EndCase {
    const char *name;
    int stalled;  // hosts stopped by SIGSTOP
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

class EndedBehindStalledHosts : public ServerOverTheHostLink, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedBehindStalledHosts, GetTheirWholeQueueOnceASenderIsFree)
{
    constexpr size_t kSenders = 64;
    const EndCase &c = GetParam();
    std::unique_ptr<PipedProgram> server = StartServer();
    StoppedHosts stalled(this, c.stalled);
    const int timeouts[] = {0, 100};
    std::vector<std::unique_ptr<HostClientProcess>> ending;
    for (int timeoutMs : timeouts) {
        ending.push_back(std::make_unique<HostClientProcess>());
        ASSERT_NO_FATAL_FAILURE(OpenSessionOf(*ending.back(), 5, timeoutMs));
    }
    // Enough to fill each stalled host's link when it gets a sender, little
    // enough to leave the server time for the rest on a loaded machine.
    Flood flood(this, stalled.Pids(), std::chrono::milliseconds(100), true);
    if (c.stalled > 0) {
        ASSERT_NO_FATAL_FAILURE(WaitForFullLinks(stalled.Pids(), kSenders));
    }
    for (auto &host : ending) {
        const uint32_t pid = static_cast<uint32_t>(host->Pid());
        for (int i = 0; i < 5; i++) {
            SendToSocketSurely(Datagram(pid, 5, "save " + std::to_string(i)));
        }
        const std::string queued = "pid=" + std::to_string(pid) + ", eventName=";
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log_.Count(queued) >= 5; })) << pid;
    }
    for (auto &host : ending) {
        ASSERT_EQ(host->AskShort("end 5"), std::vector<std::string>{"closed"});
    }
    // With every sender held, one is free once a stalled host is ended.
    auto senderFree = std::chrono::steady_clock::now();
    if (static_cast<size_t>(c.stalled) >= kSenders) {
        ASSERT_TRUE(testsupport::WaitUntil([&] { return log_.Has("host took nothing within 3000 ms"); },
                                           std::chrono::seconds(60)));
        senderFree = std::chrono::steady_clock::now();
    }
    // Each host reads on a thread of its own, so the time one of them took
    // holds nothing of the other's reads.
    std::vector<std::vector<std::string>> got(ending.size());
    std::vector<std::chrono::steady_clock::duration> took(ending.size());
    std::vector<std::thread> readers;
    for (size_t h = 0; h < ending.size(); h++) {
        readers.emplace_back([&, h] {
            for (int i = 0; i < 5; i++) {
                got[h].push_back(
                    EventFields(ending[h]->Ask("read 40000", 40000 + ztrace_test::kAnswerWaitMs))["data"]);
            }
            took[h] = std::chrono::steady_clock::now() - senderFree;
        });
    }
    for (std::thread &t : readers) {
        t.join();
    }
    for (size_t h = 0; h < ending.size(); h++) {
        const std::string pid = std::to_string(ending[h]->Pid());
        for (size_t i = 0; i < got[h].size(); i++) {
            EXPECT_EQ(got[h][i], Hex("save " + std::to_string(i))) << pid;
        }
        EXPECT_LT(took[h], kSendBound) << pid << ": "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(took[h]).count()
                                       << " ms";
        // Freed once its queue is out: its link closes, and nothing was dropped.
        EXPECT_EQ(ending[h]->Ask("read 40000", 40000 + ztrace_test::kAnswerWaitMs), "closed") << pid;
        EXPECT_FALSE(log_.Has("messages for pid = " + pid + " dropped unsent")) << pid;
    }
    // The stalled hosts are ended as before, each at its own bound.
    std::set<uint32_t> left(stalled.Pids().begin(), stalled.Pids().end());
    const std::string ended = "host took nothing within 3000 ms, its session is ended, pid = ";
    size_t offset = 0;
    (void)testsupport::WaitUntil(
        [&] {
            const std::string text = log_.TextSince(&offset);
            for (size_t at = text.find(ended); at != std::string::npos; at = text.find(ended, at + 1)) {
                left.erase(static_cast<uint32_t>(std::strtoul(text.c_str() + at + ended.size(), nullptr, 10)));
            }
            return left.empty();
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(left.empty()) << left.size() << " stalled hosts not ended, one of them "
                              << (left.empty() ? 0 : *left.begin());
    flood.Stop();
    EXPECT_EQ(server->Wait(30000), 0);
    EXPECT_EQ(server->ReadLine(), "exit");
}

INSTANTIATE_TEST_SUITE_P(Hosts, EndedBehindStalledHosts,
                         ::testing::Values(EndCase{"NoStalledHost", 0}, EndCase{"OneSenderLeft", 63},
                                           EndCase{"EverySenderHeld", 64}, EndCase{"SomeWaitingBeyond", 70},
                                           EndCase{"ManyWaitingBeyond", 150}),
                         [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

}  // namespace
