// The /proc sample handlers against a host tree: what one sample of each
// handler holds, the record and chunk they make, how the buffer goes out, and
// their life cycle.
#include "proc_timer_handler.h"
#include "collector_proxy.h"

#include <filesystem>
#include <functional>

#include "proc_fixture.h"

namespace {

using namespace devproftest;

constexpr uint64_t ALWAYS = 0;                   // every Execute samples
constexpr uint64_t NEVER_AGAIN = 3600000000000;  // only the first one does

class ProcHandlerTest : public ProcTest {};

}  // namespace

namespace {

// Every handler type goes through the same steps: one Init, one Execute, one Uinit, then the chunk
// that came out is split back into its record. Each case has its own uploader, so a chunk can't be
// counted for the wrong case.
TEST_F(ProcHandlerTest, SampleTextOfEachHandler)
{
    // The leading "CPU" comes out as "cpu", and the system cpu text ends at the first line that is
    // not a cpu line, so cpu1 after "intr" is absent from the expected text. The process cpu case
    // takes the first line of this file alone.
    Proc("/proc/stat", "CPU  10 20 30\ncpu0 1 2 3\nintr 5 6\ncpu1 7 8 9\n");
    Proc("/proc/meminfo", "MemTotal: 100 kB\nMemFree: 50 kB\n");
    Proc("/proc/31/stat", "31 (worker) S 1 2 3\n");
    Proc("/proc/31/comm", "worker\n");
    Proc("/proc/31/statm", "100 20 10 1 0 5 0\n");
    Proc("/proc/32/statm", "7 7 7 0 0 7 0\n");  // no comm file
    // The file exists but holds nothing, which differs from a missing one: the sample is counted,
    // yet no record is made from it.
    Proc("/proc/33/stat", "");
    struct Case {
        const char *name;
        std::function<std::shared_ptr<ProcTimerHandler>(std::shared_ptr<analysis::vtvp::transport::Uploader>)> make;
        std::string text;  // empty: no record
    };
    // The process cpu text is put together from three files: 31/stat, then the name from 31/comm,
    // then the first line of /proc/stat. The process memory text has two parts, and without a comm
    // file the name falls back to "self".
    const std::vector<Case> cases = {
        {"system cpu", [&](const std::shared_ptr<Uploader> &up) { return Make<ProcStatFileHandler>(Attr(PROF_SYS_STAT, 8192, ALWAYS, "/proc/stat", "S"), up); },
         "cpu  10 20 30\ncpu0 1 2 3\n"},
        {"system memory",
         [&](const std::shared_ptr<Uploader> &up) { return Make<ProcMemFileHandler>(Attr(PROF_SYS_MEM, 8192, ALWAYS, "/proc/meminfo", "M"), up); },
         "MemTotal: 100 kB\nMemFree: 50 kB\n"},
        {"process cpu",
         [&](const std::shared_ptr<Uploader> &up) { return Make<ProcPidStatFileHandler>(Attr(PROF_ALL_PID, 4096, ALWAYS, "/proc/31/stat", "C", 31), up); },
         "31 (worker) S 1 2 3\nProcessName:worker\ncpu  10 20 30\n"},
        {"process memory",
         [&](const std::shared_ptr<Uploader> &up) { return Make<ProcPidMemFileHandler>(Attr(PROF_ALL_PID, 4096, ALWAYS, "/proc/31/statm", "P", 31), up); },
         "100 20 10 1 0 5 0\nProcessName:worker\n"},
        {"process without comm",
         [&](const std::shared_ptr<Uploader> &up) { return Make<ProcPidMemFileHandler>(Attr(PROF_ALL_PID, 4096, ALWAYS, "/proc/32/statm", "P", 32), up); },
         "7 7 7 0 0 7 0\nProcessName:self\n"},
        {"empty stat",
         [&](const std::shared_ptr<Uploader> &up) { return Make<ProcPidStatFileHandler>(Attr(PROF_ALL_PID, 4096, ALWAYS, "/proc/33/stat", "C", 33), up); },
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OwnUploader own;
        auto handler = c.make(own.uploader);
        ASSERT_EQ(handler->Init(), 0);
        ASSERT_EQ(handler->Execute(), 0);
        EXPECT_EQ(handler->SampleIndex(), 1u);  // counted even when the text came out empty
        // One short text is far below the size at which the buffer is sent, so the chunk leaves in
        // Uinit, and Sent has to be read after it.
        ASSERT_EQ(handler->Uinit(), 0);
        const auto sent = own.Sent();
        if (c.text.empty()) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        const auto records = SplitRecords(sent[0].bytes);
        ASSERT_EQ(records.size(), 1u);
        // The head carries the index before it was raised: the first record says 0 while
        // SampleIndex already returns 1.
        EXPECT_EQ(records[0].index, "0");
        EXPECT_EQ(records[0].text, c.text);
        EXPECT_NE(records[0].time, "0");
    }
    EXPECT_EQ(LogWith("data is empty, fileName:/proc/33/stat").size(), 1u);
}

// The same handler type runs under four tags, so a different module number can come from the tag
// alone: 3 for the first two, 5 for the two host tags.
TEST_F(ProcHandlerTest, ChunkCarriesOutputNameContextAndModule)
{
    Proc("/proc/stat", "cpu 1\n");
    struct Case {
        TimerHandlerTag tag;
        int32_t module;
    };
    for (const Case &c : {Case{PROF_SYS_STAT, 3}, Case{PROF_ALL_PID, 3}, Case{PROF_HOST_PROC_CPU, 5},
                         Case{PROF_HOST_SYS_NETWORK, 5}}) {
        auto handler = Make<ProcStatFileHandler>(Attr(c.tag, 8192, ALWAYS, "/proc/stat", "SystemCpuUsage.data"));
        ASSERT_EQ(handler->Init(), 0);
        handler->Execute();
        handler->Execute();
        handler->Uinit();
    }
    const auto sent = Sent();
    // Two samples of each handler share one buffer, which gives one chunk per handler, not eight
    // in all. The chunks lie in the order the handlers ran, which is what lets modules[i] match
    // sent[i].
    ASSERT_EQ(sent.size(), 4u);
    const int32_t modules[] = {3, 3, 5, 5};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].fileName, "data/SystemCpuUsage.data.7");
        EXPECT_EQ(sent[i].extraInfo, "job9.2");
        EXPECT_EQ(sent[i].module, modules[i]);
        EXPECT_FALSE(sent[i].last);
        const auto records = SplitRecords(sent[i].bytes);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].index, "0");
        EXPECT_EQ(records[1].index, "1");
        EXPECT_EQ(records[1].text, "cpu 1\n");
    }
}

// StoreData is called directly, so the sizes are exact, with no record head added. For 8192 bytes
// the quarter is 2048: 3000 + 3144 = 6144 leaves 2048 and is sent, while 3000 + 3143 = 6143 leaves
// 2049 and stays.
TEST_F(ProcHandlerTest, BufferGoesOutWhenAQuarterIsLeftAndOversizedRecordsAlone)
{
    struct Case {
        const char *name;
        uint32_t bufSize;
        std::vector<size_t> records;     // sizes stored in order
        std::vector<size_t> chunksSent;  // sizes sent before the flush
        size_t leftBuffered;
    };
    // With 100 bytes, 30 + 30 leaves 40, more than the quarter of 25, so both wait. The 150 that
    // follows cannot fit: the 60 waiting bytes go first and the 150 go as a chunk of their own,
    // which keeps the order.
    const Case cases[] = {
        {"8 KiB buffer sent when 2048 left", 8192, {3000, 3144}, {6144}, 0},
        {"one byte more free keeps it", 8192, {3000, 3143}, {}, 6143},
        {"oversized after buffered ones", 100, {30, 30, 150}, {60, 150}, 0},
        {"oversized into an empty buffer", 100, {150, 10}, {150}, 10},
        {"no buffer: every record alone", 0, {5, 6}, {5, 6}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        OwnUploader own;
        auto handler = Make<ProcStatFileHandler>(Attr(PROF_SYS_STAT, c.bufSize, ALWAYS, "/proc/stat", "S"), own.uploader);
        ASSERT_EQ(handler->Init(), 0);
        // Each record is filled with its own letter, 'a' for the first, so the first byte sent
        // tells which record left first.
        char fill = 'a';
        for (const size_t n : c.records) {
            std::string text(n, fill++);
            handler->StoreData(text);
        }
        // Taken while the handler is still initialised, so the list holds what StoreData sent by
        // itself and nothing from a flush.
        const auto sent = own.Sent();
        std::vector<size_t> sizes;
        for (const auto &s : sent) {
            sizes.push_back(s.bytes.size());
        }
        EXPECT_EQ(sizes, c.chunksSent);
        // Records leave in the order they were stored.
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].bytes[0], 'a');
        }
        size_t buffered = 0;
        for (const size_t n : c.records) {
            buffered += n;
        }
        for (const size_t n : c.chunksSent) {
            buffered -= n;
        }
        EXPECT_EQ(buffered, c.leftBuffered);
    }
}

// Execute and Uinit before Init return 0 without sampling or flushing, and a second Init is
// refused with -1. The log is kept through the whole test, so the expected line counts add up from
// step to step.
TEST_F(ProcHandlerTest, LifeCycleAndIntervals)
{
    Proc("/proc/stat", "cpu 1\n");
    auto handler = Make<ProcStatFileHandler>(Attr(PROF_SYS_STAT, 8192, NEVER_AGAIN, "/proc/stat", "S"));
    EXPECT_EQ(handler->Execute(), 0);
    EXPECT_EQ(LogWith("ProcTimerHandler is not inited: data/S").size(), 1u);
    EXPECT_EQ(handler->Uinit(), 0);  // not initialised: nothing
    EXPECT_TRUE(LogWith("FlushBuf").empty());

    ASSERT_EQ(handler->Init(), 0);
    EXPECT_EQ(handler->Init(), -1);
    EXPECT_EQ(LogWith("The Handler is inited").size(), 1u);
    handler->Execute();  // first one samples at once
    handler->Execute();  // the interval has not passed
    EXPECT_EQ(handler->SampleIndex(), 1u);
    ASSERT_EQ(handler->Uinit(), 0);
    EXPECT_EQ(LogWith("FlushBuf data/S, the total index :1").size(), 1u);
    handler->Execute();  // after Uinit: only the line
    EXPECT_EQ(LogWith("ProcTimerHandler is not inited").size(), 2u);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(SplitRecords(sent[0].bytes).size(), 1u);
}

TEST_F(ProcHandlerTest, UnreadableSourcesSkipTheSample)
{
    Proc("/proc/stat", "cpu 1\n");
    auto missing = Make<ProcStatFileHandler>(Attr(PROF_SYS_STAT, 8192, ALWAYS, "/proc/gone", "S"));
    ASSERT_EQ(missing->Init(), 0);
    missing->Execute();
    // A missing file is not counted as a sample, unlike an empty one, which still raises the
    // index.
    EXPECT_EQ(missing->SampleIndex(), 0u);
    EXPECT_EQ(LogWith("[ProcTimerHandler] Proc file(" + tree_.Path("/proc/gone") + ") size(-1)").size(), 1u);
    missing->Uinit();

    // A file whose read fails once open (a process's file after the process
    // ended; here a folder) gives an empty sample, stored as nothing, and
    // raises nothing.
    std::filesystem::create_directories(tree_.Path("/proc/41/stat"));
    auto failing = Make<ProcStatFileHandler>(Attr(PROF_SYS_STAT, 8192, ALWAYS, "/proc/41/stat", "S"));
    ASSERT_EQ(failing->Init(), 0);
    EXPECT_NO_THROW(failing->Execute());
    EXPECT_EQ(LogWith("data is empty, fileName:/proc/41/stat").size(), 1u);
    failing->Uinit();

    // Without an uploader the chunk is dropped with a line.
    auto orphan = Make<ProcStatFileHandler>(Attr(PROF_SYS_STAT, 8192, ALWAYS, "/proc/stat", "S"), nullptr);
    ASSERT_EQ(orphan->Init(), 0);
    orphan->Execute();
    orphan->Uinit();
    EXPECT_EQ(LogWith("[ProcTimerHandler::SendData] upLoader_ is null").size(), 1u);
    EXPECT_TRUE(Sent().empty());
}

// These handlers get an empty path and find their files themselves. Their bytes are compared as
// they are, as there is no head for SplitRecords to take off.
TEST_F(ProcHandlerTest, HostHandlersStoreTheirTextWithoutRecordHead)
{
    Proc("/proc/4242/task/4242/stat", "4242 (host) R 1\n");
    Proc("/proc/4242/task/4243/stat", "4243 (host) S 1\n");
    // Only the first line of statm is stored; "extra" must not turn up in the memory text.
    Proc("/proc/4242/statm", "500 60 7 1 0 9 0\nextra\n");
    Proc("/proc/uptime", "123.45 678.90\n");
    // The first two lines are column titles and are left out; the interface lines keep their
    // leading spaces.
    Proc("/proc/net/dev", "Inter-|   Receive\n face |bytes\n  eth0: 10 20\n    lo: 1 2\n");
    auto cpu = Make<ProcHostCpuHandler>(Attr(PROF_HOST_PROC_CPU, 8192, ALWAYS, "", "host_cpu.data"));
    auto mem = Make<ProcHostMemHandler>(Attr(PROF_HOST_PROC_MEM, 8192, ALWAYS, "", "host_mem.data"));
    auto net = Make<ProcHostNetworkHandler>(Attr(PROF_HOST_SYS_NETWORK, 8192, ALWAYS, "", "host_net.data"));
    for (const std::shared_ptr<ProcTimerHandler> &h : std::vector<std::shared_ptr<ProcTimerHandler>>{cpu, mem, net}) {
        ASSERT_EQ(h->Init(), 0);
        h->Execute();
        h->Uinit();
    }
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    // Time stamps differ per run; everything else is fixed.
    const auto &cpuText = sent[0].bytes;
    EXPECT_EQ(cpuText.rfind("time ", 0), 0u);
    EXPECT_NE(cpuText.find("\n123.45 678.90\n"), std::string::npos);
    EXPECT_NE(cpuText.find("4242 (host) R 1\n"), std::string::npos);
    EXPECT_NE(cpuText.find("4243 (host) S 1\n"), std::string::npos);
    const auto &memText = sent[1].bytes;
    EXPECT_EQ(memText.substr(memText.find(' ')), " 500 60 7 1 0 9 0\n");
    const auto &netText = sent[2].bytes;
    EXPECT_EQ(netText.rfind("time ", 0), 0u);
    EXPECT_EQ(netText.substr(netText.find('\n') + 1), "  eth0: 10 20\n    lo: 1 2\n");
    EXPECT_EQ(sent[0].fileName, "data/host_cpu.data.7");
    EXPECT_EQ(sent[0].module, 5);

    // A profiled process without threads gives no text at all.
    params_->host_sys_pid = 99;
    auto none = std::make_shared<ProcHostCpuHandler>(Attr(PROF_HOST_PROC_CPU, 8192, ALWAYS, "", "h"), params_,
                                                     jobCtx_, uploader_);
    ASSERT_EQ(none->Init(), 0);
    none->Execute();
    EXPECT_EQ(none->SampleIndex(), 1u);
    none->Uinit();
    EXPECT_EQ(LogWith("FlushBuf, isInited_:1, bufUsedSize:0").size(), 1u);
}

}  // namespace

namespace {

// A bound collector that says it is started takes the chunk before the uploader is looked at, so a
// null uploader loses nothing.
TEST_F(ProcHandlerTest, CollectorRouteTakesChunksEvenWithoutUploader)
{
    Proc("/proc/stat", "cpu 1\n");
    std::vector<std::string> reported;
    bool started = true;
    // The proxy is a single shared instance and both functions refer to locals of this test, so
    // they must be unbound before the test returns; its last line does that.
    ZdprofCollectorProxy::instance()->BindFunction(
        [&](std::shared_ptr<analysis::vtvp::ProfileFileChunk> chunk) {
            reported.push_back(chunk->fileName + "|" + chunk->chunk);
            return 0;
        },
        [&] { return started; });
    auto handler = Make<ProcStatFileHandler>(Attr(PROF_SYS_STAT, 8192, ALWAYS, "/proc/stat", "S"), nullptr);
    ASSERT_EQ(handler->Init(), 0);
    handler->Execute();
    handler->Uinit();
    ASSERT_EQ(reported.size(), 1u);
    // The chunk bytes hold a time stamp and differ per run, so the part before '|' is compared
    // alone.
    EXPECT_EQ(reported[0].substr(0, reported[0].find('|')), "data/S.7");
    EXPECT_TRUE(LogWith("upLoader_ is null").empty());

    // Once the collector has stopped, chunks take the uploader road again.
    started = false;
    auto next = Make<ProcStatFileHandler>(Attr(PROF_SYS_STAT, 8192, ALWAYS, "/proc/stat", "S"));
    ASSERT_EQ(next->Init(), 0);
    next->Execute();
    next->Uinit();
    EXPECT_EQ(reported.size(), 1u);
    EXPECT_EQ(Sent().size(), 1u);
    ZdprofCollectorProxy::instance()->BindFunction(nullptr, nullptr);
}

}  // namespace
