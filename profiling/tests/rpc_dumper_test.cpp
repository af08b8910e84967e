// The RPC dumper and the AI-CPU report holder against a host end in the
// same process: names, what the host receives, last chunks, refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "aicpu_report_hdc.h"
#include "host_packets.h"
#include "job_context.h"
#include "prof_log_fixture.h"
#include "rpc_dumper.h"

namespace {

using namespace Kyprof::Engine;
using devproftest::HostPacket;
namespace proto = analysis::vtvp::proto;

// Runs the dumper and its holder against a HostServer in the same process, so both ends of a
// session can be checked. A test sets up the server first, then starts the dumper, accepts the
// session, reports records and stops the dumper. Stopping closes the device side, and that close
// is what lets ReadAll return with the messages for comparison. Record only points at the caller's
// string, so the string has to stay alive and unchanged through the Report call. Captured log
// lines show what the host cannot see, such as dropped tags and refused starts.
ReporterData Record(const char *tag, std::string &bytes)
{
    ReporterData r{};
    // The record is zero-filled and the last byte is left out of the copy, so a tag that is too
    // long is cut but still terminated.
    std::strncpy(r.tag, tag, sizeof(r.tag) - 1);
    r.deviceId = 0;
    r.dataLen = bytes.size();
    r.data = reinterpret_cast<unsigned char *>(bytes.data());
    return r;
}

class RpcDumperTest : public devproftest::ProfLogTest {
protected:
    // Module, host pid and device id joined by dashes, the form GetNameAndId takes apart. The
    // process's own pid is used, and the device id is 0.
    std::string Name() const { return "DATA_PREPROCESS-" + std::to_string(getpid()) + "-0"; }

    // Every message of one session until the device closes it.
    static std::vector<std::shared_ptr<proto::FileChunkReq>> ReadAll(HDC_SESSION host)
    {
        std::vector<std::shared_ptr<proto::FileChunkReq>> got;
        for (;;) {
            HostPacket packet;
            // Any non-zero result ends the loop, so the device end must be stopped before this is
            // called or the read keeps waiting for more.
            if (devproftest::ReadPacket(host, &packet) != 0) {
                return got;
            }
            // The converted message is stored unchecked, which is why the loops over the result
            // test for null first.
            got.push_back(devproftest::AsFileChunk(packet));
        }
    }
};

TEST_F(RpcDumperTest, NamesAndIds)
{
    RpcDumper dumper("DATA_PREPROCESS-100-2");
    EXPECT_EQ(dumper.GetNameAndId("DATA_PREPROCESS-100-2"), 0);
    EXPECT_EQ(dumper.GetModule(), "DATA_PREPROCESS");
    EXPECT_EQ(dumper.GetHostPid(), 100);
    EXPECT_EQ(dumper.GetDevId(), 2);
    EXPECT_FALSE(LogWith("Get module:DATA_PREPROCESS, hostPid:100, devId:2 success").empty());
    EXPECT_EQ(dumper.GetReportDataMaxLen(), 320u);

    RpcDumper oneDash("DATA_PREPROCESS-100");
    // One dash leaves no device id to split off. Start parses the name itself, so the bad name
    // surfaces here and not in the constructor.
    EXPECT_EQ(oneDash.Start(), -1);
    EXPECT_FALSE(LogWith("get pos failed, module:DATA_PREPROCESS-100").empty());
    EXPECT_FALSE(LogWith("RpcDumper GetNameAndId failed").empty());
    // Not started: reports are refused, a flush only warns.
    std::string bytes = "x";
    ReporterData r = Record("t1", bytes);
    EXPECT_EQ(oneDash.Report(&r), -1);
    EXPECT_EQ(oneDash.Flush(), 0);
    EXPECT_FALSE(LogWith("this reporter has been stopped").empty());
    EXPECT_EQ(oneDash.Stop(), 0);
}

TEST_F(RpcDumperTest, RecordsArriveAndEndWithOneLastChunk)
{
    devproftest::HostServer server;
    ASSERT_TRUE(server.Ok());
    RpcDumper dumper(Name());
    ASSERT_EQ(dumper.Start(), 0);
    // A repeated Start is answered with success and a log line; the running session stays as it
    // is.
    EXPECT_EQ(dumper.Start(), 0);
    EXPECT_FALSE(LogWith("this reporter has been started!").empty());
    EXPECT_FALSE(LogWith("start reporter success. module:DATA_PREPROCESS, capacity:32768").empty());
    HDC_SESSION host = server.Accept();
    ASSERT_NE(host, nullptr);

    std::string a(10, 'a');
    std::string b(20, 'b');
    std::string c(30, 'c');
    std::string bad(5, 'z');
    for (auto *bytes : {&a, &b, &c}) {
        ReporterData r = Record("t1", *bytes);
        ASSERT_EQ(dumper.Report(&r), 0);
    }
    // The tag is checked when the record is dumped, not when it is reported. Report therefore
    // returns 0, and the drop shows up only in the log once Flush has pushed the record through.
    ReporterData badTag = Record("bad-tag", bad);
    ASSERT_EQ(dumper.Report(&badTag), 0);
    ASSERT_EQ(dumper.Flush(), 0);
    EXPECT_FALSE(LogWith("UploaderDumper::Dump, Check tag failed, module:DATA_PREPROCESS, tag:bad-tag").empty());
    ASSERT_EQ(dumper.Stop(), 0);

    auto got = ReadAll(host);
    Zdx::HdcSessionClose(host);
    std::string t1;
    int lasts = 0;
    for (const auto &req : got) {
        ASSERT_NE(req, nullptr);
        // The closing message carries no data and has module 1, where data messages have module 5,
        // so the two kinds are checked apart.
        if (req->islastchunk()) {
            ++lasts;
            EXPECT_TRUE(req->chunk().empty());
            EXPECT_EQ(req->filename(), "DATA_PREPROCESS");
            EXPECT_EQ(req->datamodule(), 1);
            analysis::vtvp::message::JobContext ctx;
            ASSERT_TRUE(ctx.FromString(req->hdr().job_ctx()));
            // The dumper was named with device 0, yet the job context carries 64 in both kinds of
            // message.
            EXPECT_EQ(ctx.dev_id, "64");
            EXPECT_EQ(ctx.module, "DATA_PREPROCESS");
            continue;
        }
        EXPECT_EQ(req->tag(), "t1");
        EXPECT_EQ(req->filename(), "DATA_PREPROCESS");
        EXPECT_EQ(req->datamodule(), 5);
        analysis::vtvp::message::JobContext ctx;
        ASSERT_TRUE(ctx.FromString(req->hdr().job_ctx()));
        EXPECT_EQ(ctx.dev_id, "64");
        EXPECT_EQ(ctx.tag, "t1");
        t1 += req->chunk();
    }
    // How records are grouped into chunks is left open; only the joined bytes count, here 10 + 20
    // + 30 = 60 in report order.
    EXPECT_EQ(t1, a + b + c);
    EXPECT_EQ(lasts, 1);
    // Three t1 records and the one with the bad tag make four: a dropped record is still pushed
    // and popped.
    EXPECT_FALSE(LogWith("total_size_report module:DATA_PREPROCESS, push count:4, pop count:4").empty());
}

TEST_F(RpcDumperTest, NothingDumpedMeansNoLastChunk)
{
    devproftest::HostServer server;
    RpcDumper dumper(Name());
    ASSERT_EQ(dumper.Start(), 0);
    HDC_SESSION host = server.Accept();
    ASSERT_EQ(dumper.Stop(), 0);
    // The host sees the session close without a single message, since a last chunk is sent only
    // after data.
    EXPECT_TRUE(ReadAll(host).empty());
    Zdx::HdcSessionClose(host);
    EXPECT_FALSE(LogWith("RpcDumper stop module:" + Name()).empty());
}

TEST_F(RpcDumperTest, AicpuHolderKeepsOneDumper)
{
    AicpuReportHdc &holder = *AicpuReportHdc::instance();
    std::string bytes = "abc";
    ReporterData r = Record("t1", bytes);
    // The holder is one instance for the whole process, so the log is emptied first to show that
    // this UnInit adds nothing.
    ClearLog();
    EXPECT_EQ(holder.UnInit(), 0);  // empty: nothing to say
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(holder.Report(&r), -1);
    EXPECT_FALSE(LogWith("Reporter is null.").empty());

    EXPECT_EQ(holder.Init("DATA_PREPROCESS-1"), -1);
    EXPECT_FALSE(LogWith("Reporter Start failed").empty());

    devproftest::HostServer server;
    ASSERT_EQ(holder.Init(Name()), 0);
    HDC_SESSION host = server.Accept();
    ASSERT_NE(host, nullptr);
    // A second registration, even under another name, keeps the first.
    EXPECT_EQ(holder.Init("other-1-0"), 0);
    // A second dumper would have logged the parsing of its name; no such line means none was
    // started.
    EXPECT_TRUE(LogWith("GetNameAndId module:other-1-0").empty());
    EXPECT_EQ(holder.Report(&r), 0);
    EXPECT_EQ(holder.UnInit(), 0);
    // UnInit lets go of the dumper, so reports are refused again as they were before Init.
    EXPECT_EQ(holder.Report(&r), -1);
    auto got = ReadAll(host);
    Zdx::HdcSessionClose(host);
    // One data chunk and one last chunk, both from the first registration.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->chunk(), "abc");
    EXPECT_TRUE(got[1]->islastchunk());
}

TEST_F(RpcDumperTest, ReportsFromManyThreadsWhileRunning)
{
    devproftest::HostServer server;
    RpcDumper dumper(Name());
    ASSERT_EQ(dumper.Start(), 0);
    HDC_SESSION host = server.Accept();
    constexpr int kThreads = 4;
    constexpr int kRecords = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&dumper, t] {
            const std::string tag = "tag" + std::to_string(t);
            for (int i = 0; i < kRecords; ++i) {
                std::string bytes = std::to_string(i) + ",";
                ReporterData r = Record(tag.c_str(), bytes);
                // A refused report is tried again with the same bytes, so refusals cost time but
                // lose no record and keep the thread's order.
                while (dumper.Report(&r) != 0) {
                    std::this_thread::yield();
                }
            }
        });
    }
    // Flushes run in the middle of the reporting, to show that they neither lose nor reorder
    // records.
    std::thread flusher([&dumper] {
        for (int i = 0; i < 5; ++i) {
            (void)dumper.Flush();
        }
    });
    for (auto &p : producers) {
        p.join();
    }
    flusher.join();
    // The producers have to be joined before this: once the dumper is stopped it refuses reports,
    // and their retry loop would not end.
    ASSERT_EQ(dumper.Stop(), 0);
    std::map<std::string, std::string> byTag;
    for (const auto &req : ReadAll(host)) {
        ASSERT_NE(req, nullptr);
        // The last chunk is empty, so whatever tag it has, it adds no bytes to the texts compared
        // below.
        byTag[req->tag()] += req->chunk();
    }
    Zdx::HdcSessionClose(host);
    std::string expected;
    for (int i = 0; i < kRecords; ++i) {
        expected += std::to_string(i) + ",";
    }
    for (int t = 0; t < kThreads; ++t) {
        // Each text is "0,1,2," up to "499,", 20 + 270 + 1600 = 1890 bytes. Equality proves that
        // nothing was lost, doubled or swapped within a thread; order between threads is not
        // checked.
        EXPECT_EQ(byTag["tag" + std::to_string(t)], expected) << t;
    }
}

}  // namespace
