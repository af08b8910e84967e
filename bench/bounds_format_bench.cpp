// sprintf_s against the C library's snprintf on the line formats the system
// writes most: a log-line header, an aligned "name : value" row, a MAC
// address and a row with a float. Each line is measured for both in the same
// run; on the integer and text lines sprintf_s should be the faster one.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "boundsafe.h"

#include "bench_support.h"

namespace {

constexpr size_t kLine = 256;

// The values are read from volatile storage so the compiler cannot fold a
// call into a constant string.
struct Values {
    const char *volatile module = "npu_drv";
    const char *volatile function = "dev_mgmt_get_info";
    volatile int line = 1287;
    const char *volatile name = "aicore frequency";
    volatile int value = 1000;
    volatile unsigned char mac[6] = {0x00, 0x1b, 0x21, 0xa4, 0x5f, 0xee};
    volatile double usage = 37.125;
};

Values g_values;

void BM_log_header_snprintf(benchmark::State &state)
{
    char buf[kLine];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "[%s,%s,%d]:", g_values.module,
                                               g_values.function, g_values.line));
        benchmark::ClobberMemory();
    }
}

void BM_log_header_sprintf_s(benchmark::State &state)
{
    char buf[kLine];
    for (auto _ : state) {
        benchmark::DoNotOptimize(sprintf_s(buf, sizeof buf, "[%s,%s,%d]:", g_values.module,
                                           g_values.function, g_values.line));
        benchmark::ClobberMemory();
    }
}

void BM_name_value_snprintf(benchmark::State &state)
{
    char buf[kLine];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "\t%-30s : %d\n", g_values.name,
                                               g_values.value));
        benchmark::ClobberMemory();
    }
}

void BM_name_value_sprintf_s(benchmark::State &state)
{
    char buf[kLine];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            sprintf_s(buf, sizeof buf, "\t%-30s : %d\n", g_values.name, g_values.value));
        benchmark::ClobberMemory();
    }
}

void BM_mac_snprintf(benchmark::State &state)
{
    char buf[kLine];
    const volatile unsigned char *m = g_values.mac;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X",
                                               m[0], m[1], m[2], m[3], m[4], m[5]));
        benchmark::ClobberMemory();
    }
}

void BM_mac_sprintf_s(benchmark::State &state)
{
    char buf[kLine];
    const volatile unsigned char *m = g_values.mac;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sprintf_s(buf, sizeof buf, "%02X-%02X-%02X-%02X-%02X-%02X", m[0],
                                           m[1], m[2], m[3], m[4], m[5]));
        benchmark::ClobberMemory();
    }
}

// Floats go through the C library's formatter, so here sprintf_s pays for
// that call on top of its own parsing.
void BM_float_row_snprintf(benchmark::State &state)
{
    char buf[kLine];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "\t%-30s : %8.2f %%\n",
                                               g_values.name, g_values.usage));
        benchmark::ClobberMemory();
    }
}

void BM_float_row_sprintf_s(benchmark::State &state)
{
    char buf[kLine];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            sprintf_s(buf, sizeof buf, "\t%-30s : %8.2f %%\n", g_values.name, g_values.usage));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_log_header_snprintf);
BENCHMARK(BM_log_header_sprintf_s);
BENCHMARK(BM_name_value_snprintf);
BENCHMARK(BM_name_value_sprintf_s);
BENCHMARK(BM_mac_snprintf);
BENCHMARK(BM_mac_sprintf_s);
BENCHMARK(BM_float_row_snprintf);
BENCHMARK(BM_float_row_sprintf_s);

}  // namespace

int main(int argc, char **argv)
{
    return zentra_bench::RunWithRatios(argc, argv, [](const zentra_bench::RatioReporter &reporter) {
        for (const char *row : {"log_header", "name_value", "mac", "float_row"}) {
            reporter.PrintRatios(std::string("sprintf_s, ") + row + ", against snprintf",
                                 std::string("BM_") + row + "_sprintf_s", std::string("BM_") + row + "_snprintf");
        }
    });
}
