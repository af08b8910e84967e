// The module report ring and its receiver: intake checks, a full ring,
// grouping by tag and device, draining before the end, typed records
// through the hooks, flushes and dumper names.
#include "receive_data.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "prof_log_fixture.h"
#include "testsupport/wait.h"

namespace {

using namespace Kyprof::Engine;

// Feeds records into a module's ring through DoReport and checks what the drain side makes of
// them. A record only borrows the caller's bytes, and DoReport copies them into a slot. Some tests
// then run one pass by hand, while others start DoReportRun on a thread, where each pass groups
// the records into chunks for Dump, until StopReceiveData lets it finish with WriteDone.
// Subclasses override those two hooks to collect, hold or delay chunks. A test that starts the
// drain must stop it before joining, or the join would not return.
ReporterData Record(const char *tag, int32_t dev, std::string &bytes)
{
    ReporterData r{};
    std::strncpy(r.tag, tag, sizeof(r.tag) - 1);
    r.deviceId = dev;
    r.dataLen = bytes.size();
    r.data = reinterpret_cast<unsigned char *>(bytes.data());
    return r;
}

// Keeps what the drain loop hands over.
class Collector : public ReceiveData {
public:
    // Copying the shared pointers keeps the chunks in use, so the receiver does not recycle them
    // for later passes.
    int32_t Dump(ChunkList &chunks) override
    {
        for (auto &c : chunks) {
            dumped.push_back(c);
        }
        return 0;
    }
    // Notes how many chunks had arrived by then; a Dump coming later would make the two numbers
    // differ.
    void WriteDone() override { dumpedAtWriteDone = dumped.size(); }
    ChunkList dumped;
    size_t dumpedAtWriteDone = 0;
};

class ReceiveDataTest : public devproftest::ProfLogTest {
protected:
    // Makes a receiver ready for reports without starting a drain, so the ring holds still until a
    // test empties it or starts the loop itself. The name goes in first because the ring's log
    // lines carry it.
    void Open(ReceiveData &r, const std::string &module, size_t capacity)
    {
        r.moduleName_ = module;
        r.Init(capacity);
        r.started_ = true;
    }
};

TEST_F(ReceiveDataTest, IntakeChecksLengthAndStart)
{
    ReceiveData r;
    // 320 bytes is the largest payload taken, and 321 below is the first one refused.
    std::string data320(320, 'x');
    auto rec = Record("t", 0, data320);
    EXPECT_EQ(r.DoReport(&rec), -1);
    EXPECT_EQ(LogWith("report failed! started 0").size(), 1u);
    Open(r, "m", 16);
    EXPECT_EQ(r.DoReport(&rec), 0);
    std::string data321(321, 'x');
    auto big = Record("t", 0, data321);
    EXPECT_EQ(r.DoReport(&big), -1);
    EXPECT_EQ(LogWith("module:m, tag(t) dataLen:321 bytes exceeds 320 bytes").size(), 1u);
    std::string none;
    auto empty = Record("t", 0, none);
    EXPECT_EQ(r.DoReport(&empty), -1);
    EXPECT_EQ(LogWith("report failed! dataLen 0 bytes").size(), 1u);
    EXPECT_EQ(r.DoReport(nullptr), -1);
    // Of the five reports only the 320-byte one was stored; a refusal takes no slot.
    EXPECT_EQ(r.GetRingUsedSize(), 1u);
}

TEST_F(ReceiveDataTest, FullRingRefusesAtOnce)
{
    Collector r;
    Open(r, "m", 4);
    std::string d = "abc";
    auto rec = Record("t", 0, d);
    // One of the four slots stays free, so the fourth report is the first to be refused. It
    // returns at once, as no drain runs that could make room.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.DoReport(&rec), 0);
    }
    EXPECT_EQ(r.DoReport(&rec), -1);
    EXPECT_EQ(LogWith("IsFull, QueueName:m, QueueCapacity:4, Read:0, Write:3, Used:3").size(), 1u);
    EXPECT_EQ(LogWith("try push ring buff failed, module:m, size: 3 bytes, buffUsedSize: 3 bytes.").size(), 1u);
    EXPECT_EQ(LogWith("push data failed, deviceId:0, module:m, tag:t").size(), 1u);
    // The push count includes the refused attempt: three stored and one turned away.
    EXPECT_EQ(r.GetPushCount(), 4u);
}

TEST_F(ReceiveDataTest, GroupsByTagAndDeviceInKeyOrder)
{
    Collector r;
    Open(r, "DATA_PREPROCESS", 16);
    std::string b1 = "b1", a1 = "a1", b2 = "b2", d0 = "d0", d1 = "d1";
    auto rb1 = Record("b", 0, b1), ra1 = Record("a", 0, a1), rb2 = Record("b", 0, b2);
    auto rd0 = Record("c", 0, d0), rd1 = Record("c", 1, d1);
    // The records arrive as b, a, b, c, c, so the sorted result below cannot come from arrival
    // order.
    for (auto *rec : {&rb1, &ra1, &rb2, &rd0, &rd1}) {
        ASSERT_EQ(r.DoReport(rec), 0);
    }
    ChunkList out;
    r.RunDefaultProfileData(out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0]->fileName, "DATA_PREPROCESS.a");
    EXPECT_EQ(out[1]->fileName, "DATA_PREPROCESS.b");
    // Both records of b share a chunk in push order although a came between them. The two c
    // records stay apart because their devices differ.
    EXPECT_EQ(out[1]->chunk, "b1b2");
    EXPECT_EQ(out[1]->chunkSize, 4u);
    EXPECT_EQ(out[2]->chunk, "d0");
    EXPECT_EQ(out[3]->chunk, "d1");
    for (const auto &c : out) {
        EXPECT_EQ(c->extraInfo, "null.64");
        EXPECT_EQ(c->offset, -1);
        EXPECT_EQ(c->chunkModule, 5);
        EXPECT_FALSE(c->isLastChunk);
    }
    // Counts records, not chunks: five were taken out to make four chunks.
    EXPECT_EQ(r.GetPopCount(), 5u);
}

TEST_F(ReceiveDataTest, LongTagKeepsSixtyThreeBytes)
{
    Collector r;
    Open(r, "m", 4);
    std::string d = "x";
    ReporterData rec{};
    // Fills the tag to its last byte and leaves no terminator, which the Record helper would
    // always add. The receiver has to end the name itself and keeps 63 characters.
    std::memset(rec.tag, 'T', sizeof(rec.tag));
    rec.dataLen = 1;
    rec.data = reinterpret_cast<unsigned char *>(d.data());
    ASSERT_EQ(r.DoReport(&rec), 0);
    ChunkList out;
    r.RunDefaultProfileData(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]->fileName, "m." + std::string(63, 'T'));
}

TEST_F(ReceiveDataTest, RecordsBeforeTheStopAreDrainedBeforeWriteDone)
{
    Collector r;
    Open(r, "m", 1024);
    std::thread drain([&] { r.DoReportRun(); });
    std::string d = "payload";
    auto rec = Record("t", 0, d);
    // 500 records fit in the ring even if the drain has not run yet, so no report can be refused
    // for lack of room.
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(r.DoReport(&rec), 0);
    }
    // Stops right after the last push, when records may still be waiting in the ring.
    r.StopReceiveData();
    drain.join();
    size_t records = 0;
    for (const auto &c : r.dumped) {
        // How many records share a chunk depends on timing, so the records are counted by bytes: a
        // chunk of 21 bytes holds three payloads of 7.
        records += c->chunkSize / d.size();
    }
    EXPECT_EQ(records, 500u);
    EXPECT_EQ(r.dumpedAtWriteDone, r.dumped.size());
    EXPECT_EQ(LogWith("Exit the Run thread").size(), 1u);
    // Nothing drains any more: a flush returns instead of waiting.
    ASSERT_EQ(r.DoReport(&rec), 0);
    EXPECT_EQ(r.Flush(), 0);
    EXPECT_EQ(r.FlushAll(), 0);
}

// A producer and the drain on one processor: without the producer giving
// way at half full, the drain would run only when the producer's time slice
// ends, long after the ring filled.
TEST_F(ReceiveDataTest, ProducerSharingTheDrainsProcessorGivesWay)
{
    // The affinity mask belongs to the test thread, so it is saved here and put back after the
    // joins for the tests that follow.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);  // threads started below inherit it

    Collector r;
    Open(r, "m", 4096);
    std::thread drain([&] { r.DoReportRun(); });
    std::string d = "12345678";
    auto rec = Record("t", 0, d);
    // About 24 times what the ring holds, so the producer gets through only if the drain runs in
    // between.
    constexpr size_t kRecords = 100000;
    size_t refused = 0;
    std::thread producer([&] {
        for (size_t i = 0; i < kRecords; ++i) {
            // A plain counter is enough: only the producer writes it, and it is read after the
            // join.
            refused += r.DoReport(&rec) != 0 ? 1 : 0;
        }
    });
    producer.join();
    r.StopReceiveData();
    drain.join();
    ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);

    EXPECT_EQ(refused, 0u);
    size_t records = 0;
    for (const auto &c : r.dumped) {
        records += c->chunkSize / d.size();
    }
    // Every accepted record must reach Dump, a check that stays meaningful even when some were
    // refused.
    EXPECT_EQ(records, kRecords - refused);
}

// Reaches the ring itself, to hold a reserved slot open the way a producer
// taken off its processor between reserving and publishing does.
class HeldSlot : public ReceiveData {
public:
    using ReceiveData::ring_;
    int32_t Dump(ChunkList &chunks) override
    {
        // The drain thread appends here while the test thread reads through Text, hence the lock.
        std::lock_guard<std::mutex> hold(mutex);
        for (auto &c : chunks) {
            text += c->chunk;
        }
        passes.fetch_add(1);
        return 0;
    }
    void WriteDone() override { writeDone = true; }
    // Reserves a slot and writes `payload` into it once `release` is set.
    std::thread Reserve(const std::string &payload, std::promise<void> &reserved, std::shared_future<void> release)
    {
        // The payload and the shared future are copied into the thread, but the promise is held by
        // reference, so the caller must keep it alive until the thread has used it.
        return std::thread([this, payload, &reserved, release] {
            // The slot is already reserved when the callback runs and is published only once it
            // returns, so waiting inside the callback keeps the slot open.
            EXPECT_TRUE(ring_.TryPushWith([&](ReporterDataChunk &slot) {
                reserved.set_value();
                release.wait();
                std::strcpy(slot.tag, "t");
                slot.dataLen = payload.size();
                std::memcpy(slot.data, payload.data(), payload.size());
            }));
        });
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return text;
    }
    std::mutex mutex;
    std::string text;
    std::atomic<int> passes{0};
    std::atomic<bool> writeDone{false};
};

TEST_F(ReceiveDataTest, RecordBeingWrittenAtTheStopIsDrainedBeforeWriteDone)
{
    HeldSlot r;
    Open(r, "m", 64);
    std::string first = "first", third = "third";
    auto rec1 = Record("t", 0, first), rec3 = Record("t", 0, third);
    ASSERT_EQ(r.DoReport(&rec1), 0);
    std::promise<void> reserved, release;
    std::thread writer = r.Reserve("second", reserved, release.get_future().share());
    // Without this wait the third record could be reserved first, and the open slot would no
    // longer lie between the two finished ones.
    reserved.get_future().wait();
    ASSERT_EQ(r.DoReport(&rec3), 0);
    std::thread drain([&] { r.DoReportRun(); });
    // The stop arrives while the slot is still open, so the drain has to tell an unfinished record
    // from an empty ring.
    r.StopReceiveData();
    // The record behind the slot, another producer's, is not held up by it.
    (void)testsupport::WaitUntil([&] { return r.Text() == "firstthird"; });
    EXPECT_EQ(r.Text(), "firstthird");
    // The drain neither ends nor drops the slot while its producer writes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(r.writeDone.load());
    release.set_value();
    writer.join();
    drain.join();
    EXPECT_TRUE(r.writeDone.load());
    // The held record comes last although its slot was the second, because the drain went past it
    // and returned once it was published.
    EXPECT_EQ(r.Text(), "firstthirdsecond");
    EXPECT_EQ(r.GetPopCount(), 3u);
    EXPECT_TRUE(LogWith("was not published").empty());
}

TEST_F(ReceiveDataTest, SlotNeverPublishedAfterTheStopIsGivenUp)
{
    testsupport::ScopedEnv fast("ZENTRA_SLEEP_SCALE", std::string("0.001"));
    HeldSlot r;
    Open(r, "m", 64);
    std::promise<void> reserved, release;
    std::thread writer = r.Reserve("late", reserved, release.get_future().share());
    reserved.get_future().wait();
    std::thread drain([&] { r.DoReportRun(); });
    r.StopReceiveData();
    // The join returns while the writer still holds its slot, which shows that the wait after a
    // stop is bounded.
    drain.join();
    EXPECT_TRUE(r.writeDone.load());
    // The one slot still in use is the reserved one.
    EXPECT_EQ(LogWith("module:m, a reserved record was not published before the stop, used size: 1").size(), 1u);
    // Only now may the writer go on. It writes into the ring of r, so it has to be joined before r
    // is destroyed.
    release.set_value();
    writer.join();
}

TEST_F(ReceiveDataTest, ManyInterleavedGroupsKeepKeyAndPushOrder)
{
    // More groups than a pass compares slot bytes with directly.
    constexpr int kTags = 20;
    constexpr int kDevices = 2;
    constexpr int kRounds = 3;
    // Pads the number to two digits because tags sort as text: without the zero, t10 would come
    // before t2 and the expected order below would be wrong.
    const auto tagOf = [](int t) { return std::string(t < 10 ? "t0" : "t") + std::to_string(t); };
    const auto payload = [&](int t, int dev, int round) {
        return tagOf(t) + "/" + std::to_string(dev) + "/" + std::to_string(round) + ";";
    };
    Collector r;
    Open(r, "m", 256);
    // With rounds outermost, 39 records of other groups lie between two of the same group.
    for (int round = 0; round < kRounds; ++round) {
        for (int t = 0; t < kTags; ++t) {
            for (int dev = 0; dev < kDevices; ++dev) {
                // The string dies at the end of each turn, well before the pass reads the ring, so
                // this also relies on DoReport copying the bytes.
                std::string d = payload(t, dev, round);
                auto rec = Record(tagOf(t).c_str(), dev, d);
                ASSERT_EQ(r.DoReport(&rec), 0);
            }
        }
    }
    ChunkList out;
    r.RunDefaultProfileData(out);
    ASSERT_EQ(out.size(), size_t{kTags * kDevices});
    size_t i = 0;
    for (int t = 0; t < kTags; ++t) {
        for (int dev = 0; dev < kDevices; ++dev, ++i) {
            // Within a group the push order must hold, so tag 3 on device 1 gives
            // "t03/1/0;t03/1/1;t03/1/2;".
            std::string want;
            for (int round = 0; round < kRounds; ++round) {
                want += payload(t, dev, round);
            }
            EXPECT_EQ(out[i]->fileName, "m." + tagOf(t));
            EXPECT_EQ(out[i]->chunk, want);
        }
    }
    EXPECT_EQ(r.GetPopCount(), size_t{kTags * kDevices * kRounds});
}

// Keeps the first chunk it is given and lets go of the others.
class KeepFirst : public ReceiveData {
public:
    int32_t Dump(ChunkList &chunks) override
    {
        for (auto &c : chunks) {
            std::lock_guard<std::mutex> hold(mutex);
            if (kept == nullptr) {
                // Keeps the chunk itself and a separate copy of its text. If the receiver reused
                // the chunk, its text would change while the copy would not.
                kept = c;
                keptText = c->chunk;
            }
            texts.push_back(c->chunk);
        }
        // Counted after the texts are stored, so a test that sees the new count also finds the
        // pass complete.
        passes.fetch_add(1);
        return 0;
    }
    std::mutex mutex;
    std::shared_ptr<ProfileFileChunk> kept;
    std::string keptText;
    std::vector<std::string> texts;
    std::atomic<int> passes{0};
};

TEST_F(ReceiveDataTest, OnlyChunksDumpLetGoOfAreReused)
{
    KeepFirst r;
    Open(r, "m", 1024);
    std::thread drain([&] { r.DoReportRun(); });
    const auto passAfter = [&r](int before) {
        return testsupport::WaitUntil([&] { return r.passes.load() > before; });
    };
    const std::vector<std::string> payloads = {"first", "second", "third"};
    for (size_t i = 0; i < payloads.size(); ++i) {
        std::string d = payloads[i];
        auto rec = Record("t", 0, d);
        ASSERT_EQ(r.DoReport(&rec), 0);
        // Waiting for a pass after each report gives each record a chunk of its own. Reported
        // together, two could be merged into one text and the comparison with payloads would fail.
        ASSERT_TRUE(passAfter(static_cast<int>(i)));
    }
    r.StopReceiveData();
    drain.join();
    // The kept chunk is untouched; later passes still get whole, fresh chunks.
    EXPECT_EQ(r.kept->chunk, r.keptText);
    EXPECT_EQ(r.kept->chunk, "first");
    EXPECT_EQ(r.texts, payloads);
}

TEST_F(ReceiveDataTest, FlushWaitsForTheDrain)
{
    Collector r;
    Open(r, "m", 1024);
    std::string d = "x";
    auto rec = Record("t", 0, d);
    // The ring is filled before the drain starts, so the flush may find records still waiting.
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(r.DoReport(&rec), 0);
    }
    std::thread drain([&] { r.DoReportRun(); });
    EXPECT_EQ(r.FlushAll(), 0);  // no hook: the embedding process's buffers count as empty
    EXPECT_EQ(r.GetRingUsedSize(), 0u);
    r.StopReceiveData();
    drain.join();
}

// Its Dump holds on until released, with the records already out of the ring.
class SlowDump : public ReceiveData {
public:
    int32_t Dump(ChunkList &chunks) override
    {
        std::unique_lock<std::mutex> hold(mutex);
        entered = true;
        changed.notify_all();
        // The wait lets go of the mutex, so the test can take it to look at entered and to set
        // released.
        changed.wait(hold, [this] { return released; });
        dumped += chunks.size();
        return 0;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    size_t dumped = 0;
};

TEST_F(ReceiveDataTest, FlushWaitsForRecordsTakenButNotYetDumped)
{
    SlowDump r;
    Open(r, "m", 64);
    std::string d = "x";
    auto rec = Record("t", 0, d);
    ASSERT_EQ(r.DoReport(&rec), 0);
    std::thread drain([&] { r.DoReportRun(); });
    {
        std::unique_lock<std::mutex> hold(r.mutex);
        // The condition is tested before sleeping, so a notification sent earlier is not missed.
        r.changed.wait(hold, [&] { return r.entered; });
    }
    // The ring is already empty, so a flush that looked only at the ring would return here.
    ASSERT_EQ(r.GetRingUsedSize(), 0u);
    // The launch policy forces a thread of its own; a deferred call would not start until get, and
    // wait_for would report deferred instead of a time-out.
    auto flushed = std::async(std::launch::async, [&] { return r.Flush(); });
    EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        // Set under the mutex so that the change cannot slip in between Dump's check and its
        // sleep.
        r.released = true;
    }
    r.changed.notify_all();
    EXPECT_EQ(flushed.get(), 0);
    {
        std::lock_guard<std::mutex> hold(r.mutex);
        // The count is raised only after the release, so finding 1 here means that the flush
        // outlasted the Dump.
        EXPECT_EQ(r.dumped, 1u);
    }
    r.StopReceiveData();
    drain.join();
}

// Lies at file scope because the hook's parameters carry only the results and leave no place for a
// queue.
std::vector<std::pair<uint32_t, KyprofApi>> g_apiQueue;

bool PopApi(uint32_t &ageFlag, KyprofApi &record)
{
    // An empty queue answers false and leaves both outputs as they were.
    if (g_apiQueue.empty()) {
        return false;
    }
    ageFlag = g_apiQueue.front().first;
    record = g_apiQueue.front().second;
    g_apiQueue.erase(g_apiQueue.begin());
    return true;
}

TEST_F(ReceiveDataTest, TypedModulesUseTheHooks)
{
    Collector add;
    Open(add, "xx_additional", 16);
    EXPECT_EQ(add.GetMode(), 4);
    std::string d = "x";
    auto rec = Record("t", 0, d);
    // A typed module takes its records through a hook, so a generic report is refused even though
    // the receiver is started.
    EXPECT_EQ(add.DoReport(&rec), -1);
    EXPECT_EQ(LogWith("try push ring buff failed").size(), 1u);
    ChunkList out;
    add.RunProfileData(out);  // no hook: nothing
    EXPECT_TRUE(out.empty());

    Collector api;
    Open(api, "api_event", 16);
    EXPECT_EQ(api.GetMode(), 1);
    KyprofApi a;
    a.level = 1;
    a.type = 2;
    KyprofApi zero;
    zero.level = 0;
    zero.type = 0;
    // The first number is the age flag: 1 leads to the aging chunk and 0 to the unaging one. The
    // record with level zero is logged and dropped, which leaves two aging records and one
    // unaging.
    g_apiQueue = {{1, a}, {0, a}, {1, zero}, {1, a}};
    ReceiveData::apiTryPop_ = PopApi;
    api.RunProfileData(out);
    // The hook is static and shared by all receivers, so it is cleared before it can affect other
    // tests.
    ReceiveData::apiTryPop_ = nullptr;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->fileName, "aging.api_event.invalid");
    // Two aging records of 40 bytes each.
    EXPECT_EQ(out[0]->chunkSize, 80u);
    EXPECT_EQ(out[1]->fileName, "unaging.api_event.invalid");
    EXPECT_EQ(out[1]->chunk.substr(0, 2), "\x5a\x5a");
    EXPECT_EQ(LogWith("Receive api data whose level equal to zero.").size(), 1u);
}

TEST(DumperNameTest, GetNameAndId)
{
    struct Case {
        const char *name;
        bool ok;
        const char *module;
        int32_t pid;
        int32_t dev;
    } cases[] = {
        {"DATA_PREPROCESS", true, "DATA_PREPROCESS", -1, -1},
        {"DATA_PREPROCESS-1234-0", true, "DATA_PREPROCESS", 1234, 0},
        {"A-1", false, "", 0, 0},
        {"A-B-12-3", true, "A-B", 12, 3},
        {"A-12x-3", false, "", 0, 0},
        {"A-12-99999999999", false, "", 0, 0},
    };
    // The last two dash-separated parts are the numbers and the rest is the module, so A-B-12-3
    // gives A-B, 12 and 3. A name without a dash gives -1 for both, a single dash is refused, and
    // so is a number with a stray letter or one beyond the 32-bit range.
    for (const auto &c : cases) {
        std::string module;
        int32_t pid = 0;
        int32_t dev = 0;
        EXPECT_EQ(GetNameAndId(c.name, module, pid, dev), c.ok) << c.name;
        // The outputs are compared only after a success; what a refusal leaves in them is not
        // checked.
        if (c.ok) {
            EXPECT_EQ(module, c.module);
            EXPECT_EQ(pid, c.pid);
            EXPECT_EQ(dev, c.dev);
        }
    }
}

}  // namespace
