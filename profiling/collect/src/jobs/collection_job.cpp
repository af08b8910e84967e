/*
 * Holds the table of data file names, looked up by numeric job id, and builds the empty
 * configuration a collection job is later filled and initialised with. MakeCollectionJobCfg
 * allocates the parts one by one and links them only once all exist, so a caller can tell a
 * complete configuration by its non-null comParams. Allocation failures are logged and come back
 * as null pointers instead of exceptions.
 */
#include "collection_job.h"

#include <exception>

#include "prof_log.h"

namespace Analysis::Vtvp::JobWrapper {

std::map<int, CollectionJobFactory> CollectionJobReflection::collectionJobMap_;

// The position in this list is the id, so an entry must not be inserted or moved without changing
// the ids too. Some neighbouring ids share a file, such as 2 and 3 with data/llc.data. Positions
// without an initialiser hold empty strings.
const std::array<std::string, COLLECTION_JOB_FILENAME_COUNT> COLLECTION_JOB_FILENAME = {
    "data/ddr.data",                // 0
    "data/hbm.data",                // 1
    "data/llc.data",                // 2
    "data/llc.data",                // 3
    "data/pixa.data",               // 4
    "data/nic.data",                // 5
    "data/pcie.data",               // 6
    "data/qccs.data",               // 7
    "data/ub.data",                 // 8
    "data/roce.data",               // 9
    "data/npu_mem.app",             // 10
    "data/npu_mem.data",            // 11
    "data/npu_module_mem.data",     // 12
    "data/lpmFreqConv.data",        // 13
    "data/qos.data",                // 14
    "data/aicpu.data",              // 15
    "data/aicpu.data",              // 16
    "data/ccu",                     // 17
    "data/ccu",                     // 18
    "data/tscpu.data",              // 19
    "data/ts_track.data",           // 20
    "data/ts_track.aiv_data",       // 21
    "data/aicore.data",             // 22
    "data/aicore.data",             // 23
    "data/aiVectorCore.data",       // 24
    "data/aiVectorCore.data",       // 25
    "data/hwts.data",               // 26
    "data/hwts.aiv_data",           // 27
    "data/training_trace.data",     // 28
    "data/l2_cache.data",           // 29
    "data/stars_soc.data",          // 30
    "data/stars_block.data",        // 31
    "data/stars_soc_profile.data",  // 32
    "data/ffts_profile.data",       // 33
    "data/instr",                   // 34
    "data/instr",                   // 35
    "data/zdprof.data",             // 36
    "data/ai_ctrl_cpu.data",        // 37
    // 38 to 48: ids without a data file of their own
};

namespace {

// Turns an exception from the allocation or from T's constructor into a logged null.
template <typename T>
std::shared_ptr<T> MakeGuarded()
{
    try {
        return std::make_shared<T>();
    } catch (const std::exception &e) {
        PROF_LOGE("make shared failed, message: %s", e.what());
        return nullptr;
    }
}

}  // namespace

std::shared_ptr<CollectionJobCfg> MakeCollectionJobCfg()
{
    auto cfg = MakeGuarded<CollectionJobCfg>();
    if (!cfg) {
        return nullptr;
    }
    auto params = MakeGuarded<analysis::vtvp::message::ProfileParams>();
    if (!params) {
        // From here on a failure returns cfg with comParams still null, not a null cfg, so callers
        // must test both.
        return cfg;
    }
    auto jobCtx = MakeGuarded<analysis::vtvp::message::JobContext>();
    if (!jobCtx) {
        return cfg;
    }
    auto comParams = MakeGuarded<CollectionJobCommonParams>();
    if (!comParams) {
        return cfg;
    }
    // Linked last: a comParams set here has both params and jobCtx.
    comParams->params = std::move(params);
    comParams->jobCtx = std::move(jobCtx);
    cfg->comParams = std::move(comParams);
    return cfg;
}

}  // namespace Analysis::Vtvp::JobWrapper
