// The collector's driver route against the driver stand-in: records packed
// into driver buffers, the drain at stop into the stand-in's report file, and
// the event-group announcement seen in the call log.
#include "zdprof_drv_route.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/driver_fixture.h"

namespace {

using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::common::config::ProfTlv;

// The callbacks take no argument, so what they count has to be global; the fixture sets all four
// values back to 0 for each test.
int g_starts = 0;
int g_stops = 0;
int g_exits = 0;
int g_stopResult = 0;

int32_t CountStart() { return ++g_starts, 0; }
int32_t CountStop() { return ++g_stops, g_stopResult; }
int32_t CountExit() { return ++g_exits, 0; }

// chunkSize matches the bytes given, and a test that needs a mismatch changes it afterwards. The
// offset of -1 shows up in the packed record as 0xFFFFFFFF.
ProfileFileChunk Chunk(const std::string &data, const std::string &fileName = "data.0", int32_t module = 3)
{
    ProfileFileChunk c;
    c.isLastChunk = true;
    c.chunkModule = module;
    c.chunkSize = data.size();
    c.offset = -1;
    c.chunk = data;
    c.fileName = fileName;
    c.extraInfo = "job.0";
    c.id = "7";
    return c;
}

class ZdprofRouteTest : public devproftest::DriverTest {
protected:
    // Waits are cut to a hundredth for the whole test. The tests that depend on the drain's real
    // time limits set the scale back to 1 for themselves.
    ZdprofRouteTest() : fast_("ZENTRA_SLEEP_SCALE", std::string("0.01"))
    {
        LogCalls();
        Machine("");
        g_starts = g_stops = g_exits = g_stopResult = 0;
    }

    // The keys land in the [machine] part, ahead of [chip 0], so each one must end with a line
    // break. Every call writes the report file and the group id 12 again.
    void Machine(const std::string &keys)
    {
        UseMachine("[machine]\nprof_report_file = " + tree_.Path("/reported.bin") +
                   "\nesched_grp.prof_zdprof_grp = 12\n" + keys + "[chip 0]\n");
    }


    std::string Reported() const
    {
        std::ifstream in(tree_.Path("/reported.bin"), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    int Register()
    {
        ZdprofCallBack cb{CountStart, CountStop, CountExit};
        return ZdprofStartRegister(cb, 0, 4321);
    }

    testsupport::ScopedEnv fast_;
};

// The record is 1216 bytes: a head of 16 and a body of 1200. In it the data has bytes 40 to 1071
// (1032), the file name 1072 to 1135 (64), the extra info 1136 to 1199 (64) and the id 1200 to
// 1215 (16). The texts need room for a terminator, so 63 characters of file name fit and 64 do
// not.
TEST_F(ZdprofRouteTest, RecordLayoutAndFieldLimits)
{
    struct Case {
        const char *name;
        ProfileFileChunk chunk;
        int result;
        const char *logged;
    };
    const Case cases[] = {
        {"fits", Chunk(std::string(1032, 'x'), std::string(63, 'f')), 0, nullptr},
        {"chunk too big", Chunk(std::string(1033, 'x')), -1, "Zdprof memcpy_s chunk failed."},
        {"file name too long", Chunk("ab", std::string(64, 'f')), -1, "Zdprof strcpy_s fileName failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProfileFileChunk chunk = c.chunk;
        std::vector<uint8_t> buf(sizeof(ProfTlv), 0xEE);
        EXPECT_EQ(TransChunkToTlv(chunk, reinterpret_cast<ProfTlv *>(buf.data())), c.result);
        if (c.logged != nullptr) {
            EXPECT_FALSE(LogWith(c.logged).empty());
        }
    }
    ProfileFileChunk chunk = Chunk("hello");
    // Sixteen characters fill the id field and leave no room for the terminator.
    chunk.id = std::string(16, 'i');
    std::vector<uint8_t> buf(sizeof(ProfTlv), 0);
    EXPECT_EQ(TransChunkToTlv(chunk, reinterpret_cast<ProfTlv *>(buf.data())), -1);
    EXPECT_FALSE(LogWith("Zdprof strcpy_s id failed").empty());
    // A size beyond the chunk's own bytes is refused, not read past.
    chunk = Chunk("hello");
    // 900 is under the 1032 limit, so only the comparison with the five bytes held can refuse it.
    chunk.chunkSize = 900;
    EXPECT_EQ(TransChunkToTlv(chunk, reinterpret_cast<ProfTlv *>(buf.data())), -1);

    chunk = Chunk("hello");
    // Filled with 0xEE so a byte that packing leaves alone can be told from one it set to 0.
    std::vector<uint8_t> rec(sizeof(ProfTlv), 0xEE);
    ASSERT_EQ(TransChunkToTlv(chunk, reinterpret_cast<ProfTlv *>(rec.data())), 0);
    // Puts four bytes together, lowest first. The top one is widened to unsigned before the shift,
    // since shifting an int by 24 could reach its sign bit.
    auto u32 = [&](size_t at) { return rec[at] | rec[at + 1] << 8 | rec[at + 2] << 16 | uint32_t(rec[at + 3]) << 24; };
    EXPECT_EQ(u32(0), 0x5A5A5A5Au);
    EXPECT_EQ(u32(4), 256u);
    EXPECT_EQ(u32(8), 1u);
    EXPECT_EQ(u32(12), 1200u);
    EXPECT_EQ(rec[16], 1);
    EXPECT_EQ(rec[17], 0xEE);  // padding left as it was
    EXPECT_EQ(u32(20), 3u);
    EXPECT_EQ(u32(24), 5u);
    EXPECT_EQ(u32(32), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rec[40]), 5), "hello");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rec[1072])), "data.0");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rec[1136])), "job.0");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&rec[1200])), "7");
}

TEST_F(ZdprofRouteTest, SamplesPackWholeRecordsOnly)
{
    ProfileFileChunk c = Chunk("a");
    EXPECT_EQ(ReportZdprofFileChunk(&c), -1);  // ring not set up
    EXPECT_FALSE(LogWith("Try push buff failed, buffUsedSize: 0 buffs.").empty());
    EXPECT_EQ(ReportZdprofFileChunk(nullptr), -1);
    EXPECT_FALSE(LogWith("Report zdprof file chunk interface input invalid data.").empty());

    ASSERT_EQ(Register(), 0);
    // Start sets up the ring, which is why the push above failed and those below work.
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    EXPECT_EQ(g_starts, 1);
    for (const char *d : {"one", "two", "three"}) {
        ProfileFileChunk chunk = Chunk(d);
        ASSERT_EQ(ReportZdprofFileChunk(&chunk), 0);
    }
    std::vector<uint8_t> buf(2432);
    prof_sample_para para{};
    para.buff = buf.data();
    // One byte short of a record: the call succeeds with nothing reported, and the three records
    // stay in the ring.
    para.buff_len = 1215;
    EXPECT_EQ(ProfSampleZdprof(&para), 0);
    EXPECT_EQ(para.report_len, 0u);
    // 2432 is two records of 1216, so "one" and "two" go out and "three" stays.
    para.buff_len = 2432;
    EXPECT_EQ(ProfSampleZdprof(&para), 0);
    EXPECT_EQ(para.report_len, 2432u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&buf[1216 + 40]), 3), "two");
    EXPECT_EQ(DevprofDrvZdprof::instance()->Ring().GetUsedSize(), 1u);

    // A chunk too large for a record is lost; the call reports what came before.
    ProfileFileChunk big = Chunk(std::string(1033, 'b'));
    // The push takes it: the size is checked when the record is packed, not when it is queued.
    ASSERT_EQ(ReportZdprofFileChunk(&big), 0);
    ProfileFileChunk after = Chunk("after");
    ASSERT_EQ(ReportZdprofFileChunk(&after), 0);
    // The ring holds "three", the big chunk and "after". Packing stops at the big one, which is
    // gone by then, so one record is reported and "after" waits for the next call.
    EXPECT_EQ(ProfSampleZdprof(&para), 0);
    EXPECT_EQ(para.report_len, 1216u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&buf[40]), 5), "three");
    EXPECT_EQ(DevprofDrvZdprof::instance()->Ring().GetUsedSize(), 1u);
    prof_sample_stop_para stop{0, 145};
    EXPECT_EQ(ProfStopZdprof(&stop), 0);
}

TEST_F(ZdprofRouteTest, StopDrainsWhatIsLeftThenExits)
{
    // The drain gives up after a second without room: here it must see the
    // room come back, so the limit keeps its full length on a busy machine.
    testsupport::ScopedEnv fullWaits("ZENTRA_SLEEP_SCALE", std::string("1"));
    Machine("prof_avail_buf_len = 0 1000 2432\n");
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    for (const char *d : {"c1", "c2", "c3"}) {
        ProfileFileChunk chunk = Chunk(d);
        ASSERT_EQ(ReportZdprofFileChunk(&chunk), 0);
    }
    prof_sample_stop_para stop{0, 145};
    EXPECT_EQ(ProfStopZdprof(&stop), 0);
    EXPECT_EQ(g_stops, 1);
    EXPECT_EQ(g_exits, 1);
    // Two waits for room, then two records and one.
    EXPECT_EQ(Calls("halProfQueryAvailBufLen").size(), 4u);
    const std::string reported = Reported();
    ASSERT_EQ(reported.size(), 3u * 1216);
    EXPECT_EQ(reported.substr(2 * 1216 + 40, 2), "c3");
    EXPECT_EQ(Calls("halProfSampleDataReport").size(), 2u);
    EXPECT_EQ(ReportZdprofFileChunk(&stop), -1);  // ring torn down
}

TEST_F(ZdprofRouteTest, DrainThatTricklesEndsAtItsDeadline)
{
    // Room for one record every 250 ms never leaves the driver without room
    // for the 1 s that ends the drain; its 5 s in all end it instead (full
    // length: a loaded machine must not make the no-room limit end it first).
    testsupport::ScopedEnv fullWaits("ZENTRA_SLEEP_SCALE", std::string("1"));
    Machine("prof_avail_buf_len = 1216\nprof_avail_buf_every_ms = 250\n");
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    // At 250 ms a record, 100 would need 25 s, so the 5 s limit comes first, with about 20 sent.
    constexpr size_t kQueued = 100;
    for (size_t i = 0; i < kQueued; ++i) {
        ProfileFileChunk chunk = Chunk("c" + std::to_string(i));
        ASSERT_EQ(ReportZdprofFileChunk(&chunk), 0);
    }
    prof_sample_stop_para stop{0, 145};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ProfStopZdprof(&stop), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(4900));
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_EQ(g_exits, 1);
    const size_t reported = Reported().size() / 1216;
    EXPECT_GT(reported, 0u);
    EXPECT_LT(reported, kQueued);
    EXPECT_EQ(LogWith("Driver channel 145 took too long to make room, drain ended after 5000 ms, " +
                      std::to_string(kQueued - reported) + " queued pieces dropped")
                  .size(),
              1u);
    EXPECT_TRUE(LogWith("has had no room since the stop").empty());
}

TEST_F(ZdprofRouteTest, StopEdgeCases)
{
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    prof_sample_stop_para stop{0, 145};

    // A failing stop callback leaves the ring up and the exit uncalled.
    g_stopResult = 5;
    EXPECT_EQ(ProfStopZdprof(&stop), -1);
    EXPECT_EQ(g_exits, 0);
    ProfileFileChunk chunk = Chunk("kept");
    EXPECT_EQ(ReportZdprofFileChunk(&chunk), 0);

    // A refused report loses those records; a failed query drops the rest.
    g_stopResult = 0;
    // Stop still returns 0 and calls the exit when the driver refuses the report, so "kept" is
    // lost but the shutdown completes.
    Force("halProfSampleDataReport=9");
    EXPECT_EQ(ProfStopZdprof(&stop), 0);
    EXPECT_FALSE(LogWith("report data failed, ret:9, data size:1216").empty());
    EXPECT_EQ(g_exits, 1);

    Force("");
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    EXPECT_EQ(ProfStopZdprof(&stop), 0);  // empty ring: no report
    // The call log runs through the whole test: this one is the refused report from before.
    EXPECT_EQ(Calls("halProfSampleDataReport").size(), 1u);

    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    EXPECT_EQ(ReportZdprofFileChunk(&chunk), 0);
    Force("halProfQueryAvailBufLen=3");
    EXPECT_EQ(ProfStopZdprof(&stop), 0);
    EXPECT_FALSE(LogWith("get driver buffer len failed, device id:0, channel id:145, ret:3").empty());
    // One for each stop that got past its callback: refused report, empty ring, failed query. The
    // first stop failed and is not among them.
    EXPECT_EQ(g_exits, 3);
}

TEST_F(ZdprofRouteTest, RegistrationAnnouncesTheRoute)
{
    // Registering takes three steps: the sample functions are given to the driver, the group id is
    // looked up by name, and the event is sent to that group. A failure in any of them makes the
    // whole call return -1.
    ASSERT_EQ(Register(), 0);
    auto reg = Calls("halProfSampleRegister");
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0], "halProfSampleRegister 0 145 => 0");
    auto events = Calls("halEschedSubmitEvent");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "halEschedSubmitEvent 0 pid=4321 grp=12 event=48 policy=1 msg_type=3 msg=1 => 0");
    EXPECT_FALSE(LogWith("query grp id:12 by name 'prof_zdprof_grp'").empty());

    struct Case {
        const char *force;
        const char *keys;
        const char *logged;
    };
    for (const Case &c : {Case{"halProfSampleRegister=8", "", "Failed to regist zdprof sample ops, ret = 8."},
                          Case{"halEschedSubmitEvent=4", "", "send Event failed, err:4"},
                          Case{"halEschedQueryInfo=6", "", "query grp id by name 'prof_zdprof_grp' failed, ret:6"}}) {
        SCOPED_TRACE(c.force);
        Force(c.force);
        Machine(c.keys);
        EXPECT_EQ(Register(), -1);
        EXPECT_FALSE(LogWith(c.logged).empty());
    }
    // One query from the good registration, none when the driver refuses the sample functions, one
    // when sending the event fails, and ten tries when the query itself fails.
    EXPECT_EQ(Calls("halEschedQueryInfo").size(), 1u + 1u + 10u);
    Force("");
    EXPECT_EQ(Devprof::ProfSendEvent(0, 1, "a_group_name_16c"), -1);
    EXPECT_FALSE(LogWith("strcpy failed for drv event grp name").empty());
    EXPECT_EQ(Devprof::ProfSendEvent(0, 1, "no_such_group"), -1);
}

TEST_F(ZdprofRouteTest, GroupQueryRetriesUntilTheDriverAnswers)
{
    Machine("esched_query_failures = 2\n");
    EXPECT_EQ(Devprof::ProfSendEvent(0, 99, ZDPROF_EVENT_GROUP), 0);
    EXPECT_EQ(Calls("halEschedQueryInfo").size(), 3u);
    EXPECT_EQ(Calls("halEschedSubmitEvent").size(), 1u);
}

// Three threads push 200 chunks each while the test's thread samples, so the ring is filled and
// emptied at the same time.
TEST_F(ZdprofRouteTest, ProducersAndSamplerShareTheRing)
{
    ASSERT_EQ(Register(), 0);
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    constexpr int perThread = 200;
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i) {
                ProfileFileChunk chunk = Chunk("t" + std::to_string(t));
                ReportZdprofFileChunk(&chunk);
            }
        });
    }
    std::vector<uint8_t> buf(1216 * 16);
    size_t records = 0;
    prof_sample_para para{};
    para.buff = buf.data();
    para.buff_len = static_cast<uint32_t>(buf.size());
    // Ends when 600 records have come through, so it counts on the ring taking each push.
    // report_len is a whole number of records, which makes the division exact.
    while (records < 3 * perThread) {
        ASSERT_EQ(ProfSampleZdprof(&para), 0);
        records += para.report_len / 1216;
        if (para.report_len == 0) {
            std::this_thread::yield();
        }
    }
    for (auto &p : producers) {
        p.join();
    }
    // The loop stops at 600 or more, so equality also rules out a record delivered twice in the
    // last call.
    EXPECT_EQ(records, 3u * perThread);
    prof_sample_stop_para stop{0, 145};
    EXPECT_EQ(ProfStopZdprof(&stop), 0);
}

}  // namespace
