// The small functions the whole profiling library shares: text and numbers,
// paths, directories and files, child processes and the environment,
// clocks, time texts and identifiers. All static; none throws.
#ifndef DEVPROF_UTILS_H
#define DEVPROF_UTILS_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "portos.h"

namespace analysis::vtvp::common::utils {

// Serialises reads of the environment and of the user database.
extern std::mutex g_envMtx;

constexpr uint32_t MAX_FILE_DEPTH = 10;
constexpr int UNLOCK_NUM = 2;
constexpr int INVALID_EXIT_CODE = -1;
constexpr int VALID_EXIT_CODE = 0;
constexpr size_t MAX_ERR_STRING_LEN = 256;
constexpr uint64_t CHANGE_FROM_S_TO_NS = 1000000000ULL;
constexpr int DEFAULT_HOST_ID = 64;

enum VolumeSize {
    AVAIL_SIZE = 0,
    FREE_SIZE = 1,
    TOTAL_SIZE = 2,
};

struct ExecCmdParams {
    ExecCmdParams(const std::string &cmdIn, bool asyncIn, const std::string &redirect)
        : cmd(cmdIn), async(asyncIn), stdoutRedirectFile(redirect)
    {
    }
    std::string cmd;
    bool async;
    std::string stdoutRedirectFile;
    // A synchronous run that returns once the child started (its id in
    // childPid, or -1 with exitCode set when it could not start): the caller
    // waits for it, within its own bounds.
    bool startOnly = false;
};

struct ExecCmdArgv {
    ExecCmdArgv(char **argvIn, int argvCountIn, char **envpIn, int envpCountIn)
        : argv(argvIn), argvCount(argvCountIn), envp(envpIn), envpCount(envpCountIn)
    {
    }
    char **argv;
    int argvCount;
    char **envp;
    int envpCount;
};

template <typename T>
class UtilsStringBuilder {
public:
    std::string Join(const std::vector<T> &items, const std::string &sep) const
    {
        std::ostringstream out;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i != 0) {
                out << sep;
            }
            out << items[i];
        }
        return out.str();
    }
};

class Utils {
public:
    // Text and numbers.
    static std::vector<std::string> Split(const std::string &text, bool filter = false,
                                          const std::string &filterValue = "", const std::string &sep = " ");
    static std::string LeftTrim(const std::string &text, const std::string &chars);
    static std::string Trim(const std::string &text);
    static std::string ToUpper(const std::string &text);
    static std::string ToLower(const std::string &text);
    static void RemoveEndCharacter(std::string &text, char c);
    static std::string GetInfoPrefix(const std::string &text);
    static std::string GetInfoSuffix(const std::string &text);
    static std::string PackDotInfo(const std::string &prefix, const std::string &suffix);
    static std::string GetEventsStr(const std::vector<std::string> &events, const std::string &sep = ",");
    static std::string GetCoresStr(const std::vector<int> &cores, const std::string &sep = ",");
    static bool IsAllDigit(const std::string &text);
    static bool CheckStringNumRange(const std::string &number, const std::string &largest);
    static bool CheckStringIsNonNegativeIntNum(const std::string &number);
    static bool CheckStringIsUnsignedIntNum(const std::string &number);
    static bool StrToUint64(uint64_t &out, const std::string &text);
    static bool StrToUint32(uint32_t &out, const std::string &text);
    static bool StrToInt32(int32_t &out, const std::string &text);
    static bool StrToDouble(double &out, const std::string &text);
    static std::string ConvertIntToStr(int value);

    // Paths, directories and files.
    static bool IsDir(const std::string &path);
    static bool IsFileExist(const std::string &path);
    static bool IsDirAccessible(const std::string &path);
    static bool IsSoftLink(const std::string &path);
    static int64_t GetFileSize(const std::string &path);
    static int GetVolumeSize(const std::string &path, uint64_t &size, VolumeSize kind);
    static bool CheckBinValid(const std::string &path);
    static std::string DirName(const std::string &path);
    static std::string BaseName(const std::string &path);
    static int SplitPath(const std::string &path, std::string &dir, std::string &base);
    static std::string JoinPath(const std::vector<std::string> &parts);
    static int RelativePath(const std::string &path, const std::string &base, std::string &result);
    static std::string RelativePathToAbsolutePath(const std::string &path);
    static std::string GetCwdString();
    static std::string IdeGetHomedir();
    static std::string IdeReplaceWaveWithHomedir(const std::string &path);
    static std::string CanonicalizePath(const std::string &path);
    static void EnsureEndsInSlash(std::string &path);
    static std::string GetSelfPath();
    static int CreateDir(const std::string &path);
    static void RemoveDir(const std::string &path, bool whole);
    static void GetFiles(const std::string &dir, bool recursive, std::vector<std::string> &files, uint32_t depth);
    static void GetChildDirs(const std::string &dir, bool recursive, std::vector<std::string> &dirs, uint32_t depth);
    static void GetChildFilenames(const std::string &dir, std::vector<std::string> &names);
    static int DumpFile(const std::string &path, const char *data, uint64_t length);
    static void GenTimeLineJsonFile(std::string fileName, std::string content);

    // Processes, environment and memory.
    static int ExecCmd(const ExecCmdParams &params, const std::vector<std::string> &argv,
                       const std::vector<std::string> &envp, int &exitCode, int &childPid);
    static int ExecCmdC(const ExecCmdArgv &argv, const ExecCmdParams &params, int &exitCode);
    // The start of ExecCmdC: 0 with the child's id in childPid, or 0 with
    // childPid -1 and exitCode set when the program could not be run, or -1.
    static int ExecCmdCStart(const ExecCmdArgv &argv, const ExecCmdParams &params, int &exitCode, int &childPid);
    static int ExecCmdCAsync(const ExecCmdArgv &argv, const ExecCmdParams &params, int &childPid);
    // Fills argEnv with the vectors; leaves it as it was when either is null.
    static void SetArgEnv(char **argv, int argvCount, char **envp, int envpCount, mmArgvEnv &argEnv);
    // Starts cmd with argEnv's vectors, its output and errors into the
    // redirect file (none when empty): 0 with the child's pid, or -1.
    static int DoCreateCmdProcess(const std::string &redirect, const std::string &cmd, const mmArgvEnv &argEnv,
                                  int &pid);
    // Waits for a child (without `hang`, only looks). Only the reap: a child
    // that leads its own group is waited for with WaitProcessEndingGroup,
    // or seen ended unreaped and reaped here once its group is ended.
    static int WaitProcess(int pid, bool &exited, int &exitCode, bool hang);
    // WaitProcess for a child that leads its own group: once it has ended,
    // what it left there is ended (EndProcessGroup) before it is reaped, so
    // no other process can take the group's id meanwhile.
    static int WaitProcessEndingGroup(int pid, bool &exited, int &exitCode, bool hang);
    // What an ended child left running in the process group it led (every
    // child started here leads one) is ended: SIGTERM, 10 s later (sleep
    // seam) SIGKILL, 2 s for that, each step logged. Nothing
    // is logged when nothing was left. False when something could not be
    // ended.
    static bool EndProcessGroup(int group);
    // Whether the child runs; one that has ended is reaped, what it left
    // ended first as above.
    static bool ProcessIsRuning(int pid);
    static std::string GetEnvString(const std::string &name);
    static bool IsDynProfMode();
    static bool IsAppName(std::string path);
    static int GetPid();
    static void PrintSysErrorMsg();
    static std::string GetErrno();
    static bool CheckInputArgsLength(int argc, const char *const *argv);
    static void UsleepInterupt(uint64_t us);
    static void *ProfMalloc(uint64_t size);
    static void ProfFree(void *&ptr);

    // Clocks, time texts and identifiers.
    static uint64_t GetClockMonotonicRaw();
    static uint64_t GetClockRealtime();
    static uint64_t GetCPUCycleCounter();
    static uint64_t GreenwichToMonotonic(uint64_t seconds);
    static std::string GetHostTime();
    static std::string TimestampToTime(const std::string &stamp, int unit);
    static std::string CreatePidStr(const std::string &pid);
    static std::string CreateResultPath(const std::string &devId);
    static std::string CreateProfDirSuffix(uint64_t index, std::string suffix, const std::string &prefix);
    static std::string CreateProfDir(uint64_t index, const std::string &prefix);
    static std::string CreateHelperDir(uint64_t index, const std::string &pid);
    static std::string ProfCreateId(uint64_t seed);
    static uint32_t GenerateSignature(const uint8_t *data, uint64_t length);
};

int WriteFile(const std::string &path, const std::string &name, const std::string &content);
int UnFileLock(FILE *stream);

}  // namespace analysis::vtvp::common::utils

#endif
