// The driver's side of sample channels at a test's command: a registered
// channel is started, pulled from and stopped when a test asks through the
// controls of zentra_hal_sim.h, each on a driver thread named "drv_sample"
// that the control joins before it answers. What a pull writes is appended to
// `prof_report_file` like pushed records.
#include <pthread.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "hal_prof_sample_drive.h"
#include "sim/sim.h"
#include "zentra_hal_sim.h"

namespace {

std::mutex g_opsMutex;  // guards g_ops
std::map<std::pair<unsigned int, unsigned int>, prof_sample_ops> g_ops;

std::optional<prof_sample_ops> OpsOf(unsigned int devId, unsigned int channelId)
{
    std::lock_guard<std::mutex> lock(g_opsMutex);
    auto it = g_ops.find({devId, channelId});
    if (it == g_ops.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Runs `fn` on a driver thread and answers its result.
template <typename Fn>
int OnDriverThread(Fn &&fn)
{
    int rc = 0;
    std::thread driver([&] {
        pthread_setname_np(pthread_self(), "drv_sample");
        rc = fn();
    });
    driver.join();
    return rc;
}

}  // namespace

namespace zsim {

void RememberSampleOps(unsigned int devId, unsigned int channelId, const prof_sample_ops &ops)
{
    std::lock_guard<std::mutex> lock(g_opsMutex);
    g_ops[{devId, channelId}] = ops;
}

}  // namespace zsim

extern "C" {

ZSIM_EXPORT int zsim_prof_sample_start(unsigned int devId, unsigned int channelId)
{
    zsim::Call call("zsim_prof_sample_start", {devId, channelId});
    auto ops = OpsOf(devId, channelId);
    if (!ops) {
        return call.Return(zsim::kInvalidArg);
    }
    prof_sample_start_para para{};
    para.dev_id = devId;
    para.channel_id = channelId;
    return call.Return(OnDriverThread([&] { return ops->start_func(&para); }));
}

ZSIM_EXPORT int zsim_prof_sample_pull(unsigned int devId, unsigned int channelId, void *buff, unsigned int len,
                                      unsigned int *written)
{
    zsim::Call call("zsim_prof_sample_pull", {devId, channelId, len});
    auto ops = OpsOf(devId, channelId);
    if (!ops || written == nullptr) {
        return call.Return(zsim::kInvalidArg);
    }
    prof_sample_para para{};
    para.dev_id = devId;
    para.channel_id = channelId;
    para.buff = buff;
    para.buff_len = len;
    int rc = OnDriverThread([&] { return ops->sample_func(&para); });
    *written = para.report_len;
    return call.Return(zsim::KeepSampledRecords(zsim::ChipView(call.machine(), static_cast<int>(devId)), rc, buff,
                                                len, para.report_len));
}

ZSIM_EXPORT int zsim_prof_sample_stop(unsigned int devId, unsigned int channelId)
{
    zsim::Call call("zsim_prof_sample_stop", {devId, channelId});
    auto ops = OpsOf(devId, channelId);
    if (!ops) {
        return call.Return(zsim::kInvalidArg);
    }
    prof_sample_stop_para para{devId, channelId};
    return call.Return(OnDriverThread([&] { return ops->stop_func(&para); }));
}

}  // extern "C"
