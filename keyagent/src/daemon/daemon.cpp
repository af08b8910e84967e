// The daemon: start-up in a fixed order, the one-second main loop and stop.
#include <dlfcn.h>
#include <libgen.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "boundsafe.h"
#include "daemon.h"
#include "keyagent/ka_conf.h"
#include "keyagent/ka_db.h"
#include "keyagent/ka_file.h"
#include "conf/conf_log.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"
#include "keyagent/ka_quill.h"
#include "keyagent/ka_state.h"
#include "seam/sleep.h"
#include "seam/sysroot.h"

namespace keyagent {
namespace {

// Brings the agent up, keeps it alive and takes it down, with one process-wide state as the hub.
// RunDaemon resolves the two paths from the command line, then calls KeyagentInit,
// StartKeyagentService and StartMonitors in that order, each filling or reading the shared state.
// Once start-up reaches KeyagentInit, every failure goes through StopKeyagent, which therefore has
// to cope with a half-started agent. Afterwards the main loop only polls two flags in the state,
// one set by the signal handler and one handed to the memory monitor, and leaves through the same
// StopKeyagent.
KeyagentState g_state;

// One deployment variant: name is compared with the configured position and library is a file name
// in the installation's library folder. A non-zero tee makes ProcRegisterMsg mandatory in the
// plug-in and later turns on the database and the vault threads.
struct ScenarioLib {
    const char *name;
    const char *library;
    uint32_t tee;
};

// Position "keyvaulttee", for example, loads libkeyvaulttee.so and sets teeScenario to 1. Names
// must stay distinct, because the search in KeyagentInit runs to the end and the last match would
// win.
constexpr ScenarioLib kScenarioLibTable[] = {
    {"keyvault", "libkeyvault.so", 0},
    {"keyvaulttee", "libkeyvaulttee.so", 1},
};

// The two error codes here surface as the errorcode in FailStart's message, not as the exit status
// of the process.
constexpr int kFileParamRealpath = 132;
constexpr uint32_t kDaemonBackupPathLimit = 256;
constexpr int kStrdupFailed = 76;

// The kernel hands SIGTERM to any thread of the agent, a connection's
// among them, while the main loop reads the flag: a lock-free atomic store,
// safe in a handler.
static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);

void OnSigTerm(int, siginfo_t *, void *)
{
    std::atomic_ref<uint32_t>(g_state.exitFlag).store(1);
}

// Stores the resolved absolute form of path in out, which must hold KA_PATH_BUF bytes. On any
// failure the result is a non-zero code that the caller reports.
int InitFileParam(const char *path, char *out)
{
    if (path == nullptr) {
        LogMsg(KA_LOG_ERROR, "FileParam path is null.");
        return KA_ERR_PARAM;
    }
    if (!IsPathValid(path, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "Input path can not access.\n");
        return KA_ERR_PARAM;
    }
    char real[PATH_MAX + 1] = {0};
    if (realpath(path, real) == nullptr) {
        LogMsg(KA_LOG_ERROR, "FileParam realpath failed, errno = %d.", errno);
        return kFileParamRealpath;
    }
    // The resolved path can be longer than the argument, since links are expanded, so it may fit
    // in real and still be too long for out; strcpy_s then reports an error instead of cutting the
    // path.
    if (strcpy_s(out, KA_PATH_BUF, real) != 0) {
        LogMsg(KA_LOG_ERROR, "Copy filePath failed, copy line = %zu.", static_cast<size_t>(__LINE__));
        return KA_ERR_STRCPY;
    }
    return 0;
}

// Works on a parameter that is empty or only partly filled, as free accepts null. Clearing the
// pointers makes a repeated call harmless, which matters because InitCertMonitorParam calls this
// on failure and StopKeyagent calls it again.
void FreeCertMonitorParam(CertMonitorParam *p)
{
    free(p->certPath);
    free(p->crlPath);
    free(p->name);
    p->certPath = nullptr;
    p->crlPath = nullptr;
    p->name = nullptr;
}

// Derives both watched file names from tlsCertPath and gives out its own heap copies, to be
// released with FreeCertMonitorParam. With a tlsCertPath of /etc/ka, the certificate path becomes
// /etc/ka/keyagent_service_cert.pem.
int InitCertMonitorParam(const CertDirConf *dir, CertMonitorParam *out, const char *name)
{
    char cert[KA_PATH_BUF] = {0};
    char crl[KA_PATH_BUF] = {0};
    // sprintf_s returns a negative value when the joined path does not fit, so an overlong
    // directory stops the start instead of yielding a shortened file name.
    if (sprintf_s(cert, sizeof(cert), "%s/%s", dir->tlsCertPath, "keyagent_service_cert.pem") < 0 ||
        sprintf_s(crl, sizeof(crl), "%s/%s", dir->tlsCertPath, "service.crl") < 0) {
        LogMsg(KA_LOG_ERROR, "Failed to sprintf for tlsCertFile when query cert.");
        return KA_ERR_SPRINTF;
    }
    out->certPath = strdup(cert);
    if (out->certPath == nullptr) {
        LogMsg(KA_LOG_ERROR, "Strdup certFile failed.");
        return kStrdupFailed;
    }
    out->crlPath = strdup(crl);
    if (out->crlPath == nullptr) {
        LogMsg(KA_LOG_ERROR, "Strdup crlFile failed.");
        FreeCertMonitorParam(out);
        return kStrdupFailed;
    }
    out->name = strdup(name);
    if (out->name == nullptr) {
        LogMsg(KA_LOG_ERROR, "Strdup name failed.");
        FreeCertMonitorParam(out);
        return kStrdupFailed;
    }
    out->checkPeriod = dir->checkCertPeriod;
    out->alarmDays = static_cast<uint32_t>(dir->lastTimeForAlarm);
    return 0;
}

// Plug-ins are taken from the installation's own library folder (beside the
// program's bin folder), never through the loader's search path.
std::string PluginPath(const char *library)
{
    char exe[PATH_MAX + 1] = {0};
    // readlink adds no terminator; asking for PATH_MAX bytes leaves room in the buffer for the one
    // written below.
    ssize_t n = readlink("/proc/self/exe", exe, PATH_MAX);
    if (n <= 0) {
        return std::string();
    }
    exe[n] = '\0';
    // dirname may modify its argument, so exe is not used after this. For /opt/ka/bin/keyagent the
    // steps give /opt/ka/bin, then /opt/ka/bin/../lib, and realpath turns that into /opt/ka/lib.
    std::string binDir = dirname(exe);
    char libDir[PATH_MAX + 1] = {0};
    std::string candidate = binDir + "/../lib";
    if (realpath(candidate.c_str(), libDir) == nullptr) {
        return std::string();
    }
    return zentra::SysPath(std::string(libDir) + "/" + library);
}

// Opens the row's library and looks up its entry points, leaving them in the state for the
// services. A missing library and a missing symbol give different error codes.
int LoadPlugin(KeyagentState *state, const ScenarioLib &row)
{
    std::string path = PluginPath(row.library);
    void *handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_LAZY);
    if (handle == nullptr) {
        // With an empty path dlopen was not called, so dlerror may have nothing to report; a null
        // must not reach the %s.
        const char *err = dlerror();
        LogMsg(KA_LOG_ERROR, "Open %s failed, %s.", row.library, err == nullptr ? "not found" : err);
        LogMsg(KA_LOG_ERROR, "Register message process functions failed.");
        return KA_ERR_PLUGIN_LOAD;
    }
    // Stored before the symbols are looked up, so that StopKeyagent can close the library when a
    // lookup below fails.
    state->pluginHandle = handle;
    if (row.tee != 0) {
        state->procRegisterMsg = reinterpret_cast<ProcRegisterMsgFn>(dlsym(handle, "ProcRegisterMsg"));
        if (state->procRegisterMsg == nullptr) {
            LogMsg(KA_LOG_ERROR, "Can't find ProcRegisterMsg in %s.", row.library);
            LogMsg(KA_LOG_ERROR, "Register message process functions failed.");
            return KA_ERR_PLUGIN_SYMBOL;
        }
    }
    state->procCfsMsg = reinterpret_cast<ProcCfsMsgFn>(dlsym(handle, "ProcCfsMsg"));
    if (state->procCfsMsg == nullptr) {
        LogMsg(KA_LOG_ERROR, "Can't find ProcCfsMsg in %s.", row.library);
        LogMsg(KA_LOG_ERROR, "Register message process functions failed.");
        return KA_ERR_PLUGIN_SYMBOL;
    }
    return 0;
}

// Start-up steps of the monitors, in order; each failure has its line.
int StartMonitors(KeyagentState *state)
{
    // A failure leaves the monitors already started running; the caller must call StopKeyagent to
    // end them.
    if (StartFdMonitor(&state->threadList, &state->warnFdNums) != 0) {
        LogMsg(KA_LOG_ERROR, "Start fd-monitor failed.");
        return 1;
    }
    if (StartCertMonitor(&state->threadList, &state->clientCertMon) != 0) {
        LogMsg(KA_LOG_ERROR, "Start client cert monitor failed.");
        return 1;
    }
    // Without TLS the CFS service has no certificate directory: the monitor
    // would watch file names at the host's root and report them missing.
    if (state->cfsSection.tlsConnection != 1) {
        LogMsg(KA_LOG_INFO, "TLSConnection is off, the server cert monitor is not started.");
    } else if (StartCertMonitor(&state->threadList, &state->cfsCertMon) != 0) {
        LogMsg(KA_LOG_ERROR, "Start server cert monitor failed.");
        return 1;
    }
    if (StartMemMonitor(&state->threadList, state->maxMem, &state->memExceeded) != 0) {
        LogMsg(KA_LOG_ERROR, "Start memory-monitor failed.");
        return 1;
    }
    // Started last, when the thread list has already been handed to the other monitors. Its own
    // thread id is kept outside that list, which is why StopRegisteredThreads takes both.
    if (StartThreadMonitor(&state->threadMonitorTid, &state->threadList) != 0) {
        LogMsg(KA_LOG_ERROR, "Start thread-monitor failed.");
        return 1;
    }
    return 0;
}

// The exit status is kExitUsage whatever the code is; the code itself appears only in the log and
// on the console.
int FailStart(int code)
{
    OpLogMsg(KA_LOG_ERROR, "Start keyagent failed, errorcode = %d.", code);
    printf("Start keyagent failed, errorcode = %d.\n", code);
    return kExitUsage;
}

// For failures in the command line's paths, which come before KeyagentInit, so nothing has to be
// stopped yet.
int UsageFailure(const char *program, int code)
{
    PrintHelpInfo(program);
    return FailStart(code);
}

}  // namespace

// Initialises Quill twice: first with the paths from the command line, just long enough to verify
// and parse the configuration, then with the paths that configuration names. Returns 0 or the
// first error, and leaves the clean-up of later steps to the caller's StopKeyagent.
uint32_t KeyagentInit(KeyagentState *state)
{
    KsfPaths cmdLine = {state->ksfPath, state->backupKsfPath, 0};
    int ret = InitQuill(&cmdLine);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill init failed, res = %lu.\n", static_cast<unsigned long>(ret));
        UnInitQuill();
        return KA_ERR_KEY_COMPONENT;
    }
    // The logs keep their defaults until the file verifies: a refused file
    // must not redirect them or prune old ones.
    ret = InitLogFromVerifiedConf(state->confPath, "Verify config failed %d");
    if (ret == 0) {
        ret = ParseKeyagentConfig(state->confPath, state);
    }
    // Runs before ret is examined, so the first Quill session ends on success and failure alike
    // and the second InitQuill below starts from a closed one.
    UnInitQuill();
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Parse config failed, ret = %d.\n", ret);
        return static_cast<uint32_t>(ret);
    }
    const ScenarioLib *row = nullptr;
    for (const ScenarioLib &r : kScenarioLibTable) {
        if (strcmp(r.name, state->position) == 0) {
            row = &r;
        }
    }
    // A position that matches no row ends the start here, before any library is opened.
    if (row == nullptr) {
        return KA_ERR_PARAM;
    }
    state->teeScenario = row->tee;
    ret = LoadPlugin(state, *row);
    if (ret != 0) {
        return static_cast<uint32_t>(ret);
    }
    KsfPaths configured = {state->quillMainPath, state->quillBackupPath, 0};
    ret = InitQuill(&configured);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Quill init failed, QuillErrCode = %lu.\n", static_cast<unsigned long>(ret));
        return KA_ERR_KEY_COMPONENT;
    }
    ret = InitCertMonitorParam(&state->clientSection.certDir, &state->clientCertMon, "client");
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Init client cert monitor failed,ret = %d.\n", ret);
        return static_cast<uint32_t>(ret);
    }
    ret = InitCertMonitorParam(&state->cfsSection.certDir, &state->cfsCertMon, "server");
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Init server cert monitor failed,ret = %d.\n", ret);
        return static_cast<uint32_t>(ret);
    }
    if (state->teeScenario != 0) {
        ret = InitKeyagentDb(&state->db);
        if (ret != 0) {
            LogMsg(KA_LOG_ERROR, "Keyagent db init failed, ret = %d.\n", ret);
            return static_cast<uint32_t>(ret);
        }
    }
    return 0;
}

// Starts the CFS service in both scenarios and the vault side only for tee. A failure returns 1
// with earlier services still running, for StopKeyagent to end.
int StartKeyagentService(KeyagentState *state)
{
    if (StartCfsService(state) != 0) {
        LogMsg(KA_LOG_ERROR, "Start cfs server failed.\n");
        return 1;
    }
    if (state->teeScenario == 0) {
        return 0;
    }
    // Only the exact word "server" selects the server; any other mode, an empty one included,
    // starts the client.
    if (strcmp(state->operatingMode, "server") == 0) {
        if (StartVaultServer(state) != 0) {
            LogMsg(KA_LOG_ERROR, "Start KeyVault ssl server failed.\n");
            return 1;
        }
    } else if (StartVaultClient(state) != 0) {
        LogMsg(KA_LOG_ERROR, "Start KeyVault ssl client failed.\n");
        return 1;
    }
    return 0;
}

void StopKeyagent(KeyagentState *state)
{
    if (state == nullptr) {
        return;
    }
    // Threads first: nothing may run plug-in code or read the database
    // once they are released. The stop is asked before the vault socket is
    // shut down, so a vault thread can not publish a new one after it.
    AskThreadsToStop();
    EndVaultConnection(state);
    // The three results are taken in separate statements on purpose: joined directly with &&, a
    // first false would skip the remaining waits.
    bool threadsEnded = StopRegisteredThreads(&state->threadMonitorTid, &state->threadList);
    bool cfsEnded = EndCfsConnections();
    bool vaultEnded = VaultConnectionsEnded();
    bool connectionsEnded = cfsEnded && vaultEnded && threadsEnded;
    if (state->teeScenario != 0) {
        FreeKeyagentDb(&state->db);
    }
    // The library is unloaded only when every thread is known to have ended, since one still
    // inside plug-in code would crash once it is unmapped. Otherwise the handle stays open until
    // the process exits.
    if (state->pluginHandle != nullptr && connectionsEnded) {
        dlclose(state->pluginHandle);
        state->pluginHandle = nullptr;
        state->procCfsMsg = nullptr;
        state->procRegisterMsg = nullptr;
    }
    FreeCertMonitorParam(&state->clientCertMon);
    FreeCertMonitorParam(&state->cfsCertMon);
    // When KeyagentInit failed before its second InitQuill, Quill has already been closed there
    // and this is a repeated call.
    UnInitQuill();
}

int RunDaemon(int, char **argv)
{
    KeyagentState *state = &g_state;
    // Allocations of 2048 bytes or more that the free list cannot serve now use mmap, so freeing
    // them returns the memory to the system at once. A refusal is only reported; the start goes
    // on.
    if (mallopt(M_MMAP_THRESHOLD, 2048) == 0) {
        OpLogMsg(KA_LOG_ERROR, "Config mmap threshold return 0.\n");
        printf("Config mmap threshold return 0.\n");
    }
    std::atomic_ref<uint32_t>(state->exitFlag).store(0);
    std::atomic_ref<uint32_t>(state->memExceeded).store(0);
    // argv[1] and argv[2] exist because KeyagentMain comes here only with an argc of 3.
    int ret = InitFileParam(argv[1], state->confPath);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Init confPath failed, ret = %d", ret);
        printf("Init confPath failed.\n");
        return UsageFailure(argv[0], ret);
    }
    ret = InitFileParam(argv[2], state->ksfPath);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Init conf ksfPath failed, ret = %d", ret);
        printf("Init conf ksfPath failed.\n");
        return UsageFailure(argv[0], ret);
    }
    ret = GenerateBackupKsfPath(state->backupKsfPath, kDaemonBackupPathLimit, state->ksfPath);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Generate backup ksf path failed, ret = %d.\n", ret);
        printf("Generate backup ksf path failed.\n");
        return UsageFailure(argv[0], ret);
    }
    // The backup path is derived, not given by the user, yet the file must already exist: the
    // agent does not start with only one of the two.
    if (!IsPathValid(state->backupKsfPath, KA_PATH_FILE, KA_PATH_MUST_EXIST)) {
        LogMsg(KA_LOG_ERROR, "Generate backup ksf path can not access.\n");
        printf("Generate backup ksf path can not access.\n");
        return UsageFailure(argv[0], KA_ERR_PARAM);
    }
    ret = static_cast<int>(KeyagentInit(state));
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "KeyagentInit failed, ret = %d.", ret);
        printf("KeyagentInit failed, ret = %d.\n", ret);
        StopKeyagent(state);
        return FailStart(ret);
    }
    if (StartKeyagentService(state) != 0) {
        LogMsg(KA_LOG_ERROR, "Start service failed.");
        LogMsg(KA_LOG_ERROR, "Start service failed.");
        StopKeyagent(state);
        return FailStart(1);
    }
    ret = StartMonitors(state);
    if (ret != 0) {
        LogMsg(KA_LOG_ERROR, "Start service failed.");
        StopKeyagent(state);
        return FailStart(ret);
    }
    // Installed only after everything has started, so a SIGTERM during start-up does not go
    // through OnSigTerm and the orderly stop.
    struct sigaction sa {};
    sa.sa_sigaction = OnSigTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGTERM, &sa, nullptr);
    LogMsg(KA_LOG_INFO, "keyagent started.");
    // Only a requested stop is a success: a supervisor must see a stop
    // forced by the memory threshold as a failure.
    int status = 0;
    // A stop request is noticed at the next pass, normally within a second. The memory flag is
    // read after the sleep, so if both flags are set during the same sleep, the stop counts as
    // forced and the status is kExitUsage.
    while (std::atomic_ref<uint32_t>(state->exitFlag).load() == 0) {
        zentra_sleep_ms(1000);
        if (std::atomic_ref<uint32_t>(state->memExceeded).load() == 1) {
            OpLogMsg(KA_LOG_ERROR, "Memory usage exceeds threshold, keyagent will exit.");
            status = kExitUsage;
            break;
        }
    }
    OpLogMsg(KA_LOG_INFO, "keyagent will exit.");
    StopKeyagent(state);
    return status;
}

}  // namespace keyagent

// Hands out the live state, not a copy, so callers share it with the running threads. It has
// static storage and the pointer stays valid until the process ends; C linkage keeps the symbol
// name unmangled.
extern "C" KeyagentState *GetKeyagentState(void)
{
    return &keyagent::g_state;
}
