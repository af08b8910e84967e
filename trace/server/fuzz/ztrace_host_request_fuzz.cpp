// Requests of a host tool to the trace component, whatever their bytes, over
// a stand-in handle whose long link never delivers a start message.
#include <cstdint>

#include "../tests/fake_framework.h"
#include "trace_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = [] {
        TraceZdxSetOps(ztrace_test::FakeFrameworkOps());
        return TraceServerSessionInit() == 0;
    }();
    if (!ready) {
        return 0;
    }
    ztrace_test::FakeHandle handle;
    handle.pid = 1;
    (void)TraceDeviceProcess(&handle, data, static_cast<uint32_t>(size));
    return 0;
}
