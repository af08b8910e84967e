// A device process reporting through the AI-CPU HDC route of the shared
// library, for the tests.
//   prof_aicpu_reporter <module name> <tag>:<bytes>:<count>[:<thread>] ...
// Registers the dumper of the module name ({module}-{hostPid}-{devId}), then
// reports: each argument is <count> records of <bytes> bytes under <tag>,
// all from one thread per distinct <thread> (default 0), record i of a tag
// filled with the byte i % 251; then stops. Prints "init <result>",
// "refused <n>" and "stop <result>".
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

int ReportBatch(const Batch &b)
{
    int refused = 0;
    std::vector<unsigned char> data(b.bytes);
    for (int i = 0; i < b.count; ++i) {
        ReporterData record{};
        std::strncpy(record.tag, b.tag.c_str(), sizeof(record.tag) - 1);
        record.deviceId = 0;
        std::memset(data.data(), i % 251, data.size());
        record.dataLen = data.size();
        record.data = data.data();
        if (AicpuReportHdc::instance()->Report(&record) != 0) {
            ++refused;
        }
    }
    return refused;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: prof_aicpu_reporter MODULE TAG:BYTES:COUNT[:THREAD]...\n"
                 "Registers the dumper of MODULE and reports COUNT records of BYTES bytes under\n"
                 "each TAG, one thread per THREAD; prints \"init\", \"refused\" and \"stop\" lines.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv) || argc < 2 || argv[1][0] == '-') {
        return testsupport::HelpOrBadCommandLine(argc, argv, Usage);
    }
    std::map<int, std::vector<Batch>> byThread;
    for (int i = 2; i < argc; ++i) {
        Batch b;
        char tag[64] = {};
        int thread = 0;
        unsigned long bytes = 0;
        if (std::sscanf(argv[i], "%63[^:]:%lu:%d:%d", tag, &bytes, &b.count, &thread) < 3 || b.count < 0 ||
            bytes > (64ul << 20)) {
            return testsupport::BadCommandLine(Usage);
        }
        b.tag = tag;
        b.bytes = bytes;
        byThread[thread].push_back(b);
    }
    std::printf("init %d\n", AicpuReportHdc::instance()->Init(argv[1]));
    std::vector<std::thread> threads;
    std::vector<int> refused(byThread.size(), 0);
    size_t n = 0;
    for (const auto &entry : byThread) {
        threads.emplace_back([&batches = entry.second, &count = refused[n++]] {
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
    std::printf("stop %d\n", AicpuReportHdc::instance()->UnInit());
    return 0;
}
