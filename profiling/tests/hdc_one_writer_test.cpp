// One HDC session, several writers: two threads, then two uploaders, send
// chunks of many fragments on one transport while the host reads; every
// chunk arrives whole, with its own bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hdc_pair_fixture.h"
#include "hdc_transport.h"
#include "host_packets.h"
#include "prof_log_fixture.h"
#include "uploader.h"

namespace {

using namespace analysis::vtvp::transport;
using analysis::vtvp::ProfileFileChunk;
namespace zdx = Analysis::Vtvp::Zdx;

// Checks that chunks sent by competing writers over one HDC session are not mixed. Each chunk's
// bytes can be rebuilt from the writer and index in its head, so the reader thread started in
// SetUp verifies a packet without sharing data with the writers. It records arrivals and errors in
// plain members, which the tests look at only after joining it in ExpectAllArrived. The two tests
// differ in who calls the transport: bare threads, or two uploaders with a producer each.
constexpr int kPerWriter = 200;
// With the fixture's segment of 1024 a chunk takes about six fragments, which gives the other
// writer places to cut in.
constexpr size_t kChunkBytes = 6000;  // several fragments each (see the fixture)

// Writer w's chunk i: "w.i" then filler of one byte that names both.
std::string Bytes(int writer, int i)
{
    // Writer 1's chunk 9 starts with "1.9:" and is filled with 5996 times 'J' ('A' + 7 + 2).
    // Writer 0 uses the letters A to G and writer 1 H to N, so a fragment of the other writer
    // always shows.
    std::string head = std::to_string(writer) + "." + std::to_string(i) + ":";
    return head + std::string(kChunkBytes - head.size(), static_cast<char>('A' + writer * 7 + i % 7));
}

std::shared_ptr<ProfileFileChunk> Chunk(int writer, int i)
{
    auto c = std::make_shared<ProfileFileChunk>();
    c->fileName = "w" + std::to_string(writer) + ".data";
    c->extraInfo = "1.0";
    c->chunk = Bytes(writer, i);
    // Must equal the real length, as the transport refuses a chunk whose size disagrees with its
    // bytes.
    c->chunkSize = c->chunk.size();
    c->offset = -1;
    c->chunkModule = 3;
    return c;
}

class HdcOneWriterTest : public devproftest::HdcPairTest {
protected:
    // Small fragments: each chunk goes out as several, so writers that do
    // not take turns interleave theirs.
    HdcOneWriterTest()
    {
        // Done in the constructor so that the setting is in place before SetUp opens the session.
        tree_.WriteFile("/hdc.machine", "[chip 0]\n[hdc]\nsegment = 1024\n");
        machine_ = std::make_unique<testsupport::ScopedEnv>("ZENTRA_SIM_MACHINE", tree_.Path("/hdc.machine"));
    }
    void SetUp() override
    {
        HdcPairTest::SetUp();
        // An ASSERT in the base SetUp returns from that function only. Without this check the
        // reader would start on a session that may be null.
        if (HasFatalFailure()) {
            return;
        }
        reader_ = std::thread([this] {
            // Expects exactly 400 packets. A bad one still uses up a turn, so the loop doesn't
            // wait for a packet that will never come.
            for (int n = 0; n < 2 * kPerWriter; ++n) {
                devproftest::HostPacket packet;
                const int ret = devproftest::ReadPacket(host_, &packet, 5000);
                if (ret != 0) {
                    // The host gives up: its close fails the writers still
                    // waiting for it to read.
                    bad_.push_back("read " + std::to_string(ret));
                    Zdx::HdcSessionClose(host_);
                    // Tells TearDown that the session is gone, so that the base class doesn't
                    // close it a second time.
                    hostClosed_ = true;
                    return;
                }
                auto req = devproftest::AsFileChunk(packet);
                if (req == nullptr) {
                    bad_.push_back("undecodable packet of " + std::to_string(packet.value.size()) + " bytes");
                    continue;
                }
                const std::string &bytes = req->chunk();
                const size_t dot = bytes.find('.');
                const size_t colon = bytes.find(':');
                if (dot == std::string::npos || colon == std::string::npos || colon < dot) {
                    bad_.push_back("chunk without its name");
                    continue;
                }
                const int writer = std::stoi(bytes.substr(0, dot));
                const int i = std::stoi(bytes.substr(dot + 1, colon - dot - 1));
                // Comparing with the rebuilt chunk catches foreign fragments as well as lost or
                // repeated bytes. The file name arrives without ".data", which the transport
                // splits off as the tag.
                if (bytes != Bytes(writer, i) || req->filename() != "w" + std::to_string(writer)) {
                    bad_.push_back("chunk " + bytes.substr(0, colon) + " holds other bytes");
                    continue;
                }
                arrived_[writer].push_back(i);
            }
        });
    }
    void TearDown() override
    {
        // Still joinable when a test left early on a fatal failure; destroying a running
        // std::thread would end the process.
        if (reader_.joinable()) {
            reader_.join();
        }
        if (hostClosed_) {
            host_ = nullptr;
        }
        HdcPairTest::TearDown();
    }
    void ExpectAllArrived()
    {
        // The join is what makes bad_ and arrived_ readable here without a lock. The message with
        // bad_.front() is built only on failure, when the list is not empty.
        reader_.join();
        EXPECT_TRUE(bad_.empty()) << bad_.size() << " bad, first: " << bad_.front();
        for (int w = 0; w < 2; ++w) {
            ASSERT_EQ(arrived_[w].size(), static_cast<size_t>(kPerWriter)) << "writer " << w;
            for (int i = 0; i < kPerWriter; ++i) {
                // Each writer's chunks must keep their own order; how the two writers alternate is
                // left open.
                EXPECT_EQ(arrived_[w][static_cast<size_t>(i)], i) << "writer " << w;
            }
        }
    }

    std::unique_ptr<testsupport::ScopedEnv> machine_;
    std::thread reader_;
    // Written by the reader thread only, read after it is joined.
    bool hostClosed_ = false;
    std::vector<std::string> bad_;
    std::map<int, std::vector<int>> arrived_;
};

TEST_F(HdcOneWriterTest, TwoThreadsOnOneTransport)
{
    std::vector<std::thread> writers;
    // One counter per thread, in a vector that never changes size, so the threads need no lock.
    std::vector<int> failed(2, 0);
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([this, w, &failed] {
            for (int i = 0; i < kPerWriter; ++i) {
                if (transport_->SendBuffer(Chunk(w, i)) != 0) {
                    ++failed[static_cast<size_t>(w)];
                }
            }
        });
    }
    for (auto &t : writers) {
        t.join();
    }
    EXPECT_EQ(failed, std::vector<int>(2, 0));
    ExpectAllArrived();
}

TEST_F(HdcOneWriterTest, TwoUploadersOnOneTransport)
{
    std::vector<std::shared_ptr<Uploader>> uploaders;
    for (int w = 0; w < 2; ++w) {
        auto uploader = std::make_shared<Uploader>(transport_);
        ASSERT_EQ(uploader->Init(16), 0);
        uploader->SetThreadName("VIRU_Upld_" + std::to_string(w));
        ASSERT_EQ(uploader->Start(), 0);
        uploaders.push_back(uploader);
    }
    std::vector<std::thread> producers;
    for (int w = 0; w < 2; ++w) {
        // The vector is captured by reference, which holds because all uploaders were added before
        // the first producer starts.
        producers.emplace_back([&uploaders, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                ASSERT_EQ(uploaders[static_cast<size_t>(w)]->UploadData(Chunk(w, i)), 0);
            }
        });
    }
    for (auto &t : producers) {
        t.join();
    }
    // Stopped only after the producers have finished, so that everything queued goes out before
    // the arrivals are counted.
    for (auto &uploader : uploaders) {
        EXPECT_EQ(uploader->Stop(false), 0);
    }
    ExpectAllArrived();
}

}  // namespace
