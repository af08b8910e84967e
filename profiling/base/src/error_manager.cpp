#include "error_manager.h"

namespace Analysis::Vtvp::KyprofErrMgr {

// Constant-initialised (aggregate of a zero and three empty strings), so a
// thread started from another file's static initialisation sees it built.
const error_message::Context KyprofErrorManager::errorContext_{};

const error_message::Context &KyprofErrorManager::GetErrorManagerContext() const
{
    return errorContext_;
}

void KyprofErrorManager::SetErrorContext(error_message::Context context) const
{
    (void)context;
}

}  // namespace Analysis::Vtvp::KyprofErrMgr
