// The info modes without a type through the real binary: the summary table
// (HBM layout with processes and the install warning), the chip mapping,
// the card list and the watch display.
#include <gtest/gtest.h>

#include <csignal>

#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

const std::string kHeronHost = TestMachine("heron_two_cards.machine");

class HeronHost : public Host {
public:
    HeronHost() : Host(kHeronHost) { root.WriteFile("/proc/4242/status", "Name:\ttrainer\nState:\tR\n"); }
};

TEST(InfoViews, SummaryOfTwoHeronCards)
{
    HeronHost host;
    auto r = host.Run(Args("info"));
    EXPECT_EQ(r.out, Golden("summary_heron_two_cards.txt"));
    EXPECT_EQ(r.exitStatus, 0);
    // A complete installation has no warning.
    host.root.WriteFile("/etc/zentra_install.info", "Version=1\nDriver_Install_Status=complete\n");
    r = host.Run(Args("info"));
    const std::string golden = Golden("summary_heron_two_cards.txt");
    EXPECT_EQ(r.out, golden.substr(0, golden.find("[WARNING]")));
}

TEST(InfoViews, MappingListAndCardLoopOfTwoHeronCards)
{
    HeronHost host;
    auto r = host.Run(Args("info -m"));
    EXPECT_EQ(r.out, Golden("mapping_heron_two_cards.txt"));
    EXPECT_EQ(r.exitStatus, 0);
    r = host.Run(Args("info -t temp -i 1"));
    EXPECT_EQ(r.out, Golden("card_temp_heron.txt"));
    r = host.Run(Args("info -l"));
    EXPECT_EQ(r.out,
              "\tTotal Count                    : 2\n\n"
              "\tNPU ID                         : 0\n"
              "\tProduct Name                   : Borea 910B Card\n"
              "\tSerial Number                  : 2102313HRN10N4000001\n"
              "\tChip Count                     : 2\n\n"
              "\tNPU ID                         : 1\n"
              "\tProduct Name                   : Borea 910B Card\n"
              "\tSerial Number                  : 2102313HRN10N4000002\n"
              "\tChip Count                     : 2\n\n");
}

// Finch chips leave their power to the MCU: the column reads NA.
TEST(InfoViews, WatchPrintsTheHeaderAndSamplesUntilStopped)
{
    Host host(CardMachine("0xd500", "151", "temperature = 46\n"));
    host.sleepScale = "0.01";
    const std::string header = "NpuID(Idx)  ChipId(Idx) Pwr(W)      Temp(C)     \n";
    const std::string pass = "0           0           NA          46          \n"
                             "0           1           NA          46          \n";
    // The display runs until it is stopped: stop it once the header and two
    // passes are out, however late a loaded machine started it.
    host.stopWhenOutputHas = header + pass + pass;
    auto r = host.Run(Args("info watch -s pt"));
    ASSERT_EQ(r.out.rfind(header + pass + pass, 0), 0u) << r.out;
    EXPECT_EQ(r.exitStatus, 128 + SIGTERM) << "ended by the stop, not by itself";

    // One chip, every metric, the longest interval (accepted values of the
    // options start the display).
    host.stopWhenOutputHas = "\n0           1 ";
    r = host.Run(Args("info watch -i 0 -c 1 -d 100"));
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "NpuID(Idx)  ChipId(Idx) Pwr(W)      Temp(C)     AI Core(%)  AI Cpu(%)   Ctrl Cpu(%) Memory(%)   "
              "Memory BW(%)\n");
    EXPECT_NE(r.out.find("\n0           1 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\n0           0 "), std::string::npos) << "chip 0 is filtered out";
}

TEST(InfoViews, WatchOfTheMcuIsNotSupported)
{
    Host host;
    host.wrapper = {"/usr/bin/timeout", "3"};
    auto r = host.Run(Args("info watch -i 0 -c 2"));
    EXPECT_EQ(r.out, "This device does not support querying watch info.\n");
    EXPECT_EQ(r.exitStatus, ExitOf(-9255));
}

}  // namespace
}  // namespace npuctl_test

namespace npuctl_test {
namespace {

const std::string kDefaultMachine = TestFile(testsupport::SourcePath("platform/machines/default.machine"));

// Finch pair cards: no power of their own, no processes running.
TEST(InfoViews, SummaryOfTheDefaultMachine)
{
    Host host(kDefaultMachine);
    auto r = host.Run(Args("info"));
    EXPECT_EQ(r.out, Golden("summary_default_machine.txt"));
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(InfoCommonLevel, SystemWideTypes)
{
    const std::string qccsBw =
        "\nThis command must input profiling_time(1-1000, ms).\n" + Golden("info_qccs_bw_usage.txt");
    const std::string egret = CardMachine("0xd802", "16");
    RunInfoCases({
        {&kDefaultMachine, "vnpu-mode", "\tvnpu-mode                      : docker\n", 0},
        {&kDefaultMachine, "vnpu-cfg-recover", "\tVNPU config recover mode       : Enable\n", 0},
        {&kDefaultMachine, "pkcs-enable", "\tPkcs-enable Status             : Enable\n", 0},
        {&egret, "qccs-bw -i 0 -c 0", qccsBw, ExitOf(-9001)},
        // This machine gives no bandwidth sample.
        {&egret, "qccs-bw -i 0 -c 0 -time 10", NotSupported("qccs-bw"), 0},
    });
}

}  // namespace
}  // namespace npuctl_test

namespace npuctl_test {
namespace {

// The card loop, the summary and the chip mapping of three kinds of host:
// a lark station board (MCU over SMBus and a CPU), two heron cards and a
// crane server.
TEST(InfoViews, GoldenViewsOfThreeHosts)
{
    struct View {
        const char *machine;  // tests/machines/<machine>
        const char *args;
        const char *golden;   // tests/golden/<golden>
    };
    const View views[] = {
        {"lark_station.machine", "info -t temp -i 0", "card_temp_lark_station.txt"},
        // The CPU answers no temperature; its health follows the MCU's.
        {"lark_station.machine", "info -t health -i 0", "card_health_lark_station.txt"},
        {"lark_station.machine", "info", "summary_lark_station.txt"},
        {"lark_station.machine", "info -m", "mapping_lark_station.txt"},
        {"heron_two_cards.machine", "info -t temp -i 0", "card_temp_heron_0.txt"},
        {"crane_server.machine", "info -t temp -i 0", "card_temp_crane_server.txt"},
        {"crane_server.machine", "info", "summary_crane_server.txt"},
        {"crane_server.machine", "info -m", "mapping_crane_server.txt"},
    };
    for (const View &v : views) {
        SCOPED_TRACE(std::string(v.machine) + ": " + v.args);
        Host host(TestMachine(v.machine));
        // The station's MCU answers on I2C bus 9; the driver is installed.
        host.root.WriteFile("/dev/i2c-9", "");
        host.root.WriteFile("/etc/zentra_install.info", "Version=1\nDriver_Install_Status=complete\n");
        host.ServeDevices();
        auto r = host.Run(Args(v.args));
        EXPECT_EQ(r.out, Golden(v.golden));
        EXPECT_EQ(r.exitStatus, 0);
    }
}

}  // namespace
}  // namespace npuctl_test
