// The worker thread of the control-CPU perf job: while the collection script
// records into numbered slice files, it wakes once a second, has the script
// turn every finished slice into text, uploads the text as pieces of
// "data/ai_ctrl_cpu.data" and deletes the slice and its text. Stopped, it
// makes one last pass that also takes the newest slice. The conversions
// left at the stop share one bound of 10 s (then the one still running is
// ended: SIGTERM, 10 s, SIGKILL, 2 s); slices not converted by then are left
// where they are and logged once, with their count.
#ifndef DEVPROF_PERF_EXTRA_TASK_H
#define DEVPROF_PERF_EXTRA_TASK_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "chunk_pool.h"
#include "job_context.h"
#include "prof_collect_script.h"
#include "profile_params.h"
#include "thread.h"

namespace Analysis::Vtvp::JobWrapper {

// Base name of the uploaded file.
inline constexpr char PERF_UPLOAD_FILE[] = "data/ai_ctrl_cpu.data";

// The slices one pass takes from a listing of the perf data directory, in
// the order they were written: names holding the slice marker with exactly
// three dots, ordered by record file and then by suffix, a shorter suffix
// first (so slice 9 comes before slice 10). While recording (`final`
// false) the newest slice is still growing and is left out.
std::vector<std::string> SelectPerfSlices(std::vector<std::string> paths, bool final);

class PerfExtraTask : public analysis::vtvp::common::thread::Thread {
public:
    PerfExtraTask(uint32_t bufferSize, const std::string &dataDir,
                  std::shared_ptr<analysis::vtvp::message::JobContext> jobCtx,
                  std::shared_ptr<analysis::vtvp::message::ProfileParams> params);
    ~PerfExtraTask() override;

    int Init();
    int UnInit();
    void SetJobCtx(std::shared_ptr<analysis::vtvp::message::JobContext> jobCtx);
    // Also cuts the pause between passes short, so the final pass starts at once.
    int Stop() override;
    void Run(const error_message::Context &ctx) override;

    void PerfScriptTask();
    // False when the stop's bound cut the conversion short.
    bool ResolvePerfRecordData(const std::string &slice);
    void StoreData(const std::string &textPath);

    int64_t TotalDataSize() const { return totalDataSize_; }

private:
    // Waits the pause between passes, or less once the thread is told to quit.
    void Pause();
    // The one line that names the slices a stop's bound left unconverted,
    // with their count.
    void LogUnconverted(const std::vector<std::string> &left);

    bool isInited_ = false;
    int64_t totalDataSize_ = 0;
    std::string dataDir_;
    analysis::vtvp::common::memory::Chunk buffer_;
    std::shared_ptr<analysis::vtvp::message::JobContext> jobCtx_;
    std::shared_ptr<analysis::vtvp::message::ProfileParams> params_;
    std::set<std::string> skipped_;  // slice names that are no regular file, logged once
    bool unconvertedLogged_ = false;  // the stop's unconverted slices were named
    // Every conversion of the stop shares this one bound, however many
    // slices are pending.
    StopBound stopBound_;
    std::mutex pauseMtx_;  // guards nothing but the wake-up of Pause
    std::condition_variable pauseCond_;
};

}  // namespace Analysis::Vtvp::JobWrapper

#endif
