// Tests of the jobs that drive the device collection script: the sysroot
// holds a fake collection program (it runs its arguments) and a fake script
// that records every call and acts out the four operations; an uploader
// registered under the job id keeps every piece it is handed.
#ifndef DEVPROF_TESTS_COLLECT_SCRIPT_FIXTURE_H
#define DEVPROF_TESTS_COLLECT_SCRIPT_FIXTURE_H

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "collection_job.h"
#include "collector_proxy.h"
#include "hdc_transport.h"
#include "platform/driver_fixture.h"
#include "uploader.h"

namespace devproftest {

// Keeps a copy of every chunk an uploader hands it.
class ChunkSink : public analysis::vtvp::transport::ITransport {
public:
    int SendBuffer(const void *, int len) override { return len; }
    int SendBuffer(std::shared_ptr<analysis::vtvp::ProfileFileChunk> chunk) override
    {
        std::lock_guard<std::mutex> hold(mtx_);
        chunks_.push_back(*chunk);
        return 0;
    }
    int CloseSession() override { return 0; }
    void WriteDone() override {}
    std::vector<analysis::vtvp::ProfileFileChunk> Chunks()
    {
        std::lock_guard<std::mutex> hold(mtx_);
        return chunks_;
    }

private:
    std::mutex mtx_;
    std::vector<analysis::vtvp::ProfileFileChunk> chunks_;
};

class CollectScriptTest : public DriverTest {
protected:
    static constexpr const char *kJobId = "17";
    static constexpr const char *kFake = "/fake";

    CollectScriptTest() : fast_("ZENTRA_SLEEP_SCALE", std::string("0.01"))
    {
        tree_.WriteFile("/usr/bin/sudo", "#!/bin/sh\nexec \"$@\"\n", 0755);
        tree_.WriteFile("/var/prof_collect.sh", ScriptBody(tree_.Path(kFake)), 0755);
        tree_.WriteFile(std::string(kFake) + "/calls", "");
        // Pieces go to the uploader unless a test binds the collector route.
        Analysis::Vtvp::JobWrapper::ZdprofCollectorProxy::instance()->BindFunction(nullptr, nullptr);
        sink_ = std::make_shared<ChunkSink>();
        analysis::vtvp::transport::UploaderMgr::instance()->CreateUploader(kJobId, sink_, 64);
    }
    ~CollectScriptTest() override { analysis::vtvp::transport::UploaderMgr::instance()->DelUploader(kJobId); }

    // A configuration for device 0 (`onHost` on the host) of job kJobId,
    // tag T, with these events.
    static std::shared_ptr<Analysis::Vtvp::JobWrapper::CollectionJobCfg> JobCfg(std::vector<std::string> events,
                                                                                 int onHost)
    {
        auto cfg = Analysis::Vtvp::JobWrapper::MakeCollectionJobCfg();
        cfg->comParams->devId = 0;
        cfg->comParams->devIdOnHost = onHost;
        cfg->comParams->params->job_id = kJobId;
        cfg->comParams->params->cpu_profiling = "on";
        cfg->comParams->jobCtx->tag = "T";
        cfg->comParams->jobCtx->dev_id = "0";
        cfg->comParams->jobCtx->job_id = kJobId;
        cfg->jobParams.events = std::make_shared<std::vector<std::string>>(std::move(events));
        return cfg;
    }

    // Each call of the script: its PATH, then its arguments.
    std::vector<std::vector<std::string>> ScriptCalls() const
    {
        std::vector<std::vector<std::string>> calls;
        for (const auto &line : tree_.ReadLines(std::string(kFake) + "/calls")) {
            std::vector<std::string> fields;
            size_t start = 0;
            for (size_t bar = line.find('|'); bar != std::string::npos; bar = line.find('|', start)) {
                fields.push_back(line.substr(start, bar - start));
                start = bar + 1;
            }
            fields.push_back(line.substr(start));
            calls.push_back(fields);
        }
        return calls;
    }

    // Calls of one operation ("--record", "--script", ...).
    std::vector<std::vector<std::string>> CallsOf(const std::string &op) const
    {
        std::vector<std::vector<std::string>> hits;
        for (auto &call : ScriptCalls()) {
            if (call.size() > 1 && call[1] == op) {
                hits.push_back(call);
            }
        }
        return hits;
    }

    // What the uploader delivered; it is stopped, after sending all it holds.
    std::vector<analysis::vtvp::ProfileFileChunk> Delivered()
    {
        std::shared_ptr<analysis::vtvp::transport::Uploader> uploader;
        analysis::vtvp::transport::UploaderMgr::instance()->GetUploader(kJobId, uploader);
        if (uploader != nullptr) {
            uploader->Stop(false);
        }
        return sink_->Chunks();
    }

    // A fake behaviour switched on ("kill_fails", "script_fails",
    // "kill_hangs", "script_hangs").
    void Fake(const std::string &flag) const { tree_.WriteFile(std::string(kFake) + "/" + flag, ""); }
    // Whether the process of the pid file `name` (below the fake folder) is
    // gone; false while the file is missing.
    bool ProcessGone(const std::string &name) const
    {
        const std::string path = std::string(kFake) + "/" + name;
        if (!tree_.Exists(path)) {
            return false;
        }
        const pid_t pid = static_cast<pid_t>(std::stol(tree_.ReadFile(path)));
        return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
    }

    static bool WaitFor(const std::function<bool()> &done, int ms = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    std::shared_ptr<ChunkSink> sink_;
    testsupport::ScopedEnv fast_;

private:
    // record: waits to be killed; script: prints the slice; stat: leaves the
    // prepared result in the LLC file and waits to be killed; kill: ends
    // both. The pid files let kill find what runs. With "script_hangs" or
    // "kill_hangs" that call never returns by itself (its pid in
    // script.pid or kill.pid).
    static std::string ScriptBody(const std::string &fake)
    {
        return "#!/bin/sh\n"
               "F='" + fake + "'\n"
               "line=\"$PATH\"\n"
               "for a in \"$@\"; do line=\"$line|$a\"; done\n"
               "echo \"$line\" >> \"$F/calls\"\n"
               "case \"$1\" in\n"
               "--record) echo $$ > \"$F/record.pid\"; exec sleep 60 ;;\n"
               "--script) [ -e \"$F/script_fails\" ] && exit 3\n"
               "  [ -e \"$F/script_hangs\" ] && { echo $$ > \"$F/script.pid\"; exec sleep 60; }\n"
               "  cat \"$2\" ;;\n"
               "--stat) [ -e \"$F/llc_result\" ] && cat \"$F/llc_result\" > \"$2\"; echo $$ > \"$F/stat.pid\"; "
               "exec sleep 60 ;;\n"
               "--kill) [ -e \"$F/kill_fails\" ] && exit 1\n"
               "  [ -e \"$F/kill_hangs\" ] && { echo $$ > \"$F/kill.pid\"; exec sleep 60; }\n"
               "  for p in \"$F/record.pid\" \"$F/stat.pid\"; do [ -e \"$p\" ] && kill $(cat \"$p\"); rm -f \"$p\"; done ;;\n"
               "esac\n"
               "exit 0\n";
    }
};

}  // namespace devproftest

#endif
