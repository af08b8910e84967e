/*
 * Samples memory and CPU figures for the processes found under /proc by keeping one pair of small
 * handlers per pid. Init scans /proc and builds the first pairs. Execute is called by the timer;
 * once the interval has passed it scans again, compares the result with prevPids_, releases the
 * pairs of pids that went away, adds pairs for new ones and then runs those in pidsMap_. The
 * per-pid handlers read, buffer and send their own data, so the class here only manages their
 * lifetime, and Uinit makes them send what they still hold.
 */
#include "proc_all_pids_handler.h"

#include <algorithm>
#include <exception>

#include "proc_sample_text.h"
#include "prof_log.h"
#include "seam/sysroot.h"
#include "utils.h"

namespace Analysis::Vtvp::JobWrapper {

using analysis::vtvp::common::utils::Utils;

namespace {

constexpr char PID_MEM_SUFFIX[] = "-Memory.data";
constexpr char PID_CPU_SUFFIX[] = "-CpuUsage.data";
constexpr size_t PIDS_RESERVE = 128;

// PROF_HOST_ALL_PID_CPU passes here but not in AttachesMem, so its pairs keep a null memHandler.
// The two tags named in both tests fill both halves.
bool AttachesCpu(TimerHandlerTag tag)
{
    return tag == PROF_ALL_PID || tag == PROF_HOST_ALL_PID || tag == PROF_HOST_ALL_PID_CPU;
}

bool AttachesMem(TimerHandlerTag tag)
{
    return tag == PROF_ALL_PID || tag == PROF_HOST_ALL_PID || tag == PROF_HOST_ALL_PID_MEM;
}

// Uinit sends the records a handler still buffers, so callers run this before they drop the pair.
// Either half may be null, depending on the tag.
void ReleasePair(const ProcPidFileHandler &pair)
{
    if (pair.memHandler != nullptr) {
        (void)pair.memHandler->Uinit();
    }
    if (pair.cpuHandler != nullptr) {
        (void)pair.cpuHandler->Uinit();
    }
}

}  // namespace

void ProcPidFileHandler::Execute()
{
    if (memHandler != nullptr) {
        (void)memHandler->Execute();
    }
    if (cpuHandler != nullptr) {
        (void)cpuHandler->Execute();
    }
}

ProcAllPidsFileHandler::ProcAllPidsFileHandler(std::shared_ptr<TimerAttr> attr, std::shared_ptr<ProfileParams> params,
                                               std::shared_ptr<JobContext> jobCtx, std::shared_ptr<Uploader> uploader)
    : TimerHandler(attr->tag),
      devId_(attr->devId),
      sampleIntervalNs_(attr->sampleIntervalNs),
      params_(std::move(params)),
      jobCtx_(std::move(jobCtx)),
      upLoader_(std::move(uploader))
{
}

int ProcAllPidsFileHandler::Init()
{
    PROF_LOGI("ProcAllPidsFileHandler Init");
    // The first scan becomes the baseline, so the first Execute only has to deal with pids that
    // appeared or ended since Init.
    GetCurPids(prevPids_);
    std::vector<uint32_t> pids = prevPids_;
    HandleNewPids(pids);
    return 0;
}

int ProcAllPidsFileHandler::Uinit()
{
    for (const auto &entry : pidsMap_) {
        ReleasePair(*entry.second);
    }
    upLoader_.reset();
    pidsMap_.clear();
    prevPids_.clear();
    return 0;
}

int ProcAllPidsFileHandler::Execute()
{
    const uint64_t now = Utils::GetClockMonotonicRaw();
    // Zero means that no pass has run yet, so the first call is not held back.
    if (lastTimeNs_ != 0 && now - lastTimeNs_ < sampleIntervalNs_) {
        return 0;
    }
    lastTimeNs_ = now;
    std::vector<uint32_t> cur;
    std::vector<uint32_t> newPids;
    std::vector<uint32_t> exitPids;
    GetCurPids(cur);
    GetNewExitPids(cur, prevPids_, newPids, exitPids);
    HandleExitPids(exitPids);
    // New handlers start with no last sample time, so they take their first sample in the loop
    // below, in the same pass that found them.
    HandleNewPids(newPids);
    prevPids_.swap(cur);
    for (const auto &entry : pidsMap_) {
        entry.second->Execute();
    }
    return 0;
}

// Leaves both arguments alone, because the sample text is built by the per-pid handlers.
void ProcAllPidsFileHandler::ParseProcFile(const std::ifstream &stream, const std::string &data) const
{
    (void)stream;
    (void)data;
}

// Writes name only once the file is open, so a caller can put a default in it first and keep that
// default on failure.
void ProcAllPidsFileHandler::GetProcessName(uint32_t pid, std::string &name)
{
    const std::string comm = ProcPidPath(pid, "comm");
    const std::string hostPath = zentra::SysPath(comm);
    // Files under /proc normally report a size of 0, so 0 has to be accepted here.
    const int64_t size = Utils::GetFileSize(hostPath);
    if (size < 0 || size > PROC_COMM_SIZE_MAX) {
        PROF_LOGW("The %s file size[%ld] is not in the range between 0 to %ld or does not exist.", comm.c_str(),
                  static_cast<long>(size), static_cast<long>(PROC_COMM_SIZE_MAX));
        return;
    }
    std::ifstream in(hostPath, std::ios::in);
    if (!in.is_open()) {
        PROF_LOGW("Open file %s failed", comm.c_str());
        return;
    }
    std::string line;
    (void)ProcText::FirstLine(in, line);
    name = line;
}

void ProcAllPidsFileHandler::GetCurPids(std::vector<uint32_t> &pids) const
{
    std::vector<std::string> dirs;
    dirs.reserve(PIDS_RESERVE);
    Utils::GetChildDirs(zentra::SysPath(PROC_DIR), false, dirs, 0);
    pids.clear();
    pids.reserve(dirs.size());
    for (const auto &dir : dirs) {
        // The entry's own name, whatever folder /proc is found under.
        const size_t slash = dir.rfind('/');
        const std::string_view name = slash == std::string::npos ? std::string_view(dir)
                                                                 : std::string_view(dir).substr(slash + 1);
        uint32_t pid = 0;
        // Keeps process folders only: an entry ending in /42 gives 42, while names such as self or
        // net are refused.
        if (ProcText::PidFromEntryName(name, pid)) {
            pids.push_back(pid);
        }
    }
    // GetNewExitPids merges two ascending lists, and the order of the folder names would not do:
    // as text, 10 comes before 9.
    std::sort(pids.begin(), pids.end());
}

// Walks both lists once, side by side, so both must be in ascending order. With prev 1, 5, 9 and
// cur 1, 7, 9, 12: 1 matches, 5 is below 7 and has exited, 7 is below 9 and is new, 9 matches, and
// the 12 left over is new. The result is exit 5 and new 7, 12.
void ProcAllPidsFileHandler::GetNewExitPids(std::vector<uint32_t> &cur, std::vector<uint32_t> &prev,
                                            std::vector<uint32_t> &newPids, std::vector<uint32_t> &exitPids) const
{
    newPids.clear();
    exitPids.clear();
    size_t i = 0;
    size_t j = 0;
    while (i < prev.size() && j < cur.size()) {
        if (prev[i] == cur[j]) {
            ++i;
            ++j;
        } else if (prev[i] < cur[j]) {
            PROF_LOGI("exit Pid %d", static_cast<int>(prev[i]));
            exitPids.push_back(prev[i++]);
        } else {
            PROF_LOGI("New Pid %d", static_cast<int>(cur[j]));
            newPids.push_back(cur[j++]);
        }
    }
    // At most one list still has entries here. What is left of prev has no partner in cur and has
    // exited; what is left of cur is new.
    exitPids.insert(exitPids.end(), prev.begin() + static_cast<std::ptrdiff_t>(i), prev.end());
    newPids.insert(newPids.end(), cur.begin() + static_cast<std::ptrdiff_t>(j), cur.end());
}

// Builds and initialises both handlers for a pid whatever the tag is, and the tag then decides
// which of them the pair keeps. The handlers are given the parent's tag, so their chunks are filed
// under the same data module as the tag implies.
void ProcAllPidsFileHandler::HandleNewPids(std::vector<uint32_t> &pids)
{
    const TimerHandlerTag tag = GetTag();
    for (const uint32_t pid : pids) {
        try {
            auto pair = std::make_shared<ProcPidFileHandler>();
            auto memAttr = std::make_shared<TimerAttr>(tag, devId_, PROC_PID_BUF_SIZE, sampleIntervalNs_);
            memAttr->srcFileName = ProcPidPath(pid, "statm");
            // For pid 42 this is 42-Memory.data; the ProcTimerHandler constructor puts the output
            // folder in front.
            memAttr->dstFileName = std::to_string(pid) + PID_MEM_SUFFIX;
            memAttr->pid = pid;
            auto cpuAttr = std::make_shared<TimerAttr>(tag, devId_, PROC_PID_BUF_SIZE, sampleIntervalNs_);
            cpuAttr->srcFileName = ProcPidPath(pid, "stat");
            cpuAttr->dstFileName = std::to_string(pid) + PID_CPU_SUFFIX;
            cpuAttr->pid = pid;
            auto mem = std::make_shared<ProcPidMemFileHandler>(memAttr, params_, jobCtx_, upLoader_);
            auto cpu = std::make_shared<ProcPidStatFileHandler>(cpuAttr, params_, jobCtx_, upLoader_);
            if (mem->Init() != 0 || cpu->Init() != 0) {
                continue;
            }
            if (AttachesCpu(tag)) {
                pair->cpuHandler = cpu;
            }
            if (AttachesMem(tag)) {
                pair->memHandler = mem;
            }
            (void)pidsMap_.emplace(pid, pair);
        } catch (const std::exception &e) {
            PROF_LOGE("make shared failed, message: %s", e.what());
            return;
        }
    }
}

void ProcAllPidsFileHandler::HandleExitPids(std::vector<uint32_t> &pids)
{
    for (const uint32_t pid : pids) {
        auto it = pidsMap_.find(pid);
        if (it == pidsMap_.end()) {
            continue;
        }
        ReleasePair(*it->second);
        pidsMap_.erase(it);
    }
}

std::vector<uint32_t> ProcAllPidsFileHandler::SampledPids() const
{
    std::vector<uint32_t> pids;
    pids.reserve(pidsMap_.size());
    for (const auto &entry : pidsMap_) {
        pids.push_back(entry.first);
    }
    return pids;
}

}  // namespace Analysis::Vtvp::JobWrapper
