// bench-links: devprof_core
//
// The profiling library's JSON reader against RapidJSON on the same record
// documents of about 100 KB and 1 MiB. Goal: at most twice RapidJSON's time,
// and the 1 MiB parse about ten times the 100 KB one (linear).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>

#include <string>

#include "nano_json.h"

#include "bench_support.h"

namespace {

// Both readers run on a heap that keeps the memory it is given back: the
// C library would otherwise return a freed document's pages to the system
// and fault them in again on the next parse, and how often that happens
// depends on which benchmark ran before, not on the reader.
const bool g_warmHeap = [] {
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    return true;
}();

// An object of job-context-like records: strings, integers, doubles, flags.
std::string Document(size_t approxBytes)
{
    std::string s = "{";
    for (size_t i = 0; s.size() < approxBytes - 200; ++i) {
        if (i != 0) {
            s += ",";
        }
        s += "\"job_" + std::to_string(i) + "\":{\"result_dir\":\"/var/log/profiling/result_" + std::to_string(i) +
             "\",\"module\":\"DATA_PREPROCESS\",\"dev_id\":\"64\",\"chunkStartTime\":" +
             std::to_string(1700000000000000000ULL + i) + ",\"dataModule\":" + std::to_string(i % 7) +
             ",\"ratio\":0." + std::to_string(i % 1000) + ",\"on\":true,\"list\":[1,2,3]}";
    }
    return s + "}";
}

const std::string &Doc100K()
{
    static const std::string doc = Document(100 * 1000);
    return doc;
}

const std::string &Doc1M()
{
    static const std::string doc = Document(1000 * 1000);
    return doc;
}

void NanoJsonParse(benchmark::State &state, const std::string &text)
{
    for (auto _ : state) {
        NanoJson::Json doc(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void RapidJsonParse(benchmark::State &state, const std::string &text)
{
    for (auto _ : state) {
        rapidjson::Document doc;
        doc.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_NanoJson_100K(benchmark::State &state) { NanoJsonParse(state, Doc100K()); }
void BM_RapidJson_100K(benchmark::State &state) { RapidJsonParse(state, Doc100K()); }
void BM_NanoJson_1M(benchmark::State &state) { NanoJsonParse(state, Doc1M()); }
void BM_RapidJson_1M(benchmark::State &state) { RapidJsonParse(state, Doc1M()); }

BENCHMARK(BM_NanoJson_100K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidJson_100K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NanoJson_1M)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RapidJson_1M)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        reporter.PrintRatio("parse of 100 KB against the peer parser", "BM_NanoJson_100K", "BM_RapidJson_100K");
        reporter.PrintRatio("parse of 1 MiB against the peer parser", "BM_NanoJson_1M", "BM_RapidJson_1M");
    });
}
