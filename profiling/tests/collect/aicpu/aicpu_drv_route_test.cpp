// The AI-CPU entry points and their driver road against the driver stand-in:
// no host process listens, so registration falls back to the sample
// channel; the test plays the driver through the stand-in's controls and
// reads what reached the channel from the stand-in's report file.
#include <fstream>
#include <cstring>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "devprof_drv_aicpu.h"
#include "hash_data.h"
#include "platform/driver_fixture.h"
#include "zdprof_aicpu_api.h"
#include "zentra_hal_sim.h"
#include "fresh_process.h"

namespace {

int g_callbacks = 0;
void CountCallback() { ++g_callbacks; }

KyprofAdditionalInfo Record(uint32_t type, uint8_t fill)
{
    KyprofAdditionalInfo info;
    info.level = 1;
    info.type = type;
    std::memset(info.payload, fill, sizeof(info.payload));
    return info;
}

class AicpuDrvRouteTest : public devproftest::DriverTest {
protected:
    AicpuDrvRouteTest() : fast_("ZENTRA_SLEEP_SCALE", std::string("0.01"))
    {
        LogCalls();
        Machine("");
        g_callbacks = 0;
    }

    void Machine(const std::string &keys)
    {
        UseMachine("[machine]\nprof_report_file = " + tree_.Path("/reported.bin") +
                   "\nesched_grp.prof_aicpu_grp = 21\nesched_grp.prof_cus_grp = 22\n" + keys + "[chip 0]\n");
    }

    static int Register(uint32_t config, uint32_t channel = 143, uint32_t hostPid = 4321)
    {
        AicpuStartPara para{0, hostPid, channel, config};
        return ZdprofAicpuStartRegister(CountCallback, &para);
    }

    // `count` records of type first..first+count-1, the payload the type's low byte.
    static int Push(uint32_t first, uint32_t count)
    {
        int refused = 0;
        for (uint32_t i = first; i < first + count; ++i) {
            KyprofAdditionalInfo info = Record(i, static_cast<uint8_t>(i));
            refused += ZdprofReportAdditionalInfo(i, &info, sizeof(info)) != 0 ? 1 : 0;
        }
        return refused;
    }

    std::vector<KyprofAdditionalInfo> Reported() const
    {
        std::ifstream in(tree_.Path("/reported.bin"), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(bytes.size() % sizeof(KyprofAdditionalInfo), 0u);
        std::vector<KyprofAdditionalInfo> records(bytes.size() / sizeof(KyprofAdditionalInfo));
        std::memcpy(records.data(), bytes.data(), records.size() * sizeof(KyprofAdditionalInfo));
        return records;
    }

    // The records reached the channel whole and in push order.
    void ExpectReportedInOrder(uint32_t count) const
    {
        const auto records = Reported();
        ASSERT_EQ(records.size(), count);
        for (uint32_t i = 0; i < count; ++i) {
            ASSERT_EQ(records[i].type, i);
            ASSERT_EQ(records[i].magicNumber, KYPROF_REPORT_MAGIC);
            ASSERT_EQ(records[i].payload[0], static_cast<uint8_t>(i));
            ASSERT_EQ(records[i].payload[247], static_cast<uint8_t>(i));
        }
    }

    // Lengths of the driver's data reports, in call order.
    std::vector<std::string> ReportLengths() const
    {
        std::vector<std::string> lengths;
        for (const auto &line : Calls("halProfSampleDataReport")) {
            std::istringstream words(line);
            std::string fn, dev, channel, flag, len;
            words >> fn >> dev >> channel >> flag >> len;
            lengths.push_back(len);
        }
        return lengths;
    }

    testsupport::ScopedEnv fast_;
};

TEST_F(AicpuDrvRouteTest, RegistrationFallsBackToTheDriverAndAnnouncesIt)
{
    ASSERT_EQ(Register(0x10003), 0);
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_FALSE(LogWith("Aicpu register, device id:0, host pid:4321, channel id:143, profConfig:0x10003").empty());
    EXPECT_FALSE(LogWith("Report data from drv").empty());
    EXPECT_FALSE(LogWith("aicpu register finish").empty());
    EXPECT_FALSE(LogWith("Init report buffer capacity: 16384, buffer name: AicpuBuffer").empty());
    EXPECT_TRUE(analysis::vtvp::transport::HashData::instance()->IsInit());
    EXPECT_EQ(Calls("halProfSampleRegister"), std::vector<std::string>{"halProfSampleRegister 0 143 => 0"});
    EXPECT_EQ(Calls("halEschedSubmitEvent"),
              std::vector<std::string>{"halEschedSubmitEvent 0 pid=4321 grp=21 event=48 policy=1 msg_type=3 msg=1 => 0"});

    // Later registrations neither register nor announce again; the word is
    // stored each time.
    ASSERT_EQ(Register(0x10002, 144), 0);
    EXPECT_FALSE(LogWith("Already registered").empty());
    EXPECT_EQ(g_callbacks, 1);
    EXPECT_EQ(Calls("halProfSampleRegister").size(), 1u);
    EXPECT_FALSE(ZdprofCheckFeatureIsOn(2));
}

DEVPROF_FRESH_TEST_F(AicpuDrvRouteTest, RefusedRegistrations)
{
    EXPECT_EQ(ZdprofAicpuStartRegister(CountCallback, nullptr), -1);

    // Channel 145 belongs to the collector.
    EXPECT_EQ(Register(0x10003, 145), -1);
    EXPECT_FALSE(LogWith("Get channel id 145 is invalid, expect 143 or 144").empty());

    Force("halProfSampleRegister=8");
    EXPECT_EQ(Register(0x10003), -1);
    EXPECT_FALSE(LogWith("Failed to regist aicpu sample ops, ret = 8.").empty());
    EXPECT_EQ(g_callbacks, 0);

    // A failed announcement leaves the channel registered: the next
    // registration neither announces again nor calls back.
    Force("halEschedSubmitEvent=4");
    EXPECT_EQ(Register(0x10003), -1);
    EXPECT_FALSE(LogWith("send Event failed, err:4").empty());
    Force("");
    EXPECT_EQ(Register(0x10003), 0);
    EXPECT_FALSE(LogWith("Already registered").empty());
    EXPECT_EQ(Calls("halEschedSubmitEvent").size(), 1u);
    EXPECT_EQ(g_callbacks, 0);
}

DEVPROF_FRESH_TEST_F(AicpuDrvRouteTest, ConfigurationWordBits)
{
    // Bit 0 alone: profiling stays off, yet the word is stored.
    EXPECT_EQ(Register(0x1), 0);
    EXPECT_FALSE(LogWith("Profiling is not started.").empty());
    EXPECT_TRUE(ZdprofCheckFeatureIsOn(1));
    EXPECT_TRUE(Calls("halProfSampleRegister").empty());
    EXPECT_EQ(Push(0, 1), 1);  // no ring yet
    EXPECT_FALSE(LogWith("Try push buff failed, size: 256 bytes, ret:6.").empty());

    // Profiling on without bit 0: registered, no feature on.
    ASSERT_EQ(Register(0x10002), 0);
    for (uint64_t mask : {0x1ull, 0x2ull, 0x10000ull, ~0ull}) {
        EXPECT_FALSE(ZdprofCheckFeatureIsOn(mask)) << mask;
    }
    ASSERT_EQ(Register(0x10007), 0);
    EXPECT_TRUE(ZdprofCheckFeatureIsOn(0x4));
    EXPECT_FALSE(ZdprofCheckFeatureIsOn(0x8));

    // The driver's stop clears the word.
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    for (uint64_t mask : {0x1ull, 0x4ull, ~0ull}) {
        EXPECT_FALSE(ZdprofCheckFeatureIsOn(mask)) << mask;
    }
}

TEST_F(AicpuDrvRouteTest, EntryPointArgumentChecks)
{
    ASSERT_EQ(Register(0x10003), 0);
    KyprofAdditionalInfo info = Record(1, 1);
    EXPECT_EQ(ZdprofReportAdditionalInfo(0, nullptr, 256), -1);
    EXPECT_FALSE(LogWith("Report additional info interface input invalid data.").empty());
    EXPECT_EQ(ZdprofReportAdditionalInfo(0, &info, 255), -1);
    EXPECT_FALSE(LogWith("Report additional info length [255 bytes] is invalid.").empty());

    // Host-road reports: a wrong size is refused silently; without a dumper
    // the refusal is logged.
    ClearLog();
    ReporterData data{};
    std::strcpy(data.tag, "t1");
    unsigned char byte = 7;
    data.data = &byte;
    data.dataLen = 1;
    for (uint32_t length : {87u, 89u}) {
        EXPECT_EQ(ZdprofReportData(&data, length), -1);
    }
    EXPECT_EQ(ZdprofReportData(nullptr, 88), -1);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(ZdprofReportData(&data, 88), -1);
    EXPECT_FALSE(LogWith("Reporter is null.").empty());
    EXPECT_EQ(ZdprofAicpuStop(), 0);

    // Dictionary ids.
    const uint64_t none = ~0ull;
    EXPECT_EQ(ZdprofGetHashId(nullptr, 3), none);
    EXPECT_EQ(ZdprofGetHashId("abc", 0), none);
    EXPECT_FALSE(LogWith("the hashInfo[0] is invalid, so get hash id failed.").empty());
    const uint64_t id = ZdprofGetHashId("abcdef", 3);
    EXPECT_EQ(id, analysis::vtvp::transport::HashData::instance()->DoubleHash("abc"));
    EXPECT_EQ(ZdprofGetHashId("abc", 3), id);
    EXPECT_NE(ZdprofGetHashId("abd", 3), id);
}

DEVPROF_FRESH_TEST_F(AicpuDrvRouteTest, NullStartCallbackIsSkipped)
{
    AicpuStartPara para{0, 4321, 143, 0x10003};
    EXPECT_EQ(ZdprofAicpuStartRegister(nullptr, &para), 0);
    EXPECT_FALSE(LogWith("Aicpu start callback is null, nothing to call.").empty());
    EXPECT_FALSE(LogWith("aicpu register finish").empty());
}

TEST_F(AicpuDrvRouteTest, FullRingRefusesAndSaysSo)
{
    // Nothing drains the ring before the driver starts the channel: it holds
    // one record less than its slots, then each push fails after its tries.
    ASSERT_EQ(Register(0x10003), 0);
    ASSERT_EQ(Push(0, 16383), 0);
    EXPECT_EQ(Push(16383, 1), 1);
    EXPECT_FALSE(LogWith("Cycle overflow, QueueName: AicpuBuffer, QueueCapacity: 16384").empty());
    EXPECT_FALSE(LogWith("Try push buff failed, size: 256 bytes, ret:7.").empty());
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    ExpectReportedInOrder(16383);
}

DEVPROF_FRESH_TEST_F(AicpuDrvRouteTest, ReporterMovesRecordsInBatchesTheDriverHasRoomFor)
{
    Machine("prof_avail_buf_len = 65536\n");
    ASSERT_EQ(Register(0x10003), 0);
    ASSERT_EQ(Push(0, 1000), 0);
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    EXPECT_FALSE(LogWith("drv start aicpu").empty());
    // The stop returns once the ring is empty.
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    EXPECT_FALSE(LogWith("drv stop aicpu").empty());
    EXPECT_FALSE(LogWith("New thread Prof_Reporter begins to run").empty());
    EXPECT_EQ(ReportLengths(), (std::vector<std::string>{"65536", "65536", "65536", "59392"}));
    ExpectReportedInOrder(1000);
    EXPECT_FALSE(LogWith("print_report_count [AicpuBuffer] read count: 1000, write count: 1000").empty());

    // A pull from the driver gets nothing: this road pushes.
    std::vector<uint8_t> buf(4096);
    unsigned int written = 77;
    EXPECT_EQ(zsim_prof_sample_pull(0, 143, buf.data(), buf.size(), &written), 0);
    EXPECT_EQ(written, 0u);

    // A later start runs a new thread.
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    ASSERT_EQ(Push(1000, 3), 0);
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    ExpectReportedInOrder(1003);
}

DEVPROF_FRESH_TEST_F(AicpuDrvRouteTest, DriverRoomEdgeCases)
{
    // A first answer smaller than a record still lets one record a batch
    // through once the driver has room.
    Machine("prof_avail_buf_len = 100 100 512 0\n");
    ASSERT_EQ(Register(0x10003), 0);
    ASSERT_EQ(Push(0, 3), 0);
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    // The driver has no room from now on: the stop gives up after a bounded
    // wait and the record stays queued.
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    EXPECT_EQ(ReportLengths(), std::vector<std::string>{"256"});
    EXPECT_FALSE(LogWith("Driver channel 143 has had no room for 2 records since the stop, they stay queued").empty());

    // With room again, a new start delivers them.
    Machine("prof_avail_buf_len = 1048576\n");
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    ExpectReportedInOrder(3);
}

TEST_F(AicpuDrvRouteTest, DriverFailuresEndTheThreadOrDropABatch)
{
    ASSERT_EQ(Register(0x10003), 0);
    ASSERT_EQ(Push(0, 2), 0);
    Force("halProfSampleDataReport=9");
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    EXPECT_FALSE(LogWith("report data failed, ret:9, data size:512").empty());
    EXPECT_EQ(DevprofDrvAicpu::instance()->Buffer().GetUsedSize(), 0u);

    Force("halProfQueryAvailBufLen=3");
    ASSERT_EQ(Push(2, 1), 0);
    ASSERT_EQ(zsim_prof_sample_start(0, 143), 0);
    ASSERT_EQ(zsim_prof_sample_stop(0, 143), 0);
    EXPECT_FALSE(LogWith("get driver buffer len failed, device id:0, channel id:143, ret:3").empty());
    EXPECT_EQ(DevprofDrvAicpu::instance()->Buffer().GetUsedSize(), 1u);
}

DEVPROF_FRESH_TEST_F(AicpuDrvRouteTest, ProducersRaceTheReporter)
{
    ASSERT_EQ(Register(0x10003, 144), 0);
    ASSERT_EQ(zsim_prof_sample_start(0, 144), 0);
    constexpr uint32_t threads = 4;
    constexpr uint32_t perThread = 500;
    std::vector<std::thread> producers;
    for (uint32_t t = 0; t < threads; ++t) {
        producers.emplace_back([t] {
            for (uint32_t i = 0; i < perThread; ++i) {
                KyprofAdditionalInfo info = Record(t << 16 | i, static_cast<uint8_t>(t));
                ASSERT_EQ(ZdprofReportAdditionalInfo(0, &info, sizeof(info)), 0);
            }
        });
    }
    for (auto &p : producers) {
        p.join();
    }
    ASSERT_EQ(zsim_prof_sample_stop(0, 144), 0);
    EXPECT_EQ(Calls("halEschedSubmitEvent").at(0).find("grp=22") != std::string::npos, true);
    // Every record arrived once, each producer's in its own order.
    const auto records = Reported();
    ASSERT_EQ(records.size(), threads * perThread);
    std::vector<uint32_t> next(threads, 0);
    for (const auto &r : records) {
        const uint32_t t = r.type >> 16;
        ASSERT_LT(t, threads);
        EXPECT_EQ(r.type & 0xFFFF, next[t]++);
        EXPECT_EQ(r.payload[100], t);
    }
}

}  // namespace
