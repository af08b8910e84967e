// The host receiver names its output files after what the device sends:
// names that would leave its folder are refused, the rest are written; a
// receiver without its folder refuses to start.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hdc_transport.h"
#include "host_receiver_fixture.h"

namespace {

using namespace analysis::vtvp::transport;
using analysis::vtvp::ProfileFileChunk;
namespace zdx = Analysis::Vtvp::Zdx;

using HostReceiverNamesTest = devproftest::HostReceiverTest;

TEST_F(HostReceiverNamesTest, NamesLeavingTheFolderAreRefused)
{
    const int pid = StartReceiver();
    ASSERT_GT(pid, 0);
    {
        HDC_CLIENT client = zdx::ZdxHdcClientCreate(HDC_SERVICE_TYPE_PROFILING);
        ASSERT_NE(client, nullptr);
        auto transport = HDCTransportFactory().CreateHdcClientTransport(pid, 0, client);
        ASSERT_NE(transport, nullptr);
        struct Case {
            const char *fileName;  // the transport sends the part before the last dot
            const char *logged;    // the receiver's line
        } cases[] = {
            {"../escaped.t", "bad name ../escaped."},
            {"sub/../../up.t", "bad name sub/../../up."},
            {"/abs/olute.t", "bad name /abs/olute."},
            {"..x.t", "chunk file=..x tag="},  // dots within a name are no way up
            {"kept.t", "chunk file=kept tag="},
        };
        for (const auto &c : cases) {
            auto chunk = std::make_shared<ProfileFileChunk>();
            chunk->fileName = c.fileName;
            chunk->extraInfo = "1.0";
            chunk->chunk = "bytes";
            chunk->chunkSize = 5;
            chunk->offset = -1;
            ASSERT_EQ(transport->SendBuffer(chunk), 0) << c.fileName;
        }
        transport.reset();  // closes the session: the receiver ends
        JoinReceiver(pid);
        const auto lines = ReceiverLines();
        for (const auto &c : cases) {
            bool seen = false;
            for (const auto &line : lines) {
                seen = seen || line.rfind(c.logged, 0) == 0;
            }
            EXPECT_TRUE(seen) << c.logged;
        }
    }
    EXPECT_EQ(tree_.ReadFile("/host/kept..bin"), "bytes");
    EXPECT_EQ(tree_.ReadFile("/host/..x..bin"), "bytes");
    EXPECT_FALSE(tree_.Exists("/escaped..bin"));
    EXPECT_FALSE(tree_.Exists("/up..bin"));
}

// Nowhere to put what arrives: the receiver fails before it listens, so no
// device's session is taken and dropped.
TEST_F(HostReceiverNamesTest, MissingFolderFailsAtStart)
{
    testsupport::ProgramOptions opts;
    opts.stopWhenOutputHas = "never printed";  // a receiver that serves anyway is stopped
    opts.stopDeadlineMs = 10000;
    const std::string missing = tree_.Path("/missing");
    testsupport::ProgramResult r =
        testsupport::RunProgram({testsupport::BuiltProgram("prof_host_receiver"), "0", missing}, opts);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "prof_host_receiver: " + missing + ": not a folder\n");
    EXPECT_FALSE(tree_.Exists("/missing"));
}

}  // namespace
