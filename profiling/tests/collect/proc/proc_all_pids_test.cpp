// The all-process sampler against a host tree whose /proc gains and loses
// process folders between passes.
#include "proc_all_pids_handler.h"

#include <algorithm>

#include "proc_fixture.h"

namespace {

using namespace devproftest;

// The tests add and remove process folders in the host tree and call Init, Execute and Uinit on
// one ProcAllPidsFileHandler to see which processes it follows. Each due pass lists the numbered
// folders, merges that sorted list with the previous one, and starts or releases a pair of
// handlers per process. Records wait in the handlers' buffers until a release sends them, so the
// tests read the delivered chunks after a process has ended or after Uinit.
class AllPidsTest : public ProcTest {
protected:
    // The CPU samples are built on stat and the memory samples on statm, while comm gives the name
    // put into both.
    void Process(uint32_t pid, const std::string &name) const
    {
        const std::string dir = "/proc/" + std::to_string(pid);
        Proc(dir + "/stat", std::to_string(pid) + " (" + name + ") S 1\n");
        Proc(dir + "/statm", "10 2 1 0 0 3 0\n");
        Proc(dir + "/comm", name + "\n");
    }
    void End(uint32_t pid) const { tree_.Remove("/proc/" + std::to_string(pid)); }

    // With interval 0 every Execute is due. The file names stay empty because the files sent are
    // named after each process id.
    std::shared_ptr<ProcAllPidsFileHandler> Sampler(TimerHandlerTag tag = PROF_ALL_PID, uint64_t intervalNs = 0)
    {
        return Make<ProcAllPidsFileHandler>(Attr(tag, 0, intervalNs, "", ""));
    }

    static std::vector<std::string> Names(const std::vector<RecordingTransport::Sent> &sent)
    {
        std::vector<std::string> names;
        for (const auto &s : sent) {
            names.push_back(s.fileName);
        }
        // Sorting removes the order of delivery from the comparison, so expected lists must be
        // written in text order: "10-CpuUsage" before "10-Memory".
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(AllPidsTest, MergeOfSortedListsFindsNewAndEndedProcesses)
{
    auto sampler = Sampler();
    struct Case {
        std::vector<uint32_t> prev, cur, wantNew, wantExit;
    };
    // In the first row 3 matches, 5 is below 7 and has ended, 7 is below 9 and is new, 9 matches,
    // and 11 is left over and new. In the last row a signed comparison would put 0x80000000 before
    // 1 and upset the merge.
    const Case cases[] = {
        {{3, 5, 9}, {3, 7, 9, 11}, {7, 11}, {5}},
        {{}, {1, 2}, {1, 2}, {}},
        {{1, 2}, {}, {}, {1, 2}},
        {{4, 8}, {4, 8}, {}, {}},
        {{1, 0x80000000u}, {2, 0xFFFFFFFFu}, {2, 0xFFFFFFFFu}, {1, 0x80000000u}},  // compared unsigned
    };
    for (auto c : cases) {
        // The 99 must vanish: the call replaces the contents of both lists instead of adding to
        // them.
        std::vector<uint32_t> newPids{99};
        std::vector<uint32_t> exitPids{99};
        // The current list comes first, the reverse of the order in Case; swapping them would
        // report new processes as ended.
        sampler->GetNewExitPids(c.cur, c.prev, newPids, exitPids);
        EXPECT_EQ(newPids, c.wantNew);
        EXPECT_EQ(exitPids, c.wantExit);
    }
    // Only ids classified inside the walk are logged.
    EXPECT_EQ(LogWith("New Pid 7").size(), 1u);
    EXPECT_EQ(LogWith("exit Pid 5").size(), 1u);
    EXPECT_TRUE(LogWith("New Pid 11").empty());
    // The line break in the search text keeps longer ids that begin with 1 from matching.
    EXPECT_TRUE(LogWith("New Pid 1\n").empty());
}

TEST_F(AllPidsTest, OnlyNumberedFoldersAreProcesses)
{
    // A leading zero, a letter or a value above 32 bits rules a folder out. 4294967295 is the
    // largest id that fits; 4294967296 would wrap to 0.
    for (const char *dir : {"1", "22", "300", "self", "sys", "0", "07", "12a", "4294967296", "4294967295"}) {
        Proc(std::string("/proc/") + dir + "/stat", "x\n");
    }
    Proc("/proc/55", "a file, not a process\n");
    std::vector<uint32_t> pids{7};
    Sampler()->GetCurPids(pids);
    // The ids come back in ascending numeric order, which the merge relies on, and the 7 put in
    // beforehand is gone.
    EXPECT_EQ(pids, (std::vector<uint32_t>{1, 22, 300, 4294967295u}));
}

TEST_F(AllPidsTest, PairsFollowProcessStartAndExit)
{
    Process(10, "ten");
    Process(20, "twenty");
    Proc("/proc/stat", "cpu 1 2\nintr 3\n");
    auto sampler = Sampler();
    ASSERT_EQ(sampler->Init(), 0);
    EXPECT_EQ(LogWith("ProcAllPidsFileHandler Init").size(), 1u);
    EXPECT_EQ(sampler->SampledPids(), (std::vector<uint32_t>{10, 20}));

    sampler->Execute();  // every process present at Init is sampled at once
    Process(15, "fifteen");
    End(10);
    sampler->Execute();
    EXPECT_EQ(LogWith("New Pid 15").size(), 1u);
    EXPECT_EQ(LogWith("exit Pid 10").size(), 1u);
    EXPECT_EQ(sampler->SampledPids(), (std::vector<uint32_t>{15, 20}));

    // The ended process's records went out when it was released: one chunk
    // per file, its name in every record.
    const auto early = AwaitTaken(2);
    ASSERT_GE(early.size(), 2u);
    EXPECT_EQ(Names({early[0], early[1]}),
              (std::vector<std::string>{"data/10-CpuUsage.data.7", "data/10-Memory.data.7"}));

    ASSERT_EQ(sampler->Uinit(), 0);
    EXPECT_TRUE(sampler->SampledPids().empty());
    const auto sent = Sent();
    EXPECT_EQ(Names(sent), (std::vector<std::string>{"data/10-CpuUsage.data.7", "data/10-Memory.data.7",
                                                     "data/15-CpuUsage.data.7", "data/15-Memory.data.7",
                                                     "data/20-CpuUsage.data.7", "data/20-Memory.data.7"}));
    for (const auto &s : sent) {
        const auto records = SplitRecords(s.bytes);
        const bool twenty = s.fileName.rfind("data/20-", 0) == 0;
        // Process 20 was there for both passes and has two records; 10 saw only the first pass and
        // 15 only the second.
        ASSERT_EQ(records.size(), twenty ? 2u : 1u) << s.fileName;
        const bool cpu = s.fileName.find("CpuUsage") != std::string::npos;
        // "data/" is five characters long, so the two from position 5 are the process id.
        const std::string name = s.fileName.substr(5, 2) == "10" ? "ten" : twenty ? "twenty" : "fifteen";
        EXPECT_NE(records[0].text.find("ProcessName:" + name + "\n"), std::string::npos);
        // The total line of /proc/stat belongs in CPU records and must be missing from memory
        // records.
        EXPECT_EQ(records[0].text.find("cpu 1 2\n") != std::string::npos, cpu) << s.fileName;
    }

    // After Uinit the previous list is empty too: a new pass sees everyone as new.
    ClearLog();
    sampler->Execute();
    EXPECT_EQ(LogWith("New Pid").size(), 0u);  // the leftovers of an empty list are not logged
    EXPECT_EQ(sampler->SampledPids(), (std::vector<uint32_t>{15, 20}));
    // The pass above built new handlers without another Init, so they need a release of their own.
    sampler->Uinit();
}

TEST_F(AllPidsTest, TagChoosesWhichHandlersArePaired)
{
    Process(10, "ten");
    struct Case {
        TimerHandlerTag tag;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {PROF_HOST_ALL_PID, {"data/10-CpuUsage.data.7", "data/10-Memory.data.7"}},
        {PROF_HOST_ALL_PID_CPU, {"data/10-CpuUsage.data.7"}},
        {PROF_HOST_ALL_PID_MEM, {"data/10-Memory.data.7"}},
    };
    for (const auto &c : cases) {
        // Each row needs a fresh uploader, since Sent stops the one it reads from.
        OwnUploader own;
        auto sampler = Make<ProcAllPidsFileHandler>(Attr(c.tag, 0, 0, "", ""), own.uploader);
        ASSERT_EQ(sampler->Init(), 0);
        sampler->Execute();
        sampler->Uinit();
        const auto sent = own.Sent();
        EXPECT_EQ(Names(sent), c.files);
        for (const auto &s : sent) {
            EXPECT_EQ(s.module, 5);
        }
    }
}

TEST_F(AllPidsTest, PassesWaitForTheInterval)
{
    Process(10, "ten");
    // The interval is one hour in nanoseconds. The first Execute samples at once, and the second
    // falls well inside the wait.
    auto sampler = Sampler(PROF_ALL_PID, 3600000000000ull);
    ASSERT_EQ(sampler->Init(), 0);
    sampler->Execute();
    Process(11, "eleven");
    sampler->Execute();  // not due: the new process is not seen yet
    EXPECT_EQ(sampler->SampledPids(), (std::vector<uint32_t>{10}));
    sampler->Uinit();
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(SplitRecords(sent[0].bytes).size(), 1u);
}

TEST_F(AllPidsTest, ProcessNameFromCommFile)
{
    Proc("/proc/5/comm", "daemon\nsecond line\n");
    Proc("/proc/6/comm", "");
    struct Case {
        uint32_t pid;
        std::string name;
    };
    // Only the first line counts as the name. An empty file clears the name, while a missing one
    // leaves the caller's "self" untouched.
    for (const Case &c : {Case{5, "daemon"}, Case{6, ""}, Case{7, "self"}}) {
        std::string name = "self";
        ProcAllPidsFileHandler::GetProcessName(c.pid, name);
        EXPECT_EQ(name, c.name);
    }
    EXPECT_EQ(LogWith("The /proc/7/comm file size[-1] is not in the range between 0 to 2097152 or does not exist.")
                  .size(),
              1u);
}

}  // namespace
