// /proc sample handlers: each reads one /proc text file per sampling interval,
// wraps what it read in a text record, keeps the records in a fixed buffer and
// uploads full buffers as file chunks (through the collector when its route
// is on, else through the job's uploader). ProcTimerHandler holds all of that;
// a subclass only decides which lines of which files make up one sample.
//
// Host paths go through the sysroot seam where they are opened; the names
// kept and logged are the host's.
#ifndef DEVPROF_PROC_TIMER_HANDLER_H
#define DEVPROF_PROC_TIMER_HANDLER_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "chunk_pool.h"
#include "job_context.h"
#include "prof_timer.h"
#include "profile_params.h"
#include "uploader.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::message::JobContext;
using analysis::vtvp::message::ProfileParams;
using analysis::vtvp::transport::Uploader;

inline constexpr char PROC_DIR[] = "/proc";
inline constexpr char PROC_SYS_STAT[] = "/proc/stat";
inline constexpr char PROC_MEMINFO[] = "/proc/meminfo";
inline constexpr char PROC_UPTIME[] = "/proc/uptime";
inline constexpr char PROC_NET_DEV[] = "/proc/net/dev";
inline constexpr char PROC_OUTPUT_DIR[] = "data/";
inline constexpr int64_t PROC_FILE_SIZE_MAX = 536870912;  // 512 MiB
inline constexpr uint32_t PROC_RECORD_EXTRA = 100;

class ProcTimerHandler : public TimerHandler {
public:
    ProcTimerHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                     std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader);
    ~ProcTimerHandler() override = default;

    int Execute() override;
    int Init() override;
    int Uinit() override;
    // Appends one sample's text; `stream` is the opened source file, or
    // unopened for handlers without one (they open their own files).
    virtual void ParseProcFile(std::ifstream &stream, std::string &data) = 0;

    void PacketData(std::string &out, std::string &data, unsigned int extra);
    void StoreData(std::string &text);
    void SendData(const unsigned char *buf, unsigned int len);
    void FlushBuf();
    // `path` is a host path: 0 to 512 MiB passes.
    bool CheckFileSize(const std::string &path) const;
    bool IsValidData(std::ifstream &stream, std::string &out) const;

    // How far opening a /proc file got; the caller logs in its own words
    // (the size check logs itself).
    enum class OpenStep { OPENED, SIZE_REFUSED, NOT_FOUND, OPEN_FAILED };
    // Size check, the canonical path when asked for, then the open; `opened`
    // is the path tried last.
    OpenStep OpenChecked(const std::string &hostPath, bool canonicalise, std::ifstream &in,
                         std::string &opened) const;

    uint32_t SampleIndex() const { return index_; }
    const std::string &OutputName() const { return dstFileName_; }

protected:
    analysis::vtvp::common::memory::Chunk buf_;
    std::ifstream stream_;
    bool isInited_ = false;
    uint64_t lastTimeNs_ = 0;
    uint64_t sampleIntervalNs_;
    uint32_t index_ = 0;
    std::string srcFileName_;
    std::string dstFileName_;  // "data/" + the attribute's output name
    std::shared_ptr<ProfileParams> params_;
    std::shared_ptr<JobContext> jobCtx_;
    std::shared_ptr<Uploader> upLoader_;
};

// System processor statistics: the leading "cpu" lines of /proc/stat.
class ProcStatFileHandler : public ProcTimerHandler {
public:
    using ProcTimerHandler::ProcTimerHandler;
    void ParseProcFile(std::ifstream &stream, std::string &data) override;
};

// System memory: every line of /proc/meminfo.
class ProcMemFileHandler : public ProcTimerHandler {
public:
    using ProcTimerHandler::ProcTimerHandler;
    void ParseProcFile(std::ifstream &stream, std::string &data) override;
};

// One process's processor use: its stat file, its name and the system's
// processor total line.
class ProcPidStatFileHandler : public ProcTimerHandler {
public:
    ProcPidStatFileHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                           std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader);
    void ParseProcFile(std::ifstream &stream, std::string &data) override;

private:
    uint32_t pid_;
    std::ifstream sysStat_;
};

// One process's memory: its statm file and its name.
class ProcPidMemFileHandler : public ProcTimerHandler {
public:
    ProcPidMemFileHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                          std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader);
    void ParseProcFile(std::ifstream &stream, std::string &data) override;

private:
    uint32_t pid_;
};

// The threads of the host's profiled process (host_sys_pid) with the uptime.
class ProcHostCpuHandler : public ProcTimerHandler {
public:
    ProcHostCpuHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                       std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader);
    void ParseProcFile(std::ifstream &stream, std::string &data) override;
    void ParseProcTidStat(std::string &data) const;
    void ParseSysTime(std::string &data) const;

private:
    std::string taskDir_;
};

// The memory of the host's profiled process (host_sys_pid), time-stamped.
class ProcHostMemHandler : public ProcTimerHandler {
public:
    ProcHostMemHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                       std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader);
    void ParseProcFile(std::ifstream &stream, std::string &data) override;
    void ParseProcMemUsage(std::string &data) const;

private:
    std::string statmSrc_;
};

// The network devices' lines of /proc/net/dev, time-stamped.
class ProcHostNetworkHandler : public ProcTimerHandler {
public:
    using ProcTimerHandler::ProcTimerHandler;
    void ParseProcFile(std::ifstream &stream, std::string &data) override;
    void ParseNetStat(std::string &data) const;
};

// "/proc/<pid>/<leaf>".
std::string ProcPidPath(uint32_t pid, const char *leaf);

}  // namespace Analysis::Vtvp::JobWrapper

#endif
