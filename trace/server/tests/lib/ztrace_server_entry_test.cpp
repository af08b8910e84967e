// libztrace_server as a device daemon drives it: loaded at run time, started
// in a device mode, stopped again with nothing of its own left running.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "../../../client/tests/trace_log_capture.h"
#include "testsupport/run_program.h"

namespace {

// Each test runs the server in a child process and judges it from outside: by the harness's exit
// status, its two output lines and the captured log. SetUp lays out what a successful start needs
// under the log capture's file tree, so a test that wants a failed start takes a piece away or
// passes other arguments before it calls Run.
class ServerEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_.Tree().WriteFile("/usr/ylog/.keep", "");
        // The group gets this process's own effective group id, so the entry names a group the
        // test really runs under.
        log_.Tree().WriteFile("/etc/group", "VlmKoAiUser:x:" + std::to_string(getegid()) + ":\n");
    }
    // An empty devId leaves the harness without its optional argument, so it skips TraceServerInit
    // and goes straight to TraceServerProcess.
    testsupport::ProgramResult Run(const std::vector<std::string> &devId, std::vector<std::string> env = {})
    {
        std::vector<std::string> argv{testsupport::BuiltProgram("ztrace_server_harness"),
                                      testsupport::BuiltLibrary("libztrace_server.so")};
        argv.insert(argv.end(), devId.begin(), devId.end());
        env.push_back("ZENTRA_SLEEP_SCALE=0.01");
        testsupport::ProgramOptions opts;
        opts.env = std::move(env);
        return testsupport::RunProgram(argv, opts);
    }
    ztrace_test::LogCapture log_;
};

TEST(ServerLibrary, ExportsTheThreeEntryFunctions)
{
    std::set<std::string> names = testsupport::DefinedDynamicSymbols(testsupport::BuiltLibrary("libztrace_server.so"));
    std::set<std::string> entry;
    for (const std::string &n : names) {
        // Only these prefixes are compared, so other defined symbols do not matter, but an extra
        // export with one of them fails the test just as a missing entry function does.
        if (n.rfind("Trace", 0) == 0 || n.rfind("Zdx", 0) == 0 || n.rfind("Ktrace", 0) == 0) {
            entry.insert(n);
        }
    }
    EXPECT_EQ(entry, (std::set<std::string>{"TraceServerInit", "TraceServerProcess", "TraceServerExit"}));
}

TEST_F(ServerEntry, PhysicalFunctionByDefault)
{
    testsupport::ProgramResult r = Run({});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // A bare "exit" means no thread named TraceServer* or zdx_* was left; the harness polls for
    // that up to 100 times, 20 ms apart.
    EXPECT_EQ(r.out, "process=0\nexit\n");
    // The dot right after the name tells this socket from a per-device one such as
    // socket_trace_40.
    EXPECT_TRUE(log_.Has("socket path is: /usr/ylog//socket_trace.")) << log_.Text();
    EXPECT_TRUE(log_.Has("create ts ktrace thread success."));
    EXPECT_EQ(log_.Count("ktrace ts thread start"), 4u);  // the default machine's chips
    EXPECT_TRUE(log_.Has("thread TraceServerSocketRecv exit."));
    EXPECT_TRUE(log_.Has("destroy trace server send thread success."));
    EXPECT_FALSE(log_.Tree().Exists("/usr/ylog//socket_trace"));
}

TEST_F(ServerEntry, VirtualFunctionServesOneDevice)
{
    testsupport::ProgramResult r = Run({"40"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "process=0\nexit\n");
    EXPECT_TRUE(log_.Has("socket path is: /usr/ylog//socket_trace_40."));
    EXPECT_EQ(log_.Count("ktrace ts thread start"), 1u);
    EXPECT_TRUE(log_.Has("ktrace ts thread start, local device id = 40"));
}

TEST_F(ServerEntry, RefusedStarts)
{
    struct Case {
        std::vector<std::string> dev;
        std::vector<std::string> env;
        const char *line;
    };
    // The ids run 0 to 63 and then 0 again, so each is below 64 and only their number, 65, is out
    // of line.
    log_.Tree().WriteFile("/many.machine", [] {
        std::string ids;
        for (int i = 0; i < 65; i++) {
            ids += std::to_string(i % 64) + " ";
        }
        return "[machine]\nlog_device_ids = " + ids + "\n";
    }());
    const Case cases[] = {
        {{"5"}, {}, "invalid device id(5)."},
        {{"64"}, {}, "invalid device id(64)."},
        {{}, {"ZENTRA_SIM_MACHINE=" + log_.Tree().Path("/many.machine")},
         "get device id failed, result=0, device_number=65."},
    };
    for (const Case &c : cases) {
        // Without this, a line logged by an earlier case could satisfy or spoil the checks of this
        // one.
        log_.Clear();
        testsupport::ProgramResult r = Run(c.dev, c.env);
        // The harness exits with 0 even when TraceServerProcess fails; the refusal shows only in
        // "process=-1".
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.out, "process=-1\nexit\n") << c.line;
        EXPECT_TRUE(log_.Has(c.line)) << c.line << "\n" << log_.Text();
        EXPECT_FALSE(log_.Has("create ts ktrace thread success."));
    }
    // A refused device id starts nothing at all.
    log_.Clear();
    ASSERT_EQ(Run({"5"}).exitStatus, 0);
    EXPECT_FALSE(log_.Has("send thread"));
}

TEST_F(ServerEntry, MissingGroupFailsTheStart)
{
    log_.Tree().Remove("/etc/group");
    testsupport::ProgramResult r = Run({});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // TraceServerExit is called after a failed start too, so this also checks that stopping a
    // half-started server returns and leaves no thread.
    EXPECT_EQ(r.out, "process=-1\nexit\n");
    EXPECT_TRUE(log_.Has("VlmKoAiUser is not exist"));
    EXPECT_TRUE(log_.Has("create socket receive failed."));
}

}  // namespace
