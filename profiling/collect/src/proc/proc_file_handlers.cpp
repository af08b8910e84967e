// What one sample of each /proc handler is made of.
#include <string>
#include <vector>

#include "proc_all_pids_handler.h"
#include "proc_sample_text.h"
#include "proc_timer_handler.h"
#include "prof_log.h"
#include "seam/sysroot.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::common::utils::Utils;

namespace {

constexpr char PROCESS_NAME_KEY[] = "ProcessName:";
constexpr char DEFAULT_PROCESS_NAME[] = "self";

// Adds a line such as ProcessName:bash. GetProcessName leaves name alone when it cannot read the
// process's comm file, and the line then says self.
void AppendProcessName(uint32_t pid, std::string &data)
{
    std::string name = DEFAULT_PROCESS_NAME;
    ProcAllPidsFileHandler::GetProcessName(pid, name);
    data += PROCESS_NAME_KEY;
    data += name;
    data += '\n';
}

// Reads the clock anew, so the value can be slightly later than the lastTimeNs_ of the Execute
// call that led here.
std::string NowText()
{
    return std::to_string(Utils::GetClockMonotonicRaw());
}

}  // namespace

// Gives the plain path, such as the PROC_DIR folder followed by /42/stat. Whoever opens it must
// pass it through zentra::SysPath first; log messages show it as it is.
std::string ProcPidPath(uint32_t pid, const char *leaf)
{
    return std::string(PROC_DIR) + "/" + std::to_string(pid) + "/" + leaf;
}

// The cpu lines stand at the top of the system's stat file, so reading stops at the first line
// without cpu and the long remainder is not parsed.
void ProcStatFileHandler::ParseProcFile(std::ifstream &stream, std::string &data)
{
    ProcText::AppendLeadingCpuLines(stream, data);
}

void ProcMemFileHandler::ParseProcFile(std::ifstream &stream, std::string &data)
{
    data.reserve(1536);
    (void)IsValidData(stream, data);
}

ProcPidStatFileHandler::ProcPidStatFileHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                                               std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader)
    : ProcTimerHandler(attr, std::move(params), std::move(jobCtx), std::move(uploader)), pid_(attr->pid)
{
}

// Builds one sample from three parts: the process's own stat line, its name, and the system-wide
// cpu line, against which the process's times can be compared. If the first part gives nothing,
// data stays empty and PacketData drops the sample. If the system file cannot be opened, the
// sample still goes out with the first two parts.
void ProcPidStatFileHandler::ParseProcFile(std::ifstream &stream, std::string &data)
{
    if (!IsValidData(stream, data)) {
        return;
    }
    AppendProcessName(pid_, data);
    sysStat_.open(zentra::SysPath(PROC_SYS_STAT), std::ios::in);
    if (!sysStat_.is_open()) {
        PROF_LOGW("Open file %s failed", PROC_SYS_STAT);
        // The failed open set failbit on the member stream, which is used again for the next
        // sample.
        sysStat_.clear();
        return;
    }
    (void)ProcText::AppendFirstCpuLine(sysStat_, data);
    sysStat_.close();
    sysStat_.clear();
}

ProcPidMemFileHandler::ProcPidMemFileHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                                             std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader)
    : ProcTimerHandler(attr, std::move(params), std::move(jobCtx), std::move(uploader)), pid_(attr->pid)
{
}

// The name is added only after statm gave at least one line; otherwise data would not be empty and
// a record holding just a name would be stored.
void ProcPidMemFileHandler::ParseProcFile(std::ifstream &stream, std::string &data)
{
    data.reserve(32);
    if (!IsValidData(stream, data)) {
        return;
    }
    AppendProcessName(pid_, data);
}

namespace {

// With null params the pid is -1, which names no process folder, so later opens fail instead of
// reading another process. The path is built once, in the constructors below, so a later change of
// host_sys_pid has no effect on it.
std::string HostProcPath(const std::shared_ptr<ProfileParams> &params, const char *leaf)
{
    const int32_t pid = params != nullptr ? params->host_sys_pid : -1;
    return std::string(PROC_DIR) + "/" + std::to_string(pid) + "/" + leaf;
}

}  // namespace

// params is copied into the base class, not moved, because the base is built first and taskDir_
// reads params afterwards. A move would leave it null and give the path for pid -1.
ProcHostCpuHandler::ProcHostCpuHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                                       std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader)
    : ProcTimerHandler(std::move(attr), params, std::move(jobCtx), std::move(uploader)),
      taskDir_(HostProcPath(params, "task"))
{
}

// Opens its own files and writes its own time line, since Execute adds no header when srcFileName_
// is empty. The order in data is the time, the uptime line, then one stat line per thread.
void ProcHostCpuHandler::ParseProcFile(std::ifstream &stream, std::string &data)
{
    (void)stream;
    std::string stats;
    stats.reserve(512);
    ParseProcTidStat(stats);
    // The thread lines are collected first so that a process that has ended leaves data empty,
    // rather than a time and uptime with nothing after them.
    if (stats.empty()) {
        return;
    }
    data += "time " + NowText() + "\n";
    ParseSysTime(data);
    data += stats;
}

// A thread can end between the listing and the open, so a failure skips that thread and the loop
// goes on. A refused size has no branch here because CheckFileSize has already logged it.
void ProcHostCpuHandler::ParseProcTidStat(std::string &data) const
{
    std::vector<std::string> tasks;
    Utils::GetChildDirs(zentra::SysPath(taskDir_), false, tasks, 0);
    for (const auto &task : tasks) {
        const std::string statFile = task + "/stat";
        std::ifstream in;
        std::string canonical;
        const OpenStep step = OpenChecked(statFile, true, in, canonical);
        if (step == OpenStep::NOT_FOUND) {
            PROF_LOGW("The statFile: %s does not exist or permission denied.", statFile.c_str());
        } else if (step == OpenStep::OPEN_FAILED) {
            PROF_LOGW("Open file %s failed.", canonical.c_str());
        } else if (step == OpenStep::OPENED) {
            (void)ProcText::AppendAllLines(in, data);
        }
    }
}

// Path resolving is switched off in this OpenChecked call, so NOT_FOUND cannot come back. On
// failure the sample is simply sent without the uptime line.
void ProcHostCpuHandler::ParseSysTime(std::string &data) const
{
    std::ifstream in;
    std::string opened;
    const OpenStep step = OpenChecked(zentra::SysPath(PROC_UPTIME), false, in, opened);
    if (step == OpenStep::OPEN_FAILED) {
        PROF_LOGW("Open file %s failed.", PROC_UPTIME);
    }
    if (step != OpenStep::OPENED) {
        return;
    }
    std::string line;
    if (ProcText::FirstLine(in, line)) {
        data += line;
        data += '\n';
    }
}

// params is copied here too, as statmSrc_ reads it after the base class has been built.
ProcHostMemHandler::ProcHostMemHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                                       std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader)
    : ProcTimerHandler(std::move(attr), params, std::move(jobCtx), std::move(uploader)),
      statmSrc_(HostProcPath(params, "statm"))
{
}

void ProcHostMemHandler::ParseProcFile(std::ifstream &stream, std::string &data)
{
    (void)stream;
    ParseProcMemUsage(data);
}

// Appends one line, the clock value, a space and the statm line. On failure data stays as it was,
// and StoreData ignores an empty record.
void ProcHostMemHandler::ParseProcMemUsage(std::string &data) const
{
    std::ifstream in;
    std::string canonical;
    const OpenStep step = OpenChecked(zentra::SysPath(statmSrc_), true, in, canonical);
    if (step == OpenStep::NOT_FOUND) {
        PROF_LOGW("The statmSrc_: %s does not exist or permission denied.", statmSrc_.c_str());
    } else if (step == OpenStep::OPEN_FAILED) {
        PROF_LOGW("Open file %s failed.", canonical.c_str());
    }
    if (step != OpenStep::OPENED) {
        return;
    }
    std::string line;
    if (ProcText::FirstLine(in, line)) {
        data += NowText() + " " + line + "\n";
    }
}

void ProcHostNetworkHandler::ParseProcFile(std::ifstream &stream, std::string &data)
{
    (void)stream;
    ParseNetStat(data);
}

void ProcHostNetworkHandler::ParseNetStat(std::string &data) const
{
    std::ifstream in;
    std::string opened;
    const OpenStep step = OpenChecked(zentra::SysPath(PROC_NET_DEV), false, in, opened);
    if (step == OpenStep::OPEN_FAILED) {
        PROF_LOGW("Open file %s failed", PROC_NET_DEV);
    }
    if (step != OpenStep::OPENED) {
        return;
    }
    data += "time " + NowText() + "\n";
    // The two heading lines of the network file contain no colon, while each interface line has
    // one after the interface name, so this keeps the interfaces only.
    ProcText::AppendLinesWith(in, ':', data);
}

}  // namespace Analysis::Vtvp::JobWrapper
