// The collection job contract, its configuration and file name table, and the
// collector proxy the jobs report through.
#include "collection_job.h"
#include "collector_proxy.h"
#include "fresh_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace Analysis::Vtvp::JobWrapper;
using analysis::vtvp::ProfileFileChunk;

// The smallest job that can be built, for testing what the base class and a shared configuration
// do. It keeps the configuration it is given in a public member so that tests can look at it.
class PlainJob : public ICollectionJob {
public:
    PlainJob() = default;
    PlainJob(int id, const std::string &name) : ICollectionJob(id, name) {}
    // The assignment is also the test: a null configuration is stored and refused with -1. Moving
    // the parameter leaves the job with exactly one reference.
    int Init(std::shared_ptr<CollectionJobCfg> cfg) override { return (cfg_ = std::move(cfg)) ? 0 : -1; }
    int Process() override { return 0; }
    int Uninit() override { return 0; }
    std::shared_ptr<CollectionJobCfg> cfg_;
};

TEST(CollectionJobTest, IdAndFileNameFollowTheConstructor)
{
    PlainJob plain;
    // Id 0 is also the table's row for "data/ddr.data", yet a job built without arguments has no
    // file name: the name comes from the constructor and is not looked up by id.
    EXPECT_EQ(plain.GetCollectionId(), 0);
    EXPECT_EQ(plain.JobFileName(), "");
    EXPECT_FALSE(plain.IsGlobalJobLevel());

    PlainJob named(ZDPROF_COLLECTION_JOB_ID, COLLECTION_JOB_FILENAME[ZDPROF_COLLECTION_JOB_ID]);
    EXPECT_EQ(named.GetCollectionId(), 36);
    EXPECT_EQ(named.JobFileName(), "data/zdprof.data");
}

TEST(CollectionJobTest, FileNameTableHasItsRowsAndEmptyTail)
{
    ASSERT_EQ(COLLECTION_JOB_FILENAME.size(), 49u);
    struct Row {
        int id;
        const char *name;
    };
    // Rows picked from across the table, so that an entry added or lost in the middle shows up as
    // a shifted name.
    for (const Row &row : {Row{0, "data/ddr.data"}, Row{3, "data/llc.data"}, Row{12, "data/npu_module_mem.data"},
                           Row{21, "data/ts_track.aiv_data"}, Row{35, "data/instr"},
                           Row{AI_CTRL_CPU_COLLECTION_JOB_ID, "data/ai_ctrl_cpu.data"}}) {
        EXPECT_EQ(COLLECTION_JOB_FILENAME[row.id], row.name) << row.id;
    }
    // No gap is allowed up to the last named id; a row left blank there would fail the prefix
    // test.
    for (int id = 0; id <= AI_CTRL_CPU_COLLECTION_JOB_ID; ++id) {
        EXPECT_EQ(COLLECTION_JOB_FILENAME[id].rfind("data/", 0), 0u) << id;
    }
    for (int id = AI_CTRL_CPU_COLLECTION_JOB_ID + 1; id < COLLECTION_JOB_FILENAME_COUNT; ++id) {
        EXPECT_TRUE(COLLECTION_JOB_FILENAME[id].empty()) << id;
    }
}

TEST(CollectionJobTest, FreshConfigurationIsEmpty)
{
    CollectionJobCfg cfg;
    EXPECT_TRUE(cfg.jobParams.dataPath.empty());
    EXPECT_EQ(cfg.jobParams.events, nullptr);
    EXPECT_EQ(cfg.comParams, nullptr);
}

TEST(CollectionJobTest, MadeConfigurationIsSharedByItsJobs)
{
    auto cfg = MakeCollectionJobCfg();
    ASSERT_NE(cfg, nullptr);
    ASSERT_NE(cfg->comParams, nullptr);
    ASSERT_NE(cfg->comParams->params, nullptr);
    // Callers fill in params and jobCtx straight away without checking them, so a made
    // configuration must come with both.
    ASSERT_NE(cfg->comParams->jobCtx, nullptr);
    EXPECT_EQ(cfg->comParams->params->cpu_profiling, "off");
    EXPECT_TRUE(cfg->comParams->resultDir.empty());

    PlainJob first;
    PlainJob second;
    ASSERT_EQ(first.Init(cfg), 0);
    ASSERT_EQ(second.Init(cfg), 0);
    // Written through one job and read through the other, which works only if both hold the same
    // object.
    first.cfg_->comParams->devId = 5;
    EXPECT_EQ(second.cfg_->comParams->devId, 5);
    cfg.reset();
    // Two jobs, two references: the test's own is gone and Init left no further copy behind.
    EXPECT_EQ(first.cfg_.use_count(), 2);
}

TEST(CollectionJobTest, ReflectionMapStartsEmptyAndMakesJobs)
{
    // The map is static and shared by the whole process. The test expects it empty and clears it
    // at the end, so that its entry is not seen by another test.
    auto &map = CollectionJobReflection::collectionJobMap_;
    EXPECT_TRUE(map.empty());
    map[7] = [] { return std::make_shared<PlainJob>(7, COLLECTION_JOB_FILENAME[7]); };
    auto job = map.at(7)();
    EXPECT_EQ(job->JobFileName(), "data/qccs.data");
    map.clear();
}

std::shared_ptr<ProfileFileChunk> ChunkOf(const std::string &data)
{
    auto chunk = std::make_shared<ProfileFileChunk>();
    chunk->chunk = data;
    chunk->chunkSize = data.size();
    return chunk;
}

// Needs a fresh start because the proxy is one per process and a binding made by another test
// would still be there.
DEVPROF_FRESH_TEST(CollectorProxyTest, UnboundRouteIsOff)
{
    auto *proxy = ZdprofCollectorProxy::instance();
    EXPECT_FALSE(proxy->ZdprofStarted());
    EXPECT_EQ(proxy->Report(ChunkOf("x")), -1);
}

TEST(CollectorProxyTest, BoundFunctionsAnswerForTheRoute)
{
    auto *proxy = ZdprofCollectorProxy::instance();
    std::atomic<bool> started{true};
    std::string seen;
    // The first function answers Report and the second ZdprofStarted. Both refer to locals of this
    // test, so the binding must be removed before the test returns.
    ASSERT_EQ(proxy->BindFunction(
                  [&](std::shared_ptr<ProfileFileChunk> chunk) {
                      seen = chunk->chunk;
                      return started ? 0 : -1;
                  },
                  [&] { return started.load(); }),
              0);
    EXPECT_TRUE(proxy->ZdprofStarted());
    EXPECT_EQ(proxy->Report(ChunkOf("abc")), 0);
    EXPECT_EQ(seen, "abc");

    started = false;  // the collector stopped: the binding stays, the route is off
    EXPECT_FALSE(proxy->ZdprofStarted());
    EXPECT_EQ(proxy->Report(ChunkOf("def")), -1);

    // Binding null has to switch the route off. Calling an empty std::function would throw, so the
    // proxy must answer -1 without calling it.
    proxy->BindFunction(nullptr, nullptr);
    EXPECT_FALSE(proxy->ZdprofStarted());
    EXPECT_EQ(proxy->Report(ChunkOf("g")), -1);
}

// Job threads report while the collector binds again (a second start): each
// call sees one whole binding, old or new.
DEVPROF_FRESH_TEST(CollectorProxyTest, ReportsRaceRebinding)
{
    auto *proxy = ZdprofCollectorProxy::instance();
    std::atomic<int> reported{0};
    // The answer tells the bindings apart: 0 and 1 come from a bound function, while -1 would mean
    // that a report found none.
    auto bind = [&](int answer) {
        proxy->BindFunction(
            [&reported, answer](std::shared_ptr<ProfileFileChunk>) {
                reported.fetch_add(1);
                return answer;
            },
            [] { return true; });
    };
    // Bound before the first thread starts; an earlier report would get -1 and be missing from the
    // count.
    bind(0);
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t) {
        reporters.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                int result = proxy->Report(ChunkOf("c"));
                EXPECT_TRUE(result == 0 || result == 1);
                EXPECT_TRUE(proxy->ZdprofStarted());
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        bind(i % 2);
    }
    // The threads use the proxy, the counter and the lambda by reference, so they must end before
    // the count is read and the binding removed.
    for (auto &t : reporters) {
        t.join();
    }
    // Four threads with 500 reports each make 2000. Each report must run exactly one bound
    // function, whichever binding was current.
    EXPECT_EQ(reported.load(), 2000);
    proxy->BindFunction(nullptr, nullptr);  // the binding refers to this test's counter
}

}  // namespace
