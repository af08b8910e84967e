// The perf script thread against the fake collection script: finished slices
// converted, uploaded in pieces and deleted in the order they were written,
// the growing one left for the final pass, and the text sizes that decide
// the pieces.
#include "perf_extra_task.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "collect_script_fixture.h"
#include "collector_proxy.h"
#include "prof_collect_script.h"

namespace {

using Analysis::Vtvp::JobWrapper::PERF_DATA_BUFF_SIZE_M;
using Analysis::Vtvp::JobWrapper::PerfExtraTask;
using Analysis::Vtvp::JobWrapper::SelectPerfSlices;
using analysis::vtvp::message::JobContext;
using analysis::vtvp::message::ProfileParams;

// Checks the choice of slices on plain lists of paths, with no files or thread involved.
TEST(PerfSliceSelection, TakesFinishedSlicesInWritingOrder)
{
    // The folder name has a dot of its own, so the slice number must be taken from the end of the
    // path and not from its first dot.
    const std::string d = "/x.y/var/log/npu/profiling/0/";
    // Out of order on purpose: sorted as text, 10 would come before 2 and 9. The converted text,
    // the log, the record file without a number and the file with another prefix must all drop
    // out.
    const std::vector<std::string> listing = {
        d + "ai_ctrl_cpu.data.0.10", d + "perf.log",       d + "ai_ctrl_cpu.data.0.9.txt",
        d + "ai_ctrl_cpu.data.0",    d + "ai_ctrl_cpu.data.0.2", d + "ai_ctrl_cpu.data.0.9",
        d + "other.data.0.1",        d + "ai_ctrl_cpu.data.0.0"};
    struct Case {
        bool final;
        std::vector<std::string> taken;
    };
    // While recording goes on, the highest number (10) is held back because the recorder may still
    // be writing it; the final pass takes it as well.
    const Case cases[] = {
        {false, {d + "ai_ctrl_cpu.data.0.0", d + "ai_ctrl_cpu.data.0.2", d + "ai_ctrl_cpu.data.0.9"}},
        {true,
         {d + "ai_ctrl_cpu.data.0.0", d + "ai_ctrl_cpu.data.0.2", d + "ai_ctrl_cpu.data.0.9",
          d + "ai_ctrl_cpu.data.0.10"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(SelectPerfSlices(listing, c.final), c.taken) << "final " << c.final;
    }
    // A single slice is also the newest one, so a running pass takes nothing.
    EXPECT_TRUE(SelectPerfSlices({d + "ai_ctrl_cpu.data.0.0"}, false).empty());
    EXPECT_TRUE(SelectPerfSlices({}, true).empty());
}

// Tests drive the task in two ways. Start and Stop run its real thread, with the final pass inside
// Stop; StopNoWait followed by a direct call of PerfScriptTask makes that one call the final pass
// in the test's own thread, with no timing involved. Tasks get the fixture's own context and
// parameter objects, so a change to params_ reaches tasks made later.
class PerfExtraTaskTest : public devproftest::CollectScriptTest {
protected:
    PerfExtraTaskTest() : dir_(tree_.Path("/var/log/npu/profiling/0"))
    {
        ctx_ = std::make_shared<JobContext>();
        ctx_->tag = "T";
        ctx_->dev_id = "0";
        ctx_->job_id = kJobId;
        params_ = std::make_shared<ProfileParams>();
        params_->job_id = kJobId;
        // Creates the folder and the record file itself, which has no slice number and so must
        // never be converted or deleted.
        tree_.WriteFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0", "");
    }

    // The task comes back without Init, so that tests can check what happens before it and when it
    // is called twice.
    std::unique_ptr<PerfExtraTask> Task(uint32_t size = PERF_DATA_BUFF_SIZE_M)
    {
        return std::make_unique<PerfExtraTask>(size, dir_, ctx_, params_);
    }

    void Slice(const std::string &suffix, const std::string &text) const
    {
        tree_.WriteFile("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0." + suffix, text);
    }
    bool SliceLeft(const std::string &suffix) const
    {
        return tree_.Exists("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0." + suffix);
    }

    std::string dir_;
    std::shared_ptr<JobContext> ctx_;
    std::shared_ptr<ProfileParams> params_;
};

TEST_F(PerfExtraTaskTest, RunningPassesLeaveTheNewestSliceForTheFinalPass)
{
    Slice("0", "first\n");
    Slice("1", "second\n");
    Slice("2", "third\n");
    auto task = Task();
    ASSERT_EQ(task->Init(), 0);
    task->SetJobCtx(ctx_);
    task->SetThreadName("VIRU_PerfScript");
    ASSERT_EQ(task->Start(), 0);
    // Slices are taken in order, so slice 0 is done by the time slice 1 is gone. The text is
    // waited for as well, because slice and text are two separate deletions.
    ASSERT_TRUE(WaitFor([&] { return !SliceLeft("1") && !tree_.Exists("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0.1.txt"); }));
    // Passes go on while recording; the newest slice is never touched.
    ASSERT_TRUE(WaitFor([&] { return LogWith("PerfExtraTask running").size() >= 3; }));
    EXPECT_TRUE(SliceLeft("2"));
    EXPECT_EQ(CallsOf("--script").size(), 2u);
    // Stop returns after the final pass, so the checks below need no more waiting.
    ASSERT_EQ(task->Stop(), 0);
    EXPECT_EQ(task->UnInit(), 0);

    EXPECT_FALSE(SliceLeft("2"));
    EXPECT_TRUE(tree_.Exists("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0"));
    const auto scripts = CallsOf("--script");
    ASSERT_EQ(scripts.size(), 3u);
    for (size_t i = 0; i < scripts.size(); ++i) {
        // The index is both the place of the call and the number of the slice, so this checks the
        // order too.
        EXPECT_EQ(scripts[i], (std::vector<std::string>{"/usr/bin:/usr/sbin:/var", "--script",
                                                        dir_ + "/ai_ctrl_cpu.data.0." + std::to_string(i)}));
    }
    const auto pieces = Delivered();
    ASSERT_EQ(pieces.size(), 3u);
    const char *texts[] = {"first\n", "second\n", "third\n"};
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].chunk, texts[i]);
        EXPECT_EQ(pieces[i].chunkSize, pieces[i].chunk.size());
        EXPECT_EQ(pieces[i].fileName, "data/ai_ctrl_cpu.data.T");
        EXPECT_EQ(pieces[i].extraInfo, std::string(kJobId) + ".0");
        // No piece carries a position or an end mark, not even the last one, so the text can be
        // put together only by the order of delivery.
        EXPECT_EQ(pieces[i].offset, -1);
        EXPECT_FALSE(pieces[i].isLastChunk);
        EXPECT_EQ(pieces[i].chunkModule, 3);
    }
    // 6 + 7 + 6 bytes, line ends included.
    EXPECT_EQ(task->TotalDataSize(), 19);
    EXPECT_EQ(LogWith("PerfExtraTask the total data size: 19").size(), 1u);
}

TEST_F(PerfExtraTaskTest, TextSizeDecidesThePieces)
{
    struct Case {
        const char *name;
        size_t textSize;
        std::vector<size_t> pieces;
        const char *logged;
    };
    // A piece holds at most 262144 bytes, and a shorter one ends the text. A text of exactly
    // 262144 bytes therefore fills one piece and is followed by an empty one, while 262145 bytes
    // give 262144 and 1. An empty text sends no piece at all and is logged as invalid.
    const Case cases[] = {
        {"empty text", 0, {}, "data file size is invalid"},
        {"one byte", 1, {1}, nullptr},
        {"buffer less one", 262144, {262144, 0}, nullptr},
        {"one past", 262145, {262144, 1}, nullptr},
    };
    auto task = Task();
    ASSERT_EQ(task->Init(), 0);
    std::vector<size_t> expected;
    for (const auto &c : cases) {
        // Sizes are gathered over all cases and compared once at the end, because Delivered stops
        // the uploader and later cases could send nothing.
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        Slice("0", std::string(c.textSize, 'p'));
        task->PerfScriptTask();  // not running: one slice is the newest and stays
        EXPECT_TRUE(SliceLeft("0")) << c.name;
        // Drops the lines of the first pass, so that the count below belongs to the final one.
        ClearLog();
        // No thread was started, so there is nothing to wait for; the call only turns the next
        // pass into the final one.
        task->StopNoWait();
        task->PerfScriptTask();
        EXPECT_FALSE(SliceLeft("0")) << c.name;
        EXPECT_FALSE(tree_.Exists("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0.0.txt")) << c.name;
        if (c.logged != nullptr) {
            EXPECT_EQ(LogWith(c.logged).size(), 1u) << c.name;
        }
        // A stopped task stays stopped. The next case needs a new one, or its first pass would
        // already take the slice.
        task = Task();
        ASSERT_EQ(task->Init(), 0);
    }
    const auto pieces = Delivered();
    std::vector<size_t> sizes;
    for (const auto &p : pieces) {
        sizes.push_back(p.chunk.size());
        EXPECT_EQ(p.chunk, std::string(p.chunk.size(), 'p'));
    }
    EXPECT_EQ(sizes, expected);
}

TEST_F(PerfExtraTaskTest, FailedConversionStillRemovesTheSlice)
{
    // The fake exits with 3 before it prints, so the text file stays empty and is handled like an
    // empty text.
    Fake("script_fails");
    Slice("0", "lost\n");
    auto task = Task();
    ASSERT_EQ(task->Init(), 0);
    task->StopNoWait();
    task->PerfScriptTask();
    // There is no second try: the slice is deleted although its data never reached the uploader.
    EXPECT_FALSE(SliceLeft("0"));
    EXPECT_EQ(LogWith("data file size is invalid").size(), 1u);
    EXPECT_EQ(LogWith("exit_code=3").size(), 1u);
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(PerfExtraTaskTest, ConversionsThatNeverReturnShareOneBoundAtTheStop)
{
    // The conversion of slice 0 hangs while the task runs, and so does
    // every conversion after it. The stop gives all pending slices together
    // 10 s, then ends the one running call (SIGTERM, and SIGKILL after the
    // scaled 10 s: 0.1 s here); whatever the number of slices, the stop
    // takes no longer, and every slice not converted stays and is counted
    // in one line, named as far as the line holds names (15 fit, 333 do
    // not).
    for (const size_t pending : {size_t{2}, size_t{15}, size_t{333}}) {
        SCOPED_TRACE(pending);
        ClearLog();
        // The calls are counted per round, so those of the round before have to go.
        tree_.WriteFile(std::string(kFake) + "/calls", "");
        Fake("script_hangs");
        std::vector<std::string> names;
        for (size_t i = 0; i < pending; ++i) {
            Slice(std::to_string(i), "lost\n");
            names.push_back("ai_ctrl_cpu.data.0." + std::to_string(i));
        }
        auto task = Task();
        ASSERT_EQ(task->Init(), 0);
        task->SetThreadName("VIRU_PerfScript");
        ASSERT_EQ(task->Start(), 0);
        // The stop is timed only once the first conversion hangs. Stopping earlier could end the
        // task before any call was running.
        ASSERT_TRUE(WaitFor([&] { return tree_.Exists(std::string(kFake) + "/script.pid"); }));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(task->Stop(), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        // The documented bound: 10 s, then 10 s after SIGTERM (scaled) and
        // 2 s after SIGKILL, for the whole stop.
        EXPECT_GE(took, std::chrono::seconds(10));
        // 22 s is the sum with the unscaled 10 s; with the scaled wait the stop needs at most
        // about 12.1 s, so a slow machine has room. A second wait of 10 s for another slice would
        // break the bound.
        EXPECT_LT(took, std::chrono::seconds(22));
        EXPECT_EQ(task->UnInit(), 0);
        EXPECT_TRUE(ProcessGone("script.pid"));
        // Only slice 0 was ever handed to the script; the others found the time already spent.
        EXPECT_EQ(CallsOf("--script").size(), 1u);
        const auto term = LogWith("still runs 10000 ms into the stop (sudo ");
        ASSERT_EQ(term.size(), 1u);
        EXPECT_NE(term[0].find("--script " + dir_ + "/ai_ctrl_cpu.data.0.0), sending SIGTERM to its group"),
                  std::string::npos)
            << term[0];
        EXPECT_EQ(LogWith("ai_ctrl_cpu.data.0.0 did not end by itself: ended").size(), 1u);
        const auto left = LogWith("slices left unconverted");
        ASSERT_EQ(left.size(), 1u) << "once, though two passes met the spent bound";
        // The number covers all pending slices, including slice 0 whose conversion was ended.
        const std::string head =
            "PerfExtraTask stop bound of 10000 ms spent, " + std::to_string(pending) + " slices left unconverted: ";
        const size_t at = left[0].find(head);
        ASSERT_NE(at, std::string::npos) << left[0];
        std::string listed = left[0].substr(at + head.size());
        size_t unnamed = 0;
        const std::string tail = " more not named";
        // A shortened list ends like "a, b and 318 more not named". The length is compared first
        // because the subtraction would wrap around for a list shorter than the tail.
        if (listed.size() > tail.size() && listed.compare(listed.size() - tail.size(), tail.size(), tail) == 0) {
            const size_t and_ = listed.rfind(" and ");
            ASSERT_NE(and_, std::string::npos) << listed;
            // Skips the five characters of " and "; stoul then stops at the blank after the
            // number. Cutting the list at the same place leaves only the names.
            unnamed = std::stoul(listed.substr(and_ + 5));
            listed.resize(and_);
        }
        std::vector<std::string> named;
        // Splits at ", ". For "a, b" the first name ends at 1 and the next starts at 3; no comma
        // follows, so min gives the length 4, and from becomes 6, which ends the loop.
        for (size_t from = 0; from <= listed.size();) {
            const size_t comma = std::min(listed.find(", ", from), listed.size());
            named.push_back(listed.substr(from, comma - from));
            from = comma + 2;
        }
        // Named and unnamed slices must add up, so none can go missing from the line without
        // notice.
        EXPECT_EQ(named.size() + unnamed, pending);
        EXPECT_EQ(unnamed > 0, pending == 333) << left[0];
        // The names given must be the first ones in writing order, not just any of them.
        EXPECT_EQ(named, std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(named.size())));
        for (size_t i = 0; i < pending; ++i) {
            EXPECT_TRUE(SliceLeft(std::to_string(i))) << i;
            // The text file begun for slice 0 must not stay behind, even though its slice does.
            EXPECT_FALSE(SliceLeft(std::to_string(i) + ".txt")) << i;
        }
        EXPECT_TRUE(Delivered().empty());
        // The rounds share one folder, so slices left here would be counted in the next round.
        for (size_t i = 0; i < pending; ++i) {
            tree_.Remove("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0." + std::to_string(i));
        }
        // Otherwise the next round would take the old pid file as a sign that its own conversion
        // hangs, and would check a process that is long gone.
        tree_.Remove(std::string(kFake) + "/script.pid");
    }
}

TEST_F(PerfExtraTaskTest, CollectorRouteTakesThePiecesWhileItRuns)
{
    using Analysis::Vtvp::JobWrapper::ZdprofCollectorProxy;
    std::vector<std::string> routed;
    bool started = true;
    // The proxy is one per process and these functions refer to local variables, so they have to
    // be unbound again before the test ends.
    ZdprofCollectorProxy::instance()->BindFunction(
        [&](std::shared_ptr<analysis::vtvp::ProfileFileChunk> piece) {
            routed.push_back(piece->fileName + ":" + piece->chunk);
            return -1;  // not acted on
        },
        [&] { return started; });
    auto task = Task();
    ASSERT_EQ(task->Init(), 0);
    task->StopNoWait();
    Slice("0", "routed");
    task->PerfScriptTask();
    // The route is asked for again after this change, so the same task sends its next slice to the
    // uploader.
    started = false;
    Slice("0", "uploaded");
    task->PerfScriptTask();
    ZdprofCollectorProxy::instance()->BindFunction(nullptr, nullptr);

    EXPECT_EQ(routed, std::vector<std::string>{"data/ai_ctrl_cpu.data.T:routed"});
    // The -1 from the collector is not logged as a failure, and the piece isn't sent again by the
    // other route: the uploader gets only the second text.
    EXPECT_TRUE(LogWith("Upload cpu data failed").empty());
    const auto pieces = Delivered();
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].chunk, "uploaded");
}

TEST_F(PerfExtraTaskTest, PlantedLinkAtTheTextIsNeitherFollowedNorRead)
{
    tree_.WriteFile("/victim", "secret");
    Slice("0", "converted");
    ASSERT_EQ(symlink(tree_.Path("/victim").c_str(), (dir_ + "/ai_ctrl_cpu.data.0.0.txt").c_str()), 0);
    auto task = Task();
    ASSERT_EQ(task->Init(), 0);
    task->StopNoWait();
    task->PerfScriptTask();
    // Had the text been written through the link, this file would now hold "converted".
    EXPECT_EQ(tree_.ReadFile("/victim"), "secret");
    EXPECT_EQ(LogWith("is no regular file of its own, not read").size(), 1u);
    EXPECT_FALSE(SliceLeft("0"));
    // The link's target still exists, so false here means that the link itself was removed.
    EXPECT_FALSE(tree_.Exists("/var/log/npu/profiling/0/ai_ctrl_cpu.data.0.0.txt"));
    EXPECT_TRUE(Delivered().empty());
}

TEST_F(PerfExtraTaskTest, InitAndContextRules)
{
    auto task = Task();
    // UnInit without Init does no harm: it returns 0 and only leaves a line in the log.
    EXPECT_EQ(task->UnInit(), 0);
    EXPECT_EQ(LogWith("PerfExtraTask is uninited").size(), 1u);
    ASSERT_EQ(task->Init(), 0);
    // A second Init is refused, but the task stays usable, as the pass below shows.
    EXPECT_EQ(task->Init(), -1);
    EXPECT_EQ(LogWith("The PerfExtraTask is inited").size(), 1u);

    // An empty context keeps the one given at construction.
    task->SetJobCtx(nullptr);
    Slice("0", "x");
    task->StopNoWait();
    task->PerfScriptTask();
    const auto pieces = Delivered();
    ASSERT_EQ(pieces.size(), 1u);
    // The T in the name comes from the context given at construction, so the null one did not
    // replace it.
    EXPECT_EQ(pieces[0].fileName, "data/ai_ctrl_cpu.data.T");

    // The new task shares this object and is refused for it, just as the job refuses host
    // profiling.
    params_->hostProfiling = true;
    EXPECT_EQ(Task()->Init(), -1);
}

}  // namespace
