// In-process library tests: the library's objects are linked into the test,
// so its start-up has run and its exports and internals are both at hand.
#ifndef ZTRACE_TESTS_ZTRACE_FIXTURE_H
#define ZTRACE_TESTS_ZTRACE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../trace_log_capture.h"
#include "trace_save.h"
#include "tracer_mgr.h"
#include "ztrace.h"

namespace ztrace_test {

// Gives each test a closed socket and zeroed global attributes, and puts both back afterwards,
// because that state belongs to the process and would leak into the next test. Create and Event
// remember the handles they obtain so that TearDown can destroy them. A test that destroys a
// handle itself must also take it off the list, which Destroy does for objects.
class ZtraceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZtraceCloseSocket();
        SetGlobal(0, 0, 0);
    }
    void TearDown() override
    {
        for (TraHandle h : objects_) {
            ZtraceDestroy(h);
        }
        for (TraEventHandle e : events_) {
            ZtraceEventDestroy(e);
        }
        ZtraceCloseSocket();
        SetGlobal(0, 0, 0);
    }
    static void SetGlobal(uint8_t mode, uint8_t dev, uint32_t hostPid)
    {
        TraceGlobalAttr g{};
        g.saveMode = mode;
        g.deviceId = dev;
        g.pid = hostPid;
        // A failed ASSERT returns only from this helper, so the caller runs on.
        ASSERT_EQ(ZtraceSetGlobalAttr(&g), 0);
    }
    TraHandle Create(const std::string &name, const TraceAttr *attr = nullptr)
    {
        TraHandle h = attr == nullptr ? ZtraceCreate(TRACER_TYPE_SCHEDULE, name.c_str())
                                      : ZtraceCreateWithAttr(TRACER_TYPE_SCHEDULE, name.c_str(), attr);
        // Refused creations return to the test but are not recorded, so TearDown sees only real
        // handles.
        if (h > 0) {
            objects_.push_back(h);
        }
        return h;
    }
    void Destroy(TraHandle h)
    {
        ZtraceDestroy(h);
        // Without this, TearDown would destroy the handle a second time, perhaps after its slot
        // went to another object.
        std::erase(objects_, h);
    }
    TraEventHandle Event(const std::string &name)
    {
        TraEventHandle e = ZtraceEventCreate(name.c_str());
        if (e > 0) {
            events_.push_back(e);
        }
        return e;
    }
    static TraStatus Submit(TraHandle h, const std::string &text)
    {
        return ZtraceSubmit(h, text.data(), static_cast<uint32_t>(text.size()));
    }

    LogCapture log_;
    std::vector<TraHandle> objects_;
    std::vector<TraEventHandle> events_;
};

}  // namespace ztrace_test

#endif
