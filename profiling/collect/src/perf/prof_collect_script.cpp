#include "prof_collect_script.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "config_manager.h"
#include "platform.h"
#include "prof_config.h"
#include "prof_log.h"
#include "seam/private_folder.h"
#include "seam/process_group.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::common::utils::ExecCmdParams;
using analysis::vtvp::common::utils::Utils;

namespace {

// The program's fixed place on the device.
constexpr char kCollectProgram[] = "/usr/bin/sudo";
// How long a collection may take to end after the script's kill operation
// before it is sent SIGTERM, after SIGTERM before SIGKILL (both shortened by
// the sleep seam), and after SIGKILL before it is given up; and how often it
// is looked at meanwhile. A killed process goes as soon as the kernel has
// run its exit: that time is no wait of ours to shorten.
constexpr uint64_t kKillOpGraceUs = 1000000;
constexpr uint64_t kTermGraceUs = 10000000;
constexpr uint64_t kKillReapUs = 2000000;
constexpr uint64_t kStopPollUs = 10000;
// How long the script's kill operation may take before it is ended the same
// way: it only signals, so a call that takes longer hangs.
constexpr uint64_t kKillCallGraceUs = 5000000;

ScriptCall MakeCall(std::vector<std::string> operation)
{
    ScriptCall call;
    call.args.reserve(operation.size() + 1);
    call.args.push_back(CollectScriptPath());
    for (auto &arg : operation) {
        call.args.push_back(std::move(arg));
    }
    call.text = PROF_COLLECT + " " + Utils::GetEventsStr(call.args, " ");
    return call;
}

// Waits for `pid` for at most `grace`, and with `wholeGroup` also until no
// process of its group runs: true once that is so, or the wait failed
// (`ret` non-zero). `reaped` tells whether the process itself was.
bool ReapWithin(int pid, std::chrono::microseconds grace, bool wholeGroup, bool &reaped, int &ret, int &exitCode)
{
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (;;) {
        if (!reaped) {
            bool exited = false;
            ret = Utils::WaitProcess(pid, exited, exitCode, false);
            if (ret != 0) {
                return true;
            }
            reaped = exited;
        }
        if (reaped && (!wholeGroup || !zentra::GroupRuns(pid))) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kStopPollUs));
    }
}

// A script call leads a process group of its own (the spawn helper makes
// it so): the signal goes to the whole group, so what the call started (the
// perf tool, say) ends with it.
void SendStopSignal(int pid, int sig, const char *name)
{
    if (kill(-pid, sig) == 0 || errno == ESRCH) {
        return;
    }
    const int err = errno;
    PROF_LOGE("Failed to send %s to process group %d, errno=%d", name, pid, err);
    // Not a group of its own after all: at least the process itself.
    if (kill(pid, sig) != 0 && errno != ESRCH) {
        PROF_LOGE("Failed to send %s to process %d, errno=%d", name, pid, errno);
    }
}

std::chrono::microseconds Scaled(uint64_t us)
{
    return std::chrono::microseconds(zentra_scaled_us(us));
}

// The line after a signalled group's wait: SIGTERM to the group, or SIGKILL.
void LogStillRuns(int pid, bool reaped, const char *after, const char *sending)
{
    if (reaped) {
        PROF_LOGW("Process group %d still has processes %s, sending %s", pid, after, sending);
    } else {
        PROF_LOGW("Process %d still runs %s, sending %s to its group", pid, after, sending);
    }
}

// Waits for a started process for `grace`. Reaped by then, it has ended by
// itself, and what it left in its group is ended (SIGTERM, then SIGKILL;
// Utils::EndProcessGroup). Otherwise its whole group gets SIGTERM and 10 s
// to end (sleep seam), then SIGKILL and 2 s: the group is
// waited for as a whole, so the stop takes no longer for what the process
// started. `after` completes the log lines ("still runs <after>"). Returns
// 0 when the process ended by itself, 1 when it had to be signalled and was
// reaped, -1 when it could not be reaped; `ret` and `exitCode` are the
// wait's.
int EndWithin(int pid, std::chrono::microseconds grace, const std::string &after, int &ret, int &exitCode)
{
    bool reaped = false;
    if (ReapWithin(pid, grace, false, reaped, ret, exitCode)) {
        if (reaped) {
            (void)Utils::EndProcessGroup(pid);
        }
        return 0;
    }
    PROF_LOGW("Process %d still runs %s, sending SIGTERM to its group", pid, after.c_str());
    SendStopSignal(pid, SIGTERM, "SIGTERM");
    if (!ReapWithin(pid, Scaled(kTermGraceUs), true, reaped, ret, exitCode)) {
        LogStillRuns(pid, reaped, "10 s after SIGTERM", "SIGKILL");
        SendStopSignal(pid, SIGKILL, "SIGKILL");
        if (!ReapWithin(pid, std::chrono::microseconds(kKillReapUs), true, reaped, ret, exitCode)) {
            if (!reaped) {
                PROF_LOGE("Process %d could not be reaped, left behind", pid);
                return -1;
            }
            PROF_LOGE("Process group %d could not be ended, left behind", pid);
            return 1;
        }
    }
    if (reaped) {
        PROF_LOGI("Process group %d ended", pid);
    }
    return 1;
}

}  // namespace

std::string PerfDataDir(int devId)
{
    return zentra::SysPath(Analysis::Vtvp::Common::Config::ConfigManager::instance()->GetPerfDataDir(devId));
}

bool PerfDataDirIsOwn(const std::string &dir)
{
    if (zentra_is_private_folder(dir.c_str()) == 0) {
        PROF_LOGE("Perf data dir %s is no folder of this user closed to others, not used", dir.c_str());
        return false;
    }
    return true;
}

bool IsPlainSliceFile(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasJobEvents(const std::shared_ptr<CollectionJobCfg> &cfg)
{
    return cfg != nullptr && cfg->comParams != nullptr && cfg->comParams->params != nullptr &&
           cfg->jobParams.events != nullptr && !cfg->jobParams.events->empty();
}

bool ScriptJobMayRun(const std::shared_ptr<CollectionJobCfg> &cfg, const char *notOnDevice)
{
    if (!HasJobEvents(cfg)) {
        PROF_LOGI("Job check event param not pass");
        return false;
    }
    if (cfg->comParams->params->hostProfiling) {
        return false;
    }
    if (!Analysis::Vtvp::Common::Platform::Platform::instance()->RunSocSide()) {
        PROF_LOGI("%s", notOnDevice);
        return false;
    }
    return true;
}

std::string CollectProgramPath() { return zentra::SysPath(kCollectProgram); }

std::string CollectScriptPath() { return zentra::SysPath(analysis::vtvp::common::config::PROF_SCRIPT_PROF); }

ScriptCall RecordCall(const std::string &recordFile, int frequency, const std::string &eventSet)
{
    return MakeCall({"--record", recordFile, std::to_string(frequency), eventSet});
}

ScriptCall ScriptConvertCall(const std::string &slice) { return MakeCall({"--script", slice}); }

ScriptCall StatCall(const std::string &llcFile, const std::string &events, int intervalMs)
{
    return MakeCall({"--stat", llcFile, events, std::to_string(intervalMs)});
}

ScriptCall KillCall() { return MakeCall({"--kill"}); }

int StartScript(const ScriptCall &call, const std::string &envEntry, const std::string &redirect, int &pid)
{
    ExecCmdParams params(CollectProgramPath(), true, redirect);
    int exitCode = 0;
    return Utils::ExecCmd(params, call.args, {envEntry}, exitCode, pid);
}

namespace {

int RunScriptFor(const ScriptCall &call, const std::string &redirect, int &exitCode,
                 const std::function<uint64_t()> &graceUs, const std::function<bool()> &stopping)
{
    ExecCmdParams params(CollectProgramPath(), false, redirect);
    params.startOnly = true;
    exitCode = 0;
    int pid = -1;
    int ret = Utils::ExecCmd(params, call.args, {ENV_PATH}, exitCode, pid);
    if (ret != 0 || pid <= 0) {
        return ret;
    }
    // Until a stop is asked for, the call takes as long as it needs.
    if (stopping) {
        for (;;) {
            bool exited = false;
            ret = Utils::WaitProcess(pid, exited, exitCode, false);
            if (ret != 0) {
                return ret;
            }
            if (exited) {
                (void)Utils::EndProcessGroup(pid);
                return ret;
            }
            if (stopping()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(kStopPollUs));
        }
    }
    // The call's own time is the script's, not a wait of ours: the sleep seam
    // does not shorten it, so a loaded machine's slow call is never cut short.
    const uint64_t grace = graceUs();
    const std::string after = std::to_string(grace / 1000) + " ms into the stop (" + call.text + ")";
    const int ended = EndWithin(pid, std::chrono::microseconds(grace), after, ret, exitCode);
    if (ended == 0) {
        return ret;
    }
    PROF_LOGE("Script call %s did not end by itself: %s", call.text.c_str(), ended > 0 ? "ended" : "left behind");
    return -1;
}

}  // namespace

int RunScript(const ScriptCall &call, const std::string &redirect, int &exitCode, uint64_t graceUs,
              const std::function<bool()> &stopping)
{
    return RunScriptFor(call, redirect, exitCode, [graceUs] { return graceUs; }, stopping);
}

uint64_t StopBound::LeftUs()
{
    const auto now = std::chrono::steady_clock::now();
    if (!started_) {
        started_ = true;
        deadline_ = now + std::chrono::microseconds(boundUs_);
    }
    if (now >= deadline_) {
        return 0;
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now).count());
}

bool StopBound::Passed() const
{
    return started_ && std::chrono::steady_clock::now() >= deadline_;
}

int RunScript(const ScriptCall &call, const std::string &redirect, int &exitCode, StopBound &bound,
              const std::function<bool()> &stopping)
{
    return RunScriptFor(call, redirect, exitCode, [&bound] { return bound.LeftUs(); }, stopping);
}

int StopCollection(int pid)
{
    int exitCode = 0;
    int ret = RunScript(KillCall(), "", exitCode, kKillCallGraceUs);
    if (ret != 0) {
        PROF_LOGE("Failed to kill process perf, ret=%d", ret);
    } else {
        PROF_LOGI("Succeeded to kill process, ret=%d, exitCode=%d", ret, exitCode);
    }
    if (pid <= 0) {
        return ret;
    }
    exitCode = 0;
    // The script may leave it running: it is ended here, or the job never
    // stops. SIGTERM first, which sudo passes on to what it runs.
    if (EndWithin(pid, Scaled(kKillOpGraceUs), "after the kill", ret, exitCode) < 0) {
        return -1;
    }
    if (ret != 0) {
        PROF_LOGE("Failed to wait process %d, ret=%d", pid, ret);
    } else {
        PROF_LOGI("Process %d exited, exit code=%d", pid, exitCode);
    }
    return ret;
}

}  // namespace Analysis::Vtvp::JobWrapper
