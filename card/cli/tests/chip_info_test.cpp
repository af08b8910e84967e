// Chip-level info queries through the real binary: each machine is one
// PCIe card of a chip class with two chips and its MCU (device 2), and the
// table compares the whole output and exit status of one query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "npuctl_fixture.h"

namespace npuctl_test {
namespace {

// Keys every card of these machines shares.
const std::string kCardHead = "[machine]\nplatform = ep\n\n[card 0]\nslot = 0\npci_vendor = 0x1e2d\n";
// Closes a machine text: it opens new sections, so it is appended last. A card key added after it
// would fall into the section of chip 1 instead of the card. The two chips set nothing but their
// card and address, so the readings both report come from the card's keys. The finch machine
// writes its chips out itself because its chip 1 has a health state and error codes of its own.
const std::string kTwoChips =
    "\n[chip 0]\ncard = 0\npci_address = 0000:81:00.0\n"
    "\n[chip 1]\ncard = 0\npci_address = 0000:82:00.0\n";

// Finch chips on a pair card with an MCU; chip 1 reports two error codes,
// one without a text.
const std::string kFinch = kCardHead + R"(board_id = 151
pci_device = 0xd500
chip_type = Borea
chip_name = 630N
chip_ver = V1
temperature = 46
voltage = 82
health = 0
errorcodes =
die_id = 0x11aa22bb 0 0 0 1
memory = 16777216 12582912 3200 2048 1024 768
frequency.1 = 3200
device_info.9.1 = 16384
utilization.2 = 35
utilization.3 = 12
utilization.4 = 8
utilization.5 = 20
utilization.12 = 4
device_info.0.1 = 15
device_info.0.2 = 9
device_info.0.3 = 6
device_info.0.5 = 3
ecc.0 = 1 2 0
ecc_pages.0 = 7 1 2 0
flash_count = 2
flash.0 = 0x1234 16777216 256
flash.1 = 0x1235 67108864 1024
component_version.18 = 7.2.0
soc_sensor.11 = 58

[chip 0]
card = 0
pci_address = 0000:81:00.0

[chip 1]
card = 0
pci_address = 0000:82:00.0
health = 1
errorcodes = 0x80e01801 0x80e18402
errorstring.0x80e01801 = PCIe link degraded

[mcu 0]
board_id = 177
pcb_id = 2
bom_id = 1
temperature = 38
power = 312
voltage = 1205
health = 0
errorcodes = 7502 7579
reply.5 = 1 2 10
chip_temperature = 0x03 0x4e 0x50 0x55 0x30 0 0 0 0 0x2e 0x00 0x4e 0x50 0x55 0x31 0 0 0 0 0xff 0x7f 0x56 0x52 0x44 0 0 0 0 0 0xfd 0x7f
)";

// HBM chips: heron cards report the board id above the lowest four bits.
const std::string kHbmKeys = R"(chip_type = Borea
chip_name = 910B
chip_ver = V2
temperature = 55
voltage = 32766
power = 1234
health = 3
errorcodes = 0x80cd8008
errorstring.0x80cd8008 = HBM ecc multi-bit error
die_id = 1 2 3 4 5
ndie_id = 6 7 8 9 10
memory = 33554432 -1 2400 2048 0 0
frequency.1 = 2400
frequency.6 = 1600
hbm = 33554432 1600 8388608 41 17
utilization.2 = 60
utilization.3 = 5
utilization.5 = 30
utilization.6 = 25
ecc.0 = 1 1 0
ecc_pages.0 = 3 0 1 0
ecc.2 = 1 0 2
ecc_pages.2 = 0 5 0 2
multi_ecc_record.2.2 = 4
component_version.8 = 6.4.1
soc_sensor.11 = 60
soc_sensor.12 = 0x7fff
soc_sensor.13 = -5
soc_sensor.14 = 0x1fa
system_time = 86400
)";
// The head ends inside the card section, so the ids and the shared HBM keys that follow belong to
// the card. A board_id of 16 is 0x10; without its lowest four bits it is 1, which the board query
// prints as 0x01.
const std::string kHeron = kCardHead + "board_id = 16\nbom_id = 3\npci_device = 0xd801\n" + kHbmKeys + kTwoChips;
// Shares the HBM keys with the heron machine, so where the two print different DDR or sensor
// lines, the chip kind decides and not the data. The two extra keys feed rows of the egret table:
// 0x12345670 is shown as its lowest byte, 0x70, and the 64-bit value holds 4 in its lower half and
// 9 in its upper half.
const std::string kEgret = kCardHead + "board_id = 16\nbom_id = 3\npci_device = 0xd802\n" +
                           "hbm_manufacturer_id = 0x12345670\ndevice_info.55.1 = 0x0000000900000004\n" + kHbmKeys +
                           kTwoChips;

// Lark cards carry a PCIe switch: the card is keyed by its upstream port.
const std::string kLark = kCardHead + R"(board_id = 1
pci_bridges = 0000:00:01.0 0000:01:00.0 0000:02:00.0
pcb_id = 1
bom_id = 2
pci_device = 0xd100
chip_type = Robin
chip_name = 310
chip_ver = V100
temperature = 61
voltage = 91
power = 85
health = 0
errorcodes =
die_id = 0xa 0xb 0xc 0xd 0xe
memory = 8388608 4194304 1866 2048 0 0
frequency.1 = 1866
utilization.2 = 70
utilization.3 = 20
utilization.4 = 10
utilization.5 = 40
ecc.0 = 1 4 1
ecc_pages.0 = 0 0 0 0
component_version.1 = 1.32.0
pcie_error = 1 2 3 4
)" + kTwoChips;

// A health state the tool has no word for.
const std::string kLarkOddHealth = [] {
    // Works on a copy, so the other lark rows keep their healthy card. The copy is made during
    // static initialization and relies on kLark being defined earlier in this same source file,
    // which fixes the order.
    std::string m = kLark;
    // The count of 10 is the length of "health = 0" and must change with the search text. If the
    // key were no longer written exactly so, find would return npos and replace would throw
    // std::out_of_range before a test starts.
    m.replace(m.find("health = 0"), 10, "health = 9");
    return m;
}();

using Case = InfoCase;

// Each row holds a pointer to a machine text, the query from its type onwards, the expected output
// and the expected exit status. Since only the address is kept, the text must outlive the call:
// the machines at namespace scope do, and so does a local string declared before the table.
void RunCases(const std::vector<Case> &cases)
{
    RunInfoCases(cases);
}

// The plain success case, which the failure test below mirrors. Chip 0 has no temperature key of
// its own, so the 46 is the card's value.
TEST(ChipInfo, Temperature)
{
    Host host(kFinch);
    auto r = host.Run(Args("info -t temp -i 0 -c 0"));
    EXPECT_EQ(r.out, "\tTemperature (C)                : 46\n");
    EXPECT_EQ(r.exitStatus, 0);
    // A query that succeeds leaves the error log empty. This is what gives the count in the next
    // test its meaning: a mention found there comes from the failure, not from normal running.
    EXPECT_EQ(host.LogText("LOG_ERR"), "");
}

// The driver's failure reaches the operator as one line and the tool's code;
// the log names the failing driver call once.
TEST(ChipInfo, TemperatureQueryFailure)
{
    Host host(kFinch);
    // The part after the @ ties the forced result 7 to device 0, which leaves chip 1 working for
    // the last step of this test.
    host.force = "vsmi_get_device_temperature@0=7";
    auto r = host.Run(Args("info -t temp -i 0 -c 0"));
    EXPECT_EQ(r.out, "Failed to query \"temp\" result.\n");
    // The driver's 7 is not passed on as the status; the tool's own -9005 is. A process status
    // keeps eight bits, so -9005 reaches the shell as 211.
    EXPECT_EQ(r.exitStatus, ExitOf(-9005));
    const std::string log = host.LogText("LOG_ERR");
    size_t lines = 0;
    // Counts mentions of the call in the whole log text, not lines as such: two mentions on one
    // line would count as two. Searching again from at + 1 moves past the match just found, so the
    // loop ends when no further one exists.
    for (size_t at = log.find("vsmi_get_device_temperature"); at != std::string::npos;
         at = log.find("vsmi_get_device_temperature", at + 1)) {
        ++lines;
    }
    // Guards against the same failure being logged again by a caller further up. The log is
    // attached so that a wrong count can be read without running the test again.
    EXPECT_EQ(lines, 1u) << log;
    // The raw driver code has to be in the log because the operator's line and the exit status no
    // longer carry it.
    EXPECT_NE(log.find("call vsmi_get_device_temperature failed. err is 7."), std::string::npos) << log;
    EXPECT_NE(log.find("show_zentra_chip_temp_info"), std::string::npos) << log;
    // The other chip still answers.
    r = host.Run(Args("info -t temp -i 0 -c 1"));
    // The forced failure is still set on this host, so success here shows that one failing chip
    // does not spoil a query for its neighbour.
    EXPECT_EQ(r.exitStatus, 0);
}

// Covers both kinds of device on one card: -c 0 and -c 1 are chips, -c 2 is the MCU. The same type
// can be answered by one and refused by the other, as power is, and a refusal is a note with exit
// status 0.
TEST(ChipInfo, FinchCard)
{
    // Raw values are scaled before printing. Voltage is in hundredths, so 82 gives 0.82 and 1205
    // gives 12.05; MCU power is in tenths, so 312 gives 31.2. Memory is in KB: 16777216 / 1024 is
    // 16384 MB. Usage is derived from what is free: (16777216 - 12582912) / 16777216 is 25 %, and
    // for huge pages (1024 - 768) / 1024 is 25 % too. Flash sizes are in bytes, so 16777216 is 16
    // MB. The code without a text, 0x80E18402, appears as decimal 2162263042.
    RunCases({
        {&kFinch, "board -i 0 -c 0",
         "\tNPU ID                         : 0\n"
         "\tChip ID                        : 0\n"
         "\tChip Type                      : Borea\n"
         "\tChip Name                      : 630N\n"
         "\tChip Version                   : V1\n"
         "\tBoard ID                       : 0x97\n"
         "\tDie ID                         : 11AA22BB 00000000 00000000 00000000 00000001\n"
         "\tChip Position ID               : 0\n"
         "\tPCIe Bus Info                  : 0000:81:00.0\n"
         "\tFirmware Version               : 7.2.0\n",
         0},
        {&kFinch, "board -i 0 -c 2",
         "\tNPU ID                         : 0\n"
         "\tChip ID                        : 2\n"
         "\tChip Name                      : MCU\n"
         "\tBoard ID                       : 0xb1\n"
         "\tPCB ID                         : NA\n"
         "\tBOM ID                         : 1\n"
         "\tChip Position ID               : 2\n"
         "\tFirmware Version               : 1.2.10\n",
         0},
        // Finch chips leave their power to the card's MCU.
        {&kFinch, "power -i 0 -c 0", NotSupported("power"), 0},
        {&kFinch, "power -i 0 -c 2", "\tPower Dissipation(W)           : 31.2\n", 0},
        {&kFinch, "volt -i 0 -c 0", "\tVoltage(V)                     : 0.82\n", 0},
        {&kFinch, "volt -i 0 -c 2", "\tVoltage(V)                     : 12.05\n", 0},
        {&kFinch, "memory -i 0 -c 0",
         "\tTotal DDR Capacity(MB)         : 16384\n"
         "\tDDR Capacity(MB)               : 16384\n"
         "\tDDR Clock Speed(MHz)           : 3200\n",
         0},
        {&kFinch, "memory -i 0 -c 2", NotSupported("memory"), 0},
        {&kFinch, "health -i 0 -c 0",
         "\tHealth Status                  : OK\n"
         "\tError Code                     : NA\n"
         "\tError Information              : NA\n",
         0},
        // A code without a text shows its number.
        {&kFinch, "health -i 0 -c 1",
         "\tHealth Status                  : Warning\n"
         "\tError Code                     : 80E01801 80E18402\n"
         "\tError Information              : PCIe link degraded\n"
         "\t                               : 2162263042\n",
         0},
        {&kFinch, "health -i 0 -c 2",
         "\tHealth Status                  : OK\n"
         "\tError Code                     : 1D4E 1D9B\n"
         "\tError Information              : LM75A access failure\n"
         "\t                               : V_0V75_CPU02_S voltage is too low\n",
         0},
        {&kFinch, "usages -i 0 -c 0",
         "\tDDR Capacity(MB)               : 16384\n"
         "\tDDR Usage Rate(%)              : 25\n"
         "\tDDR Hugepages Total(page)      : 1024\n"
         "\tDDR Hugepages Usage Rate(%)    : 25\n"
         "\tAicore Usage Rate(%)           : 35\n"
         "\tAicpu Usage Rate(%)            : 12\n"
         "\tCtrlcpu Usage Rate(%)          : 8\n"
         "\tVectorcore Usage Rate(%)       : 4\n"
         "\tDDR Bandwidth Usage Rate(%)    : 20\n"
         "\tPIXA VDEC Usage Rate(%)        : 15\n"
         "\tPIXA VPC Usage Rate(%)         : 9\n"
         "\tPIXA VENC Usage Rate(%)        : 6\n"
         "\tPIXA JPEGD Usage Rate(%)       : 3\n",
         0},
        {&kFinch, "usages -i 0 -c 2", NotSupported("usages"), 0},
        {&kFinch, "ecc -i 0 -c 0",
         "\tDDR Single Bit Error Count               : 2\n"
         "\tDDR Double Bit Error Count               : 0\n"
         "\tDDR Single Bit Aggregate Total Err Cnt   : 7\n"
         "\tDDR Double Bit Aggregate Total Err Cnt   : 1\n"
         "\tDDR Single Bit Isolated Pages Count      : 2\n"
         "\tDDR Double Bit Isolated Pages Count      : 0\n",
         0},
        {&kFinch, "flash -i 0 -c 0",
         "\tFlash Count                    : 2\n"
         "\n"
         "\tFlash ID                       : 4660\n"
         "\tManufacturer ID                : 0x0\n"
         "\tCapacity(MB)                   : 16\n"
         "\n"
         "\tFlash ID                       : 4661\n"
         "\tManufacturer ID                : 0x0\n"
         "\tCapacity(MB)                   : 64\n",
         0},
        {&kFinch, "sensors -i 0 -c 0", "\tSoc Max Temperature (C)        : 58\n", 0},
        {&kFinch, "product -i 0 -c 0", "\tProduct Type                   : Borea 630N Pair\n", 0},
        {&kFinch, "product -i 0 -c 2", NotSupported("product"), 0},
        {&kFinch, "err-count -i 0 -c 0", NotSupported("err-count"), 0},
        // The MCU reads the card's temperature sensors.
        {&kFinch, "temp -i 0 -c 2",
         "\tNPU0     (C)                   : 46\n"
         "\tNPU1     (C)                   : Failed\n"
         "\tVRD      (C)                   : NA\n",
         0},
    });
}

// Heron has DDR and HBM, so its memory, usages and ecc answers carry a block for each. The DDR
// lines come first, and the order matters because the output is compared as a whole.
TEST(ChipInfo, HeronCard)
{
    // Some readings are markers or need masking. A voltage of 32766 and a sensor value of 0x7fff
    // print NA, while -5 is a real temperature and keeps its sign. The HBM sensor gives 0x1fa, of
    // which heron shows the low byte: 0xfa is 250. Zero huge pages give a rate of 0 instead of a
    // division by zero. The system time of 86400 seconds is one day after the epoch, and the
    // expected text assumes no time zone offset.
    RunCases({
        {&kHeron, "board -i 0 -c 0",
         "\tNPU ID                         : 0\n"
         "\tChip ID                        : 0\n"
         "\tChip Type                      : Borea\n"
         "\tChip Name                      : 910B\n"
         "\tChip Version                   : V2\n"
         "\tBoard ID                       : 0x01\n"
         "\tPCB ID                         : NA\n"
         "\tBOM ID                         : 3\n"
         "\tVDie ID                        : 00000001 00000002 00000003 00000004 00000005\n"
         "\tNDie ID                        : 00000006 00000007 00000008 00000009 0000000A\n"
         "\tChip Position ID               : 0\n"
         "\tPCIe Bus Info                  : 0000:81:00.0\n"
         "\tFirmware Version               : 6.4.1\n",
         0},
        {&kHeron, "temp -i 0 -c 0", "\tTemperature (C)                : 55\n", 0},
        {&kHeron, "power -i 0 -c 0", "\tNPU Real-time Power(W)         : 123.4\n", 0},
        {&kHeron, "volt -i 0 -c 0", "\tVoltage(V)                     : NA\n", 0},
        {&kHeron, "memory -i 0 -c 0",
         "\tDDR Capacity(MB)               : 32768\n"
         "\tDDR Clock Speed(MHz)           : 2400\n"
         "\tHBM Capacity(MB)               : 32768\n"
         "\tHBM Clock Speed(MHz)           : 1600\n"
         "\tHBM Temperature(C)             : 41\n",
         0},
        {&kHeron, "health -i 0 -c 0",
         "\tHealth Status                  : Critical\n"
         "\tError Code                     : 80CD8008\n"
         "\tError Information              : HBM ecc multi-bit error\n",
         0},
        // No available DDR size: no DDR usage rate; the control CPU and
        // the vector cores have no reading.
        {&kHeron, "usages -i 0 -c 0",
         "\tDDR Capacity(MB)               : 32768\n"
         "\tDDR Hugepages Total(page)      : 0\n"
         "\tDDR Hugepages Usage Rate(%)    : 0\n"
         "\tHBM Capacity(MB)               : 32768\n"
         "\tHBM Usage Rate(%)              : 25\n"
         "\tAicore Usage Rate(%)           : 60\n"
         "\tAicpu Usage Rate(%)            : 5\n"
         "\tCtrlcpu Usage Rate(%)          : 0\n"
         "\tDDR Bandwidth Usage Rate(%)    : 30\n"
         "\tHBM Bandwidth Usage Rate(%)    : 17\n",
         0},
        {&kHeron, "ecc -i 0 -c 0",
         "\tDDR Single Bit Error Count               : 1\n"
         "\tDDR Double Bit Error Count               : 0\n"
         "\tDDR Single Bit Aggregate Total Err Cnt   : 3\n"
         "\tDDR Double Bit Aggregate Total Err Cnt   : 0\n"
         "\tDDR Single Bit Isolated Pages Count      : 1\n"
         "\tDDR Double Bit Isolated Pages Count      : 0\n"
         "\tHBM Single Bit Error Count               : 0\n"
         "\tHBM Double Bit Error Count               : 2\n"
         "\tHBM Single Bit Aggregate Total Err Cnt   : 0\n"
         "\tHBM Double Bit Aggregate Total Err Cnt   : 5\n"
         "\tHBM Single Bit Isolated Pages Count      : 0\n"
         "\tHBM Double Bit Isolated Pages Count      : 2\n",
         0},
        {&kHeron, "sensors -i 0 -c 0",
         "\tSoc Max Temperature (C)        : 60\n"
         "\tSFP Temperature (C)            : NA\n"
         "\tNDIE Temperature (C)           : -5\n"
         "\tHBM Temperature (C)            : 250\n",
         0},
        {&kHeron, "sys-time -i 0 -c 0", "\tSystem Time(local)             : Fri Jan  2 00:00:00 1970\n", 0},
        {&kHeron, "product -i 0 -c 0", NotSupported("product"), 0},
        {&kHeron, "pcie-err -i 0 -c 0", NotSupported("pcie-err"), 0},
    });
}

// Runs on the same HBM readings as heron, so the rows pin down what the chip kind alone changes:
// DDR figures become 0 although the machine has a DDR size and a bandwidth reading, and the DDR
// lines disappear from the ecc answer.
TEST(ChipInfo, EgretCard)
{
    // The HBM rate is 8388608 / 33554432, which is 25 %. The HBM sensor value 0x1fa is shown whole
    // here, as 506, where heron prints 250. The link counters come from one 64-bit value,
    // 0x0000000900000004: the lower half is the TX count 4 and the upper half the RX count 9.
    RunCases({
        {&kEgret, "memory -i 0 -c 0",
         "\tDDR Capacity(MB)               : 0\n"
         "\tDDR Clock Speed(MHz)           : 0\n"
         "\tHBM Capacity(MB)               : 32768\n"
         "\tHBM Clock Speed(MHz)           : 1600\n"
         "\tHBM Temperature(C)             : 41\n"
         "\tHBM Manufacturer ID            : 0x70\n",
         0},
        // The HBM rate from used over total; egret has no DDR of its own.
        {&kEgret, "usages -i 0 -c 0",
         "\tDDR Capacity(MB)               : 0\n"
         "\tDDR Usage Rate(%)              : 0\n"
         "\tDDR Hugepages Total(page)      : 0\n"
         "\tDDR Hugepages Usage Rate(%)    : 0\n"
         "\tHBM Capacity(MB)               : 32768\n"
         "\tHBM Usage Rate(%)              : 25\n"
         "\tAicore Usage Rate(%)           : 60\n"
         "\tAivector Usage Rate(%)         : 0\n"
         "\tAicpu Usage Rate(%)            : 5\n"
         "\tCtrlcpu Usage Rate(%)          : 0\n"
         "\tDDR Bandwidth Usage Rate(%)    : 0\n"
         "\tHBM Bandwidth Usage Rate(%)    : 17\n",
         0},
        // Four multi-bit records, two of them isolated already.
        {&kEgret, "ecc -i 0 -c 0",
         "\tHBM Single Bit Error Count               : 0\n"
         "\tHBM Double Bit Error Count               : 2\n"
         "\tHBM Single Bit Aggregate Total Err Cnt   : 0\n"
         "\tHBM Double Bit Aggregate Total Err Cnt   : 5\n"
         "\tHBM Single Bit Isolated Pages Count      : 0\n"
         "\tHBM Double Bit Isolated Pages Count      : 2\n"
         "\tHBM Single Bit Next-Isolated Pages Count : 0\n"
         "\tHBM Double Bit Next-Isolated Pages Count : 2\n",
         0},
        {&kEgret, "power -i 0 -c 0", "\tNPU Real-time Power(W)         : 123.4\n", 0},
        {&kEgret, "sensors -i 0 -c 0",
         "\tSoc Max Temperature (C)        : 60\n"
         "\tSFP Temperature (C)            : NA\n"
         "\tNDIE Temperature (C)           : -5\n"
         "\tHBM Temperature (C)            : 506\n",
         0},
        // Egret reads the link counters through the device-information
        // command.
        {&kEgret, "pcie-err -i 0 -c 0",
         "\tTX Error Count                 : 4\n"
         "\tRX Error Count                 : 9\n"
         "\tLcrc Error Count               : 0\n"
         "\tEcrc Error Count               : 0\n"
         "\tRetry Count                    : 0\n",
         0},
    });
}

// An egret card split into vNPUs shows no link counters, whether the card
// or one of its chips is asked.
TEST(ChipInfo, SplitEgretCardRefusesPcieErrorsAtBothLevels)
{
    // Keeps the link counter key that gives the egret card its 4 and 9, so a refusal can not be
    // blamed on missing data; the added device_info.52.1 = 1 is what marks the split. Both keys
    // stand before the chip sections and so hold for the whole card.
    const std::string split = kCardHead + "board_id = 16\nbom_id = 3\npci_device = 0xd802\n" +
                              "device_info.55.1 = 0x0000000900000004\ndevice_info.52.1 = 1\n" + kHbmKeys + kTwoChips;
    // The first row has no -c and takes the card's route, the other two take the chip's. All three
    // must end in the same note with status 0, so a check made on one route alone would fail here.
    RunCases({
        {&split, "pcie-err -i 0", NotSupported("pcie-err"), 0},
        {&split, "pcie-err -i 0 -c 0", NotSupported("pcie-err"), 0},
        {&split, "pcie-err -i 0 -c 1", NotSupported("pcie-err"), 0},
    });
}

// Lark has a single kind of memory, so its labels carry no DDR or HBM prefix. The machine does
// hold a pcie_error key, yet pcie-err is refused: support depends on the chip kind, not on whether
// a reading exists.
TEST(ChipInfo, LarkCard)
{
    // The die id is led by the chip version, here "V100, ", unlike on the other cards. The board
    // id 1 is printed unshifted, where heron turns 16 into the same 0x01. Power is in tenths, so
    // 85 is 8.5 W, and it is labelled as rated, not real-time. Memory usage is (8388608 - 4194304)
    // / 8388608, or 50 %. Health 9 prints UNKNOWN and the query still succeeds.
    RunCases({
        {&kLark, "board -i 0 -c 0",
         "\tNPU ID                         : 0\n"
         "\tChip ID                        : 0\n"
         "\tChip Type                      : Robin\n"
         "\tChip Name                      : 310\n"
         "\tChip Version                   : V100\n"
         "\tBoard ID                       : 0x01\n"
         "\tPCB ID                         : NA\n"
         "\tBOM ID                         : 2\n"
         "\tDie ID                         : V100, 0000000A 0000000B 0000000C 0000000D 0000000E\n"
         "\tChip Position ID               : 0\n"
         "\tPCIe Bus Info                  : 0000:81:00.0\n"
         "\tFirmware Version               : 1.32.0\n",
         0},
        {&kLark, "power -i 0 -c 0", "\tRated Power Dissipation(W)     : 8.5\n", 0},
        {&kLark, "memory -i 0 -c 0",
         "\tCapacity(MB)                   : 8192\n"
         "\tClock Speed(MHz)               : 1866\n",
         0},
        {&kLark, "usages -i 0 -c 0",
         "\tMemory Capacity(MB)            : 8192\n"
         "\tMemory Usage Rate(%)           : 50\n"
         "\tHugepages Total(page)          : 0\n"
         "\tHugepages Usage Rate(%)        : 0\n"
         "\tAicore Usage Rate(%)           : 70\n"
         "\tAicpu Usage Rate(%)            : 20\n"
         "\tCtrlcpu Usage Rate(%)          : 10\n"
         "\tMemory Bandwidth Usage Rate(%) : 40\n",
         0},
        {&kLark, "ecc -i 0 -c 0",
         "\tSingle-bit Error Count                   : 4\n"
         "\tDouble-bit Error Count                   : 1\n",
         0},
        {&kLark, "health -i 0 -c 1",
         "\tHealth Status                  : OK\n"
         "\tError Code                     : NA\n"
         "\tError Information              : NA\n",
         0},
        {&kLark, "sensors -i 0 -c 0", NotSupported("sensors"), 0},
        {&kLarkOddHealth, "health -i 0 -c 0",
         "\tHealth Status                  : UNKNOWN\n"
         "\tError Code                     : NA\n"
         "\tError Information              : NA\n",
         0},
        {&kLark, "sys-time -i 0 -c 0", NotSupported("sys-time"), 0},
        {&kLark, "pcie-err -i 0 -c 0", NotSupported("pcie-err"), 0},
    });
}

// A chip without a DDR clock has nothing to show: the library's own code
// is the result.
TEST(ChipInfo, MemoryWithoutDdrClockFails)
{
    Host host(kLark);
    // No @ part here, so the result is not tied to one chip.
    host.force = "vsmi_get_device_frequency=65534";
    auto r = host.Run(Args("info -t memory -i 0 -c 0"));
    EXPECT_EQ(r.out, "Failed to query \"memory\" result.\n");
    // Unlike the temperature failure, which ends as -9005, this code goes through unchanged. In
    // eight bits -8255 becomes 193, so a script can tell the two apart.
    EXPECT_EQ(r.exitStatus, ExitOf(-8255));
    // On HBM chips the missing HBM clock makes the type not supported.
    Host heron(kHeron);
    // The same forced result on another chip kind: what is a failure on lark becomes a note with
    // status 0 on heron. A second host is needed because each one is built from its own machine
    // text.
    heron.force = "vsmi_get_device_frequency=65534";
    r = heron.Run(Args("info -t memory -i 0 -c 0"));
    EXPECT_EQ(r.out, NotSupported("memory"));
    EXPECT_EQ(r.exitStatus, 0);
}

// A type that the chip level does not know is an error in the command line, unlike a known type
// that this chip lacks: the usage text follows the message and the status is not 0.
TEST(ChipInfo, DispatchNeedsATypeWithAChipRow)
{
    // The usage text is read once from a golden file and added to each message, so a change to the
    // help needs that file updated and not these rows.
    const std::string usage = Golden("info_usage.txt");
    RunCases({
        {&kFinch, "common -i 0 -c 0", "Error parameter in querying chip info, type: \"common\".\n" + usage, 215},
        {&kFinch, "ecc-enable -i 0 -c 1",
         "Error parameter in querying chip info, type: \"ecc-enable\".\n" + usage, 215},
    });
    // Leaves out -t altogether. This gets a message of its own, since there is no type to quote,
    // but the same usage text and status as an unknown type.
    Host host(kFinch);
    auto r = host.Run(Args("info -i 0 -c 0"));
    EXPECT_EQ(r.out, "Must input parameter of type.\n" + usage);
    // 215 is what eight bits keep of -9001: 9001 is 35 * 256 + 41, and 256 - 41 is 215.
    EXPECT_EQ(r.exitStatus, 215);
}

}  // namespace
}  // namespace npuctl_test
