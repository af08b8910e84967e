// The device collector inside the test process, against the driver
// stand-in: arguments, the jobs it starts with one shared configuration, the
// pieces it queues for channel 145, and stop and exit driven by the driver.
#include "zdprof_collector.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "collect/collector/collector_fixture.h"
#include "collector_proxy.h"
#include "platform/driver_fixture.h"
#include "fresh_process.h"

namespace {

using namespace Analysis::Vtvp::JobWrapper;
using devproftest::StartCollector;
using analysis::vtvp::ProfileFileChunk;

// What the test jobs did, in order, and the configuration they were given.
struct JobJournal {
    // Guards both vectors while jobs are running. The tests read them without the lock, so they do
    // it only after a start or stop callback has returned or the exit flag has been seen.
    std::mutex mutex;
    std::vector<std::string> events;
    // Holding the shared pointers keeps each configuration alive, so two equal pointers really
    // mean one object and not a reused address.
    std::vector<std::shared_ptr<CollectionJobCfg>> cfgs;

    // Takes the mutex itself, so a caller must not already hold it: std::mutex is not recursive.
    void Add(const std::string &event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
};
// The collector makes the jobs through factories, so a test holds no job of its own and reads
// their doings here. Nothing clears the journal; tests that compare it in full are therefore fresh
// tests that begin with an empty one.
JobJournal g_journal;

// A job that journals each call and reports through the proxy as a real one would: an optional
// report from its own thread after Process, then one last chunk from Uninit.
class RecordingJob : public ICollectionJob {
public:
    RecordingJob(std::string name, int initResult, std::string report)
        : name_(std::move(name)), initResult_(initResult), report_(std::move(report))
    {
    }
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override
    {
        g_journal.Add(name_ + " init");
        {
            // Locked in a scope of its own after Add has released the mutex; taking it around both
            // would deadlock.
            std::lock_guard<std::mutex> lock(g_journal.mutex);
            g_journal.cfgs.push_back(cfg);
        }
        // Returned after journaling, so a job that declines still leaves its "init" event.
        return initResult_;
    }
    int Process() override
    {
        g_journal.Add(name_ + " process");
        // An empty report starts no thread, and the job then sends only its last chunk.
        if (!report_.empty()) {
            // A job's own thread reports, as timer and script threads do.
            worker_ = std::thread([this] { Send(report_, false); });
        }
        return 0;
    }
    int Uninit() override
    {
        // The join puts the report ahead of the last chunk, and a std::thread destroyed while
        // still joinable would end the process.
        if (worker_.joinable()) {
            worker_.join();
        }
        g_journal.Add(name_ + " uninit");
        Send(name_ + " last", true);
        return 0;
    }

private:
    void Send(const std::string &data, bool last)
    {
        auto chunk = std::make_shared<ProfileFileChunk>();
        chunk->isLastChunk = last;
        chunk->chunkModule = 2;
        chunk->offset = -1;
        chunk->chunk = data;
        // Must match the bytes held: the collector cuts by the claimed size, and a claim of 0
        // gives no pieces at all.
        chunk->chunkSize = data.size();
        chunk->fileName = name_ + ".data";
        auto *proxy = ZdprofCollectorProxy::instance();
        // Uninit sends through this check too, so the collector has to count as started until its
        // jobs are done stopping; otherwise the last chunks would be dropped here without a trace.
        if (proxy->ZdprofStarted()) {
            (void)proxy->Report(chunk);
        }
    }

    std::string name_;
    int initResult_;
    std::string report_;
    std::thread worker_;
};

void UseJob(ZdprofJobKind kind, const std::string &name, int initResult = 0, const std::string &report = "")
{
    // Captures by copy because the factory is kept and runs after this function has returned. Each
    // run makes a new job.
    ZdprofCollector::instance()->SetJobFactory(
        kind, [=] { return std::make_shared<RecordingJob>(name, initResult, report); });
}

void UseAllJobs()
{
    UseJob(ZdprofJobKind::CTRL_CPU, "ctrl");
    UseJob(ZdprofJobKind::SYS_STAT, "stat");
    UseJob(ZdprofJobKind::SYS_MEM, "mem");
    UseJob(ZdprofJobKind::ALL_PIDS, "pids");
}

class ZdprofCollectorTest : public devproftest::DriverTest {
protected:
    ZdprofCollectorTest() : fast_("ZENTRA_SLEEP_SCALE", std::string("0.01"))
    {
        LogCalls();
        Machine("");
    }

    // The keys land inside the [machine] section, before the chips, so each must be a whole line
    // ending in a newline. A second call within a test describes the machine anew.
    void Machine(const std::string &keys)
    {
        UseMachine("[machine]\nprof_report_file = " + tree_.Path("/reported.bin") +
                   "\nesched_grp.prof_zdprof_grp = 12\n" + keys + "[chip 0]\n[chip 1]\n");
    }


    std::vector<devproftest::Channel145Record> Records() const
    {
        size_t torn = 0;
        auto records = devproftest::ReadChannel145(tree_.Path("/reported.bin"), &torn);
        // A non-fatal check, since the fatal ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_EQ(torn, 0u);
        return records;
    }

    static bool WaitForExit()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (GetIsExit() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Reads the flag once more, so an exit that comes just as the 20 seconds run out still
        // counts. A value other than 0 or 1 ends the wait but fails.
        return GetIsExit() == 1;
    }

    testsupport::ScopedEnv fast_;
};

TEST_F(ZdprofCollectorTest, ArgumentsAreCheckedBeforeAnythingStays)
{
    struct Case {
        std::vector<std::string> args;
        const char *logged;
    };
    // Rows after the first carry three arguments to get past the count check. The messages count
    // one leading entry: two arguments make an argc of 3, and the second argument is argv[2].
    // 2147483648 is one above the largest 32-bit signed integer.
    const Case refused[] = {
        {{"dev_id:0", "host_pid:100"}, "argc is less than 4."},
        {{"dev_id:0", "novalue", "x:y"}, "argv[2]:novalue invalid"},
        {{"host_pid:1", "x:y", "z:w"}, "Zdprof collector can not init without dev_id."},
        {{"dev_id:1:2", "host_pid:1", "x:y"}, "device id '1:2' is invalid"},
        {{"dev_id:-1", "host_pid:1", "x:y"}, "device id '-1' is invalid"},
        {{"dev_id:2147483648", "host_pid:1", "x:y"}, "device id '2147483648' is invalid"},
        {{"dev_id:0", "x:y", "z:w"}, "not find host pid"},
        {{"dev_id:0", "host_pid:12ab", "x:y"}, "host pid '12ab' is invalid"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(StartCollector(c.args), -1);
        // The log is not cleared between rows, so each row looks for a text of its own.
        EXPECT_FALSE(LogWith(c.logged).empty());
        // A failed start leaves the collector idle.
        EXPECT_FALSE(ZdprofCollector::instance()->ZdprofStarted());
    }
    EXPECT_FALSE(LogWith("Zdprof collector init failed.").empty());
    // Bad arguments are refused before the driver is asked for anything.
    EXPECT_TRUE(Calls("halProfSampleRegister").empty());

    // The arguments are good now and the driver's registration answers 5, which the collector logs
    // and turns into -1.
    Force("halProfSampleRegister=5");
    EXPECT_EQ(StartCollector({"dev_id:0", "host_pid:100", "x:y"}), -1);
    EXPECT_FALSE(LogWith("Failed to regist zdprof sample ops, ret = 5.").empty());
    EXPECT_FALSE(ZdprofCollector::instance()->ZdprofStarted());

    Force("");
    EXPECT_EQ(StartCollector({"dev_id:1", "host_pid:100", "x:y"}), 0);
    EXPECT_TRUE(ZdprofCollector::instance()->ZdprofStarted());
    // The refused registration was recorded as well, hence two calls. The event is submitted only
    // for the start that succeeded, hence one.
    ASSERT_EQ(Calls("halProfSampleRegister").size(), 2u);
    EXPECT_EQ(Calls("halProfSampleRegister").back().rfind("halProfSampleRegister 1 145 ", 0), 0u);
    EXPECT_EQ(Calls("halEschedSubmitEvent").size(), 1u);
}

DEVPROF_FRESH_TEST_F(ZdprofCollectorTest, ParametersReachTheSharedConfiguration)
{
    UseAllJobs();
    // The values try the parsing: a space before "on", a word after it, an interval that is not a
    // number, an empty event between two commas and an unknown key. Two keys checked below are
    // left out on purpose.
    ASSERT_EQ(StartCollector({"dev_id:1", "host_pid:100", "cpu_profiling: on", "cpu_sampling_interval:5ms",
                     "ai_ctrl_cpu_profiling_events:0x11,,0x8", "aiCtrlCpuProfiling:on extra", "sys_profiling:off",
                     "sys_sampling_interval:50", "pid_profiling:on", "unread:kept"}),
              0);
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);

    // Having the key is what selects a job, not its value: sys_profiling is "off" here, and stat
    // and mem still run. Each job is processed before the next is initialised.
    EXPECT_EQ(g_journal.events, (std::vector<std::string>{"ctrl init", "ctrl process", "stat init", "stat process",
                                                          "mem init", "mem process", "pids init", "pids process"}));
    ASSERT_EQ(g_journal.cfgs.size(), 4u);
    for (const auto &cfg : g_journal.cfgs) {
        EXPECT_EQ(cfg, g_journal.cfgs.front());  // one configuration for all
    }
    const auto &cfg = *g_journal.cfgs.front();
    ASSERT_NE(cfg.comParams, nullptr);
    EXPECT_EQ(cfg.comParams->devId, 1);
    EXPECT_EQ(cfg.comParams->devIdOnHost, 1);
    EXPECT_NE(cfg.comParams->jobCtx, nullptr);
    EXPECT_TRUE(cfg.jobParams.dataPath.empty());
    const auto &params = *cfg.comParams->params;
    EXPECT_FALSE(params.hostProfiling);
    EXPECT_EQ(params.cpu_profiling, "on");
    EXPECT_EQ(params.aiCtrlCpuProfiling, "on");
    // Missing or unusable values leave the defaults: no tsCpuProfiling gives "off", "5ms" gives 20
    // and no pid_sampling_interval gives 100.
    EXPECT_EQ(params.tsCpuProfiling, "off");
    EXPECT_EQ(params.cpu_sampling_interval, 20);
    EXPECT_EQ(params.sys_profiling, "off");
    EXPECT_EQ(params.sys_sampling_interval, 50);
    EXPECT_EQ(params.pid_profiling, "on");
    EXPECT_EQ(params.pid_sampling_interval, 100);
    ASSERT_NE(cfg.jobParams.events, nullptr);
    // Splitting "0x11,,0x8" keeps the empty middle entry, so positions in the list are preserved.
    EXPECT_EQ(*cfg.jobParams.events, (std::vector<std::string>{"0x11", "", "0x8"}));

    EXPECT_FALSE(LogWith("zdprof kvPairs cpu_sampling_interval: '5ms' is invalid").empty());
    EXPECT_FALSE(LogWith("zdprof kvPairs missing key: tsCpuProfiling").empty());
    EXPECT_FALSE(LogWith("zdprof kvPairs missing key: pid_sampling_interval").empty());
    for (const char *line : {"Zdprof collector start.", "Zdprof collector start collect ctrl cpu job.",
                             "Zdprof collector start collect sys stat job.",
                             "Zdprof collector start collect sys mem job.",
                             "Zdprof collector start collect all pids job."}) {
        EXPECT_FALSE(LogWith(line).empty()) << line;
    }

    // Another start keeps the first parameters and registers again.
    ASSERT_EQ(StartCollector({"dev_id:0", "host_pid:7", "cpu_profiling:off"}), 0);
    EXPECT_EQ(Calls("halProfSampleRegister").size(), 2u);
    // Stops device 1, the one from the first start, although the second start named device 0.
    prof_sample_stop_para stop{1, 145};
    ASSERT_EQ(ProfStopZdprof(&stop), 0);
}

DEVPROF_FRESH_TEST_F(ZdprofCollectorTest, OnlySwitchedJobsThatAcceptRun)
{
    // No switch: no job, and the start callback still answers 0.
    UseAllJobs();
    // The unknown key is there only to reach the three arguments a start requires.
    ASSERT_EQ(StartCollector({"dev_id:0", "host_pid:1", "other:x"}), 0);
    EXPECT_EQ(ProfStartZdprof(nullptr), 0);
    EXPECT_TRUE(g_journal.events.empty());
    EXPECT_EQ(ZdprofCollector::instance()->StartCollectJob(), 0);
    EXPECT_EQ(ZdprofCollector::instance()->JobCount(), 0u);

    prof_sample_stop_para stop{0, 145};
    ASSERT_EQ(ProfStopZdprof(&stop), 0);
    EXPECT_EQ(ZdprofCollector::instance()->StartCollectJob(), -1);  // stopped
}

// A declining job is never processed nor stopped; a kind this build lacks is
// skipped with a warning.
DEVPROF_FRESH_TEST_F(ZdprofCollectorTest, DecliningAndMissingJobsAreSkipped)
{
    UseJob(ZdprofJobKind::SYS_STAT, "stat", -1);
    ZdprofCollector::instance()->SetJobFactory(ZdprofJobKind::SYS_MEM, nullptr);
    UseJob(ZdprofJobKind::ALL_PIDS, "pids");
    // Both switches select their jobs here, "off" included. Of the three, stat declines, mem has
    // no factory and pids alone is left, so the job count is 1.
    ASSERT_EQ(StartCollector({"dev_id:0", "host_pid:1", "sys_profiling:on", "pid_profiling:off"}), 0);
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    EXPECT_FALSE(LogWith("Zdprof collector has no sys mem job in this build.").empty());
    EXPECT_EQ(ZdprofCollector::instance()->JobCount(), 1u);
    prof_sample_stop_para stop{0, 145};
    ASSERT_EQ(ProfStopZdprof(&stop), 0);
    EXPECT_EQ(g_journal.events,
              (std::vector<std::string>{"stat init", "pids init", "pids process", "pids uninit"}));
}

DEVPROF_FRESH_TEST_F(ZdprofCollectorTest, ChunksAreCutIntoChannelPieces)
{
    auto *collector = ZdprofCollector::instance();
    ProfileFileChunk chunk;
    chunk.isLastChunk = true;
    chunk.chunkModule = 9;
    chunk.offset = 4096;
    chunk.chunk.assign(2500, 'p');
    chunk.chunkSize = 2500;
    chunk.fileName = "f.data";
    chunk.extraInfo = "job.0";
    chunk.id = "3";
    struct Case {
        uint64_t claimed;
        std::vector<size_t> pieces;
    };
    // A piece holds at most 1032 bytes and the remainder comes last: 2500 is 1032 + 1032 + 436,
    // and 1033 leaves a piece of one byte. The chunk keeps its 2500 bytes throughout; only the
    // claimed size changes.
    for (const Case &c : {Case{2500, {1032, 1032, 436}}, Case{1032, {1032}}, Case{1033, {1032, 1}}, Case{0, {}},
                          Case{9000, {1032, 1032, 436}} /* never past the chunk's bytes */}) {
        chunk.chunkSize = c.claimed;
        auto pieces = collector->SpilitChunk(chunk, 1032);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.claimed;
        for (size_t i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(pieces[i].chunkSize, c.pieces[i]);
            EXPECT_EQ(pieces[i].chunk.size(), c.pieces[i]);
            // Offset and last flag are copied to each piece as they are. The second piece does not
            // say 4096 + 1032, and a last chunk in three pieces carries the flag three times.
            EXPECT_EQ(pieces[i].offset, 4096);
            EXPECT_TRUE(pieces[i].isLastChunk);
            EXPECT_EQ(pieces[i].chunkModule, 9);
            EXPECT_EQ(pieces[i].fileName, "f.data");
            EXPECT_EQ(pieces[i].extraInfo, "job.0");
            EXPECT_EQ(pieces[i].id, "3");
        }
    }
    // A piece size of 0 must give nothing, as cutting by it would never advance.
    EXPECT_TRUE(collector->SpilitChunk(chunk, 0).empty());

    // Reports count only while the collector runs, and never for nothing.
    chunk.chunkSize = 2500;
    // Copied only after the claimed size is back at 2500, as the loop above leaves it at 9000.
    auto shared = std::make_shared<ProfileFileChunk>(chunk);
    EXPECT_EQ(collector->Report(shared), -1);  // not started
    ASSERT_EQ(StartCollector({"dev_id:0", "host_pid:1", "x:y"}), 0);
    ASSERT_EQ(ProfStartZdprof(nullptr), 0);
    EXPECT_EQ(ZdprofCollectorProxy::instance()->Report(shared), 0);
    EXPECT_EQ(collector->Report(nullptr), -1);
    auto empty = std::make_shared<ProfileFileChunk>();
    EXPECT_EQ(collector->Report(empty), -1);
    // One accepted report of 2500 bytes became three queued pieces, and the refused ones added
    // none. Counted before the stop, after which the pieces are looked for in the channel's file.
    EXPECT_EQ(DevprofDrvZdprof::instance()->Ring().GetUsedSize(), 3u);
    prof_sample_stop_para stop{0, 145};
    ASSERT_EQ(ProfStopZdprof(&stop), 0);
    EXPECT_EQ(collector->Report(shared), -1);
    EXPECT_FALSE(ZdprofCollectorProxy::instance()->ZdprofStarted());
    EXPECT_EQ(GetIsExit(), 1);
    auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].data, std::string(436, 'p'));
}

// The driver stand-in starts the channel, pulls records and stops it on its
// own thread while the jobs' threads report: everything the jobs sent, also
// what they sent while stopping, reaches the channel before the exit flag.
DEVPROF_FRESH_TEST_F(ZdprofCollectorTest, DriverRunsTheCollectionToItsEnd)
{
    // The driver now calls start, sample and stop itself, so this test calls none of the
    // callbacks. The 3 shows up below as three sample calls.
    Machine("prof_sample_drive.145 = 3\nprof_sample_drive_buf_len = 2432\n");
    // At 1500 bytes the report takes two pieces, 1032 and 468, so its file is only right if they
    // stay in order.
    UseJob(ZdprofJobKind::SYS_STAT, "stat", 0, std::string(1500, 's'));
    UseJob(ZdprofJobKind::SYS_MEM, "mem", 0, "m");
    ASSERT_EQ(StartCollector({"dev_id:0", "host_pid:55", "sys_profiling:on"}), 0);
    ASSERT_TRUE(WaitForExit());
    EXPECT_FALSE(ZdprofCollector::instance()->ZdprofStarted());
    // The order is fixed despite the job threads, because the threads send chunks but journal
    // nothing.
    EXPECT_EQ(g_journal.events,
              (std::vector<std::string>{"stat init", "stat process", "mem init", "mem process", "stat uninit",
                                        "mem uninit"}));
    EXPECT_EQ(Calls("prof_sample_drive.sample").size(), 3u);

    std::map<std::string, std::string> files;
    std::map<std::string, int> lasts;
    // Records of the two files may interleave, so they are joined per file. Each last chunk is a
    // few bytes long and fits one piece, which is why exactly one record per file carries the
    // flag.
    for (const auto &r : Records()) {
        files[r.fileName] += r.data;
        lasts[r.fileName] += r.last ? 1 : 0;
    }
    EXPECT_EQ(files["stat.data"], std::string(1500, 's') + "stat last");
    EXPECT_EQ(files["mem.data"], "mmem last");
    EXPECT_EQ(lasts["stat.data"], 1);
    EXPECT_EQ(lasts["mem.data"], 1);
}

}  // namespace
