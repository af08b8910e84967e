// A device process reporting through the AI-CPU HDC route of the shared
// library, for the tests.
//   prof_aicpu_reporter <module name> <tag>:<bytes>:<count>[:<thread>] ...
// Registers the dumper of the module name ({module}-{hostPid}-{devId}), then
// reports: each argument is <count> records of <bytes> bytes under <tag>,
// all from one thread per distinct <thread> (default 0), record i of a tag
// filled with the byte i % 251; then stops. Prints "init <result>",
// "refused <n>", "stop <result>" and "stop took <ms> ms".
// With --until-file=PATH (and --round-pause-ms) the rounds also end as soon
// as PATH exists: a test starts the stop at the moment it has seen the state
// it needs instead of guessing how many records make that state.
#include <sys/stat.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "aicpu_report_hdc.h"
#include "testsupport/helper_cli.h"

namespace {

struct Batch {
    std::string tag;
    size_t bytes = 0;
    int count = 0;
};

bool ReportRecord(const Batch &b, int i, std::vector<unsigned char> &data)
{
    ReporterData record{};
    std::strncpy(record.tag, b.tag.c_str(), sizeof(record.tag) - 1);
    record.deviceId = 0;
    data.resize(b.bytes);
    std::memset(data.data(), i % 251, data.size());
    record.dataLen = data.size();
    record.data = data.data();
    return AicpuReportHdc::instance()->Report(&record) == 0;
}

int ReportBatch(const Batch &b)
{
    int refused = 0;
    std::vector<unsigned char> data;
    for (int i = 0; i < b.count; ++i) {
        refused += ReportRecord(b, i, data) ? 0 : 1;
    }
    return refused;
}

bool Exists(const std::string &path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Record i of every tag, then a pause, for each i: each drain pass finds a
// record of every tag, so it sends a piece per tag. The rounds end early once
// untilFile exists.
int ReportRounds(const std::vector<Batch> &batches, int pauseMs, const std::string &untilFile)
{
    int refused = 0;
    std::vector<unsigned char> data;
    for (int i = 0;; ++i) {
        if (Exists(untilFile)) {
            return refused;
        }
        bool any = false;
        for (const auto &b : batches) {
            if (i < b.count) {
                any = true;
                refused += ReportRecord(b, i, data) ? 0 : 1;
            }
        }
        if (!any) {
            return refused;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: prof_aicpu_reporter [--round-pause-ms=MS [--until-file=PATH]] MODULE\n"
                 "                           TAG:BYTES:COUNT[:THREAD]...\n"
                 "Registers the dumper of MODULE and reports COUNT records of BYTES bytes under\n"
                 "each TAG, one thread per THREAD; prints \"init\", \"refused\", \"stop\" and\n"
                 "\"stop took\" lines. With --round-pause-ms a thread reports one record of\n"
                 "each of its tags in turn and pauses MS milliseconds after each round;\n"
                 "with --until-file the rounds end early once PATH exists.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    int first = 1;
    int pauseMs = -1;
    if (argc > 1 && std::strncmp(argv[1], "--round-pause-ms=", 17) == 0) {
        if (!testsupport::ParseCount(argv[1] + 17, 10000, &pauseMs)) {
            return testsupport::BadCommandLine(Usage);
        }
        first = 2;
    }
    std::string untilFile;
    if (pauseMs >= 0 && argc > first && std::strncmp(argv[first], "--until-file=", 13) == 0) {
        untilFile = argv[first] + 13;
        if (untilFile.empty()) {
            return testsupport::BadCommandLine(Usage);
        }
        ++first;
    }
    if (argc <= first || argv[first][0] == '-') {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    std::map<int, std::vector<Batch>> byThread;
    for (int i = first + 1; i < argc; ++i) {
        // TAG:BYTES:COUNT[:THREAD], each number digits alone and in range:
        // "t:8:3x" is a slip, not three records.
        Batch b;
        std::vector<std::string> f;
        for (std::string arg = argv[i];;) {
            const size_t colon = arg.find(':');
            f.push_back(arg.substr(0, colon));
            if (colon == std::string::npos) {
                break;
            }
            arg.erase(0, colon + 1);
        }
        long bytes = 0;
        int thread = 0;
        if (f.size() < 3 || f.size() > 4 || f[0].empty() || f[0].size() > 63 ||
            !testsupport::ParseCount(f[1].c_str(), 64L << 20, &bytes) ||
            !testsupport::ParseCount(f[2].c_str(), INT_MAX, &b.count) ||
            (f.size() == 4 && !testsupport::ParseCount(f[3].c_str(), 1000, &thread))) {
            std::fprintf(stderr, "prof_aicpu_reporter: %s is not TAG:BYTES:COUNT[:THREAD] (BYTES to 64 MiB, THREAD to 1000)\n",
                         argv[i]);
            return testsupport::BadCommandLine(Usage);
        }
        b.tag = f[0];
        b.bytes = static_cast<size_t>(bytes);
        byThread[thread].push_back(b);
    }
    std::printf("init %d\n", AicpuReportHdc::instance()->Init(argv[first]));
    std::vector<std::thread> threads;
    std::vector<int> refused(byThread.size(), 0);
    size_t n = 0;
    for (const auto &entry : byThread) {
        threads.emplace_back([&batches = entry.second, &count = refused[n++], pauseMs, &untilFile] {
            if (pauseMs >= 0) {
                count += ReportRounds(batches, pauseMs, untilFile);
                return;
            }
            for (const auto &b : batches) {
                count += ReportBatch(b);
            }
        });
    }
    int total = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
        threads[i].join();
        total += refused[i];
    }
    std::printf("refused %d\n", total);
    const auto stopping = std::chrono::steady_clock::now();
    std::printf("stop %d\n", AicpuReportHdc::instance()->UnInit());
    std::printf("stop took %lld ms\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - stopping)
                                             .count()));
    return 0;
}
