// The shared library as a device process sees it: a C program that uses the
// public header only, run against a stand-in trace server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "../support/datagram_sink.h"
#include "../trace_log_capture.h"
#include "testsupport/run_program.h"

namespace {

using ztrace_test::DatagramSink;
using ztrace_test::LogCapture;
using ztrace_test::Save;
using ztrace_test::TraceSocketHostPath;

// Runs the built client program as a separate process and judges it by its exit status, the
// datagrams that reach a sink and the lines in the captured log. Tests that expect or rule out
// datagrams create the sink before the client starts, then drain it once the client has ended. One
// test looks instead at the symbols the library exports. The constant is the number of bytes in
// front of the text of each record in a text payload.
constexpr size_t kStamp = 28;

// The driver library is found through the library path (a loader under a
// sanitizer does not search the caller's run path); tests without it name
// another folder.
std::string BuiltLibDir()
{
    return std::filesystem::path(testsupport::BuiltLibrary("libztrace.so")).parent_path();
}

testsupport::ProgramResult RunClient(const std::vector<std::string> &args, std::vector<std::string> env = {})
{
    // The default path is added only when the caller gave none, so a test that names its own
    // folder keeps full control of where libraries are found.
    if (std::none_of(env.begin(), env.end(), [](const std::string &e) { return e.rfind("LD_LIBRARY_PATH=", 0) == 0; })) {
        env.push_back("LD_LIBRARY_PATH=" + BuiltLibDir());
    }
    std::vector<std::string> argv{testsupport::BuiltProgram("ztrace_client_prog")};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ProgramOptions opts;
    opts.env = std::move(env);
    return testsupport::RunProgram(argv, opts);
}

class ClientProgram : public ::testing::Test {
protected:
    void SetUp() override { log_.Tree().WriteFile("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n"); }
    LogCapture log_;
};

TEST(ZtraceLibrary, ExportsExactlyTheTwentyFourFunctions)
{
    testsupport::ProgramResult r =
        testsupport::RunProgram({"/usr/bin/nm", "-D", "--defined-only", testsupport::BuiltLibrary("libztrace.so")});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::map<std::string, std::string> kinds;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string addr, kind, name;
        fields >> addr >> kind >> name;
        // Skips names the toolchain adds itself, and lines with fewer than three fields, which
        // leave the name empty.
        if (!name.empty() && name.rfind("__", 0) != 0 && name != "_init" && name != "_fini") {
            kinds[name] = kind;
        }
    }
    const std::set<std::string> weak = {
        "ZtraceCreate", "ZtraceCreateWithAttr", "ZtraceGetHandle", "ZtraceSubmit", "ZtraceSubmitByType",
        "ZtraceDestroy", "ZtraceSave", "ZtraceStructEntryListInit", "ZtraceStructEntryName",
        "ZtraceStructItemSet", "ZtraceStructEntryExit", "ZtraceStructEntryCreate", "ZtraceStructEntryDestroy",
        "ZtraceStructItemFieldSet", "ZtraceStructItemArraySet", "ZtraceStructSetAttr", "ZtraceEventCreate",
        "ZtraceEventGetHandle", "ZtraceEventDestroy", "ZtraceEventBindTrace", "ZtraceEventSetAttr",
        "ZtraceEventReport", "ZtraceSetGlobalAttr"};
    ASSERT_EQ(weak.size(), 23u);
    // The 23 weak functions and the one strong function checked last make 24. The size is compared
    // before the lookups below, because operator[] adds an entry for a missing name.
    EXPECT_EQ(kinds.size(), 24u) << r.out;
    for (const std::string &name : weak) {
        // A missing function shows up here as an empty kind instead of "W".
        EXPECT_EQ(kinds[name], "W") << name;
    }
    EXPECT_EQ(kinds["ZtraceStackcoreParse"], "T");
}

TEST_F(ClientProgram, SavesEventsAndBinaryRecordsReachTheServer)
{
    // The sink has to be in place before the client runs, since the client does not wait for a
    // server.
    DatagramSink sink(TraceSocketHostPath());
    testsupport::ProgramResult r = RunClient({"save", "1", "5", "31337"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Save> saves = sink.Drain();
    // One tracer save of three objects, then two of three limited reports.
    ASSERT_EQ(saves.size(), 5u) << log_.Text();
    std::vector<std::string> names;
    for (const Save &s : saves) {
        EXPECT_EQ(s.head.magic, 0xB812);
        EXPECT_EQ(s.head.version, 2);
        EXPECT_EQ(s.head.hostPid, 31337u);
        EXPECT_EQ(s.head.deviceId, 5u);
        EXPECT_NE(s.head.devicePid, 0u);
        EXPECT_EQ(std::string(s.head.eventTime).find_first_not_of("0123456789"), std::string::npos);
        EXPECT_EQ(strlen(s.head.eventTime), 20u);
        names.push_back(s.head.objName);
    }
    // The full save sends the objects in the order they were created. The two reports within the
    // limit then each send event_obj once more.
    EXPECT_EQ(names, (std::vector<std::string>{"text_obj", "bin_obj", "event_obj", "event_obj", "event_obj"}));
    EXPECT_EQ(saves[0].head.devicePid, saves[4].head.devicePid);
    const std::string &text = saves[0].payload;
    EXPECT_EQ(saves[0].head.saveType, 0);
    // Two records of 28 bytes plus 4 characters make 64 bytes. The first text was submitted as
    // "abc" and gained its newline.
    ASSERT_EQ(text.size(), 2 * kStamp + 8);
    EXPECT_EQ(text.substr(kStamp, 4), "abc\n");
    // The second text starts after two stamps and the first text, at 2 * 28 + 4 = 60.
    EXPECT_EQ(text.substr(2 * kStamp + 4), "abc\n");
    EXPECT_EQ(saves[1].head.saveType, 1);
    uint32_t structSize = 0, structCount = 0;
    // memcpy is used because bytes inside a string carry no promise of alignment for a uint32_t.
    memcpy(&structSize, saves[1].payload.data() + 12, 4);
    memcpy(&structCount, saves[1].payload.data() + 48, 4);
    EXPECT_EQ(structSize, 240u);
    EXPECT_EQ(structCount, 2u);
    // The 240 bytes hold two descriptions of 120 bytes, starting at offset 88. Byte 36 of each is
    // the type number, 0 and then 3, as the client set them, so the unused types between them take
    // no space.
    EXPECT_EQ(saves[1].payload[88 + 36], 0);
    EXPECT_EQ(saves[1].payload[88 + 120 + 36], 3);
    EXPECT_TRUE(log_.Has("the number of trace event[limited] reports has reached the upper limit 2, ignored"));
}

TEST_F(ClientProgram, SaveModeZeroSendsNothing)
{
    DatagramSink sink(TraceSocketHostPath());
    testsupport::ProgramResult r = RunClient({"save", "0", "5", "1"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The client still exits with 0 in this mode, so the empty sink is the only sign that nothing
    // was sent.
    EXPECT_TRUE(sink.Drain().empty());
    EXPECT_FALSE(log_.Has("create socket"));
}

TEST_F(ClientProgram, ExitSavesKeepTheNewestLogOfANameUnderOneStamp)
{
    // The sink's path is made for device 40, so it must agree with the device number handed to the
    // client.
    DatagramSink sink(TraceSocketHostPath(40));
    testsupport::ProgramResult r = RunClient({"exit", "40", "7"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    std::vector<Save> saves = sink.Drain(1000);
    // The client submits three logs, but the two named "keep" come down to one, which leaves two
    // saves. The object "other" is never destroyed by the client and is saved all the same.
    ASSERT_EQ(saves.size(), 2u) << log_.Text();
    EXPECT_STREQ(saves[0].head.objName, "keep");
    EXPECT_EQ(saves[0].payload.substr(kStamp), "second\n");
    EXPECT_STREQ(saves[1].head.objName, "other");
    EXPECT_EQ(saves[1].payload.substr(kStamp), "third\n");
    // Equal stamps show that both saves belong to one exit, not to the separate moments when the
    // objects were destroyed.
    EXPECT_STREQ(saves[0].head.eventTime, saves[1].head.eventTime);
    EXPECT_TRUE(log_.Has("object[keep] has been inserted to exit list."));
}

TEST_F(ClientProgram, FlushTimeOutFromTheEnvironment)
{
    struct Case {
        const char *value;
        const char *line;
    };
    // Both ends of the range, 0 and 180000, are accepted. One above, a negative number, trailing
    // letters and an empty value fall back to the default.
    const Case cases[] = {
        {"180000", "set timeout 180000ms by env ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT."},
        {"0", "set timeout 0ms by env ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT."},
        {"180001", "env ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT is invalid, use default timeout=0ms."},
        {"-1", "env ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT is invalid, use default timeout=0ms."},
        {"12x", "env ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT is invalid, use default timeout=0ms."},
        {"", "env ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT is invalid, use default timeout=0ms."},
    };
    for (const Case &c : cases) {
        // The log gathers lines across runs, so it is emptied to keep one case from passing on the
        // output of another.
        log_.Clear();
        testsupport::ProgramResult r = RunClient({"idle"}, {std::string("ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT=") + c.value});
        ASSERT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_TRUE(log_.Has(c.line)) << c.value << "\n" << log_.Text();
        // An accepted 0 ends with the same timeout as the default, so only 180000 changes the
        // final line.
        const bool taken = std::string(c.value) == "180000";
        EXPECT_TRUE(log_.Has(taken ? "attr init success, timeout=180000ms." : "attr init success, timeout=0ms."));
    }
    log_.Clear();
    ASSERT_EQ(RunClient({"idle"}).exitStatus, 0);
    EXPECT_TRUE(log_.Has("doesn't set env ZENTRA_LOG_DEVICE_FLUSH_TIMEOUT, use default timeout=0ms."));
    EXPECT_TRUE(log_.Has("trace init success."));
    EXPECT_TRUE(log_.Has("platform 1, device count 4."));  // the default machine: PCIe cards, four chips
}

TEST_F(ClientProgram, WithoutTheDriverLibraryTracingStillWorks)
{
    // A library folder holding everything but the driver library, whose
    // name holds an empty file instead. The build's libraries name the build
    // folder as their search path, which the loader tries after
    // LD_LIBRARY_PATH: only a file it finds first and cannot load keeps the
    // build's driver stand-in out, in every build type.
    namespace fs = std::filesystem;
    const std::string libs = log_.Tree().Path("/libs");
    fs::create_directories(libs);
    fs::path built = fs::path(testsupport::BuiltLibrary("libztrace.so")).parent_path();
    for (const auto &e : fs::directory_iterator(built)) {
        const std::string name = e.path().filename();
        // Matching ".so" anywhere in the name also takes in files with a version suffix, and the
        // prefix test leaves out every variant of the driver library.
        if (name.find(".so") != std::string::npos && name.rfind("libzentra_hal", 0) != 0) {
            // Links are copied as links, not as second copies of the files they point to.
            fs::copy(e.path(), fs::path(libs) / name, fs::copy_options::copy_symlinks);
        }
    }
    std::ofstream(fs::path(libs) / "libzentra_hal.so").close();
    DatagramSink sink(TraceSocketHostPath());
    // Passing LD_LIBRARY_PATH here keeps RunClient from adding the build folder, where the driver
    // library would be found.
    testsupport::ProgramResult r = RunClient({"save", "1", "0", "1"}, {"LD_LIBRARY_PATH=" + libs});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_TRUE(log_.Has("dlopen library libzentra_hal.so failed, strerr=")) << log_.Text();
    EXPECT_TRUE(log_.Has("platform 10000, device count 0."));
    // The same five saves arrive as with the driver present, so losing it costs only the platform
    // details.
    EXPECT_EQ(sink.Drain().size(), 5u);
}

TEST_F(ClientProgram, DriverWithoutADeviceCountStaysSilent)
{
    // The forced result 65534 is treated as an ordinary answer and logs no error, while another
    // failure code, 7 below, is reported with its number.
    testsupport::ProgramResult r = RunClient({"idle"}, {"ZENTRA_SIM_FORCE=drvGetDevNum=65534"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_FALSE(log_.Has("get device num failed"));
    r = RunClient({"idle"}, {"ZENTRA_SIM_FORCE=drvGetDevNum=7"});
    EXPECT_TRUE(log_.Has("get device num failed, drvErr=7."));
}

}  // namespace
