// A device program running the collector of the shared library, for the
// tests:
//   zdprof_collector_device [--fake-job=<kind>,<bytes>]... [--llc-job]
//                           [--wait-ms=<ms>] [--start-channel] <key>:<value>...
// Starts the collector with the key:value arguments (program name first) and
// waits until the driver has stopped it, for at most <ms> (default 20000).
// --start-channel starts channel 145 through the stand-in's controls, as a
// driver that starts the channel and never stops it; the program then ends
// with the collection still running. A fake job replaces the job of
// <kind> (0 ctrl cpu, 1 sys stat, 2 sys mem, 3 all pids): its Process
// reports one chunk of <bytes> bytes (byte i is 'a' + i % 26) as
// "fake<kind>.data", its Uninit a last chunk "end<kind>". --llc-job runs
// the LLC job (the collection script's stat call) in place of the ctrl cpu
// job, switched on, with the ctrl cpu events as its LLC events. Prints
// "start <result>" and "exit <flag>"; exit status 0 when the collector
// started and exited, 1 when the start failed, 2 for a bad command line,
// 3 when it never exited.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "collector_proxy.h"
#include "prof_robin_llc_job.h"
#include "zdprof_collector.h"
#include "zdprof_drv_route.h"
#include "zentra_hal_sim.h"
#include "testsupport/helper_cli.h"

namespace {

using namespace Analysis::Vtvp::JobWrapper;
using analysis::vtvp::ProfileFileChunk;

constexpr char FAKE_JOB_OPTION[] = "--fake-job=";
constexpr char WAIT_OPTION[] = "--wait-ms=";
constexpr char START_OPTION[] = "--start-channel";
constexpr char LLC_OPTION[] = "--llc-job";
constexpr unsigned long DEFAULT_EXIT_WAIT_MS = 20000;
constexpr unsigned long MAX_EXIT_WAIT_MS = 600000;

class FakeJob : public ICollectionJob {
public:
    FakeJob(int kind, size_t bytes) : kind_(kind), bytes_(bytes) {}
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override { return cfg != nullptr ? 0 : -1; }
    int Process() override
    {
        std::string data(bytes_, 'a');
        for (size_t i = 0; i < bytes_; ++i) {
            data[i] = static_cast<char>('a' + i % 26);
        }
        return Send(data, false);
    }
    int Uninit() override { return Send("end" + std::to_string(kind_), true); }

private:
    int Send(const std::string &data, bool last) const
    {
        auto *proxy = ZdprofCollectorProxy::instance();
        if (!proxy->ZdprofStarted()) {
            return -1;
        }
        auto chunk = std::make_shared<ProfileFileChunk>();
        chunk->isLastChunk = last;
        chunk->chunkModule = 2;
        chunk->offset = -1;
        chunk->chunk = data;
        chunk->chunkSize = data.size();
        chunk->fileName = "fake" + std::to_string(kind_) + ".data";
        chunk->extraInfo = "job.0";
        return proxy->Report(chunk);
    }

    int kind_;
    size_t bytes_;
};

// The LLC job, given the collector's configuration of the ctrl cpu job.
class LlcJob : public ICollectionJob {
public:
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override
    {
        if (cfg == nullptr || cfg->comParams == nullptr || cfg->comParams->params == nullptr) {
            return -1;
        }
        cfg->comParams->params->kyprof_llc_profiling = "on";
        return job_.Init(std::move(cfg));
    }
    int Process() override { return job_.Process(); }
    int Uninit() override { return job_.Uninit(); }

private:
    ProfRobinLlcJob job_;
};

bool AddFakeJob(const char *spec)
{
    // KIND,BYTES: digits alone each, the kind one the collector has.
    const char *comma = std::strchr(spec, ',');
    int kind = -1;
    long bytesText = 0;
    if (comma == nullptr || !testsupport::ParseCount(std::string(spec, comma).c_str(),
                                                     static_cast<int>(ZDPROF_JOB_KIND_COUNT) - 1, &kind) ||
        !testsupport::ParseCount(comma + 1, 1L << 20, &bytesText)) {
        return false;
    }
    const size_t bytes = static_cast<size_t>(bytesText);
    ZdprofCollector::instance()->SetJobFactory(static_cast<ZdprofJobKind>(kind),
                                               [kind, bytes] { return std::make_shared<FakeJob>(kind, bytes); });
    return true;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: zdprof_collector_device [--fake-job=KIND,BYTES]... [--llc-job] [--wait-ms=MS]\n"
                 "                               [--start-channel] KEY:VALUE...\n"
                 "Starts the collector with the KEY:VALUE arguments and waits until the driver\n"
                 "stops it (at most MS, 20000); prints \"start <result>\" and \"exit <flag>\".\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    std::vector<char *> args{argv[0]};
    unsigned long waitMs = DEFAULT_EXIT_WAIT_MS;
    bool startChannel = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], WAIT_OPTION, std::strlen(WAIT_OPTION)) == 0) {
            long ms = 0;
            if (!testsupport::ParseCount(argv[i] + std::strlen(WAIT_OPTION), static_cast<long>(MAX_EXIT_WAIT_MS), &ms)) {
                std::fprintf(stderr, "zdprof_collector_device: bad option %s\n", argv[i]);
                return testsupport::BadCommandLine(Usage);
            }
            waitMs = static_cast<unsigned long>(ms);
            continue;
        }
        if (std::strcmp(argv[i], LLC_OPTION) == 0) {
            ZdprofCollector::instance()->SetJobFactory(ZdprofJobKind::CTRL_CPU,
                                                       [] { return std::make_shared<LlcJob>(); });
            continue;
        }
        if (std::strcmp(argv[i], START_OPTION) == 0) {
            startChannel = true;
            continue;
        }
        if (std::strncmp(argv[i], FAKE_JOB_OPTION, std::strlen(FAKE_JOB_OPTION)) == 0) {
            if (!AddFakeJob(argv[i] + std::strlen(FAKE_JOB_OPTION))) {
                std::fprintf(stderr, "zdprof_collector_device: bad option %s\n", argv[i]);
                return testsupport::BadCommandLine(Usage);
            }
            continue;
        }
        if (argv[i][0] == '-') {
            std::fprintf(stderr, "zdprof_collector_device: unknown option %s\n", argv[i]);
            return testsupport::BadCommandLine(Usage);
        }
        args.push_back(argv[i]);
    }
    const int started = ZdprofStart(static_cast<int>(args.size()), args.data());
    std::printf("start %d\n", started);
    std::fflush(stdout);
    if (started != 0) {
        return 1;
    }
    if (startChannel) {
        std::printf("channel %d\n", zsim_prof_sample_start(0, ZDPROF_CHANNEL_ID));
        std::fflush(stdout);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (GetIsExit() == 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(2000);
    }
    std::printf("exit %d\n", GetIsExit());
    return GetIsExit() == 1 ? 0 : 3;
}
