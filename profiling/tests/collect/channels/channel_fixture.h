// Channel reader tests run against the driver stand-in's streaming channels:
// a started channel delivers patterned bytes (byte i of channel c is
// i ^ i>>8 ^ i>>16 ^ c, low 8 bits) until its stream is read out. Uploads go
// to a sink behind the uploader of job "job1".
#ifndef DEVPROF_TESTS_CHANNEL_FIXTURE_H
#define DEVPROF_TESTS_CHANNEL_FIXTURE_H

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json_parser.h"
#include "platform/driver_fixture.h"
#include "prof_channel.h"
#include "uploader.h"
#include "testsupport/wait.h"
#include "zentra_hal_prof.h"

namespace devproftest {

inline constexpr char kJob[] = "job1";

// Keeps what reaches the uploader's transport by file: each chunk's shape
// and the file's bytes joined, so waiting on a byte count copies nothing.
class ChannelSink : public analysis::vtvp::transport::ITransport {
public:
    struct Chunk {
        size_t size;
        int32_t module;
        bool last;
        std::string extraInfo;
    };

    int SendBuffer(const void *, int len) override { return len; }
    int SendBuffer(std::shared_ptr<analysis::vtvp::ProfileFileChunk> chunk) override
    {
        std::lock_guard<std::mutex> hold(mtx_);
        File &f = files_[chunk->fileName];
        f.chunks.push_back({chunk->chunk.size(), chunk->chunkModule, chunk->isLastChunk, chunk->extraInfo});
        f.bytes += chunk->chunk;
        return 0;
    }
    int CloseSession() override { return 0; }
    void WriteDone() override {}

    std::vector<Chunk> Chunks(const std::string &file)
    {
        std::lock_guard<std::mutex> hold(mtx_);
        auto it = files_.find(file);
        return it == files_.end() ? std::vector<Chunk>{} : it->second.chunks;
    }
    size_t Size(const std::string &file)
    {
        std::lock_guard<std::mutex> hold(mtx_);
        auto it = files_.find(file);
        return it == files_.end() ? 0 : it->second.bytes.size();
    }
    std::string Bytes(const std::string &file)
    {
        std::lock_guard<std::mutex> hold(mtx_);
        auto it = files_.find(file);
        return it == files_.end() ? std::string() : it->second.bytes;
    }

private:
    struct File {
        std::vector<Chunk> chunks;
        std::string bytes;
    };
    std::mutex mtx_;  // guards files_
    std::map<std::string, File> files_;
};

class ChannelTest : public DriverTest {
protected:
    // Every variable the stand-ins read is set here, before any thread runs,
    // and never again: the description changes by rewriting its file.
    ChannelTest()
        : scale_("ZENTRA_SLEEP_SCALE", std::string("0.05")),
          machineEnv_("ZENTRA_SIM_MACHINE", tree_.Path("/channels.machine")),
          callLogEnv_("ZENTRA_SIM_CALL_LOG", tree_.Path("/calls.log"))
    {
        Machine("[chip 0]\n");
        transport_ = std::make_shared<ChannelSink>();
        uploader_ = std::make_shared<analysis::vtvp::transport::Uploader>(transport_);
        EXPECT_EQ(uploader_->Init(64), 0);
        EXPECT_EQ(uploader_->Start(), 0);
        analysis::vtvp::transport::UploaderMgr::instance()->AddUploader(kJob, uploader_);
    }
    ~ChannelTest() override
    {
        analysis::vtvp::transport::UploaderMgr::instance()->DelAllUploader();
        (void)uploader_->Stop(false);
        Kyprofiler::Parser::JsonParser::instance()->UnInit();
    }

    // This test's machine description from now on ("[force]" sections force
    // driver results). Replaced whole, so a thread never reads half of it.
    void Machine(const std::string &text)
    {
        tree_.WriteFile("/channels.machine.new", text);
        std::rename(tree_.Path("/channels.machine.new").c_str(), tree_.Path("/channels.machine").c_str());
    }

    // The device switch file, loaded before any reader is made.
    void SwitchFile(const std::string &channels)
    {
        tree_.WriteFile("/etc/prof.json", R"({"device":{"channels":[)" + channels + "]}}");
        Kyprofiler::Parser::JsonParser::instance()->Init(tree_.Path("/etc/prof.json"));
    }

    static std::shared_ptr<analysis::vtvp::transport::ChannelReader> Reader(int dev, uint32_t channel)
    {
        auto ctx = std::make_shared<analysis::vtvp::message::JobContext>();
        ctx->job_id = kJob;
        ctx->dev_id = std::to_string(dev);
        auto reader = std::make_shared<analysis::vtvp::transport::ChannelReader>(dev, channel, Path(dev, channel), ctx);
        EXPECT_EQ(reader->Init(), 0);
        return reader;
    }
    static std::string Path(int dev, uint32_t channel)
    {
        return "data/channel" + std::to_string(channel) + ".data." + std::to_string(dev) + ".slice_0";
    }
    static void StartChannel(uint32_t dev, uint32_t channel)
    {
        prof_start_para para{};
        ASSERT_EQ(analysis::vtvp::driver::DrvStart(dev, channel, &para), 0);
    }
    // Bytes the driver still holds for the channel.
    static uint32_t Left(uint32_t dev, uint32_t channel)
    {
        uint32_t left = 0;
        EXPECT_EQ(halProfDataFlush(dev, channel, &left), 0);
        return left;
    }
    static std::string Expected(uint32_t channel, size_t size)
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>((i ^ (i >> 8) ^ (i >> 16) ^ channel) & 0xffU);
        }
        return bytes;
    }
    // Waits for `done` up to the shared deadline: time, not a count of
    // looks, which a loaded machine stretches.
    static bool WaitFor(const std::function<bool()> &done) { return testsupport::WaitUntil(done); }
    // Waits for `done` as long as `moved` keeps changing: false only after
    // 20 s in which it did not. For streams whose whole length a loaded
    // machine may take much longer to pass than an idle one.
    static bool WaitWhileMoving(const std::function<bool()> &done, const std::function<size_t()> &moved)
    {
        size_t seen = moved();
        auto still = std::chrono::steady_clock::now();
        while (!done()) {
            const size_t now = moved();
            if (now != seen) {
                seen = now;
                still = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - still > std::chrono::seconds(20)) {
                return done();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Call log lines equal to `line` ("<function> <arguments...> => <result>").
    int CallLines(const std::string &line) const
    {
        std::ifstream in(tree_.Path("/calls.log"));
        int n = 0;
        for (std::string l; std::getline(in, l);) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
    // What was uploaded for the channel's file.
    std::vector<ChannelSink::Chunk> Chunks(int dev, uint32_t channel)
    {
        return transport_->Chunks(Path(dev, channel) + ".null");
    }
    size_t Uploaded(int dev, uint32_t channel) { return transport_->Size(Path(dev, channel) + ".null"); }
    std::string Joined(int dev, uint32_t channel) { return transport_->Bytes(Path(dev, channel) + ".null"); }

    std::shared_ptr<ChannelSink> transport_;
    std::shared_ptr<analysis::vtvp::transport::Uploader> uploader_;

private:
    testsupport::ScopedEnv scale_;
    testsupport::ScopedEnv machineEnv_;
    testsupport::ScopedEnv callLogEnv_;
};

}  // namespace devproftest

#endif
