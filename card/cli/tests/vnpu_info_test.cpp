// info-vnpu through the real binary on an egret card: the resource box
// (free and total, egret memory totals rounded up), the per-vNPU rows from
// records laid out by vNPU id, and the refusals around them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

// Free resources: 3.5 of 8 AI cores, 20 GB, 5 of 7 AI CPUs, media units
// not reported.
const std::string kVnpuKeys = R"(chip_type = Borea
chip_name = 910B
chip_ver = V2
aicore = 1000 800
computing_power.1 = 8
device_info.52.1@208 = f32 8
device_info.52.1@232 = u64 30720
device_info.52.1@262 = u16 7
device_info.52.1@304 = f32 4 2 6 8 1 3
device_info.52.2@72 = f32 3.5
device_info.52.2@96 = u64 20480
device_info.52.2@126 = u16 5
device_info.52.2@168 = f32 -1 -1 -1 -1 -1 -1
)";

std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    text.replace(text.find(from), from.size(), to);
    return text;
}

std::string Egret(const std::string &extra)
{
    return CardMachine("0xd802", "16", kVnpuKeys + extra);
}

const std::string kSeparator =
    "+-------------------------------------------------------------------------------+\n";

std::string Box(const std::string &cells, int count)
{
    char total[128];
    std::snprintf(total, sizeof(total),
                  "| Total number of vnpu: %-2d                                                      |\n", count);
    return kSeparator +
           "| NPU resource static info as follow:                                           |\n"
           "| Format:Free/Total                   NA: Currently, query is not supported.    |\n"
           "| AICORE    Memory    AICPU    VPC    VENC    VDEC    JPEGD    JPEGE    PNGD    |\n"
           "|            GB                                                                 |\n"
           "|===============================================================================|\n" +
           cells + kSeparator + total + kSeparator +
           "|  Vnpu ID  |  Vgroup ID     |  Container ID  |  Status  |  Template Name       |\n";
}

const std::string kCells30 = "| 3/8       20/32     5/7      NA/NA  NA/NA   NA/NA   NA/NA    NA/NA    NA/NA   |\n";

TEST(VnpuInfo, BoxWithoutVnpus)
{
    const std::string none = Egret("");
    const std::string total48 = Replaced(none, "u64 30720", "u64 49152");
    const std::string total32 = Replaced(none, "u64 30720", "u64 32768");
    // Media units reported: free over total as whole numbers.
    const std::string media = Replaced(none, "f32 -1 -1 -1 -1 -1 -1", "f32 1 1 2 3 0 1");
    const std::string cells48 =
        "| 3/8       20/64     5/7      NA/NA  NA/NA   NA/NA   NA/NA    NA/NA    NA/NA   |\n";
    const std::string cells32 =
        "| 3/8       20/32     5/7      NA/NA  NA/NA   NA/NA   NA/NA    NA/NA    NA/NA   |\n";
    const std::string mediaCells =
        "| 3/8       20/32     5/7      2/6    1/3     3/8     1/4      1/2      0/1     |\n";
    RunInfoCases({
        {&none, "info-vnpu -i 0 -c 0", Box(kCells30, 0) + kSeparator, 0},
        {&total48, "info-vnpu -i 0 -c 0", Box(cells48, 0) + kSeparator, 0},
        {&total32, "info-vnpu -i 0 -c 0", Box(cells32, 0) + kSeparator, 0},
        {&media, "info-vnpu -i 0 -c 0", Box(mediaCells, 0) + kSeparator, 0},
        {&none, "info-vnpu -i 0 -c 2", NotSupported("info-vnpu"), 0},
    });
}

TEST(VnpuInfo, RowsPerVnpu)
{
    // vNPU 5 runs in container 0x1234 with its template; vNPU 7 reports no
    // container, vgroup, status or template.
    const std::string machine = Egret(R"(device_info.52.1@0 = u32 2 5 7
device_info.52.0.5@8 = text vir02
device_info.52.0.5@28 = u32 1
device_info.52.0.5@40 = u64 0x1234
device_info.52.0.5@72 = u32 3
device_info.52.0.7@8 = bytes 0xff
device_info.52.0.7@28 = u32 0xffffffff
device_info.52.0.7@40 = u64 -1
device_info.52.0.7@72 = u32 0xffffffff
)");
    Host host(machine);
    auto r = host.Run(Args("info -t info-vnpu -i 0 -c 0"));
    EXPECT_EQ(r.out, Box(kCells30, 2) + kSeparator +
                         "|  5        |  3             |  000000001234  |  1       |  vir02               |\n" +
                         kSeparator +
                         "|  7        |  NA            |  NA            |  NA      |  NA                  |\n" +
                         kSeparator);
    EXPECT_EQ(r.exitStatus, 0);
}

// A count past the record's room for ids is shown up to that room.
TEST(VnpuInfo, CountPastTheIdRoomIsClamped)
{
    Host host(Egret("device_info.52.1@0 = u32 200\n"));
    auto r = host.Run(Args("info -t info-vnpu -i 0 -c 0"));
    EXPECT_NE(r.out.find("| Total number of vnpu: 51 "), std::string::npos) << r.out;
    EXPECT_EQ(r.exitStatus, 0);
}

TEST(VnpuInfo, RefusedOutsideItsModes)
{
    // A virtual chip of the card.
    const std::string virtualChip = Replaced(Egret(""), "chip_name = 910B", "chip_name = 910Bvir02");
    // The system's vNPUs are made for virtual machines.
    const std::string vmMode = Replaced(Egret(""), "platform = ep", "platform = ep\nvdevice_mode = 1");
    RunInfoCases({
        {&virtualChip, "info-vnpu -i 0 -c 0", NotSupported("info-vnpu"), 0},
        {&vmMode, "info-vnpu -i 0 -c 0", "The vnpu is not in docker mode, does not support querying info-vnpu.\n", 0},
    });
    Host vm(Egret(""));
    vm.VirtualMachine();
    auto r = vm.Run(Args("info -t info-vnpu -i 0 -c 0"));
    EXPECT_EQ(r.out, "This command cannot be executed on a VM or container.\n");
    EXPECT_EQ(r.exitStatus, 0);
}

}  // namespace
}  // namespace npuctl_test
