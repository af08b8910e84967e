#include "trace_signal.h"

#include "trace_log.h"

namespace {

struct TracerCallback {
    TracerCallbackFunc func;
    void *arg;
};

TracerCallback g_dumperCallback{};

}  // namespace

TraStatus TraceSignalInit(void)
{
    return 0;
}

void TraceSignalExit(void) {}

TraStatus TraceDumperSetCallback(TracerCallbackFunc func, void *arg)
{
    if (func == nullptr || arg == nullptr) {
        TRACE_LOGE("set callback to dumper failed.");
        return -2;
    }
    g_dumperCallback = {func, arg};
    return 0;
}
