// Every file npuctl and the card library open, write, rename or remove, with
// a FIFO, a socket, a device node or a link in its place: the command never
// waits on it, never writes into it or through it, and leaves it where it
// is. A saved or fixed file is refused with the file error; for a log file
// the line is dropped and the command goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "node_kinds.h"
#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

constexpr int kAnyFailure = 1;  // some non-zero status

struct Row {
    const char *file;
    enum { Plain, CfgBoard, Fan, FanManual, TempFails, Described, Reset } host;
    const char *args;
    const char *input;
    int exitCode;        // a tool code (ExitOf), 0, or kAnyFailure
    bool log;            // a log file: the command goes on
    const char *logged;  // in a LOG_ERR line of the refusal ("<path> is " a link or not a regular file), or ""
};

const Row kRows[] = {
    {"/home/data/fan_config.ini", Row::Fan, "set -t pwm-duty-ratio -d 50", "", kAnyFailure, false, ""},
    {"/home/data/fan_config.ini", Row::FanManual, "set -t pwm-mode -d 0", "", kAnyFailure, false, ""},
    {"/home/data/iqz/robind.ini", Row::CfgBoard, "set -t device-share -i 0 -c 0 -d 0", "", 0, false,
     "failed open /home/data/iqz/robind.ini."},
    {"/etc/npu_dev_syslog.cfg", Row::Plain, "set -t sys-log-enable -d 1", "", -8014, false,
     "/etc/npu_dev_syslog.cfg is "},
    {"/etc/npu_dev_syslog.cfg.bak", Row::Plain, "set -t sys-log-enable -d 1", "", -8014, false,
     "/etc/npu_dev_syslog.cfg.bak is "},
    {"/etc/npu_dev_syslog.cfg.tmp", Row::Plain, "set -t sys-log-enable -d 1", "", -8014, false,
     "/etc/npu_dev_syslog.cfg.tmp is "},
    {"/etc/vnpu.cfg", Row::Plain, "set -t vnpu-cfg-recover -d 1", "", -9005, false,
     "/etc/vnpu.cfg is "},
    {"/etc/vnpu.cfg.bak", Row::Plain, "set -t vnpu-cfg-recover -d 1", "", -9005, false,
     "/etc/vnpu.cfg.bak is "},
    {"/etc/vnpu.cfg.tmp", Row::Plain, "set -t vnpu-cfg-recover -d 1", "", -9005, false,
     "/etc/vnpu.cfg.tmp is "},
    {"/run/npu_dev_syslog_cfg_lock/syslog_cfg_lock_flag", Row::Plain, "set -t sys-log-enable -d 1", "",
     kAnyFailure, false, "open file"},
    {"/run/vnpu_cfg_lock/vnpu_cfg_lock_flag", Row::Plain, "set -t vnpu-cfg-recover -d 1", "", kAnyFailure, false,
     "open file"},
    {"/run/reset", Row::Reset, "set -t reset -i 0 -c 0", "Y\n", kAnyFailure, false, ""},
    {"/var/log/cardtools_LOG_OP.log", Row::Described, "clear -t ecc-info -i 0 -c 0", "", 0, true, ""},
    {"/var/log/cardtools_LOG_OP.log.bak", Row::Described, "clear -t ecc-info -i 0 -c 0", "", 0, true, ""},
    {"/var/log/cardtools_LOG_ERR.log", Row::TempFails, "info -t temp -i 0 -c 0", "", -9005, true, ""},
};

TEST(FileKinds, EveryFileOfTheToolIsRegularOrRefusedAtOnce)
{
    for (const Row &row : kRows) {
        for (Kind kind : {Kind::Fifo, Kind::Socket, Kind::Device, Kind::Link}) {
            SCOPED_TRACE(std::string(row.file) + " as a " + NameOf(kind) + ": " + row.args);
            Host host(row.host == Row::Fan || row.host == Row::FanManual
                          ? std::string("[machine]\nplatform = rc\n\n[card 0]\nboard_id = 10100\npci_vendor = "
                                        "0x1e2d\n\n[chip 0]\ncard = 0\nphy_id = 0\n")
                      : row.host == Row::Described
                          ? TestFile(testsupport::SourcePath("platform/machines/default.machine"))
                      : row.host == Row::Reset ? kLarkCard + "\n[bmc]\nreset_state = 0\n"
                                               : kFinchCard);
            if (row.host == Row::Fan || row.host == Row::FanManual) {
                host.root.WriteFile("/dev/pwm", row.host == Row::Fan ? "mode = 0\n" : "mode = 1\nduty_ratio = 45\n");
                host.ServeDevices();
            }
            if (row.host == Row::Reset) {
                // An out-band reset under the reset lock: the BMC's node and
                // the parent ports' configuration files.
                host.ServeDevices();
                host.root.WriteFile("/dev/ipmi0", "");
                for (const char *port : {"/proc/bus/pci/0000:00/01.0", "/proc/bus/pci/0000:01/00.0",
                                         "/proc/bus/pci/0000:02/00.0"}) {
                    host.root.WriteFile(port, std::string(256, '\0'));
                }
            }
            if (row.host == Row::CfgBoard) {
                host.BoardCfg("vendor=x\nboard_type=A300I\n");
            }
            if (row.host == Row::TempFails) {
                host.force = "vsmi_get_device_temperature@0=7";
            }
            const std::string path = host.root.Path(row.file);
            host.root.WriteFile(std::string(row.file) + ".parent-made", "");
            (void)unlink(path.c_str());
            host.root.WriteFile("/target", "kept", 0600);
            if (std::string(row.file).size() > 4 && std::string(row.file).compare(std::string(row.file).size() - 4, 4, ".bak") == 0) {
                // The live log must pass its limit for its backup to be used.
                const std::string live = std::string(row.file).substr(0, std::string(row.file).size() - 4);
                if (std::string(row.file).find("/var/log/") == 0) {
                    host.root.WriteFile(live, std::string(4 * 1024 * 1024, 'x'), 0640);
                }
            }
            std::string why;
            if (!Plant(kind, path, host.root.Path("/target"), &why)) {
                if (kind == Kind::Device && geteuid() != 0) {
                    continue;  // device nodes need root
                }
                FAIL() << "can not plant: " << why << " " << std::strerror(errno);
            }
            host.wrapper = {"/usr/bin/timeout", "60"};
            const auto started = std::chrono::steady_clock::now();
            auto r = host.Run(Args(row.args), kRootUid, row.input);
            EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "held by the node";
            if (row.exitCode == kAnyFailure) {
                EXPECT_NE(r.exitStatus, 0) << r.out;
                EXPECT_NE(r.exitStatus, 124) << "held by the node";
            } else {
                EXPECT_EQ(r.exitStatus, ExitOf(row.exitCode)) << r.out << r.err;
            }
            if (row.exitCode != 0) {
                EXPECT_EQ(r.out.find("success"), std::string::npos) << r.out;
            }
            struct stat st {};
            ASSERT_EQ(lstat(path.c_str(), &st), 0) << "the node is left in place";
            EXPECT_TRUE(IsKind(kind, st));
            EXPECT_EQ(host.root.ReadFile("/target"), "kept");
            if (row.logged[0] != '\0') {
                EXPECT_NE(host.LogText("LOG_ERR").find(row.logged), std::string::npos) << host.LogText("LOG_ERR");
            }
        }
    }
}

}  // namespace
}  // namespace npuctl_test
