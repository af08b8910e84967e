// Tests of the /proc samplers: a host tree (the sysroot) holds the /proc
// files a test wants, and an uploader over a recording transport takes the
// chunks the handlers send.
#ifndef DEVPROF_TESTS_PROC_FIXTURE_H
#define DEVPROF_TESTS_PROC_FIXTURE_H

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "job_context.h"
#include "prof_log_fixture.h"
#include "prof_timer.h"
#include "profile_params.h"
#include "testsupport/wait.h"
#include "uploader.h"
#include "uploader_transport.h"

namespace devproftest {

using namespace Analysis::Vtvp::JobWrapper;
using analysis::vtvp::transport::Uploader;

// One sample record taken apart.
struct ProcRecord {
    std::string time;
    std::string index;
    std::string text;
};

// Splits concatenated records; a record that does not parse ends the list
// with one whose time is "bad".
inline std::vector<ProcRecord> SplitRecords(const std::string &bytes)
{
    std::vector<ProcRecord> out;
    size_t pos = 0;
    auto field = [&](const std::string &key, std::string &value) {
        if (bytes.compare(pos, key.size(), key) != 0) {
            return false;
        }
        const size_t end = bytes.find('\n', pos + key.size());
        if (end == std::string::npos) {
            return false;
        }
        value = bytes.substr(pos + key.size(), end - pos - key.size());
        pos = end + 1;
        return true;
    };
    while (pos < bytes.size()) {
        ProcRecord r;
        std::string len;
        if (!field("TimeStamp:", r.time) || !field("Index:", r.index) || !field("DataLen:", len)) {
            out.push_back({"bad", "", bytes.substr(pos)});
            return out;
        }
        const size_t n = std::stoul(len);
        if (pos + n + 1 > bytes.size() || bytes[pos + n] != '\n') {
            out.push_back({"bad", "", bytes.substr(pos)});
            return out;
        }
        r.text = bytes.substr(pos, n);
        pos += n + 1;
        out.push_back(r);
    }
    return out;
}

class ProcTest : public ProfLogTest {
protected:
    ProcTest()
    {
        params_->host_sys_pid = 4242;
        jobCtx_->tag = "7";
        jobCtx_->job_id = "job9";
        jobCtx_->dev_id = "2";
        uploader_->Init(64);
        uploader_->SetThreadName("proc_test_up");
        uploader_->Start();
    }
    ~ProcTest() override { uploader_->Stop(true); }

    static std::shared_ptr<TimerAttr> Attr(TimerHandlerTag tag, uint32_t bufSize, uint64_t intervalNs,
                                           const std::string &src, const std::string &dst, uint32_t pid = 0)
    {
        auto attr = std::make_shared<TimerAttr>(tag, 2, bufSize, intervalNs);
        attr->srcFileName = src;
        attr->dstFileName = dst;
        attr->pid = pid;
        return attr;
    }

    template <typename H>
    std::shared_ptr<H> Make(std::shared_ptr<TimerAttr> attr) const
    {
        return std::make_shared<H>(std::move(attr), params_, jobCtx_, uploader_);
    }
    template <typename H>
    std::shared_ptr<H> Make(std::shared_ptr<TimerAttr> attr, std::shared_ptr<Uploader> uploader) const
    {
        return std::make_shared<H>(std::move(attr), params_, jobCtx_, std::move(uploader));
    }

    // An uploader of its own over a recording transport, for one case of a table.
    struct OwnUploader {
        OwnUploader() : transport(std::make_shared<RecordingTransport>()),
                        uploader(std::make_shared<analysis::vtvp::transport::Uploader>(transport))
        {
            uploader->Init(16);
            uploader->SetThreadName("proc_case_up");
            uploader->Start();
        }
        ~OwnUploader() { uploader->Stop(true); }
        std::vector<RecordingTransport::Sent> Sent()
        {
            uploader->Stop(false);
            return transport->Taken();
        }
        std::shared_ptr<RecordingTransport> transport;
        std::shared_ptr<analysis::vtvp::transport::Uploader> uploader;
    };

    // Everything the handlers sent, once the uploader has delivered it.
    std::vector<RecordingTransport::Sent> Sent()
    {
        uploader_->Stop(false);
        return transport_->Taken();
    }

    // What the fixture's uploader delivered, once it is at least n chunks
    // (bounded wait).
    std::vector<RecordingTransport::Sent> AwaitTaken(size_t n) const
    {
        (void)testsupport::WaitUntil([&] { return transport_->Taken().size() >= n; });
        return transport_->Taken();
    }

    void Proc(const std::string &path, const std::string &content) const { tree_.WriteFile(path, content); }

    std::shared_ptr<analysis::vtvp::message::ProfileParams> params_ =
        std::make_shared<analysis::vtvp::message::ProfileParams>();
    std::shared_ptr<analysis::vtvp::message::JobContext> jobCtx_ =
        std::make_shared<analysis::vtvp::message::JobContext>();
    std::shared_ptr<RecordingTransport> transport_ = std::make_shared<RecordingTransport>();
    std::shared_ptr<analysis::vtvp::transport::Uploader> uploader_ =
        std::make_shared<analysis::vtvp::transport::Uploader>(transport_);
};

}  // namespace devproftest

#endif
