// The error context every thread copies from its creator at start, and the
// process-wide holder of it. In this library the holder keeps one empty
// context and setting it keeps nothing.
#ifndef DEVPROF_ERROR_MANAGER_H
#define DEVPROF_ERROR_MANAGER_H

#include <cstdint>
#include <string>

#include "singleton.h"

namespace error_message {

struct Context {
    uint64_t work_stream_id = 0;
    std::string first_stage;
    std::string second_stage;
    std::string log_header;
};

}  // namespace error_message

namespace Analysis::Vtvp::KyprofErrMgr {

class KyprofErrorManager : public analysis::vtvp::common::singleton::Singleton<KyprofErrorManager> {
public:
    ~KyprofErrorManager() override = default;

    const error_message::Context &GetErrorManagerContext() const;
    void SetErrorContext(error_message::Context context) const;

private:
    static const error_message::Context errorContext_;
};

}  // namespace Analysis::Vtvp::KyprofErrMgr

#endif
