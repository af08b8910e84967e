// A device's HDC transport of the profiling service and the host's session
// it connects to, both in the test process: the common start of the tests
// that look at what the transport puts on the wire.
#ifndef DEVPROF_TESTS_HDC_PAIR_FIXTURE_H
#define DEVPROF_TESTS_HDC_PAIR_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "hdc_transport.h"
#include "host_packets.h"
#include "prof_log_fixture.h"

namespace devproftest {

class HdcPairTest : public ProfLogTest {
protected:
    // The transport on device 0 and the host's session it opened; a fixture
    // that does more in its SetUp calls this first.
    void SetUp() override
    {
        ASSERT_TRUE(server_.Ok());
        HDC_CLIENT client = Analysis::Vtvp::Zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
        ASSERT_NE(client, nullptr);
        transport_ = analysis::vtvp::transport::HDCTransportFactory().CreateHdcClientTransport(getpid(), 0, client);
        ASSERT_NE(transport_, nullptr);
        host_ = server_.Accept();
        ASSERT_NE(host_, nullptr);
    }

    // The transport first, then the host's session unless it is already
    // closed (host_ set to nullptr by whoever closed it).
    void TearDown() override
    {
        transport_.reset();
        if (host_ != nullptr) {
            Zdx::HdcSessionClose(host_);
        }
    }

    HostServer server_;
    std::shared_ptr<analysis::vtvp::transport::ZdxTransport> transport_;
    HDC_SESSION host_ = nullptr;
};

}  // namespace devproftest

#endif
