// A save of a full default log (1024 messages of 112 bytes) through the
// library, against a plain Unix datagram send of the same bytes to the same
// kind of receiver.
// bench-links: ztrace ztrace_common
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "seam/sysroot.h"
#include "ztrace.h"
#include "bench_support.h"

namespace {

// The stand-in trace server: reads and drops every datagram, remembering the
// size of the last one.
class Receiver {
public:
    // The order matters: the environment variable and folders come before the socket path that
    // lies under them, and the socket is bound before the thread starts to receive on it.
    Receiver()
    {
        root_ = zentra_bench::ScratchDir();
        setenv("ZENTRA_SYSROOT", root_.c_str(), 1);
        mkdir((root_ + "/usr").c_str(), 0755);
        mkdir((root_ + "/usr/ylog").c_str(), 0755);
        path_ = root_ + "/usr/ylog//socket_trace";
        fd_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        // Asks for 16 MiB of queue. Forcing the size needs a privilege, and without it the call
        // fails and the socket keeps its default buffer.
        int big = 16 << 20;
        (void)setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        (void)bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
        thread_ = std::thread([this] {
            // A datagram over 1 MiB would be cut to this buffer, and the size noted would be the
            // cut one.
            std::vector<char> buf(1 << 20);
            while (!stop_.load()) {
                ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
                if (n > 0) {
                    last_.store(static_cast<size_t>(n));
                }
            }
        });
    }
    ~Receiver()
    {
        // The flag is set before the wake-up datagram, because the thread may be blocked in recv
        // and looks at the flag only after recv returns. The descriptor is closed after the join,
        // so the thread never reads from a closed one.
        stop_ = true;
        int wake = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        (void)sendto(wake, "x", 1, 0, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
        close(wake);
        thread_.join();
        close(fd_);
        unlink(path_.c_str());
    }
    const std::string &Path() const { return path_; }
    size_t LastSize() const { return last_.load(); }

private:
    std::string root_;
    std::string path_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    // Written by the receiving thread and read by the benchmark thread; 0 means nothing has
    // arrived yet.
    std::atomic<size_t> last_{0};
    std::thread thread_;
};

// Benchmark functions take only their state, so the receiver reaches them through this pointer. It
// must be set before the benchmarks run.
Receiver *g_receiver = nullptr;

void BM_ZtraceSaveFullLog(benchmark::State &state)
{
    TraceGlobalAttr g{};
    g.saveMode = 1;
    (void)ZtraceSetGlobalAttr(&g);
    TraHandle h = ZtraceCreate(TRACER_TYPE_SCHEDULE, "bench");
    char text[112];
    std::memset(text, 'm', sizeof text);
    // The log is filled outside the timed loop, so the submits are not part of the measured save.
    for (int i = 0; i < 1024; i++) {
        (void)ZtraceSubmit(h, text, sizeof text);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZtraceSave(TRACER_TYPE_SCHEDULE, true));
    }
    ZtraceDestroy(h);
}
BENCHMARK(BM_ZtraceSaveFullLog)->UseRealTime();

void BM_RawDatagramSend(benchmark::State &state)
{
    // Uses the size of the last datagram received, normally from the save benchmark registered
    // above. If that was filtered out, the fallback is 88 + 1024 * 141 = 144472 bytes.
    const size_t size = g_receiver->LastSize() != 0 ? g_receiver->LastSize() : 88 + 1024 * 141;
    std::vector<char> bytes(size, 'm');
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    // A Unix datagram has to fit in the sender's buffer as a whole, so a larger one is requested;
    // the system may cap it.
    int big = 2 << 20;
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, g_receiver->Path().c_str(), sizeof addr.sun_path - 1);
    (void)connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr);
    for (auto _ : state) {
        // The socket is connected, so each write sends one datagram. It blocks while the
        // receiver's queue is full, so the time can include waiting for the reading thread.
        benchmark::DoNotOptimize(write(fd, bytes.data(), bytes.size()));
    }
    close(fd);
    state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_RawDatagramSend)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    // Built before the benchmarks so that the first library call already sees ZENTRA_SYSROOT, and
    // kept in this frame so it outlives their use of the pointer.
    Receiver receiver;
    g_receiver = &receiver;
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        reporter.PrintRatio("save of a full log, against a raw datagram send of its bytes",
                            "BM_ZtraceSaveFullLog/real_time", "BM_RawDatagramSend/real_time");
    });
}
