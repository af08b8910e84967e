// The machine descriptions under platform/machines/ as a newcomer meets them
// through scripts/sim: each command that a description is there to show
// answers on it, through the real binary and the description's own host
// tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

std::string Described(const std::string &name)
{
    return TestFile(testsupport::SourcePath("platform/machines/" + name + ".machine"));
}

TEST(DescribedMachines, AnswerTheCommandsTheyShow)
{
    struct Row {
        const char *machine;
        const char *args;
        const char *answer;  // a line of the output
    };
    const Row rows[] = {
        // The first firmware component and the flash's driver list.
        {"default", "info -t board -i 0", "\tCompatibility                  : OK\n"},
        {"station", "info -t board -i 0", "\tSoftware Version               : 7.2.rc4.b101\n"},
        // The MCU is device 1 of the station's card.
        {"station", "info -t boot-area -i 0 -c 1", "\tcurr uboot area is             : 0\n"},
        {"station", "info -t mcu-monitor -i 0 -c 1", "\tMCU Monitor Status             : True\n"},
        {"default", "upgrade -q mcu -i 0", "\tConclusion                     : PASS\n"},
        {"default", "upgrade -b vrd -i 0", "\tVRD Count                      : 2\n"},
        {"default", "upgrade -t vrd -i 1",
         "\tMessage                        : The VRD firmware does not need to be upgraded\n"},
        {"default", "set -t collect-log -i 1", "Collect log success,(2).\n"},
        {"pcie_switch_host", "info -t ip -i 1 -c 0", "\tip                             : 192.168.3.10\n"},
        {"egret_card", "info -t sensors -i 0 -c 1", "\tSoc Max Temperature (C)        : 60\n"},
        {"egret_card", "info -t pcie-err -i 0 -c 0", "\tTX Error Count                 : 4\n"},
        {"egret_card", "info -t sys-time -i 0 -c 0", "\tSystem Time(local)             : "},
        {"egret_card", "info -t rootkey -i 0 -c 1", "\tRootkey-Support Status         : Support\n"},
        {"egret_card", "info -t tls-cert-period -i 0 -c 0", "\tCertificate validity period    : 30 days\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.machine) + ": " + row.args);
        Host host(Described(row.machine));
        host.ServeDevices();  // as scripts/sim runs every command
        auto r = host.Run(Args(row.args), kRootUid, "Y\n");
        EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(row.answer), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace npuctl_test
