// The string dictionary: ids, look-ups and what its saves upload through the
// uploader "64". The dictionary lives as long as the process, so each test
// that fills it runs in a fresh child process and starts from an empty one.
// Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

#include "hash_data.h"
#include "fresh_process.h"
#include "prof_log_fixture.h"
#include "uploader.h"
#include "uploader_transport.h"

namespace {

using namespace analysis::vtvp::transport;
using devproftest::RecordingTransport;

// Checks a process-wide dictionary that turns text into 64-bit ids and uploads the pairs it has
// learned. A test learns texts, calls a save, stops the uploader and compares what the recording
// transport took with the expected "id:text" lines. Register has to come before the saves that
// should send, and Drain after the last one, because it stops the uploader. Two kinds of
// dictionary are covered: a global one that learns without Init, and one per module that needs it.
class HashDataTest : public devproftest::ProfLogTest {
protected:
    // Runs in the parent process only, since a fresh child leaves through _exit before any
    // tear-down.
    void TearDown() override
    {
        HashData::instance()->Uninit();
        UploaderMgr::instance()->Uninit();
    }
    // The saves look their uploader up by the name "64", so another name here would leave them
    // with nowhere to send. A failed assertion returns from this helper alone, not from the
    // calling test.
    void Register() { ASSERT_EQ(UploaderMgr::instance()->CreateUploader("64", transport_, 64), 0); }
    // Stops the uploader "64" so everything pushed has reached the transport.
    std::vector<RecordingTransport::Sent> Drain()
    {
        std::shared_ptr<Uploader> uploader;
        UploaderMgr::instance()->GetUploader("64", uploader);
        if (uploader != nullptr) {
            // The stop must come before Taken: pushed data travels through the uploader, so
            // reading the transport earlier could miss some. With no uploader registered the list
            // is simply what the transport already holds.
            uploader->Stop(false);
        }
        return transport_->Taken();
    }

    HashData &dict_ = *HashData::instance();
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
};

TEST_F(HashDataTest, DoubleHashValues)
{
    // The two halves of an id are separate 32-bit hashes. For "abc" (97, 98, 99) the high half is
    // 97*29*29 + 98*29 + 99 = 84518 and the low half is 97*131*131 + 98*131 + 99 = 1677554. The
    // "\xff" case pins that a byte counts as 255 and not as a negative char.
    const struct {
        std::string text;
        uint64_t id;
    } cases[] = {
        {"", 0},
        {"a", 416611827809ULL},
        {"abc", 363002047600882ULL},
        {"abc", (84518ULL << 32) | 1677554ULL},
        {"\xff", (255ULL << 32) | 255ULL},
        {std::string(20, 'z'), 8411366037593985872ULL},  // both halves wrap around 2^32
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dict_.DoubleHash(c.text), c.id) << c.text;
    }
}

TEST_F(HashDataTest, GlobalIdsAndLookups)
{
    devproftest::InFreshProcess(tree_, [&] {
        // Empty text is refused with the largest 64-bit value, although DoubleHash("") itself is
        // 0. The module form below in ModuleIdsNeedInitAndAKnownModule reports its refusals as 0
        // instead.
        EXPECT_EQ(dict_.GenHashId(""), std::numeric_limits<uint64_t>::max());
        EXPECT_FALSE(LogWith("HashData hashInfo is empty().").empty());
        const uint64_t id = dict_.GenHashId("abc");
        EXPECT_EQ(id, 363002047600882ULL);
        EXPECT_EQ(dict_.GenHashId("abc"), id);
        EXPECT_EQ(dict_.GetHashInfo(id), "abc");
        // An unknown id gives an empty string and a log line, so a caller can't tell the failure
        // from the result type alone.
        EXPECT_EQ(dict_.GetHashInfo(1), "");
        EXPECT_FALSE(LogWith("HashData not find hashId:1").empty());
        EXPECT_FALSE(dict_.IsInit());  // the global dictionary needs no Init

        // Learned once: one pair in the upload.
        ASSERT_EQ(dict_.Init(), 0);
        Register();
        // The argument comes out as the chunk's last flag: false here, hence the check on
        // sent[0].last below.
        dict_.SaveNewHashData(false);
        const auto sent = Drain();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, "363002047600882:abc\n");
        EXPECT_EQ(sent[0].fileName, "unaging.additional.hash_dic");
        EXPECT_EQ(sent[0].module, 5);
        EXPECT_EQ(sent[0].extraInfo, "64.64");
        EXPECT_FALSE(sent[0].last);
    });
}

TEST_F(HashDataTest, ModuleIdsNeedInitAndAKnownModule)
{
    devproftest::InFreshProcess(tree_, [&] {
        // Before Init a module call learns nothing and returns 0; an unsupported module and a null
        // text give the same 0 further down.
        EXPECT_EQ(dict_.GenHashId("Kyprof", "op", 2), 0u);
        EXPECT_EQ(dict_.GetHashData("Kyprof", 1), "");
        ASSERT_EQ(dict_.Init(), 0);
        EXPECT_TRUE(dict_.IsInit());
        EXPECT_EQ(dict_.Init(), 0);
        EXPECT_FALSE(LogWith("HashData repeated initialize").empty());
        EXPECT_EQ(dict_.GenHashId("Other", "op", 2), 0u);
        EXPECT_FALSE(LogWith("HashData not support module:Other").empty());
        EXPECT_EQ(dict_.GenHashId("Kyprof", nullptr, 4), 0u);

        // The length is passed explicitly and the text holds both separators of the upload format,
        // ':' and a newline. It must still come back unchanged from the look-up.
        const uint64_t id = dict_.GenHashId("Kyprof", "op:a\nb", 6);
        EXPECT_EQ(id, dict_.DoubleHash("op:a\nb"));
        EXPECT_EQ(dict_.GenHashId("Kyprof", "op:a\nb", 6), id);
        EXPECT_EQ(dict_.GetHashData("Kyprof", id), "op:a\nb");
        // The id is computed from the text alone, so it would be the same number in each
        // dictionary; only the one that learned the text can resolve it.
        EXPECT_EQ(dict_.GetHashData("DATA_PREPROCESS", id), "");  // dictionaries are separate
        EXPECT_EQ(dict_.GetHashInfo(id), "");

        dict_.Uninit();
        EXPECT_FALSE(dict_.IsInit());
        EXPECT_EQ(dict_.GenHashId("Kyprof", "op", 2), 0u);
        ASSERT_EQ(dict_.Init(), 0);
        EXPECT_EQ(dict_.GetHashData("Kyprof", id), "");  // emptied
    });
}

TEST_F(HashDataTest, IncrementalSavesSendEachPairOnce)
{
    devproftest::InFreshProcess(tree_, [&] {
        ASSERT_EQ(dict_.Init(), 0);
        dict_.GenHashId("one");
        dict_.SaveNewHashData(true);  // no uploader "64": nothing, index kept
        Register();
        // Sends "one" with the last flag set. The repeat after it has nothing new and sends no
        // empty chunk, even with true, so five saves in this test make two uploads.
        dict_.SaveNewHashData(true);
        dict_.SaveNewHashData(true);  // nothing new
        dict_.GenHashId("two");
        dict_.GenHashId("one");
        dict_.SaveNewHashData(false);
        dict_.SaveNewHashData(false);
        const auto sent = Drain();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].bytes, std::to_string(dict_.DoubleHash("one")) + ":one\n");
        EXPECT_TRUE(sent[0].last);
        EXPECT_EQ(sent[1].bytes, std::to_string(dict_.DoubleHash("two")) + ":two\n");
        EXPECT_FALSE(sent[1].last);
    });
}

TEST_F(HashDataTest, FullSaveSendsModulesWholeThenRearmsTheGlobalList)
{
    devproftest::InFreshProcess(tree_, [&] {
        ASSERT_EQ(dict_.Init(), 0);
        Register();
        dict_.SaveHashData(0);  // only device 64 is served
        EXPECT_FALSE(LogWith("HashData devId 0 is invalid").empty());
        dict_.GenHashId("Kyprof", "zeta", 4);
        dict_.GenHashId("Kyprof", "alpha", 5);
        dict_.GenHashId("g1");
        // A full save writes each non-empty module as its own file, then the global pairs. It also
        // leaves the incremental index in a state where the next SaveNewHashData(true) sends
        // nothing and starts the list over.
        dict_.SaveHashData(64);      // Kyprof (DATA_PREPROCESS is empty), then the global pair
        dict_.SaveNewHashData(true);  // only re-arms
        dict_.GenHashId("g2");
        dict_.SaveNewHashData(true);  // the whole global list again
        const auto sent = Drain();
        ASSERT_EQ(sent.size(), 3u);
        EXPECT_FALSE(LogWith("HashData is null, module:DATA_PREPROCESS").empty());
        EXPECT_EQ(sent[0].fileName, "Kyprof.hash_dic");
        // The module's pairs arrive in text order here, not in the order learned: "zeta" was added
        // first.
        EXPECT_EQ(sent[0].bytes, std::to_string(dict_.DoubleHash("alpha")) + ":alpha\n" +
                                     std::to_string(dict_.DoubleHash("zeta")) + ":zeta\n");
        EXPECT_TRUE(sent[0].last);
        EXPECT_EQ(sent[0].extraInfo, "64.64");
        EXPECT_EQ(sent[1].fileName, "unaging.additional.hash_dic");
        EXPECT_EQ(sent[1].bytes, std::to_string(dict_.DoubleHash("g1")) + ":g1\n");
        EXPECT_EQ(sent[2].bytes, std::to_string(dict_.DoubleHash("g1")) + ":g1\n" +
                                     std::to_string(dict_.DoubleHash("g2")) + ":g2\n");
        EXPECT_FALSE(LogWith("total_size_HashData, module:Kyprof, saveLen:").empty());
    });
}

TEST_F(HashDataTest, SavesBeforeInitSendNothing)
{
    devproftest::InFreshProcess(tree_, [&] {
        Register();
        dict_.GenHashId("x");
        dict_.SaveHashData(64);
        dict_.SaveNewHashData(true);
        // One line from each of the two saves. Learning "x" worked without Init, but neither save
        // sends it, even though an uploader is registered.
        EXPECT_EQ(LogWith("HashData not inited").size(), 2u);
        EXPECT_TRUE(Drain().empty());
    });
}

TEST_F(HashDataTest, ConcurrentCallersGetOneIdPerText)
{
    devproftest::InFreshProcess(tree_, [&] {
        ASSERT_EQ(dict_.Init(), 0);
        Register();
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t) {
            // All four threads learn the same 100 texts, so they race on first insertion. Each
            // also saves at i = 0, 25, 50 and 75, which puts 16 saves in competition with the
            // inserts.
            callers.emplace_back([this] {
                for (int i = 0; i < 100; ++i) {
                    const std::string text = "t" + std::to_string(i);
                    EXPECT_EQ(dict_.GenHashId(text), dict_.DoubleHash(text));
                    dict_.GenHashId("Kyprof", text.data(), static_cast<uint32_t>(text.size()));
                    if (i % 25 == 0) {
                        dict_.SaveNewHashData(false);
                    }
                }
            });
        }
        for (auto &t : callers) {
            t.join();
        }
        // Picks up whatever was learned after the last save inside the threads; without it the
        // count could fall short of 100.
        dict_.SaveNewHashData(true);
        size_t lines = 0;
        for (const auto &s : Drain()) {
            // No text contains a newline, so newlines count pairs. The Kyprof copies don't add to
            // the sum, because incremental saves cover the global list only.
            lines += static_cast<size_t>(std::count(s.bytes.begin(), s.bytes.end(), '\n'));
        }
        EXPECT_EQ(lines, 100u);  // every text uploaded exactly once
    });
}

}  // namespace
