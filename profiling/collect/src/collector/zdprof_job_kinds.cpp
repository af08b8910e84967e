// The job kinds this build of the library has. A kind without a factory is
// skipped with a warning when its switch is given.
#include "proc_sys_jobs.h"
#include "prof_ctrlcpu_job.h"
#include "zdprof_collector.h"

namespace Analysis::Vtvp::JobWrapper {

CollectionJobFactory ZdprofBuiltInJobFactory(ZdprofJobKind kind)
{
    switch (kind) {
        case ZdprofJobKind::CTRL_CPU:
            return [] { return std::make_shared<ProfCtrlcpuJob>(); };
        case ZdprofJobKind::SYS_STAT:
            return [] { return std::make_shared<ProfSysStatJob>(); };
        case ZdprofJobKind::SYS_MEM:
            return [] { return std::make_shared<ProfSysMemJob>(); };
        case ZdprofJobKind::ALL_PIDS:
            return [] { return std::make_shared<ProfAllPidsJob>(); };
        default:
            return nullptr;
    }
}

}  // namespace Analysis::Vtvp::JobWrapper
