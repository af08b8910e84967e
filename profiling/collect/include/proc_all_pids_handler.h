// The all-process sampler: each interval it lists the processes in /proc,
// gives every new process a pair of per-process handlers (memory and
// processor, each writing a file named after the process id), releases the
// pair of every process that ended (sending what it buffered), then runs the
// pairs. All of it runs on the timer thread under the timer's mutex.
#ifndef DEVPROF_PROC_ALL_PIDS_HANDLER_H
#define DEVPROF_PROC_ALL_PIDS_HANDLER_H

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proc_timer_handler.h"

namespace Analysis::Vtvp::JobWrapper {

inline constexpr uint32_t PROC_PID_BUF_SIZE = 4096;
inline constexpr int64_t PROC_COMM_SIZE_MAX = 0x200000;  // 2 MiB

// The two handlers of one process; either may be empty.
class ProcPidFileHandler {
public:
    virtual ~ProcPidFileHandler() = default;
    void Execute();

    std::shared_ptr<ProcPidMemFileHandler> memHandler;
    std::shared_ptr<ProcPidStatFileHandler> cpuHandler;
};

class ProcAllPidsFileHandler : public TimerHandler {
public:
    ProcAllPidsFileHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                           std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader);
    ~ProcAllPidsFileHandler() override = default;

    int Execute() override;
    int Init() override;
    int Uinit() override;
    void ParseProcFile(const std::ifstream &stream, const std::string &data) const;

    // The first line of /proc/<pid>/comm into name; name is kept when the
    // file is missing, too large or unreadable.
    static void GetProcessName(uint32_t pid, std::string &name);

    void GetCurPids(std::vector<uint32_t> &pids) const;
    void GetNewExitPids(std::vector<uint32_t> &cur, std::vector<uint32_t> &prev, std::vector<uint32_t> &newPids,
                        std::vector<uint32_t> &exitPids) const;
    void HandleNewPids(std::vector<uint32_t> &pids);
    void HandleExitPids(std::vector<uint32_t> &pids);

    // The processes that hold a pair, in increasing id order.
    std::vector<uint32_t> SampledPids() const;

private:
    int32_t devId_;
    uint64_t lastTimeNs_ = 0;
    uint64_t sampleIntervalNs_;
    std::shared_ptr<ProfileParams> params_;
    std::shared_ptr<JobContext> jobCtx_;
    std::shared_ptr<Uploader> upLoader_;
    std::map<uint32_t, std::shared_ptr<ProcPidFileHandler>> pidsMap_;
    std::vector<uint32_t> prevPids_;
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
