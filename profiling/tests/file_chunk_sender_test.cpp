// The file chunk sender and the sender pool: what a piece becomes in stream
// and file mode, batches, flushes, refusals and the pool's users. Also run
// under ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "file_chunk_sender.h"
#include "hdc_sender.h"
#include "message_codec.h"
#include "prof_log_fixture.h"
#include "profiler.pb.h"
#include "testsupport/wait.h"

namespace {

using namespace analysis::vtvp::streamio::client;
using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::transport::HdcSender;
using analysis::vtvp::transport::ITransport;
namespace proto = analysis::vtvp::proto;

// Keeps every frame; a closed gate holds the worker inside a send.
class RecordingTransport : public ITransport {
public:
    // The frame is stored only after the gate opens, so Count stays at 0 while a send is held.
    // Waiting on the condition releases the mutex, which lets the test call Count and SetGate in
    // the meantime.
    int SendBuffer(const void *data, int len) override
    {
        std::unique_lock<std::mutex> hold(mtx_);
        ++entered_;
        // Has to come before the wait: AwaitEntered must wake while this send is still held at the
        // gate.
        cond_.notify_all();
        cond_.wait(hold, [this] { return open_; });
        frames_.emplace_back(static_cast<const char *>(data), static_cast<size_t>(len));
        return failSends_ ? -1 : len;
    }
    // Stores nothing, so the checks on frames see only what arrives through the overload for
    // encoded bytes.
    int SendBuffer(std::shared_ptr<ProfileFileChunk>) override { return 0; }
    int CloseSession() override
    {
        ++closes_;
        return 0;
    }
    void WriteDone() override {}

    // A frame that doesn't decode to a file chunk request becomes a null entry rather than being
    // left out, so positions still match the order of sending.
    std::vector<std::shared_ptr<proto::FileChunkReq>> Chunks()
    {
        std::lock_guard<std::mutex> hold(mtx_);
        std::vector<std::shared_ptr<proto::FileChunkReq>> out;
        for (const auto &f : frames_) {
            out.push_back(std::dynamic_pointer_cast<proto::FileChunkReq>(analysis::vtvp::message::DecodeMessage(f)));
        }
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> hold(mtx_);
        return frames_.size();
    }
    void SetGate(bool open)
    {
        std::lock_guard<std::mutex> hold(mtx_);
        open_ = open;
        cond_.notify_all();
    }
    // The counter is never reset, so this waits for the first send only and returns at once after
    // that.
    void AwaitEntered()
    {
        std::unique_lock<std::mutex> hold(mtx_);
        cond_.wait(hold, [this] { return entered_ > 0; });
    }
    bool failSends_ = false;
    // Atomic because tests read it directly, without the mutex that guards the frames, the gate
    // and the counter.
    std::atomic<int> closes_{0};

private:
    std::mutex mtx_;
    std::condition_variable cond_;
    bool open_ = true;
    int entered_ = 0;
    std::vector<std::string> frames_;
};

// Has no stream_enabled key, which selects stream mode. The tag, both times and the data module
// are distinct values that the test finds again in the message.
const std::string kStreamCtx =
    "{\"module\":\"DATA_PREPROCESS\",\"tag\":\"t1\",\"dev_id\":\"64\",\"chunkStartTime\":11,\"chunkEndTime\":22,"
    "\"dataModule\":5}";

// The piece borrows its name and bytes, so it may be used only while both strings live. A
// temporary passed within a Send call lasts until that call returns. Empty bytes give a null
// pointer with length 0, which the sender turns into an end mark.
DataChunk Piece(const char *file, const std::string &bytes)
{
    DataChunk c;
    c.fileName = file;
    c.data = bytes.empty() ? nullptr : bytes.data();
    c.bufLen = static_cast<uint32_t>(bytes.size());
    return c;
}

// Sends happen on the pool's workers and Flush waits only a bounded time, so results are polled
// for instead of being checked once.
bool Eventually(const std::function<bool()> &ok)
{
    return testsupport::WaitUntil(ok);
}

class FileChunkSenderTest : public devproftest::ProfLogTest {
protected:
    void SetUp() override
    {
        transport_ = std::make_shared<RecordingTransport>();
        sender_ = std::make_shared<Sender>(transport_, "DATA_PREPROCESS-1-0", nullptr);
    }
    // The pool is a process-wide singleton that counts its users. A share not given back here
    // would leave workers running into the next test, so the flag records whether one was taken.
    void TearDown() override
    {
        if (poolStarted_) {
            SenderPool::instance()->Uninit();
        }
    }
    void StartPool()
    {
        ASSERT_EQ(SenderPool::instance()->Init(), 0);
        poolStarted_ = true;
    }
    // Turning streaming off selects local files. They land under data in the result directory with
    // the device id as suffix: piece a.b with device 3 goes to data/a.b.3.
    std::string FileCtx(const std::string &dir, const std::string &devId) const
    {
        return "{\"result_dir\":\"" + dir + "\",\"dev_id\":\"" + devId + "\",\"stream_enabled\":\"off\"}";
    }

    std::shared_ptr<RecordingTransport> transport_;
    std::shared_ptr<Sender> sender_;
    bool poolStarted_ = false;
};

TEST_F(FileChunkSenderTest, StreamModePieces)
{
    StartPool();
    ASSERT_EQ(sender_->Init(), 0);
    // The zero byte in the middle shows that the length counts and not a terminator: four bytes
    // must arrive, not two.
    ASSERT_EQ(sender_->Send(kStreamCtx, Piece("x.t1.64", std::string("ab\0c", 4))), 0);
    ASSERT_EQ(sender_->Send(kStreamCtx, Piece("x.t1.64", "")), 0);
    sender_->Flush();
    ASSERT_TRUE(Eventually([this] { return transport_->Chunks().size() >= 2; }));
    auto chunks = transport_->Chunks();
    ASSERT_EQ(chunks.size(), 2u);
    const auto &data = *chunks[0];
    // The message's file name is the job context's module, not the piece's.
    EXPECT_EQ(data.filename(), "DATA_PREPROCESS");
    EXPECT_EQ(data.chunk(), std::string("ab\0c", 4));
    EXPECT_EQ(data.chunksizeinbytes(), 4);
    EXPECT_EQ(data.tag(), "t1");
    EXPECT_TRUE(data.tagsuffix().empty());
    EXPECT_EQ(data.chunkstarttime(), 11u);
    EXPECT_EQ(data.chunkendtime(), 22u);
    EXPECT_EQ(data.datamodule(), 5);
    EXPECT_EQ(data.offset(), -1);
    EXPECT_FALSE(data.islastchunk());
    EXPECT_EQ(data.hdr().job_ctx(), kStreamCtx);
    const auto &end = *chunks[1];
    EXPECT_TRUE(end.islastchunk());
    EXPECT_EQ(end.chunksizeinbytes(), 0);
    EXPECT_TRUE(end.chunk().empty());
    // The end mark is sent with the same context as the data before it, yet carries neither its
    // tag nor its times.
    EXPECT_TRUE(end.tag().empty());
    EXPECT_EQ(end.chunkstarttime(), 0u);
}

TEST_F(FileChunkSenderTest, RefusedPieces)
{
    // The same call succeeds in other tests once Init has run, so the missing Init is the only
    // reason for this refusal.
    EXPECT_EQ(sender_->Send(kStreamCtx, Piece("a", "x")), -1);  // never initialised
    ASSERT_EQ(sender_->Init(), 0);
    EXPECT_EQ(sender_->Send("not json", Piece("a", "x")), -1);
    EXPECT_FALSE(LogWith("invalid job_ctx_json:not json").empty());
    DataChunk noName = Piece("a", "x");
    noName.fileName = nullptr;
    EXPECT_EQ(sender_->Send(kStreamCtx, noName), -1);
    DataChunk noBytes = Piece("a", "");
    // A length without bytes is not an end mark. The copy into the sender's own buffer fails and
    // the piece is refused.
    noBytes.bufLen = 3;
    EXPECT_EQ(sender_->Send(kStreamCtx, noBytes), -1);
    EXPECT_FALSE(LogWith("memcpy_s failed").empty());
    sender_->Uninit();
    EXPECT_EQ(sender_->Send(kStreamCtx, Piece("a", "x")), -1);
    // An empty queue answers -1, which also proves that none of the refused pieces was kept.
    EXPECT_EQ(sender_->Execute(), -1);  // nothing was queued
}

TEST_F(FileChunkSenderTest, BatchesOfSixtyFour)
{
    // Without a running pool the pieces wait in the queue; each Execute
    // takes at most 64 of them, in order.
    ASSERT_EQ(sender_->Init(), 0);
    // 65 is one more than a batch. The first Execute takes pieces 0 to 63, the second takes piece
    // 64, and the third finds the queue empty and answers -1. The strings made here are gone by
    // then, so Send must have copied their bytes.
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(sender_->Send(kStreamCtx, Piece("f", std::to_string(i))), 0);
    }
    EXPECT_EQ(sender_->Execute(), 0);
    EXPECT_EQ(transport_->Count(), 64u);
    EXPECT_EQ(sender_->Execute(), 0);
    EXPECT_EQ(sender_->Execute(), -1);
    auto chunks = transport_->Chunks();
    ASSERT_EQ(chunks.size(), 65u);
    for (int i = 0; i < 65; ++i) {
        EXPECT_EQ(chunks[i]->chunk(), std::to_string(i));
    }
}

TEST_F(FileChunkSenderTest, FileModeWritesLocalFiles)
{
    StartPool();
    ASSERT_EQ(sender_->Init(), 0);
    const std::string dir = tree_.Path("/r");
    const std::string ctx = FileCtx(dir, "3");
    // Two pieces under one name join into a single file in sending order, while the empty piece
    // still creates its file, with length 0.
    ASSERT_EQ(sender_->Send(ctx, Piece("a.b", "first,")), 0);
    ASSERT_EQ(sender_->Send(ctx, Piece("a.b", "second")), 0);
    ASSERT_EQ(sender_->Send(ctx, Piece("empty.x", "")), 0);
    sender_->Flush();
    EXPECT_TRUE(Eventually([this] {
        return tree_.Exists("/r/data/empty.x.3") && tree_.Exists("/r/data/a.b.3") &&
               tree_.ReadFile("/r/data/a.b.3") == "first,second";
    }));
    EXPECT_EQ(tree_.ReadFile("/r/data/a.b.3"), "first,second");
    EXPECT_TRUE(tree_.Exists("/r/data/empty.x.3"));
    EXPECT_EQ(tree_.ReadFile("/r/data/empty.x.3"), "");
    struct stat st {};
    ASSERT_EQ(stat((dir + "/data/a.b.3").c_str(), &st), 0);
    // The file is readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // File mode leaves the transport untouched; the later piece with streaming on is the first
    // frame it gets.
    EXPECT_EQ(transport_->Count(), 0u);
    // After the flush closed it, the file is opened again and continues
    // at its end.
    ASSERT_EQ(sender_->Send(ctx, Piece("a.b", ",third")), 0);
    sender_->Flush();
    EXPECT_TRUE(Eventually([this] { return tree_.ReadFile("/r/data/a.b.3") == "first,second,third"; }));
    // A context with streaming on (or without the key) streams.
    ASSERT_EQ(sender_->Send("{\"result_dir\":\"" + dir + "\",\"stream_enabled\":\"on\"}", Piece("a.b", "s")), 0);
    sender_->Flush();
    EXPECT_TRUE(Eventually([this] { return transport_->Count() == 1u; }));
}

TEST_F(FileChunkSenderTest, FileModeNeverFollowsALink)
{
    StartPool();
    ASSERT_EQ(sender_->Init(), 0);
    tree_.WriteFile("/r/target", "keep");
    // Written only so that the data directory exists before the link is placed in it.
    tree_.WriteFile("/r/data/.placeholder", "");
    // The link has exactly the name the sender will build from piece l and device 0, so the open
    // meets the link itself.
    ASSERT_EQ(symlink(tree_.Path("/r/target").c_str(), tree_.Path("/r/data/l.0").c_str()), 0);
    // Send only queues the piece and answers 0. The open fails later on a worker, so the log and
    // the unchanged target are what can be checked.
    ASSERT_EQ(sender_->Send(FileCtx(tree_.Path("/r"), "0"), Piece("l", "evil")), 0);
    sender_->Flush();  // bounded: a loaded machine's worker may not be through
    EXPECT_TRUE(Eventually([&] { return !LogWith("open file " + tree_.Path("/r/data/l.0") + " failed.").empty(); }));
    EXPECT_EQ(tree_.ReadFile("/r/target"), "keep");
}

TEST_F(FileChunkSenderTest, FlushWaitsABoundedTimeForABusyWorker)
{
    // Brings the one-second wait down to about 20 milliseconds, since 1 s times 0.02 is 0.02 s.
    testsupport::ScopedEnv scale("ZENTRA_SLEEP_SCALE", std::string("0.02"));
    StartPool();
    ASSERT_EQ(sender_->Init(), 0);
    transport_->SetGate(false);
    ASSERT_EQ(sender_->Send(kStreamCtx, Piece("f", "held")), 0);
    // Makes sure that the worker is inside the send before the clock starts; otherwise Flush might
    // be timed while nothing is held yet.
    transport_->AwaitEntered();
    const auto start = std::chrono::steady_clock::now();
    sender_->Flush();  // one second, scaled by the sleep seam
    // Much longer than the scaled wait, so a slow machine passes while a Flush without a bound
    // would not return at all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(transport_->Count(), 0u);
    // The worker stays blocked in the transport until this happens, so it must come before the
    // pool is stopped in TearDown.
    transport_->SetGate(true);
    EXPECT_TRUE(Eventually([this] { return transport_->Count() == 1; }));
}

TEST_F(FileChunkSenderTest, ManyPiecesFromManyThreadsKeepTheirOrderPerFile)
{
    StartPool();
    ASSERT_EQ(sender_->Init(), 0);
    constexpr int kThreads = 4;
    constexpr int kPieces = 300;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([this, t] {
            const std::string file = "file" + std::to_string(t);
            // The message takes its file name from the module in the context, so each thread puts
            // its own file name there. That is what lets the check below sort the frames by
            // producer.
            const std::string ctx = "{\"module\":\"" + file + "\",\"tag\":\"t\"}";
            for (int i = 0; i < kPieces; ++i) {
                // A failed assertion leaves only this lambda; the total of 1200 frames expected
                // below would then not be reached.
                ASSERT_EQ(sender_->Send(ctx, Piece(file.c_str(), std::to_string(i))), 0);
            }
        });
    }
    for (auto &p : producers) {
        p.join();
    }
    sender_->Flush();
    ASSERT_TRUE(Eventually([this] { return transport_->Count() == kThreads * kPieces; }));
    std::map<std::string, int> next;
    for (const auto &c : transport_->Chunks()) {
        ASSERT_NE(c, nullptr);
        // The counter for a new file name starts at 0, so each file must deliver 0, 1, 2 and so
        // on. Frames of different files may interleave freely.
        EXPECT_EQ(c->chunk(), std::to_string(next[c->filename()]++)) << c->filename();
    }
}

TEST_F(FileChunkSenderTest, PooledPieces)
{
    // One chunk of 16 bytes in total, so a single file in use exhausts the pool and a chunk that
    // isn't returned shows up at once.
    auto pool = std::make_shared<ChunkPool>(1, 16);
    ASSERT_TRUE(pool->Init());
    auto sender = std::make_shared<Sender>(transport_, "pooled", pool);
    ASSERT_EQ(sender->Init(), 0);
    auto file = sender->InitNewFile(kStreamCtx, "a");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetChunk()->GetBufferSize(), 16u);
    EXPECT_EQ(pool->TryAlloc(), nullptr);
    sender->AddFileIntoCache("a", file);
    EXPECT_EQ(sender->GetFileFromCache("b"), nullptr);
    // Taking the first file also removes it from the cache, which is why the next call finds none.
    EXPECT_EQ(sender->GetFirstFileFromCache(), file);
    EXPECT_EQ(sender->GetFirstFileFromCache(), nullptr);
    // The cache has already let go of the file, so this is the last reference, and dropping it
    // returns the chunk.
    file.reset();  // its chunk goes back
    // The unusable context is noticed after a chunk was taken. That chunk must go back on the
    // failure path, or the allocation below would find the pool empty.
    EXPECT_EQ(sender->InitNewFile("bad", "a"), nullptr);
    EXPECT_FALSE(LogWith("release chunk a.").empty());
    EXPECT_NE(pool->TryAlloc(), nullptr);
}

TEST_F(FileChunkSenderTest, PoolUsersAndDispatch)
{
    SenderPool &pool = *SenderPool::instance();
    EXPECT_EQ(pool.Dispatch(sender_), -1);  // not started
    ASSERT_EQ(pool.Init(), 0);
    // The second Init adds a user but no new workers, so the creation line appears once and two
    // Uninit calls are needed to stop.
    ASSERT_EQ(pool.Init(), 0);
    EXPECT_EQ(LogWith("createing sender pool").size(), 1u);
    pool.Uninit();
    // One user is left: the workers still run.
    EXPECT_EQ(pool.Dispatch(sender_), 0);
    pool.Uninit();
    EXPECT_EQ(pool.Dispatch(sender_), -1);
}

// These tests never call StartPool: HdcSender takes its own share of the pool in Init and gives it
// back in Uninit.
class HdcSenderTest : public FileChunkSenderTest {};

TEST_F(HdcSenderTest, InitRefusalsAndSends)
{
    HdcSender none;
    EXPECT_EQ(none.SendData(kStreamCtx, Piece("a", "x")), -1);
    EXPECT_FALSE(LogWith("[HdcSender::SendData]sender_ is null").empty());
    none.Flush();
    EXPECT_FALSE(LogWith("[HdcSender::Flush]sender_ is null").empty());
    EXPECT_EQ(none.Init(transport_, ""), -1);
    EXPECT_EQ(none.Init(nullptr, "m"), -1);
    // An empty module name and a null transport are refused with the same message.
    EXPECT_EQ(LogWith("[Init]transport is null").size(), 2u);

    HdcSender sender;
    ASSERT_EQ(sender.Init(transport_, "m-1-0"), 0);
    EXPECT_FALSE(LogWith("[m-1-0] Init.").empty());
    // An empty array is valid JSON but not the object a job context has to be.
    EXPECT_EQ(sender.SendData("[]", Piece("a", "x")), -1);
    EXPECT_FALSE(LogWith("[HdcSender::SendData]parameters is invalid.").empty());
    ASSERT_EQ(sender.SendData(kStreamCtx, Piece("a", "x")), 0);
    sender.Flush();
    EXPECT_TRUE(Eventually([this] { return transport_->Count() == 1u; }));
    sender.Uninit();
    // Stopping the sender also closes the session of the transport it was given.
    EXPECT_EQ(transport_->closes_.load(), 1);
    EXPECT_EQ(sender.SendData(kStreamCtx, Piece("a", "x")), -1);
    sender.Uninit();  // a second stop gives nothing more up
}

TEST_F(HdcSenderTest, OneModuleStoppingLeavesTheOthersRunning)
{
    auto other = std::make_shared<RecordingTransport>();
    HdcSender first;
    HdcSender second;
    ASSERT_EQ(first.Init(transport_, "first-1-0"), 0);
    ASSERT_EQ(second.Init(other, "second-1-0"), 0);
    // Gives up one of two shares in the pool, so the workers must go on serving the second sender.
    first.Uninit();
    ASSERT_EQ(second.SendData(kStreamCtx, Piece("a", "still")), 0);
    second.Flush();
    EXPECT_TRUE(Eventually([&] { return other->Count() == 1u; }));
    second.Uninit();
    // Dispatching a null sender serves as a probe: it answers 0 while the pool runs and -1 once
    // the last share is gone.
    EXPECT_EQ(SenderPool::instance()->Dispatch(nullptr), -1);
}

TEST_F(HdcSenderTest, ASenderLetGoOfWithoutStopGivesUpItsShare)
{
    {
        HdcSender sender;
        ASSERT_EQ(sender.Init(transport_, "m-1-0"), 0);
        EXPECT_EQ(SenderPool::instance()->Dispatch(nullptr), 0);
    }
    // Leaving the scope did the same as Uninit: the pool has lost its only user and the session
    // was closed exactly once.
    EXPECT_EQ(SenderPool::instance()->Dispatch(nullptr), -1);
    EXPECT_EQ(transport_->closes_.load(), 1);
}

}  // namespace
