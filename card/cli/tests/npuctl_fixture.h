// A host for one npuctl run: a host tree (sysroot) of a root user on a
// physical machine, a simulated machine of one PCIe card with two chips of
// the chosen kind, and the real npuctl binary run against them.
#ifndef CARD_CLI_TESTS_NPUCTL_FIXTURE_H
#define CARD_CLI_TESTS_NPUCTL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/host_tree.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace npuctl_test {

// One card (card id 0) with chips of one kind: `device` is the chip's PCI
// device id, `boardId` what the driver reports as its board id.
inline std::string CardMachine(const std::string &device, const std::string &boardId,
                               const std::string &cardKeys = "")
{
    return "[machine]\nplatform = ep\n\n"
           "[card 0]\nslot = 0\nboard_id = " + boardId +
           "\npci_vendor = 0x1e2d\npci_device = " + device + "\n" + cardKeys +
           "\n\n[chip 0]\ncard = 0\npci_address = 0000:81:00.0\n"
           "\n[chip 1]\ncard = 0\npci_address = 0000:82:00.0\n"
           "\n[mcu 0]\nboard_id = 177\npcb_id = 2\nbom_id = 1\n";
}

inline const std::string kFinchCard = CardMachine("0xd500", "151");
// Lark cards carry a PCIe switch: the card is keyed by its upstream port.
inline const std::string kLarkCard =
    CardMachine("0xd100", "1", "pci_bridges = 0000:00:01.0 0000:01:00.0 0000:02:00.0\n");
inline const std::string kEgretCard = CardMachine("0xd802", "16");
// Heron chips report the board id in the bits above the lowest four.
inline const std::string kHeronCard = CardMachine("0xd801", "16");

constexpr int kRootUid = 0;
constexpr int kUserUid = 1000;

// The shell's view of a tool code.
constexpr int ExitOf(int code)
{
    return code & 0xff;
}

// A file of the test tree, whole.
inline std::string TestFile(const std::string &path)
{
    std::ifstream in(path);
    EXPECT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A machine description kept beside the tests (tests/machines/).
inline std::string TestMachine(const std::string &name)
{
    return TestFile(testsupport::SourcePath("card/cli/tests/machines/" + name));
}

inline std::string Golden(const std::string &name)
{
    return TestFile(testsupport::SourcePath("card/cli/tests/golden/" + name));
}

// The machine at /sim/test.machine and the host's view of it (PCI tree,
// slot table) in the host tree.
inline void DescribeHost(const testsupport::Sysroot &root, const std::string &machine)
{
    root.WriteFile("/sim/test.machine", machine);
    std::string error;
    auto m = zsim::Machine::Parse(machine, "test.machine", &error);
    EXPECT_TRUE(m != nullptr && zsim::WriteHostTree(*m, root.Root(), &error)) << error;
}

class Host {
public:
    explicit Host(const std::string &machine = kFinchCard)
    {
        root.WriteFile("/etc/passwd",
                       "root:x:0:0:root:/root:/bin/sh\n"
                       "u:x:1000:1000:user:/home/u:/bin/sh\n");
        root.WriteFile("/proc/self/cgroup", "0::/init.scope\n");
        DescribeHost(root, machine);
    }

    // The container marker file of the host.
    void Container() const { root.WriteFile("/.dockerenv", ""); }
    // A host whose DMI table names a hypervisor.
    void VirtualMachine() const
    {
        root.FakeProgram("/usr/sbin/dmidecode", "System Information\n\tManufacturer: QEMU\n");
    }
    void BoardCfg(const std::string &text) const { root.WriteFile("/run/board_cfg.ini", text); }
    // Runs with the host tree's device nodes served (I2C buses, IPMI, fan):
    // the simulated device library ahead of the C library.
    void ServeDevices()
    {
        const char *asan = std::getenv("ASAN_OPTIONS");
        env.push_back("LD_PRELOAD=" + testsupport::BuiltLibrary("libzentra_i2cdev_sim.so"));
        env.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr ? std::string(asan) + ":" : "") +
                      "verify_asan_link_order=0");
    }

    testsupport::ProgramResult Run(const std::vector<std::string> &args, int uid = kRootUid,
                                   const std::string &stdinText = "") const
    {
        std::vector<std::string> argv = {testsupport::BuiltProgram("npuctl")};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!wrapper.empty()) {
            // The wrapper is a host program: npuctl behind it starts the way
            // the test run starts the build's programs (an emulator, if any).
            std::vector<std::string> command = testsupport::CommandFor(argv);
            argv = wrapper;
            argv.insert(argv.end(), command.begin(), command.end());
        }
        testsupport::ProgramOptions opts;
        opts.stdinText = stdinText;
        opts.stopWhenOutputHas = stopWhenOutputHas;
        opts.env = {"ZENTRA_SYSROOT=" + root.Root(), "ZENTRA_SIM_MACHINE=" + root.Path("/sim/test.machine"),
                    "ZENTRA_SIM_UID=" + std::to_string(uid), "ZENTRA_SIM_FORCE=" + force,
                    "ZENTRA_SIM_CALL_LOG=", "REMOTEHOST=", "SSH_CLIENT=",
                    // The library's fixed waits (MCU retries) are not what these tests measure.
                    "ZENTRA_SLEEP_SCALE=" + sleepScale};
        opts.env.insert(opts.env.end(), env.begin(), env.end());
        return testsupport::RunProgram(argv, opts);
    }

    std::string LogText(const std::string &level) const
    {
        const std::string path = "/var/log/cardtools_" + level + ".log";
        return root.Exists(path) ? root.ReadFile(path) : std::string();
    }

    testsupport::Sysroot root;
    std::string force;                 // ZENTRA_SIM_FORCE of the runs
    std::vector<std::string> env;      // more "NAME=value" entries, after the fixed ones
    std::vector<std::string> wrapper;  // a program npuctl runs under (timeout ...)
    std::string sleepScale = "0";      // ZENTRA_SLEEP_SCALE of the runs
    std::string stopWhenOutputHas;     // a display loop is stopped once its output holds this
};

// "a b c" as the argument vector {"a", "b", "c"}; an empty string stays
// one empty argument only when written as ''.
inline std::vector<std::string> Args(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
        out.push_back(w == "''" ? std::string() : w);
    }
    return out;
}

// One info query through the binary: its machine, the words after
// "info -t", the whole standard output and the exit status.
struct InfoCase {
    const std::string *machine;
    std::string args;
    std::string out;
    int status;
};

// Each case on a fresh host (local time UTC); `prepare` adds files to it.
template <typename Prepare>
void RunInfoCases(const std::vector<InfoCase> &cases, Prepare &&prepare)
{
    testsupport::ScopedEnv tz("TZ", std::string("UTC"));
    for (const InfoCase &c : cases) {
        SCOPED_TRACE(c.args);
        Host host(*c.machine);
        prepare(host);
        auto r = host.Run(Args("info -t " + c.args));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitStatus, c.status);
    }
}

inline void RunInfoCases(const std::vector<InfoCase> &cases)
{
    RunInfoCases(cases, [](const Host &) {});
}

inline std::string NotSupported(const std::string &type)
{
    return "This device does not support querying " + type + ".\n";
}

}  // namespace npuctl_test

#endif
