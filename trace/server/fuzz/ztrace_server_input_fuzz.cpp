// What reaches the server from outside the host link: a client datagram
// (first byte even) or a driver record block (first byte odd), queued on a
// stand-in host session and drained again.
#include <cstdint>

#include "../tests/fake_framework.h"
#include "trace_receivers.h"
#include "trace_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ztrace_test::FakeHandle host;
    static bool ready = [] {
        TraceZdxSetOps(ztrace_test::FakeFrameworkOps());
        return TraceServerSessionInit() == 0 && TraceServerInsertSessionNode(&host, 1, 5, 0) == 0;
    }();
    if (!ready || size == 0) {
        return 0;
    }
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const auto len = static_cast<uint32_t>(size - 1);
    if ((data[0] & 1) == 0) {
        TraceServerDataProcess(bytes, len);
    } else {
        KtraceDataProcess(bytes, len, 5, 5);
    }
    TraceServerSessionLock();
    SessionNode *s = TraceServerGetSessionNode(1, 5);
    for (TraceNode *n; s != nullptr && (n = TraceTsPopNode(s)) != nullptr;) {
        XFreeTraceNode(&n);
    }
    TraceServerSessionUnlock();
    return 0;
}
