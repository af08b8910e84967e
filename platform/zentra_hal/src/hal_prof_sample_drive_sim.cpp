// A driver that drives the sample channels registered with it. Keys (per chip
// or [machine]):
//   prof_sample_drive.<channel>    after a registration of <channel>, the
//                                  driver's thread ("sim_prof_drv") calls the
//                                  channel's start, then its sample function
//                                  this many times, then its stop (absent:
//                                  the channel is only registered)
//   prof_sample_drive_buf_len      bytes offered to each sample call
//                                  (default 4864)
//   prof_sample_drive_period_ms    wait before each sample call (default 10,
//                                  shortened by the sleep seam)
// What sample calls write is appended to `prof_report_file` like pushed
// records, so a test sees a channel's whole output in one file. Every driver
// call shows in the call log as prof_sample_drive.<start|sample|stop>.
#include "hal_prof_sample_drive.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "hal_sim_paths.h"
#include "seam/sleep.h"

namespace zsim {
namespace {

constexpr long long DEFAULT_BUF_LEN = 4864;
constexpr long long MAX_BUF_LEN = 16 * 1024 * 1024;
constexpr long long DEFAULT_PERIOD_MS = 10;

struct DrivePlan {
    unsigned int devId;
    unsigned int channelId;
    long long samples;
    long long bufLen;
    long long periodMs;
    prof_sample_ops ops;
};

// The driver's threads, joined when the process lets go of the stand-in.
class DriverThreads {
public:
    ~DriverThreads()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (auto &t : threads) {
            t.join();
        }
    }

    void Start(const DrivePlan &plan)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([plan] { Run(plan); });
    }

private:
    static int Logged(const char *what, const DrivePlan &plan, int rc)
    {
        Call call(what, {plan.devId, plan.channelId});
        return call.Return(rc);
    }

    static void Run(const DrivePlan &plan)
    {
        pthread_setname_np(pthread_self(), "sim_prof_drv");
        prof_sample_start_para start{plan.devId, plan.channelId, static_cast<unsigned int>(plan.periodMs), 1,
                                     nullptr, 0};
        if (Logged("prof_sample_drive.start", plan, plan.ops.start_func(&start)) != 0) {
            return;
        }
        std::vector<unsigned char> buffer(static_cast<size_t>(plan.bufLen));
        for (long long i = 0; i < plan.samples; ++i) {
            zentra_sleep_ms(static_cast<unsigned int>(plan.periodMs));
            prof_sample_para para{plan.devId, plan.channelId, 0, buffer.data(),
                                  static_cast<unsigned int>(buffer.size()), 0};
            int rc = plan.ops.sample_func(&para);
            auto machine = Current();
            rc = KeepSampledRecords(ChipView(*machine, static_cast<int>(plan.devId)), rc, buffer.data(),
                                    buffer.size(), para.report_len);
            Logged("prof_sample_drive.sample", plan, rc);
        }
        prof_sample_stop_para stop{plan.devId, plan.channelId};
        Logged("prof_sample_drive.stop", plan, plan.ops.stop_func(&stop));
    }

    std::mutex mutex_;
    std::vector<std::thread> threads_;  // guarded by mutex_
};

DriverThreads &Threads()
{
    static DriverThreads threads;
    return threads;
}

}  // namespace

void DriveSampleChannel(const ChipView &chip, unsigned int devId, unsigned int channelId, const prof_sample_ops &ops)
{
    auto samples = chip.Int("prof_sample_drive." + std::to_string(channelId));
    if (!samples || *samples < 0) {
        return;
    }
    long long bufLen = chip.Int("prof_sample_drive_buf_len").value_or(DEFAULT_BUF_LEN);
    if (bufLen < 0 || bufLen > MAX_BUF_LEN) {
        bufLen = DEFAULT_BUF_LEN;
    }
    long long period = chip.Int("prof_sample_drive_period_ms").value_or(DEFAULT_PERIOD_MS);
    if (period < 0 || period > 60000) {
        period = DEFAULT_PERIOD_MS;
    }
    Threads().Start(DrivePlan{devId, channelId, *samples, bufLen, period, ops});
}

int KeepSampledRecords(const ChipView &chip, int rc, const void *buff, size_t len, size_t reported)
{
    if (rc != 0 || reported == 0) {
        return rc;
    }
    if (reported > len) {
        return kInvalidArg;  // the library claims more than it was given
    }
    return AppendReportedRecords(chip, buff, reported);
}

int AppendReportedRecords(const ChipView &chip, const void *data, size_t len)
{
    auto file = chip.Text("prof_report_file");
    if (!file) {
        return kOk;
    }
    int fd = open(BesideMachine(*file).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return kInternal;
    }
    ssize_t n = write(fd, data, len);
    close(fd);
    return n == static_cast<ssize_t>(len) ? kOk : kInternal;
}

}  // namespace zsim
