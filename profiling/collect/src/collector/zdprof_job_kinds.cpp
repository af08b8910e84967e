// The job kinds this build of the library has. A kind without a factory is
// skipped with a warning when its switch is given.
#include "zdprof_collector.h"

namespace Analysis::Vtvp::JobWrapper {

CollectionJobFactory ZdprofBuiltInJobFactory(ZdprofJobKind kind)
{
    switch (kind) {
        default:
            return nullptr;
    }
}

}  // namespace Analysis::Vtvp::JobWrapper
