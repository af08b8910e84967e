// The single-letter option style through the real binary: refusals, the
// log-level requests against the simulated device end, and the exports it
// hands back to the entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kyn_fixture.h"

namespace {

namespace fs = std::filesystem;
using kyn_test::Golden;
using kyn_test::Hex;
using kyn_test::Host;
using kyn_test::Words;

// An exit status keeps just its low eight bits, so a program that ends with -1 is seen by the
// waiting parent as 255.
constexpr int kFailed = 255;

// Lines of this style carry a time; the text after the prefix is compared.
std::string Line(const char *level, const std::string &text)
{
    return " [KYNPUREPORT][" + std::string(level) + "] " + text + "\n";
}

TEST(KynLegacyOptions, RefusalsPrintTheirMessage)
{
    // One host serves all the rows, with neither a device end nor the container marker, which is
    // why --docker is a refusal here.
    Host host;
    const std::string illegal = "The level information is illegal, you can execute '--help' for example value.";
    struct Row {
        std::string args;
        std::vector<std::string> lines;  // error lines, in order
    } rows[] = {
        {"-d 1", {"-d must use with -g or -m or -e or -r."}},
        {"-a -d 1", {"Option -a, -f, -t is used alone, no need to specify option -d."}},
        {"-d 1 -a", {"Option -a is used alone, no need to specify option -d."}},
        {"-d 1 -f", {"Option -f is used alone, no need to specify option -d."}},
        {"-d 1 -t 1", {"Option -t is used alone, no need to specify option -d."}},
        {"-t 6", {"Invalid log type."}},
        {"-t x", {"The log type (x) is illegal, you can execute '--help' for example value."}},
        {"-g info -m fmk:info",
         {"Only support one option: -g or -m or -e or -r or -a or -f, you can execute '--help' for example value."}},
        {"-r -a",
         {"Only support one option at a time: -g or -m or -e or -t or -r or -a or -f, you can execute '--help' for "
          "example value."}},
        {"-e on", {"Event level is invalid, level=ON.", illegal}},
        {"-g verbose", {"Global level is invalid, str=VERBOSE. You can execute '--help' for example value.", illegal}},
        {"-g " + std::string(64, 'a'), {"The opts level(" + std::string(64, 'a') + ") init failed!"}},
        {"-m fmk", {"Module level info has no ':', level_string=fmk.", illegal}},
        {"-m xyz:info", {"Module name does not exist, module=XYZ.", illegal}},
        {"-m " + std::string(32, 'a') + ":info", {"Call memcpy_s failed, result=162, strerr=Unknown error 162.", illegal}},
        {"-m fmk:loud", {"Module level is invalid, level_string=fmk:LOUD.", illegal}},
        {"-d 9 -g info", {"Invalid device id 9."}},
        {"-d 64 -g info", {"Input device out of range 0-63."}},
        {"-d x", {"Invalid device(x), please execute '--help'."}},
        {"-d 1 -d 2", {"Input device id repeatedly."}},
        {"--docker", {"--docker only used in docker env."}},
    };
    // The order of options decides the message in some rows: "-a -d 1" names the group -a, -f, -t,
    // while "-d 1 -a" names -a alone. Some messages show the value upper-cased, as "-g verbose"
    // gives str=VERBOSE.
    for (const auto &row : rows) {
        auto r = host.Run(Words(row.args));
        EXPECT_EQ(r.exitStatus, kFailed) << row.args;
        // Each search starts where the line before it was found, so a row's lines must appear in
        // order. A miss leaves npos, from which the row's later searches fail too.
        size_t at = 0;
        for (const auto &line : row.lines) {
            at = r.out.find(Line("ERROR", line), at);
            EXPECT_NE(at, std::string::npos) << row.args << "\n" << r.out;
        }
        // Counting line ends catches anything printed beyond the expected lines: "-e on" must give
        // exactly two. The cast matches the signed count that std::count returns.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), static_cast<long>(row.lines.size())) << r.out;
    }
}

TEST(KynLegacyOptions, UsageAndLeftOverArguments)
{
    Host host;
    auto r = host.Run({"-h"});
    EXPECT_EQ(r.exitStatus, kFailed);
    EXPECT_EQ(r.out, Golden("legacy_help.txt"));
    r = host.Run({"-x"});
    EXPECT_EQ(r.exitStatus, kFailed);
    EXPECT_EQ(r.out, Golden("legacy_help.txt"));
    r = host.Run(Words("-g info extra more"));
    EXPECT_EQ(r.exitStatus, kFailed);
    // The whole output can be compared, as this line carries no time. Each left-over argument is
    // followed by a space, hence the one before the newline.
    EXPECT_EQ(r.out, "ERROR: invalid option: extra more \n");
}

class KynLegacyLevels : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no row is tried against a
    // device end that is not listening.
    void SetUp() override { ASSERT_TRUE(host.StartDevices()); }
    Host host;
};

TEST_F(KynLegacyLevels, RequestsAndTheirOutcome)
{
    // Rows keep the c_str() of this text, so it must outlive the table.
    const std::string shared = "multiple hosts use one device, prohibit operating log level";
    struct Row {
        const char *args;
        const char *reply;  // level.reply of the device, or null
        // Device 0 is addressed when -d is absent. The payload is the bare text without an ending
        // zero: a plain "-r" must arrive as "8 0 4765744c6f674c6576656c".
        std::string request;
        std::string line;
        int status = 0;
    } rows[] = {
        {"-g info -d 1", nullptr, "8 1 " + Hex("SetLogLevel(0)[INFO]"),
         Line("INFO", "Set device log level success! log level string=SetLogLevel(0)[INFO], device id=1.")},
        {"-d 1 -g info", nullptr, "8 1 " + Hex("SetLogLevel(0)[INFO]"),
         Line("INFO", "Set device log level success! log level string=SetLogLevel(0)[INFO], device id=1.")},
        // The module name travels as typed, the level upper-cased.
        {"-m fmk:debug", nullptr, "8 0 " + Hex("SetLogLevel(1)[fmk:DEBUG]"),
         Line("INFO", "Set device log level success! log level string=SetLogLevel(1)[fmk:DEBUG], device id=0.")},
        {"-e enable -d 2", nullptr, "8 2 " + Hex("SetLogLevel(2)[ENABLE]"),
         Line("INFO", "Set device log level success! log level string=SetLogLevel(2)[ENABLE], device id=2.")},
        {"-r", nullptr, "8 0 " + Hex("GetLogLevel"),
         Line("INFO", "The system log level of device_id:0 is as follows:\n[global] INFO")},
        // A refused request fails the run; its line tells why.
        {"-r -d 3", "levels unknown", "8 3 " + Hex("GetLogLevel"), Line("ERROR", "Result message=levels unknown."),
         kFailed},
        {"-g error", "++OK++ ", "8 0 " + Hex("SetLogLevel(0)[ERROR]"),
         Line("ERROR", "Result message=++OK++ , you can execute 'kynpureport -r' to view the setting result."),
         kFailed},
        // A shared device's refusal shows the device's own text.
        {"-g info", shared.c_str(), "8 0 " + Hex("SetLogLevel(0)[INFO]"),
         Line("ERROR", "Result message=" + shared + ", you can execute 'kynpureport -r' to view the setting result."),
         kFailed},
        {"-r", shared.c_str(), "8 0 " + Hex("GetLogLevel"), Line("ERROR", "Result message=" + shared + "."), kFailed},
    };
    for (const auto &row : rows) {
        // The tree and the device end are shared by all rows, so a refusal written for one row
        // would still be there for the next. Setting the same reply on all four devices frees the
        // row from knowing which one it addresses.
        for (int dev = 0; dev < 4; ++dev) {
            host.root.Remove("/device/dev" + std::to_string(dev) + "/level.reply");
            if (row.reply != nullptr) {
                host.DeviceFile(dev, "level.reply", row.reply);
            }
        }
        // Emptied just before the run, so that what is read back afterwards belongs to this row
        // alone.
        host.root.WriteFile("/device/requests", "");
        auto r = host.Run(Words(row.args));
        EXPECT_EQ(r.exitStatus, row.status) << row.args;
        EXPECT_NE(r.out.find(row.line), std::string::npos) << row.args << "\n" << r.out;
        // Comparing the whole list, not searching it, also fails on a repeated request or on one
        // sent to a second device.
        EXPECT_EQ(host.Requests(), std::vector<std::string>{row.request}) << row.args;
    }
}

TEST(KynLegacyLevelsNoDevice, UnsentRequestIsToldAndFailsTheRun)
{
    // StartDevices is not called, so nothing listens for the request. The run must report the
    // failed receive and then also a result message in the form used for a refusal.
    Host host;
    auto r = host.Run(Words("-g info"));
    EXPECT_EQ(r.exitStatus, kFailed);
    EXPECT_NE(r.out.find(Line("ERROR", "Receive device level operation result failed, ret=-1.")), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(Line("ERROR", "Result message=receive device level operation result failed, you can execute "
                                       "'kynpureport -r' to view the setting result.")),
              std::string::npos)
        << r.out;
}

TEST(KynLegacyExport, ExportsAndTheContainerRule)
{
    Host host;
    host.DeviceFile(0, "files/stackcore/core.txt", "core\n");
    ASSERT_TRUE(host.StartDevices());
    // No argument: the default export, its tool log on standard output.
    auto r = host.Run({});
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find(" [BBOX][INFO] bbox dump thread stopped.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Export finished.\n"), std::string::npos);
    // Drops the first export so that the next root can be counted alone. Run makes the folder
    // again because it no longer exists.
    fs::remove_all(host.root.Path("/work"));
    r = host.Run(Words("-t 3"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    std::vector<std::string> roots;
    for (const auto &e : fs::directory_iterator(host.root.Path("/work"))) {
        // Run puts a regular file, .keep, beside the export root when it makes the folder.
        // Counting directories alone leaves it out, which the fixture's ExportRoot would not.
        if (e.is_directory()) {
            roots.push_back(e.path().string());
        }
    }
    ASSERT_EQ(roots.size(), 1U);
    EXPECT_TRUE(fs::exists(roots[0] + "/stackcore/dev-os-0/core.txt"));
    EXPECT_FALSE(fs::exists(roots[0] + "/ylog"));

    // Nothing takes the marker away again, so the runs that need a plain host must come before
    // this. From here a run without --docker is refused, whether it exports or, like -r, asks for
    // the level.
    host.Container();
    r = host.Run({});
    EXPECT_EQ(r.exitStatus, kFailed);
    EXPECT_NE(r.out.find(Line("ERROR", "kynpureport in docker should be used with --docker.")), std::string::npos);
    r = host.Run(Words("-r"));
    EXPECT_EQ(r.exitStatus, kFailed);
    EXPECT_NE(r.out.find(Line("ERROR", "kynpureport in docker should be used with --docker.")), std::string::npos);
    r = host.Run(Words("--docker"));
    EXPECT_EQ(r.exitStatus, 0) << r.out;
    EXPECT_NE(r.out.find(" Export finished.\n"), std::string::npos);
}

}  // namespace
