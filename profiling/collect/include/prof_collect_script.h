// The device collection script: the one place that knows how the script is
// called (its program, path, environments and operations), how a started
// collection is stopped and reaped, and how a result file travels to the
// host in pieces. The control-CPU job, its perf script thread and the LLC job
// all go through here.
#ifndef DEVPROF_PROF_COLLECT_SCRIPT_H
#define DEVPROF_PROF_COLLECT_SCRIPT_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chunk_pool.h"
#include "collection_job.h"
#include "job_context.h"

namespace Analysis::Vtvp::JobWrapper {

// The program every script call runs under, and the one environment entry of
// the record, script and kill calls.
inline const std::string PROF_COLLECT = "sudo";
inline const std::string ENV_PATH = "PATH=/usr/bin:/usr/sbin:/var";
// The stat call's environment (its first entry carries a slash after bin).
inline const std::string ENV_PATH_STAT = "PATH=/usr/bin/:/usr/sbin:/var";

// Size of the piece buffer: a piece is one byte less.
constexpr uint32_t PERF_DATA_BUFF_SIZE_M = 0x40001;
// Largest converted text a pass accepts.
constexpr int64_t PERF_TEXT_FILE_MAX = 536870912;

// Where the collection program and the script are found. The program runs
// from its fixed place, never looked up in the caller's PATH.
std::string CollectProgramPath();
std::string CollectScriptPath();

// The perf data directory of a device, where the script's files lie.
std::string PerfDataDir(int devId);

// The perf data directory is where the root-run script reads and writes:
// it is used only as a real folder (no link) owned by the effective user and
// not writable by group or others. False, with a log line, otherwise.
bool PerfDataDirIsOwn(const std::string &dir);

// A slice found in the perf data directory is handed to the script only when
// it is a regular file of its own (no link, FIFO or device).
bool IsPlainSliceFile(const std::string &path);

// The first checks of a script job's Init: an event list and profiling
// parameters are there ("Job check event param not pass"), host profiling
// is off, and the library runs on the device (else `notOnDevice` is
// logged). True when the job may go on.
bool ScriptJobMayRun(const std::shared_ptr<CollectionJobCfg> &cfg, const char *notOnDevice);
// The configuration holds what Process needs: common and profiling
// parameters and a non-empty event list.
bool HasJobEvents(const std::shared_ptr<CollectionJobCfg> &cfg);

// One script call: the arguments after the program (the script path first)
// and the text the log shows ("sudo" and the arguments joined by blanks).
struct ScriptCall {
    std::vector<std::string> args;
    std::string text;
};

// The calls of the four operations; each value is one argument.
ScriptCall RecordCall(const std::string &recordFile, int frequency, const std::string &eventSet);
ScriptCall ScriptConvertCall(const std::string &slice);
ScriptCall StatCall(const std::string &llcFile, const std::string &events, int intervalMs);
ScriptCall KillCall();

// Creates `path` empty, or empties it, never through a link: true when done.
bool EmptyResultFile(const std::string &path);

// Starts a call without waiting: 0 and the child's id in `pid`, else -1.
// `redirect` (may be empty) receives the child's standard output and error.
int StartScript(const ScriptCall &call, const std::string &envEntry, const std::string &redirect, int &pid);
// Runs a call to completion: the runner's result, the exit code in
// `exitCode`. A call never holds a stop for ever: without `stopping` it is
// waited for `graceUs`, with it for as long as it runs until `stopping`
// answers true and then `graceUs` more (the script's own time: never
// shortened by the sleep seam); a call still running then gets SIGTERM,
// 10 s later SIGKILL (sleep seam), is logged and gives -1.
int RunScript(const ScriptCall &call, const std::string &redirect, int &exitCode, uint64_t graceUs,
              const std::function<bool()> &stopping = nullptr);

// One bound for a whole stop, however many calls are left to make in it: the
// first call that meets the stop starts the clock, and every call after it
// gets only what is left (none once the bound has passed).
class StopBound {
public:
    explicit StopBound(uint64_t boundUs) : boundUs_(boundUs) {}
    // What is left of the bound; the first ask starts it.
    uint64_t LeftUs();
    // The bound was started and has passed.
    bool Passed() const;

private:
    uint64_t boundUs_;
    bool started_ = false;
    std::chrono::steady_clock::time_point deadline_{};
};

// RunScript whose grace, once `stopping` answers true, is what `bound` has
// left.
int RunScript(const ScriptCall &call, const std::string &redirect, int &exitCode, StopBound &bound,
              const std::function<bool()> &stopping);

// Ends a started collection: the kill operation (ended as above when it
// takes more than 5 s), then (when pid > 0) the wait for that process. A
// process still running a while after the kill (the kill failed) is killed
// outright so the wait always ends. Returns the wait's result when it ran,
// else the kill's.
int StopCollection(int pid);

// What every uploaded piece of one result file carries.
struct PieceLabel {
    std::string fileName;    // {data file}.{tag}
    std::string extraInfo;   // {job id}.{device id}
    std::string uploaderId;  // the job id of the profiling parameters
    const char *kind;        // "cpu" or "llc", for the failure line
};
PieceLabel LabelPieces(const std::string &dataFile, const analysis::vtvp::message::JobContext &ctx,
                       const std::string &uploaderId, const char *kind);

// Opens the regular file `path` (never through a link at its own name) and
// reads it in pieces of up to the buffer's size less one byte (the buffer
// cleared before each read) until a read comes back short; each piece goes
// on in a record of its own: to the collector route when that is on, else
// to the uploader of the label. A file that fills the last piece exactly is
// followed by a piece of 0 bytes. Returns the bytes handed on, or -1 when
// the file did not open.
int64_t SendFilePieces(const std::string &path, analysis::vtvp::common::memory::Chunk &buffer,
                       const PieceLabel &label);

}  // namespace Analysis::Vtvp::JobWrapper

#endif
