// Uploaders and their registry: push order, raw and record chunks, normal and
// forced stops, flushing, the job map and control files. Also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "job_context.h"
#include "prof_log_fixture.h"
#include "uploader.h"
#include "testsupport/wait.h"
#include "uploader_transport.h"

namespace {

using namespace analysis::vtvp::transport;
using analysis::vtvp::ProfileFileChunk;
using devproftest::RecordingTransport;

// Feeds uploaders and their registry with small chunks and checks what a RecordingTransport
// receives. An uploader needs Init, which sets the queue size, and Start before its thread hands
// queued chunks to the transport. Stop(false) sends what is queued before it returns, so tests
// read the transport after it; Stop(true) gives up the rest. Where timing matters, the transport's
// gate holds the thread inside a send, so the state of the queue is known.
std::shared_ptr<ProfileFileChunk> Chunk(const std::string &bytes, int32_t module = 1)
{
    auto c = std::make_shared<ProfileFileChunk>();
    c->fileName = "f." + bytes;
    c->chunk = bytes;
    c->chunkSize = bytes.size();
    c->chunkModule = module;
    return c;
}

class UploaderTest : public devproftest::ProfLogTest {
protected:
    // The registry is shared by the whole process; clearing it keeps uploaders and job ids from
    // reaching the next test.
    void TearDown() override { UploaderMgr::instance()->Uninit(); }

    // Shared with the uploaders, so what was sent can still be read after they are gone.
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(UploaderTest, ChunksReachTheTransportInPushOrderFromSeveralProducers)
{
    auto uploader = std::make_shared<Uploader>(transport_);
    // Four places for 600 chunks make the producers wait for room again and again.
    ASSERT_EQ(uploader->Init(4), 0);
    uploader->SetThreadName("VIRU_Upld_t");
    ASSERT_EQ(uploader->Start(), 0);
    constexpr int kProducers = 3;
    constexpr int kEach = 200;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                // Producer and running number travel in the bytes: "2:17" is the 18th chunk of
                // producer 2.
                ASSERT_EQ(uploader->UploadData(Chunk(std::to_string(p) + ":" + std::to_string(i))), 0);
            }
        });
    }
    for (auto &t : producers) {
        t.join();
    }
    ASSERT_EQ(uploader->Stop(false), 0);
    const auto sent = transport_->Taken();
    ASSERT_EQ(sent.size(), static_cast<size_t>(kProducers * kEach));
    // Each producer's chunks keep their order (the queue is small, so pushes waited).
    std::vector<int> next(kProducers, 0);
    for (const auto &s : sent) {
        const int p = std::stoi(s.bytes.substr(0, s.bytes.find(':')));
        // Each producer's numbers must come as 0, 1, 2 and so on, so a lost, doubled or swapped
        // chunk fails here. How the producers interleave is left open.
        EXPECT_EQ(std::stoi(s.bytes.substr(s.bytes.find(':') + 1)), next[p]++);
        EXPECT_FALSE(s.raw);
    }
}

TEST_F(UploaderTest, RawBytesGoUnchangedAndOtherChunksAsRecords)
{
    auto uploader = std::make_shared<Uploader>(transport_);
    ASSERT_EQ(uploader->Init(8), 0);
    ASSERT_EQ(uploader->Start(), 0);
    // The nine bytes written out and the literal's closing zero make ten. The length is needed
    // because the leading zero byte would otherwise end the string at once.
    const std::string raw("\0\x01raw\xffxyz", 10);
    ASSERT_EQ(uploader->UploadData(raw.data(), 10), 0);
    ASSERT_EQ(uploader->UploadData(Chunk("rec", 3)), 0);
    ASSERT_EQ(uploader->UploadData(Chunk("six", 6)), 0);  // a chunk of the raw module goes as bytes too
    uploader->Stop(false);
    const auto sent = transport_->Taken();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].raw);
    EXPECT_EQ(sent[0].bytes, raw);
    EXPECT_FALSE(sent[1].raw);
    EXPECT_EQ(sent[1].fileName, "f.rec");
    EXPECT_EQ(sent[1].module, 3);
    EXPECT_TRUE(sent[2].raw);
    EXPECT_EQ(sent[2].bytes, "six");
}

TEST_F(UploaderTest, FailedSendsAreLoggedAndDropped)
{
    transport_->failSends_ = true;
    transport_->shortSends_ = true;
    auto uploader = std::make_shared<Uploader>(transport_);
    ASSERT_EQ(uploader->Init(8), 0);
    ASSERT_EQ(uploader->Start(), 0);
    ASSERT_EQ(uploader->UploadData("abcd", 4), 0);
    ASSERT_EQ(uploader->UploadData(Chunk("x")), 0);
    ASSERT_EQ(uploader->UploadData(Chunk("y")), 0);
    uploader->Stop(false);
    // The transport notes failed sends too, so three entries for three uploads mean one attempt
    // each.
    EXPECT_EQ(transport_->Taken().size(), 3u);  // nothing retried
    EXPECT_EQ(LogWith("Failed to upload data, data_len=4 bytes, sent len=3 bytes").size(), 1u);
    // This shorter text also matches the line with the lengths, so the raw upload and the two
    // chunks make three.
    EXPECT_EQ(LogWith("Failed to upload data").size(), 3u);
}

TEST_F(UploaderTest, RefusedUploads)
{
    Uploader fresh(transport_);
    EXPECT_EQ(fresh.UploadData(Chunk("a")), -1);
    EXPECT_EQ(fresh.UploadData("a", 1), -1);
    EXPECT_EQ(fresh.Stop(false), 0);  // before Init: nothing
    EXPECT_EQ(fresh.Flush(), 0);
    EXPECT_FALSE(LogWith("Uploader was not inited.").empty());

    auto uploader = std::make_shared<Uploader>(transport_);
    ASSERT_EQ(uploader->Init(8), 0);
    ASSERT_EQ(uploader->Start(), 0);
    EXPECT_EQ(uploader->UploadData(nullptr), -1);
    EXPECT_EQ(uploader->UploadData(nullptr, 3), -1);
    EXPECT_EQ(uploader->UploadData("abc", -1), -1);
    // A null chunk, a null pointer and a negative length are refused with the same message.
    EXPECT_EQ(LogWith("[Uploader::UploadData]data is nullptr.").size(), 3u);
    uploader->Stop(false);
    EXPECT_EQ(uploader->UploadData(Chunk("late")), -1);
    // A stopped uploader fails at the push, unlike the uninitialised one above, which is refused
    // for lacking Init.
    EXPECT_EQ(LogWith("[Uploader::UploadData]Push data failed.").size(), 1u);
    EXPECT_EQ(uploader->Stop(true), 0);  // a second stop does nothing
    // One line for three stops: those before Init and after the first real stop leave no trace.
    EXPECT_EQ(LogWith("Stopping uploader").size(), 1u);
    EXPECT_TRUE(transport_->Taken().empty());
}

TEST_F(UploaderTest, ForcedStopHandsAtMostOneMoreChunk)
{
    auto uploader = std::make_shared<Uploader>(transport_);
    ASSERT_EQ(uploader->Init(16), 0);
    ASSERT_EQ(uploader->Start(), 0);
    // Closed before the first upload, so the thread is sure to get stuck with chunk 0.
    transport_->SetGate(false);
    ASSERT_EQ(uploader->UploadData(Chunk("0")), 0);
    transport_->AwaitEntered(1);  // the thread holds chunk 0 inside the send
    for (int i = 1; i < 6; ++i) {
        // With 16 places these five uploads do not block, although nothing is being taken out.
        ASSERT_EQ(uploader->UploadData(Chunk(std::to_string(i))), 0);
    }
    // The stop waits for the thread held in the send, so it runs beside the test. The gate opens
    // only after the log shows the stop under way; otherwise the thread could send several chunks
    // first.
    std::thread stopper([&] { uploader->Stop(true); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !LogWith("Stopping uploader, force_quit:1.").empty(); }));
    transport_->SetGate(true);
    stopper.join();
    // Chunk 0 was already inside the send and one more may follow; the remaining chunks are given
    // up.
    EXPECT_LE(transport_->Taken().size(), 2u);
    EXPECT_GE(transport_->Taken().size(), 1u);
    EXPECT_FALSE(LogWith("force_quit:1").empty());
}

TEST_F(UploaderTest, FlushWaitsForTheQueueToEmpty)
{
    auto uploader = std::make_shared<Uploader>(transport_);
    ASSERT_EQ(uploader->Init(16), 0);
    ASSERT_EQ(uploader->Flush(), 0);  // empty: at once, the thread not even running
    ASSERT_EQ(uploader->Start(), 0);
    transport_->SetGate(false);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(uploader->UploadData(Chunk(std::to_string(i))), 0);
    }
    transport_->AwaitEntered(1);
    // Flush blocks this thread while the gate is closed, so another one has to open it.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        transport_->SetGate(true);
    });
    ASSERT_EQ(uploader->Flush(), 0);
    opener.join();
    // Flush watches the queue, which is empty once the last chunk is taken out but perhaps not yet
    // sent: 4 - 1 = 3 are certain.
    EXPECT_GE(transport_->Taken().size(), 3u);  // the last may still be in the transport
    uploader->Stop(false);
    EXPECT_EQ(transport_->Taken().size(), 4u);
}

TEST_F(UploaderTest, FlushAfterAForcedStopReturns)
{
    auto uploader = std::make_shared<Uploader>(transport_);
    ASSERT_EQ(uploader->Init(16), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(uploader->UploadData(Chunk(std::to_string(i))), 0);
    }
    uploader->Stop(true);  // never started: the queue stays full
    // No thread will ever empty this queue, so Flush must return instead of waiting for it.
    EXPECT_EQ(uploader->Flush(), 0);
}

TEST_F(UploaderTest, RegistryCreatesNamesFindsAndRemoves)
{
    auto *mgr = UploaderMgr::instance();
    EXPECT_EQ(mgr->CreateUploader("7", nullptr, 8), -1);
    EXPECT_FALSE(LogWith("Transport is invalid!").empty());
    ASSERT_EQ(mgr->CreateUploader("7", transport_, 8), 0);

    std::shared_ptr<Uploader> found;
    mgr->GetUploader("7", found);
    ASSERT_NE(found, nullptr);
    // The thread name is a fixed prefix followed by the id the uploader is registered under.
    EXPECT_EQ(found->GetThreadName(), "VIRU_Upld_7");
    EXPECT_EQ(found->GetTransport(), transport_);

    // Starts out non-null so that a lookup which cleared its argument would be noticed.
    std::shared_ptr<Uploader> kept = found;
    mgr->GetUploader("nope", kept);
    EXPECT_EQ(kept, found);  // unchanged when none is registered
    EXPECT_EQ(mgr->UploadData("nope", "ab", 2), -1);
    EXPECT_FALSE(LogWith("Get id[nope] uploader failed, dataLen:2 bytes").empty());
    EXPECT_EQ(mgr->UploadData("nope", Chunk("a")), -1);

    mgr->AddUploader("", found);
    mgr->AddUploader("empty", nullptr);
    // Starts out null and must stay so through both lookups, as neither entry gives an uploader.
    std::shared_ptr<Uploader> none;
    mgr->GetUploader("", none);
    mgr->GetUploader("empty", none);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(mgr->UploadData("7", "raw", 3), 0);
    EXPECT_EQ(mgr->UploadData("7", Chunk("rec")), 0);
    // Removes the registry's reference only; found still owns the uploader and its running thread.
    mgr->DelUploader("7");
    std::shared_ptr<Uploader> gone;
    mgr->GetUploader("7", gone);
    EXPECT_EQ(gone, nullptr);
    // A removed uploader keeps working for whoever still holds it.
    EXPECT_EQ(found->UploadData(Chunk("after")), 0);
    found->Stop(false);
    const auto sent = transport_->Taken();
    // Two uploads went through the registry and one through the kept pointer, in that order.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes, "raw");
    EXPECT_EQ(sent[2].bytes, "after");

    ASSERT_EQ(mgr->CreateUploader("a", transport_, 8), 0);
    ASSERT_EQ(mgr->CreateUploader("b", transport_, 8), 0);
    mgr->DelAllUploader();
    // A failed lookup leaves its argument alone, so gone, still null from above, serves for both
    // ids.
    mgr->GetUploader("a", gone);
    mgr->GetUploader("b", gone);
    EXPECT_EQ(gone, nullptr);
}

TEST_F(UploaderTest, JobMapByDeviceAndMode)
{
    auto *mgr = UploaderMgr::instance();
    mgr->AddMapByDevIdMode(0, "", "job-a");
    EXPECT_FALSE(LogWith("devModeKey:0_def_mode, jobId:job-a").empty());
    EXPECT_EQ(mgr->GetJobId(0, ""), "job-a");
    // Both lookups end at the key 0_def_mode logged above.
    EXPECT_EQ(mgr->GetJobId(0, "def_mode"), "job-a");
    EXPECT_EQ(mgr->GetJobId(1, "x"), "");
    mgr->AddMapByDevIdMode(0, "", "job-b");
    EXPECT_EQ(mgr->GetJobId(0, ""), "job-b");
    // The first add is a plain insert; only the second, which replaces job-a, logs an update.
    EXPECT_EQ(LogWith("Update devModeJobMap_").size(), 1u);
    mgr->Uninit();
    // Uninit clears the job map along with the uploaders.
    EXPECT_EQ(mgr->GetJobId(0, ""), "");
}

TEST_F(UploaderTest, ControlFileTextBecomesOneChunk)
{
    auto *mgr = UploaderMgr::instance();
    // Uploader 9 exists, so the first two refusals below come from the arguments and only the
    // third from an unknown id.
    ASSERT_EQ(mgr->CreateUploader("9", transport_, 8), 0);
    auto ctx = std::make_shared<analysis::vtvp::message::JobContext>();
    ctx->job_id = "9";
    ctx->dev_id = "2";
    FileDataParams params{"info.json", true, 4};
    EXPECT_EQ(mgr->UploadCtrlFileData("9", "", params, ctx), -1);
    EXPECT_EQ(mgr->UploadCtrlFileData("9", "text", params, nullptr), -1);
    EXPECT_EQ(mgr->UploadCtrlFileData("none", "text", params, ctx), -1);

    std::shared_ptr<ProfileFileChunk> seen;
    // Keeps the chunk itself, so the test can look at its offset, last flag and extra info.
    class Capture : public RecordingTransport {
    public:
        explicit Capture(std::shared_ptr<ProfileFileChunk> &out) : out_(out) {}
        // Overriding one overload hides the others of that name, which the using line below brings
        // back.
        int SendBuffer(std::shared_ptr<ProfileFileChunk> chunk) override
        {
            out_ = chunk;
            return 0;
        }
        using RecordingTransport::SendBuffer;
        // Refers to the test's own variable, which has to live until the uploader is done.
        std::shared_ptr<ProfileFileChunk> &out_;
    };
    ASSERT_EQ(mgr->CreateUploader("10", std::make_shared<Capture>(seen), 8), 0);
    ASSERT_EQ(mgr->UploadCtrlFileData("10", "{\"a\":1}", params, ctx), 0);
    std::shared_ptr<Uploader> uploader;
    mgr->GetUploader("10", uploader);
    // The chunk is stored by the uploader's thread; this stop makes sure it has arrived and that
    // the thread no longer writes while the test reads.
    uploader->Stop(false);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->fileName, "info.json");
    EXPECT_EQ(seen->offset, -1);
    EXPECT_EQ(seen->chunk, "{\"a\":1}");
    // The text {"a":1} has seven characters.
    EXPECT_EQ(seen->chunkSize, 7u);
    EXPECT_TRUE(seen->isLastChunk);
    EXPECT_EQ(seen->chunkModule, 4);
    // Job id and device id of the context joined by a dot, "9" and "2"; the id of the uploader
    // used, 10, plays no part.
    EXPECT_EQ(seen->extraInfo, "9.2");
    // Ends uploader 9 first, so a chunk wrongly queued there could not arrive after the check.
    mgr->Uninit();
    EXPECT_TRUE(transport_->Taken().empty());
}

}  // namespace
