// Type selection rules through the real binary: a type exists only on some
// board kinds, some types are for root only, and containers and virtual
// machines refuse what needs the physical machine. Each host is a fixture.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

const char kOnContainer[] = "This command cannot be executed on a container.\n";
const char kOnVmOrContainer[] = "This command cannot be executed on a VM or container.\n";
const char kRootOnly[] = "This command can be executed only by the root user.\n";

struct Case {
    const char *what;
    const std::string *machine;
    std::function<void(const Host &)> setup;
    std::string args;
    int uid;
    std::string out;
    int status;
};

void RunCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.args);
        Host host(*c.machine);
        if (c.setup) {
            c.setup(host);
        }
        auto r = host.Run(Args(c.args), c.uid);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.exitStatus, c.status);
    }
}

const auto kNone = std::function<void(const Host &)>();
const auto kContainer = [](const Host &h) { h.Container(); };
const auto kVm = [](const Host &h) { h.VirtualMachine(); };
const auto kVmAndContainer = [](const Host &h) {
    h.VirtualMachine();
    h.Container();
};

TEST(TypeRules, BoardKind)
{
    const std::string info = Golden("info_usage.txt");
    RunCases({
        {"lark card", &kLarkCard, kNone, "info -t pcie-err -i 0", kRootUid,
         "This device does not support querying pcie-err.\n", 0},
        // Lark names each chip first; neither reports counters here.
        {"lark card", &kLarkCard, kNone, "info -t err-count -i 0", kRootUid,
         "\tNPU ID                         : 0\n\tChip Count                     : 2\n\n"
         "\tChip ID                        : 0\n\tChip ID                        : 1\n",
         0},
        {"finch card", &kFinchCard, kNone, "info -t err-count -i 0", kRootUid,
         "This device does not support querying err-count.\n", 0},
        {"lark card", &kLarkCard, kNone, "info -t sensors -i 0", kRootUid,
         "This device does not support querying sensors.\n", 0},
        {"heron card", &kHeronCard, kNone, "info -t sensors -i 0", kRootUid,
         "Must input parameter of chip id.\n" + info, 215},
        {"finch card", &kFinchCard, kNone, "set -t boot-area -i 0 -c 0", kRootUid,
         "This device does not support setting boot-area.\n", 0},
        // The file makes a model board (station, glint), where these types
        // exist: the rows reach their handlers, which want a board with its
        // own configuration for this one.
        {"configured board", &kFinchCard, [](const Host &h) { h.BoardCfg("vendor=x\nboard_type=A300I\n"); },
         "set -t boot-area -i 0 -c 0", kRootUid, "This device does not support setting boot-area.\n", 217},
        {"glint board", &kFinchCard, [](const Host &h) { h.BoardCfg("board_type=glint_v2\n"); },
         "info -t mcu-monitor -i 0", kRootUid, "This device does not support querying mcu-monitor.\n", 0},
        // That board is recognised by its board id, not by the file.
        {"B750_R6 file", &kFinchCard, [](const Host &h) { h.BoardCfg("board_type=B750_R6\n"); },
         "set -t boot-area -i 0", kRootUid, "This device does not support setting boot-area.\n", 0},
        // The key counts only at the start of a line.
        {"key inside a line", &kFinchCard, [](const Host &h) { h.BoardCfg("xboard_type=A300I\n"); },
         "set -t boot-area -i 0", kRootUid, "This device does not support setting boot-area.\n", 0},
        {"lark card", &kLarkCard, kNone, "upgrade -t vrd -i 0", kRootUid,
         "This device does not support upgrading vrd.\n", ExitOf(-9255)},
        {"egret card", &kEgretCard, kNone, "upgrade -t vrd -i 0", kRootUid,
         "This device does not support upgrading vrd.\n", 217},
    });
}

TEST(TypeRules, Container)
{
    RunCases({
        {"finch, marker file", &kFinchCard, kContainer, "set -t ecc-enable -i 0", kRootUid, kOnContainer, 214},
        {"finch, docker cgroup", &kFinchCard,
         [](const Host &h) { h.root.WriteFile("/proc/self/cgroup", "12:cpu:/Docker/4f2a\n"); },
         "set -t ecc-enable -i 0", kRootUid, kOnContainer, 214},
        {"finch, unreadable cgroup", &kFinchCard, [](const Host &h) { h.root.Remove("/proc/self/cgroup"); },
         "set -t ecc-enable -i 0", kRootUid, kOnContainer, 214},
        // A reset may run in a container.
        // ... though not out-band.
        {"finch", &kFinchCard, kContainer, "set -t reset -i 0 -c 0", kRootUid, kOnContainer, 217},
        {"egret", &kEgretCard, kContainer, "set -t ecc-enable -i 0", kRootUid, kOnVmOrContainer, 214},
        {"finch", &kFinchCard, kContainer, "info -t info-vnpu -i 0", kRootUid, kOnContainer, ExitOf(-9255)},
        {"egret, flags 0", &kEgretCard, kContainer, "info -t vnpu-mode", kRootUid, kOnVmOrContainer, 0},
        {"egret, VM only", &kEgretCard, kContainer, "info -t key-manage", kRootUid, kOnContainer, 0},
        {"finch", &kFinchCard, kContainer, "clear -t ecc-info -i 0", kRootUid, kOnVmOrContainer, 214},
        {"finch", &kFinchCard, kContainer, "upgrade -t mcu -i 0", kRootUid, kOnVmOrContainer, 214},
        // Allowed: it reaches the MCU, which has no version object here.
        {"finch, version query", &kFinchCard, kContainer, "upgrade -b mcu -i 0", kRootUid,
         "Failed to query mcu version.\n", 211},
    });
}

TEST(TypeRules, VirtualMachine)
{
    RunCases({
        {"egret, flags 0", &kEgretCard, kVm, "info -t tls-csr-get -i 0 -c 0", kRootUid, kOnVmOrContainer, 0},
        // The handler runs; this host has no driver script to ask.
        {"egret, VM allowed", &kEgretCard, kVm, "info -t key-manage", kRootUid,
         "Failed to query \"key-manage\" info.\n", ExitOf(-9014)},
        {"finch, any user but no VM", &kFinchCard, kVm, "info -t first-power-on-date -i 0", kRootUid,
         kOnVmOrContainer, 0},
        // Container allowed, VM not.
        {"egret", &kEgretCard, kVm, "set -t reset-vnpu -i 7", kRootUid,
         "This command cannot be executed on a VM.\n", 0},
        {"finch", &kFinchCard, kVm, "set -t ecc-enable -i 0", kRootUid, kOnVmOrContainer, 0},
        // The one message of a type allowed in neither place.
        {"egret, VM and container, flags 0", &kEgretCard, kVmAndContainer, "info -t vnpu-mode", kRootUid,
         kOnVmOrContainer, 0},
        {"egret, VM and container, flags 4", &kEgretCard, kVmAndContainer, "info -t key-manage", kRootUid,
         kOnContainer, 0},
        // Only cards and servers look for a hypervisor.
        {"configured board", &kFinchCard,
         [](const Host &h) {
             h.VirtualMachine();
             h.BoardCfg("board_type=A300I\n");
         },
         "set -t ecc-enable -i 0", kRootUid, "Must input parameter of -d.\n" + Golden("set_ecc_enable_usage.txt"),
         215},
    });
}

TEST(TypeRules, NonRootUser)
{
    RunCases({
        // Passes the user rule; this card's MCU keeps no date.
        {"any user", &kFinchCard, kNone, "info -t first-power-on-date -i 0", kUserUid,
         "Failed to query \"first-power-on-date\" info.\n", ExitOf(-9005)},
        {"root only", &kFinchCard, kNone, "info -t vnpu-mode", kUserUid, kRootOnly, 0},
        {"set", &kFinchCard, kNone, "set -t ecc-enable -i 0", kUserUid, kRootOnly, 214},
        {"clear", &kFinchCard, kNone, "clear -h", kUserUid, kRootOnly, 214},
        {"upgrade", &kFinchCard, kNone, "upgrade -t mcu -i 0", kUserUid, kRootOnly, 214},
        {"upgrade version", &kFinchCard, kNone, "upgrade -b mcu -i 0", kUserUid, "Failed to query mcu version.\n",
         211},
        {"version", &kFinchCard, kNone, "-v", kUserUid, "npuctl version: 7.2.rc4.b101\n", 0},
    });
}

}  // namespace
}  // namespace npuctl_test
