// The card library's MCU frame loops against the simulated MCU of a finch
// pair card, fixed waits scaled to zero: the largest firmware image (37274
// setting frames of 20 bytes) and the largest log (204800 bytes, 13654 query
// frames of 15 bytes on this card). The peer is the simulated MCU alone, sent
// the same frames straight through the driver call and timed in the same
// run, so `own_us_per_frame` is what the library itself adds to each frame
// (frame building, checks, file reading, progress lines). It should stay
// well under 10 microseconds: no reopen, sleep or allocation per frame.
// bench-links: vcmi zentra_sim
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "drvvsmi_host.h"
#include "sim/host_tree.h"
#include "vcmi.h"
#include "vcmi_mcu.h"
#include "vcmi_mcu_ops.h"

#include "bench_support.h"

namespace fs = std::filesystem;

namespace {

constexpr unsigned int kImageBytes = VCMI_MCU_UPGRADE_FILE_MAX;
constexpr unsigned int kFrameBytes = VCMI_MCU_FRAME_DATA_MAX;
constexpr unsigned int kLogBytes = 204800;
constexpr unsigned short kImageOpcode = 24;
constexpr unsigned short kLogOpcode = 12;

const char kMachine[] = R"([machine]
platform = ep

[card 0]
slot = 0
board_id = 151
pci_vendor = 0x1e2d
pci_device = 0xd500

[chip 0]
card = 0
pci_address = 0000:81:00.0

[chip 1]
card = 0
pci_address = 0000:82:00.0

[mcu 0]
board_id = 177
log.12 = 204800
)";

// A host tree of a root user on a physical machine with the card above,
// set up once for the whole run and removed at exit.
class Host {
public:
    static Host &Get()
    {
        static Host host;
        return host;
    }

    bool ok = false;
    std::string root;
    std::string image;

private:
    Host()
    {
        root = zentra_bench::ScratchDir();
        if (root.empty()) {
            return;
        }
        std::error_code ec;
        for (const char *dir : {"/etc", "/proc/self", "/run", "/sim", "/fw", "/var/log"}) {
            fs::create_directories(root + dir, ec);
        }
        std::ofstream(root + "/etc/passwd") << "root:x:0:0:root:/root:/bin/sh\n";
        std::ofstream(root + "/proc/self/cgroup") << "0::/init.scope\n";
        std::ofstream(root + "/sim/bench.machine") << kMachine;
        std::string error;
        auto m = zsim::Machine::Parse(kMachine, "bench.machine", &error);
        if (!m || !zsim::WriteHostTree(*m, root, &error)) {
            std::fprintf(stderr, "host tree: %s\n", error.c_str());
            return;
        }
        image = root + "/fw/mcu.bin";
        std::string bytes(kImageBytes, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 13 + 5);
        }
        std::ofstream(image, std::ios::binary) << bytes;
        setenv("ZENTRA_SYSROOT", root.c_str(), 1);
        setenv("ZENTRA_SIM_MACHINE", (root + "/sim/bench.machine").c_str(), 1);
        setenv("ZENTRA_SIM_UID", "0", 1);
        setenv("ZENTRA_SLEEP_SCALE", "0", 1);
        unsetenv("ZENTRA_SIM_CALL_LOG");
        unsetenv("ZENTRA_SIM_MCU_STORE");
        unsetenv("ZENTRA_SIM_FORCE");
        ok = vcmi_init() == VCMI_OK;
    }
};

// Standard output goes nowhere while the loops print their progress lines.
class QuietStdout {
public:
    QuietStdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }

private:
    int saved_ = -1;
};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The simulated MCU alone: one driver call per frame, the frame built once.
// Setting frames carry 20 bytes at their offset; query frames ask `asked`
// bytes of the log at theirs.
double SimFramesSeconds(bool setting, unsigned int total, unsigned int step)
{
    struct vsmi_passthru_mcu_info info;
    std::memset(&info, 0, sizeof(info));
    auto start = std::chrono::steady_clock::now();
    for (unsigned int offset = 0; offset < total; offset += step) {
        unsigned int count = total - offset < step ? total - offset : step;
        unsigned char *f = info.req_data;
        f[0] = setting && offset + step < total ? 0 : 0x80;
        f[1] = 0;
        unsigned short opcode = setting ? kImageOpcode : kLogOpcode;
        f[2] = static_cast<unsigned char>(opcode);
        f[3] = static_cast<unsigned char>(opcode >> 8);
        for (int i = 0; i < 4; ++i) {
            f[4 + i] = static_cast<unsigned char>(offset >> (8 * i));
            f[8 + i] = static_cast<unsigned char>((setting ? count : step) >> (8 * i));
        }
        info.req_len = VCMI_MCU_FRAME_HEADER_LEN + (setting ? count : 0);
        info.req_kind = 0;
        benchmark::DoNotOptimize(vsmi_passthru_mcu(0, &info));
    }
    return Seconds(start);
}

void Report(benchmark::State &state, unsigned int frames, double libSeconds, double simSeconds)
{
    double runs = static_cast<double>(state.iterations());
    state.counters["frames"] = frames;
    state.counters["us_per_frame"] = libSeconds / runs / frames * 1e6;
    state.counters["sim_us_per_frame"] = simSeconds / runs / frames * 1e6;
    state.counters["own_us_per_frame"] = (libSeconds - simSeconds) / runs / frames * 1e6;
}

void BM_mcu_image_frames(benchmark::State &state)
{
    Host &host = Host::Get();
    if (!host.ok) {
        state.SkipWithError("no simulated host");
        return;
    }
    unsigned int frames = (kImageBytes + kFrameBytes - 1) / kFrameBytes;
    double lib = 0;
    double sim = 0;
    for (auto _ : state) {
        QuietStdout quiet;
        auto start = std::chrono::steady_clock::now();
        if (vcmi_set_mcu_upgrade_file(0, host.image.c_str()) != VCMI_OK) {
            state.SkipWithError("image transfer failed");
            return;
        }
        lib += Seconds(start);
        state.PauseTiming();
        sim += SimFramesSeconds(true, kImageBytes, kFrameBytes);
        state.ResumeTiming();
    }
    Report(state, frames, lib, sim);
}
BENCHMARK(BM_mcu_image_frames)->Unit(benchmark::kMillisecond);

void BM_mcu_log_frames(benchmark::State &state)
{
    Host &host = Host::Get();
    if (!host.ok) {
        state.SkipWithError("no simulated host");
        return;
    }
    unsigned int step = static_cast<unsigned int>(vcmi_mcu_max_reply_len());
    unsigned int frames = (kLogBytes + step - 1) / step;
    auto buf = std::make_unique<unsigned char[]>(kLogBytes);
    double lib = 0;
    double sim = 0;
    for (auto _ : state) {
        QuietStdout quiet;
        unsigned int length = 0;
        auto start = std::chrono::steady_clock::now();
        if (vcmi_mcu_get_log_info(0, 0, buf.get(), &length) != VCMI_OK || length != kLogBytes) {
            state.SkipWithError("log read failed");
            return;
        }
        lib += Seconds(start);
        state.PauseTiming();
        sim += SimFramesSeconds(false, kLogBytes, step);
        state.ResumeTiming();
    }
    Report(state, frames, lib, sim);
}
BENCHMARK(BM_mcu_log_frames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        for (const char *name : {"BM_mcu_image_frames", "BM_mcu_log_frames"}) {
            const zentra_bench::RatioReporter::Measured *m = reporter.Find(reporter.NameStartingWith(name));
            if (m == nullptr || m->counters.count("us_per_frame") == 0 || m->counters.count("sim_us_per_frame") == 0 ||
                m->counters.at("sim_us_per_frame") <= 0) {
                continue;
            }
            double lib = m->counters.at("us_per_frame");
            double sim = m->counters.at("sim_us_per_frame");
            std::printf("%s: %.2f us per frame, %.2f x the simulated MCU alone (%.2f us)\n", name, lib, lib / sim, sim);
        }
    });
}
