// Resets, vNPUs, certificates and the clear command through the real
// binary: the call log of the simulated driver and the request log of the
// simulated BMC show what reached the machine; the reset lock is shared
// with this test process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "npu_file_operate.h"
#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

// The question asked before a reset. Tests compare output from its first character, so leaving it
// out of an expected text states that nothing was asked.
const char kRisk[] =
    "Resetting the standard PCIe card or NPU chip may cause a system hang or abnormal reset during service "
    "running.\nAre you sure you want to continue resetting?(Y/N)\n";
// Printed once the operator has agreed. It also appears when the reset then fails on the lock, so
// it does not show that the hardware was touched.
const char kResetting[] = "\tMessage                        : resetting ...\n";

// A host whose driver calls and BMC requests are logged, with the BMC and
// the chips' parent ports of a lark card.
class ResetHost : public Host {
public:
    // The default machine is a lark card with a BMC section added. The body prepares what an
    // out-band reset looks for in the host tree, so a test can run the command right after
    // construction.
    explicit ResetHost(const std::string &machine = kLarkCard + "\n[bmc]\nreset_state = 0\n") : Host(machine)
    {
        // Both logs live inside this host's own tree, so each new ResetHost starts without entries
        // from an earlier run.
        env = {"ZENTRA_SIM_CALL_LOG=" + root.Path("/calls.log"), "ZENTRA_SIM_IPMI_LOG=" + root.Path("/ipmi.log")};
        ServeDevices();
        root.WriteFile("/dev/ipmi0", "");
        // Writing a file creates /run, the directory in which the tool and this test process both
        // open the reset lock.
        root.WriteFile("/run/.keep", "");
        for (const char *port : {"/proc/bus/pci/0000:00/01.0", "/proc/bus/pci/0000:01/00.0",
                                 "/proc/bus/pci/0000:02/00.0"}) {
            // Each port gets 256 zero bytes, the size of conventional PCI configuration space, so
            // that reading or writing its registers has something to work on.
            root.WriteFile(port, std::string(256, '\0'));
        }
    }
    // A run that stops early may leave no log file. An empty string lets the callers search it
    // without a check of their own.
    std::string Calls() const { return root.Exists("/calls.log") ? root.ReadFile("/calls.log") : ""; }
    std::string Ipmi() const { return root.Exists("/ipmi.log") ? root.ReadFile("/ipmi.log") : ""; }
};

TEST(SetReset, OutbandChipResetUnderTheLock)
{
    ResetHost host;
    auto r = host.Run(Args("set -t reset -i 0 -c 0"), kRootUid, "Y\n");
    EXPECT_EQ(r.out, std::string(kRisk) + kResetting +
                         "\tStatus                         : OK\n"
                         "\tMessage                        : Reset chip successfully.\n")
        << r.err;
    EXPECT_EQ(r.exitStatus, 0);
    const std::string calls = host.Calls();
    // The trailing 0 is the chip. Both calls must be in the log before their positions can be
    // compared, since npos is the largest size_t and would make the order check meaningless; hence
    // the two assertions.
    const size_t pre = calls.find("vsmi_pre_reset_soc_v2 0");
    const size_t rescan = calls.find("vsmi_rescan_soc 0");
    ASSERT_NE(pre, std::string::npos) << calls;
    ASSERT_NE(rescan, std::string::npos) << calls;
    EXPECT_LT(pre, rescan);
    // The driver calls alone do not show the reset itself, which goes out through the BMC; a sent
    // request in its log does.
    EXPECT_NE(host.Ipmi().find("send"), std::string::npos) << host.Ipmi();

    struct stat st = {};
    ASSERT_EQ(stat(host.root.Path("/run/reset").c_str(), &st), 0);
    // The mask keeps the permission and special bits and drops the file type, so the lock file
    // must be readable by its owner and have no other bit set.
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    // Released: this process takes it at once.
    int fd = -1;
    // Takes the lock through the same functions as the tool, on the file the finished run left
    // behind.
    ASSERT_EQ(npu_create_lock_file(host.root.Path("/run").c_str(), "reset", &fd), 0);
    EXPECT_EQ(npu_set_file_lock(fd, 1), 0);
    npu_set_file_unlock(fd);
}

// A described server as it stands: its host tree alone (PCI device files,
// the BMC's node) carries an out-band reset through; a parent port whose
// device file is missing fails the pre-reset step, not the command line.
TEST(SetReset, OutbandResetOnTheDescribedServer)
{
    // The host is built from the file's text alone, without the extra ports and device node that
    // ResetHost adds, so the description has to supply them.
    const std::string machine = TestFile(testsupport::SourcePath("platform/machines/pcie_switch_host.machine"));
    Host host(machine);
    host.env = {"ZENTRA_SIM_CALL_LOG=" + host.root.Path("/calls.log")};
    host.ServeDevices();
    auto r = host.Run(Args("set -t reset -i 1 -c 0"), kRootUid, "Y\n");
    EXPECT_EQ(r.out, std::string(kRisk) + kResetting +
                         "\tStatus                         : OK\n"
                         "\tMessage                        : Reset chip successfully.\n")
        << r.err;
    EXPECT_EQ(r.exitStatus, 0);
    const std::string calls = host.root.ReadFile("/calls.log");
    // Card 1, chip 0 on the command line turns into 20 in the driver calls, for the pre-reset as
    // well as for the rescan.
    EXPECT_NE(calls.find("vsmi_pre_reset_soc_v2 20 0"), std::string::npos) << "lark chips by physical id\n" << calls;
    EXPECT_NE(calls.find("vsmi_rescan_soc 20"), std::string::npos) << calls;

    // Card 1's chip 0 sits below the downstream port 0000:82:00.0.
    host.root.Remove("/proc/bus/pci/0000:82/00.0");
    // The same command on the same host, which has just succeeded, so the removed port is the one
    // thing that differs.
    r = host.Run(Args("set -t reset -i 1 -c 0"), kRootUid, "Y\n");
    EXPECT_NE(r.out.find("Failed to start prereset chip 0.\n"), std::string::npos) << r.out;
    // A parameter error would print the usage text and exit with the status of -9001. Both are
    // ruled out, and so is success.
    EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << r.out;
    EXPECT_NE(r.exitStatus, 0);
    EXPECT_NE(r.exitStatus, ExitOf(-9001));
}

// Every reset kind completes on a shipped description, with every prompt it
// shows answered, as docs/npuctl.md runs them under scripts/sim (whose host
// tree carries the chips' network tool an in-band chip reset uses).
TEST(SetReset, EveryKindCompletesOnAShippedDescription)
{
    // The second question depends on the machine and not on the arguments: the default machine and
    // the egret card get the same command line, and only the former is asked this.
    const std::string kSmp =
        "It's SMP mode, it will reboot all devices in this SMP system, do you want to continue reboot? [y/n]\n";
    const std::string kAll = "It will reboot all devices, do you want to continue reboot? [y/n]\n";
    struct {
        const char *machine;
        const char *args;
        std::string secondPrompt;  // empty: one confirmation
        // Kept per case because crane announces its waiting time in this message while the others
        // do not.
        const char *resetting;
        // Names what was really reset. On crane a request for chip 0 restarts the whole server,
        // and the message has to say so.
        const char *done;
    } cases[] = {
        {"default.machine", "set -t reset -i 0 -c 0 -m 1", kSmp, "resetting ...", "Reset chip successfully."},
        {"egret_card.machine", "set -t reset -i 0 -c 0 -m 1", "", "resetting ...", "Reset chip successfully."},
        {"egret_card.machine", "set -t reset -i 0 -m 1", "", "resetting ...", "Reset card successfully."},
        {"pcie_switch_host.machine", "set -t reset -i 1 -c 0 -m 1", "", "resetting ...",
         "Reset chip successfully."},
        {"pcie_switch_host.machine", "set -t reset -i 1 -m 1", "", "resetting ...", "Reset card successfully."},
        {"pcie_switch_host.machine", "set -t reset -i 1 -c 0", "", "resetting ...", "Reset chip successfully."},
        {"pcie_switch_host.machine", "set -t reset -i 1", "", "resetting ...", "Reset card successfully."},
        {"crane_server.machine", "set -t reset -i 0 -c 0 -m 1", kAll, "resetting (about 260 seconds) ...",
         "Reset server successfully."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.machine) + ": " + c.args);
        // A new host for each case, so a reset never starts from the state that the one before it
        // left.
        Host host(TestFile(testsupport::SourcePath(std::string("platform/machines/") + c.machine)));
        host.ServeDevices();
        // Must be in place before the run. An empty script is enough, since the tests look at the
        // tool's messages and not at what this program did.
        host.root.FakeProgram("/usr/bin/qccn_tool", "");
        // Crane announces about 260 seconds; at a scale of 0.01 that would be 2.6.
        host.sleepScale = "0.01";
        // Two answers are always offered. A case with one question leaves the second unread, and
        // the exact comparison of the output catches a question too many or too few.
        auto r = host.Run(Args(c.args), kRootUid, "Y\nY\n");
        EXPECT_EQ(r.out, std::string(kRisk) + c.secondPrompt + "\tMessage                        : " + c.resetting +
                             "\n"
                             "\tStatus                         : OK\n"
                             "\tMessage                        : " +
                             c.done + "\n")
            << r.err;
        EXPECT_EQ(r.exitStatus, 0);
    }
}

// Without a BMC that resets chips the out-band reset is refused before the
// operator is asked anything.
TEST(SetReset, OutbandWithoutABmcRefusesBeforeAsking)
{
    const char kNoBmc[] =
        "\nChip reset is not supported. Please check BMC version and IPMI driver.\n"
        "Please reboot OS to reset chip if there is no BMC.\n"
        "\tStatus                         : Fail\n";
    struct {
        const char *args;
        const char *message;
    } cases[] = {
        {"set -t reset -i 0 -c 0", "\tMessage                        : Failed to reset chip\n"},
        {"set -t reset -i 0", "\tMessage                        : Failed to reset card\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Host host(TestFile(testsupport::SourcePath("platform/machines/default.machine")));
        host.ServeDevices();
        // An answer is supplied although none should be read, so the refusal cannot be put down to
        // the input having ended.
        auto r = host.Run(Args(c.args), kRootUid, "Y\n");
        // The expected text starts with the BMC message and holds no kRisk, which is how the test
        // shows that no question came first. The last line alone depends on whether a chip or the
        // card was named.
        EXPECT_EQ(r.out, std::string(kNoBmc) + c.message);
        EXPECT_NE(r.exitStatus, 0);
    }
}

TEST(SetReset, AnotherResetHoldsTheLock)
{
    ResetHost host;
    int fd = -1;
    ASSERT_EQ(npu_create_lock_file(host.root.Path("/run").c_str(), "reset", &fd), 0);
    // The lock is held here, in another process than the tool, while the command runs. This is the
    // situation of two operators at once.
    ASSERT_EQ(npu_set_file_lock(fd, 1), 0);
    auto r = host.Run(Args("set -t reset -i 0 -c 0"), kRootUid, "Y\n");
    // Released as soon as the run is over, before its results are checked.
    npu_set_file_unlock(fd);
    EXPECT_EQ(r.out, std::string(kRisk) + kResetting +
                         "Another user is resetting the NPU(s). Please try again later.\n"
                         "\tStatus                         : Fail\n"
                         "\tMessage                        : Failed to reset chip\n");
    EXPECT_EQ(r.exitStatus, ExitOf(-9005));
    // The lock is tried after the confirmation but before the first driver step, so a busy lock
    // must leave no pre-reset in the log.
    EXPECT_EQ(host.Calls().find("vsmi_pre_reset_soc_v2"), std::string::npos);
}

// An answer of no and an input that ends give the same message and status 200, the low byte of
// -9016. The prompt by itself reports end of input as -9005, so the reset command does not pass
// that code on.
TEST(SetReset, RefusalsAndTheCardReset)
{
    struct {
        const char *what;
        const char *args;
        const char *answer;
        std::string out;
        int status;
    } cases[] = {
        {"refused", "set -t reset -i 0 -c 0", "n\n",
         std::string(kRisk) + "\tStatus                         : Fail\n"
                              "\tMessage                        : User aborts reset chip by outband.\n",
         200},
        {"end of input", "set -t reset -i 0 -c 0", "",
         std::string(kRisk) + "\tStatus                         : Fail\n"
                              "\tMessage                        : User aborts reset chip by outband.\n",
         200},
        {"card, out-band", "set -t reset -i 0", "y\n",
         std::string(kRisk) + kResetting +
             "\tStatus                         : OK\n"
             "\tMessage                        : Reset card successfully.\n",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, because the check of the call log below needs a log that
        // starts empty.
        ResetHost host;
        auto r = host.Run(Args(c.args), kRootUid, c.answer);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitStatus, c.status);
        // The card reset rescans both chips; a refusal touches none.
        EXPECT_EQ(host.Calls().find("vsmi_rescan_soc 1") != std::string::npos, c.status == 0);
    }
}

// Finch cards hold vNPUs: creation checks the free resources first.
// Free: 8 AI cores, 7 AI CPUs, 8 of each media unit.
const std::string kFinchNamed = CardMachine("0xd500", "151",
                                            "chip_type = Borea\nchip_name = 710\nchip_ver = V1\n"
                                            "computing_power.1 = 8\nmemory = 25165824 20971520 3200 2048 0 0\n"
                                            "device_info.52.2@72 = f32 8\n"
                                            "device_info.52.2@126 = u16 7\n"
                                            "device_info.52.2@168 = f32 8 8 8 8 8 8\n");

TEST(SetVnpu, CreateAndDestroy)
{
    Host host(kFinchNamed);
    host.env = {"ZENTRA_SIM_CALL_LOG=" + host.root.Path("/calls.log")};
    // Creating a vNPU asks no question, so the run gets no input, unlike the resets above.
    auto r = host.Run(Args("set -t create-vnpu -i 0 -c 0 -f vir04 -v 1"));
    EXPECT_EQ(r.out, "\tStatus                         : OK\n"
                     "\tMessage                        : Create vnpu success\n")
        << r.err << host.LogText("LOG_ERR");
    EXPECT_EQ(r.exitStatus, 0);
    // Chip 0 and vNPU 1, as given by -c and -v: the requested id reaches the driver unchanged.
    EXPECT_NE(host.root.ReadFile("/calls.log").find("vsmi_create_vdevice 0 1"), std::string::npos);

    // The driver of a later run lists vNPU 1 on chip 0.
    std::string machine = kFinchNamed;
    // Placed just before the [chip 1] heading, the line still belongs to the section of chip 0. If
    // the heading were missing, find would give npos and insert would throw.
    machine.insert(machine.find("[chip 1]"), "vnpus = 1\n\n");
    Host later(machine);
    later.env = {"ZENTRA_SIM_CALL_LOG=" + later.root.Path("/calls.log")};
    r = later.Run(Args("set -t destroy-vnpu -i 0 -c 0 -v 1"));
    EXPECT_EQ(r.out, "\tStatus                         : OK\n"
                     "\tMessage                        : Destroy vnpu 1 success\n");
    EXPECT_EQ(r.exitStatus, 0);
    // The id is well formed, but no such vNPU is listed on the chip, and that is reported as a
    // wrong -v parameter. Status 215 is the low byte of -9001.
    r = later.Run(Args("set -t destroy-vnpu -i 0 -c 0 -v 2"));
    // Compares the 22 characters of the sentence itself and leaves the text after it open.
    EXPECT_EQ(r.out.substr(0, 22), "Error parameter of -v.");
    EXPECT_EQ(r.exitStatus, 215);
}

TEST(SetCert, PeriodAndCertificateChain)
{
    Host host(kEgretCard);
    host.env = {"ZENTRA_SIM_CALL_LOG=" + host.root.Path("/calls.log")};
    struct {
        const char *days;
        // The values sit on both sides of each limit: 7 and 180 are the first and last accepted
        // periods, 6 and 181 the nearest refused ones.
        int status;
    } periods[] = {{"6", 215}, {"181", 215}, {"7", 0}, {"180", 0}};
    for (const auto &p : periods) {
        auto r = host.Run({"set", "-t", "tls-cert-period", "-i", "0", "-c", "0", "-s", p.days});
        EXPECT_EQ(r.exitStatus, p.status) << p.days << r.out;
    }
    host.root.WriteFile("/certs/a.pem", std::string(100, 'a'));
    // 2048 bytes is the largest certificate accepted; big.pem is one byte longer and serves the
    // failing case at the end.
    host.root.WriteFile("/certs/b.pem", std::string(2048, 'b'));
    host.root.WriteFile("/certs/big.pem", std::string(2049, 'c'));
    // The arguments are given as a list because the value of -s contains a space: both paths must
    // arrive as one argument.
    auto r = host.Run({"set", "-t", "tls-cert", "-i", "0", "-c", "0", "-s",
                       host.root.Path("/certs/a.pem") + " " + host.root.Path("/certs/b.pem")});
    EXPECT_EQ(r.out, "\tStatus                         : OK\n"
                     "\tMessage                        : The tls-cert of the chip is set successfully.\n");
    // Two files: 64 + 2 x 2048 bytes, the count and lengths first.
    EXPECT_NE(host.root.ReadFile("/calls.log").find("vsmi_set_device_info 0 32771 2 4160 0200000064000000"
                                                    "00080000"),
              std::string::npos)
        << host.root.ReadFile("/calls.log");
    r = host.Run({"set", "-t", "tls-cert", "-i", "0", "-c", "0", "-s", host.root.Path("/certs/big.pem")});
    EXPECT_EQ(r.out, "\tStatus                         : Fail\n"
                     "\tMessage                        : Failed to set tls-cert.\n");
    EXPECT_EQ(r.exitStatus, ExitOf(-9014));
}

TEST(SetCert, RevocationFileMustBeWhole)
{
    Host host(kHeronCard);
    // One byte short of the required 544, the closest length that must be refused. The message has
    // to quote both numbers.
    host.root.WriteFile("/crl/short.bin", std::string(543, 'x'));
    auto r = host.Run({"set", "-t", "revocate", "-i", "0", "-c", "0", "-f", host.root.Path("/crl/short.bin")});
    EXPECT_NE(r.out.find("\tMessage                        : file length(543) is not equal to 544.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.exitStatus, ExitOf(-9005));
}

TEST(Clear, EccAndThreshold)
{
    struct {
        // Points at the shared machine texts instead of copying them into the table; they outlive
        // it.
        const std::string *machine;
        const char *args;
        std::string out;
        int status;
    } cases[] = {
        {&kFinchCard, "clear -t ecc-info -i 0 -c 0",
         "\tStatus                         : OK\n\tMessage                        : Clear ecc-info successfully.\n", 0},
        {&kEgretCard, "clear -t ecc-info -i 0",
         "\tStatus                         : OK\n\tMessage                        : Clear ecc-info successfully.\n", 0},
        {&kEgretCard, "clear -t tls-cert-period -i 0 -c 0",
         "\tStatus                         : OK\n"
         "\tMessage                        : Clear tls-cert-period successfully.\n",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        Host host(*c.machine);
        auto r = host.Run(Args(c.args));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitStatus, c.status);
    }
    // The second chip fails: the first is cleared, the result is Fail.
    Host host(kEgretCard);
    // Makes the clear call fail with 7 for chip 1 alone, so chip 0 succeeds first and the run has
    // a mixed result to report.
    host.force = "vsmi_clear_ecc_isolated_statistics_info@1=7";
    host.env = {"ZENTRA_SIM_CALL_LOG=" + host.root.Path("/calls.log")};
    auto r = host.Run(Args("clear -t ecc-info -i 0"));
    // There is a single status for the whole card and no line per chip, so one failing chip
    // decides it.
    EXPECT_EQ(r.out, "\tStatus                         : Fail\n\tMessage                        : Failed to clear "
                     "ecc-info.\n");
    EXPECT_NE(r.exitStatus, 0);
}

}  // namespace
}  // namespace npuctl_test
