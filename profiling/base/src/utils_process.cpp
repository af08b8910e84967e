// Child processes, the environment, sleeps and zero-filled blocks. Programs
// start with an argument vector (never a shell); the child alone changes to
// the program's folder, so other threads keep theirs.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "boundsafe.h"
#include "cmd_log.h"
#include "prof_config.h"
#include "prof_log.h"
#include "prof_osal.h"
#include "seam/process_group.h"
#include "seam/sleep.h"
#include "seam/spawn.h"
#include "utils.h"

namespace analysis::vtvp::common::utils {

namespace {

constexpr size_t kMaxVectorEntries = 0x100000;
constexpr size_t kEnvBuffer = 8193;
constexpr int kExecFailedStatus = 1;
constexpr int kMaxArgs = 512;
// How long what a reaped child left in its group gets after SIGTERM (sleep
// seam), and after SIGKILL (the kernel's time to end it: not shortened).
constexpr uint64_t kGroupTermWaitUs = 10000000;
constexpr uint64_t kGroupKillWaitUs = 2000000;

struct SpawnPlan {
    const char *program;
    char **argv;
    char **envp;
    std::string redirect;  // empty: the caller's standard output and error
    std::string workDir;   // empty: the caller's folder
};

// The redirect file as the child would name it: a relative path is taken
// from the child's working folder.
std::string RedirectPath(const SpawnPlan &plan)
{
    if (plan.workDir.empty() || plan.redirect.front() == '/') {
        return plan.redirect;
    }
    return plan.workDir + "/" + plan.redirect;
}

// Starts the child. 0 with its pid; otherwise the error number: the process
// could not be made, or the program (or its redirect file) could not be
// opened, in which case no child is left behind.
int SpawnChild(const SpawnPlan &plan, pid_t &pid)
{
    int out = -1;
    if (!plan.redirect.empty()) {
        // Truncated, and never through a planted link.
        out = open(RedirectPath(plan).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (out < 0) {
            return errno;
        }
    }
    zentra::SpawnRequest req;
    req.program = plan.program;
    req.argv = plan.argv;
    req.envp = plan.envp;
    req.searchPath = true;
    req.stdoutFd = out;
    req.stderrFd = out;
    req.workDir = plan.workDir.empty() ? nullptr : plan.workDir.c_str();
    // Each child leads a process group of its own: whoever ends it signals
    // the group, so nothing the child started outlives it.
    req.newGroup = true;
    const int err = zentra::Spawn(req, &pid);
    if (out >= 0) {
        (void)close(out);
    }
    return err;
}

}  // namespace

int Utils::ExecCmd(const ExecCmdParams &params, const std::vector<std::string> &argv,
                   const std::vector<std::string> &envp, int &exitCode, int &childPid)
{
    if (argv.size() > kMaxVectorEntries || envp.size() > kMaxVectorEntries) {
        PROF_LOGE("invalid argv or envp size");
        return -1;
    }
    PROF_LOGI("Execute cmd:\"%s %s\", stdoutRedirectFile=%s", params.cmd.c_str(), GetEventsStr(argv, " ").c_str(),
              params.stdoutRedirectFile.c_str());
    std::unique_ptr<char *[]> argVec(new (std::nothrow) char *[argv.size() + 2]);
    std::unique_ptr<char *[]> envVec(new (std::nothrow) char *[envp.size() + 1]);
    if (argVec == nullptr || envVec == nullptr) {
        PROF_LOGE("Pointer is null");
        return -1;
    }
    argVec[0] = const_cast<char *>(params.cmd.c_str());
    for (size_t i = 0; i < argv.size(); ++i) {
        argVec[i + 1] = const_cast<char *>(argv[i].c_str());
    }
    argVec[argv.size() + 1] = nullptr;
    for (size_t i = 0; i < envp.size(); ++i) {
        envVec[i] = const_cast<char *>(envp[i].c_str());
    }
    envVec[envp.size()] = nullptr;
    ExecCmdArgv vectors(argVec.get(), static_cast<int>(argv.size() + 2), envVec.get(), static_cast<int>(envp.size()));
    if (params.async) {
        return ExecCmdCAsync(vectors, params, childPid);
    }
    if (params.startOnly) {
        return ExecCmdCStart(vectors, params, exitCode, childPid);
    }
    return ExecCmdC(vectors, params, exitCode);
}

int Utils::ExecCmdC(const ExecCmdArgv &argv, const ExecCmdParams &params, int &exitCode)
{
    int pid = -1;
    const int started = ExecCmdCStart(argv, params, exitCode, pid);
    if (started != 0 || pid <= 0) {
        return started;
    }
    bool exited = false;
    int status = 0;
    int ret = WaitProcessEndingGroup(pid, exited, status, true);
    if (ret == 0) {
        exitCode = status;
    }
    return ret;
}

int Utils::ExecCmdCStart(const ExecCmdArgv &argv, const ExecCmdParams &params, int &exitCode, int &childPid)
{
    childPid = -1;
    if (params.cmd.empty() || argv.argv == nullptr || argv.envp == nullptr || exitCode == INVALID_EXIT_CODE) {
        return -1;
    }
    SpawnPlan plan{params.cmd.c_str(), argv.argv, argv.envp, params.stdoutRedirectFile, {}};
    if (params.cmd.find('/') != std::string::npos) {
        plan.workDir = DirName(params.cmd);
    }
    pid_t pid = -1;
    int err = SpawnChild(plan, pid);
    if (err != 0) {
        if (zentra::SpawnCouldNotCreate(err)) {
            return -1;
        }
        // The program or its output file could not be opened: what a child
        // that fails to execute reports.
        PROF_LOGW("Failed to start %s: %s", params.cmd.c_str(), std::strerror(err));
        exitCode = kExecFailedStatus;
        return 0;
    }
    childPid = static_cast<int>(pid);
    return 0;
}

int Utils::ExecCmdCAsync(const ExecCmdArgv &argv, const ExecCmdParams &params, int &childPid)
{
    if (params.cmd.empty() || argv.argv == nullptr || argv.envp == nullptr) {
        return -1;
    }
    mmArgvEnv argEnv{};
    SetArgEnv(argv.argv, argv.argvCount, argv.envp, argv.envpCount, argEnv);
    int pid = -1;
    if (DoCreateCmdProcess(params.stdoutRedirectFile, params.cmd, argEnv, pid) != 0) {
        return -1;
    }
    childPid = pid;
    return 0;
}

void Utils::SetArgEnv(char **argv, int argvCount, char **envp, int envpCount, mmArgvEnv &argEnv)
{
    if (argv == nullptr || envp == nullptr) {
        return;
    }
    argEnv.argv = argv;
    argEnv.argvCount = argvCount;
    argEnv.envp = envp;
    argEnv.envpCount = envpCount;
}

int Utils::DoCreateCmdProcess(const std::string &redirect, const std::string &cmd, const mmArgvEnv &argEnv, int &pid)
{
    if (cmd.empty() || argEnv.argv == nullptr || argEnv.envp == nullptr) {
        PROF_LOGE("Failed to start %s: no command or vectors", cmd.c_str());
        return -1;
    }
    // The one spawn helper: no link as the redirect file, the program
    // looked up as the shell would.
    SpawnPlan plan{cmd.c_str(), argEnv.argv, argEnv.envp, redirect, {}};
    pid_t child = -1;
    const int err = SpawnChild(plan, child);
    if (err != 0) {
        PROF_LOGE("Failed to start %s: %s", cmd.c_str(), std::strerror(err));
        return -1;
    }
    pid = static_cast<int>(child);
    return 0;
}

int Utils::WaitProcess(int pid, bool &exited, int &exitCode, bool hang)
{
    exited = false;
    int status = 0;
    int ret = OsalWaitPid(pid, &status, hang ? 0 : 1);
    if (ret < 0) {
        return -1;
    }
    if (!hang && ret == 0) {
        return 0;
    }
    if (ret != 1) {
        return -1;
    }
    exited = true;
    exitCode = status;
    return 0;
}

int Utils::WaitProcessEndingGroup(int pid, bool &exited, int &exitCode, bool hang)
{
    exited = false;
    const int ended = zentra::ExitedUnreaped(pid, hang);
    if (ended < 0) {
        return -1;
    }
    if (ended == 0) {
        return 0;
    }
    // Still unreaped, the child holds its id, so the group's id is no other
    // process's while what it left there is ended.
    (void)EndProcessGroup(pid);
    return WaitProcess(pid, exited, exitCode, true);
}

bool Utils::EndProcessGroup(int group)
{
    const zentra::GroupEnd end = zentra::EndGroup(
        group, zentra_scaled_us(kGroupTermWaitUs), kGroupKillWaitUs, [group](int sig, int err) {
            const char *name = sig == SIGKILL ? "SIGKILL" : "SIGTERM";
            if (err != 0) {
                PROF_LOGE("Failed to send %s to process group %d, errno=%d", name, group, err);
            } else if (sig == SIGKILL) {
                PROF_LOGW("Process group %d still has processes 10 s after SIGTERM, sending SIGKILL", group);
            } else {
                PROF_LOGW("Process group %d still has processes after its leader ended, sending SIGTERM", group);
            }
        });
    if (end == zentra::GroupEnd::LeftBehind) {
        PROF_LOGE("Process group %d could not be ended, left behind", group);
        return false;
    }
    if (end == zentra::GroupEnd::Ended) {
        PROF_LOGI("Process group %d ended", group);
    }
    return true;
}

bool Utils::ProcessIsRuning(int pid)
{
    bool exited = false;
    int exitCode = 0;
    return WaitProcessEndingGroup(pid, exited, exitCode, false) == 0 && !exited;
}

std::string Utils::GetEnvString(const std::string &name)
{
    std::lock_guard<std::mutex> hold(g_envMtx);
    char buf[kEnvBuffer] = {};
    if (OsalGetEnv(name.c_str(), buf, kEnvBuffer - 1) != 0) {
        return {};
    }
    return buf;
}

bool Utils::IsDynProfMode()
{
    const std::string mode = GetEnvString(config::PROFILING_MODE_ENV);
    return mode == config::DYNAMIC_PROFILING_VALUE || mode == config::DELAY_DURARION_PROFILING_VALUE;
}

bool Utils::IsAppName(std::string path)
{
    const std::string base = BaseName(path);
    return !(base == "bash" || base == "sh" || base.rfind("python", 0) == 0 || base == "pmupload");
}

int Utils::GetPid()
{
    return static_cast<int>(OsalGetPid());
}

void Utils::PrintSysErrorMsg()
{
    int err = OsalGetErrorCode();
    char buf[MAX_ERR_STRING_LEN] = {};
    const char *text = OsalGetErrorFormatMessage(err, buf, sizeof(buf));
    PROF_LOGE("ErrorCode:%d, errinfo:%s", err, text != nullptr ? text : "");
}

std::string Utils::GetErrno()
{
    char buf[128] = {};
    const char *text = OsalGetErrorFormatMessage(OsalGetErrorCode(), buf, sizeof(buf));
    return text != nullptr ? std::string(text).substr(0, 127) : std::string();
}

bool Utils::CheckInputArgsLength(int argc, const char *const *argv)
{
    if (argc <= kMaxArgs && argv != nullptr && argv[0] != nullptr &&
        std::strlen(argv[0]) <= static_cast<size_t>(kMaxArgs)) {
        return true;
    }
    cmdlog::CmdLog::CmdErrorLog(
        "input data is invalid,please input argc less than 512 and argv is not null and the len of argv less than 512");
    return false;
}

void Utils::UsleepInterupt(uint64_t us)
{
    (void)OsalSleep(static_cast<uint32_t>(us / 1000));
}

void *Utils::ProfMalloc(uint64_t size)
{
    if (size == 0) {
        return nullptr;
    }
    void *p = std::malloc(size);
    if (p == nullptr) {
        return nullptr;
    }
    if (memset_s(p, size, 0, size) != 0) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void Utils::ProfFree(void *&ptr)
{
    if (ptr != nullptr) {
        std::free(ptr);
        ptr = nullptr;
    }
}

}  // namespace analysis::vtvp::common::utils
