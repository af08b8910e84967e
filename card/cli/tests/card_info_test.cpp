// Card-level info queries (a type with -i and no -c) through the real
// binary: the per-device loop over a card's chips and its MCU, where the
// Chip ID line goes by chip kind, and the handlers with their own lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

const std::string kTemps = "temperature = 46\n";

// A finch pair card: two chips, then the MCU with its sensor list.
const std::string kFinchTemps = [] {
    std::string m = CardMachine("0xd500", "151", kTemps);
    m += "temperature = 38\nfirst_power_on_date = 0\n"
         "chip_temperature = 0x02 0x4e 0x50 0x55 0x30 0 0 0 0 0x2e 0x00 0x4e 0x50 0x55 0x31 0 0 0 0 0x30 0x00\n";
    return m;
}();
const std::string kLarkTemps = CardMachine("0xd100", "1",
                                           "pci_bridges = 0000:00:01.0 0000:01:00.0 0000:02:00.0\n" + kTemps +
                                               "chip_type = Robin\nchip_name = 310\nchip_ver = V100\n"
                                               "ecc.0 = 1 4 1\necc_pages.0 = 0 0 0 0\n") +
                                  "temperature = 40\n";

TEST(CardInfo, PerDeviceLoop)
{
    RunInfoCases({
        {&kFinchTemps, "temp -i 0",
         "\tNPU ID                         : 0\n"
         "\tChip Count                     : 2\n\n"
         "\tTemperature (C)                : 46\n"
         "\tChip ID                        : 0\n\n"
         "\tTemperature (C)                : 46\n"
         "\tChip ID                        : 1\n\n"
         "\tNPU0     (C)                   : 46\n"
         "\tNPU1     (C)                   : 48\n"
         "\tChip Name                      : MCU\n\n",
         0},
        // Lark cards name the chip first. Their MCU sits on an SMBus this
        // host does not have: named, failed, and the card's result.
        {&kLarkTemps, "temp -i 0",
         "\tNPU ID                         : 0\n"
         "\tChip Count                     : 2\n\n"
         "\tChip ID                        : 0\n"
         "\tTemperature (C)                : 46\n\n"
         "\tChip ID                        : 1\n"
         "\tTemperature (C)                : 46\n\n"
         "\tChip Name                      : MCU\n"
         "Failed to query mcu chip: 2 info.\n\n"
         "Failed to query \"temp\" info.\n",
         ExitOf(-9005)},
        // ECC lines use 40 columns, the head too.
        {&kLarkTemps, "ecc -i 0",
         "\tNPU ID                                   : 0\n"
         "\tChip Count                               : 2\n\n"
         "\tChip ID                                  : 0\n"
         "\tSingle-bit Error Count                   : 4\n"
         "\tDouble-bit Error Count                   : 1\n\n"
         "\tChip ID                                  : 1\n"
         "\tSingle-bit Error Count                   : 4\n"
         "\tDouble-bit Error Count                   : 1\n\n",
         0},
        {&kFinchTemps, "rootkey -i 0", NotSupported("rootkey"), 0},
        {&kFinchTemps, "ip -i 0", NotSupported("ip"), 0},
        {&kFinchTemps, "first-power-on-date -i 0",
         "\tMessage                        : First power-on date is not recorded. Please wait 24 hours and try "
         "again.\n",
         0},
    });
}

TEST(CardInfo, NeedsACardId)
{
    Host host(kFinchTemps);
    auto r = host.Run(Args("info -t board"));
    EXPECT_EQ(r.out.rfind("\nThis command must input card id.\n", 0), 0u) << r.out;
    EXPECT_EQ(r.exitStatus, ExitOf(-9001));
}

// A chip that fails is named; the loop goes on to the others.
TEST(CardInfo, FailingChipIsNamedAndTheLoopGoesOn)
{
    Host host(kFinchTemps);
    host.force = "vsmi_get_device_temperature@0=7";
    auto r = host.Run(Args("info -t temp -i 0"));
    EXPECT_EQ(r.out,
              "\tNPU ID                         : 0\n"
              "\tChip Count                     : 2\n\n"
              "\tChip ID                        : 0\n"
              "Failed to query npu chip: 0 info.\n\n"
              "\tTemperature (C)                : 46\n"
              "\tChip ID                        : 1\n\n"
              "\tNPU0     (C)                   : 46\n"
              "\tNPU1     (C)                   : 48\n"
              "\tChip Name                      : MCU\n\n");
    EXPECT_EQ(r.exitStatus, 0);
}

}  // namespace
}  // namespace npuctl_test
