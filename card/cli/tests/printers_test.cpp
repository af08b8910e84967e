// The info printers in-process, for the chip and board classes the
// simulated machines do not reach (crane, wren, server boards, SoC boards)
// and for record values a driver rarely gives (not-supported bits, failed
// sensors, truncated lists). Whole outputs are compared where the layout is
// the point; single lines where one rule is.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "npu_common.h"
#include "npu_info_printers.h"
#include "testsupport/sysroot.h"
#include "vcmi.h"

namespace {

// Runs the given printer with stdout redirected by gtest and returns the text it wrote. gtest
// allows one stdout capture at a time, so the callable must not call Out itself.
std::string Out(const std::function<void()> &print)
{
    testing::internal::CaptureStdout();
    print();
    // The capture works on the file descriptor, while printf text may still sit in stdio's buffer,
    // so the buffer is flushed before the captured text is read.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A plain substring search, not a line match. A needle from the leading tab to the newline pins a
// whole line: "\tBoard ID" does not match inside "\tModule Board ID", because a tab must come
// right before it. Absence checks pass a bare label instead, so that no value at all can slip
// through.
bool Has(const std::string &text, const std::string &line)
{
    return text.find(line) != std::string::npos;
}

// Chip and board classes of the "running system", and the library's view of
// the same, restored afterwards.
class PrinterTest : public ::testing::Test {
protected:
    // Sets the tool's own classes and the library's global details together, so the two cannot
    // disagree during a print. A board that is not SoC, servers included, becomes card mode on the
    // library side. A test may call this again halfway to print the same record for another class.
    void Classes(int board, int chip)
    {
        npu_set_classes_for_tests(board, chip);
        g_board_details.chip_kind = chip;
        g_board_details.board_type = board == NPU_BOARD_SOC ? VCMI_INIT_MODE_SOC : VCMI_INIT_MODE_CARD;
        g_board_details.sub_board_type = 0;
    }

    // These classes are process-wide state that outlives the fixture. Without the reset, a later
    // test that sets no classes would run with those of the test before it.
    void TearDown() override
    {
        npu_set_classes_for_tests(NPU_BOARD_UNKNOWN, NPU_CHIP_UNKNOWN);
        g_board_details.chip_kind = VCMI_CHIP_UNKNOWN;
        g_board_details.board_type = VCMI_INIT_MODE_UNKNOWN;
        g_board_details.sub_board_type = 0;
    }

    // Must stay declared before host, whose initializer writes into this tree: members are
    // initialized in order of declaration.
    testsupport::Sysroot root;
    // The simulated user is root unless a test says otherwise. CardBoardRules lays uid 1000 over
    // it to turn the compatibility line into NOT SUPPORT.
    testsupport::ScopedEnv uid{"ZENTRA_SIM_UID", std::string("0")};
    // A physical host: no container marks.
    int host = (root.WriteFile("/proc/self/cgroup", "0::/init.scope\n"), 0);
};

// Baseline chip record. It is returned by value, so a test can change fields without touching what
// another test gets. The expected lines below quote these numbers directly, so a change here moves
// several outputs at once.
npu_chip_base_info ChipRecord()
{
    npu_chip_base_info r;
    // Zeroing first leaves each field not set below as 0 or an empty string, so no expected text
    // depends on stack contents.
    std::memset(&r, 0, sizeof(r));
    r.card_id = 3;
    r.device_id = 1;
    r.chip_slot = 1;
    std::strcpy(r.firmware_version, "7.1.0");
    // The two ids use different ranges so that a printer taking the wrong one shows it: word 0
    // prints as 000000A0 for die_id and 000000B0 for ndie_id, in eight hex digits.
    for (int i = 0; i < NPU_DIE_WORDS; ++i) {
        r.die_id[i] = 0xA0 + i;
        r.ndie_id[i] = 0xB0 + i;
    }
    std::strcpy(r.chip_info.chip_type, "Borea");
    std::strcpy(r.chip_info.chip_name, "630N");
    std::strcpy(r.chip_info.chip_ver, "V1");
    std::strcpy(r.chip_info.npu_name, "X1");
    // Board id, PCB id and BOM id come first, in that order. The chip printers show PCB ID as NA
    // for this 2, while the card printers show it as the letter B.
    r.board_info = {0x97, 2, 1, 0};
    r.pcie_info.domain = 0;
    // Bus 0x81, device 0 and function 1 in domain 0 come out as 0000:81:00.1. The function differs
    // from the card record's 0, which tells the two addresses apart.
    r.pcie_info.bdf_busid = 0x81;
    r.pcie_info.bdf_deviceid = 0;
    r.pcie_info.bdf_funcid = 1;
    return r;
}

TEST_F(PrinterTest, NpuChipBoardLinesOfAFinchCard)
{
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    npu_chip_base_info r = ChipRecord();
    // The whole text is compared, which also fixes the order of the lines and proves that this
    // class prints no NPU name, PCB, BOM or NDie line, although the record has values for them.
    // The last argument is the module board id, which does not show up here either.
    EXPECT_EQ(Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_NPU, &r, 0); }),
              "\tNPU ID                         : 3\n"
              "\tChip ID                        : 1\n"
              "\tChip Type                      : Borea\n"
              "\tChip Name                      : 630N\n"
              "\tChip Version                   : V1\n"
              "\tBoard ID                       : 0x97\n"
              "\tDie ID                         : 000000A0 000000A1 000000A2 000000A3 000000A4\n"
              "\tChip Position ID               : 1\n"
              "\tPCIe Bus Info                  : 0000:81:00.1\n"
              "\tFirmware Version               : 7.1.0\n");
}

TEST_F(PrinterTest, NpuChipBoardLinesOfACraneServer)
{
    Classes(NPU_BOARD_SERVER, NPU_CHIP_CRANE);
    npu_chip_base_info r = ChipRecord();
    // The same record as for the finch card, in another layout: the NPU name replaces the chip
    // type, PCB and BOM lines appear, and the die line splits into VDie and NDie.
    EXPECT_EQ(Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_NPU, &r, 0); }),
              "\tNPU ID                         : 3\n"
              "\tNPU Name                       : X1\n"
              "\tChip ID                        : 1\n"
              "\tChip Name                      : 630N\n"
              "\tChip Version                   : V1\n"
              "\tBoard ID                       : 0x97\n"
              "\tPCB ID                         : NA\n"
              "\tBOM ID                         : 1\n"
              "\tVDie ID                        : 000000A0 000000A1 000000A2 000000A3 000000A4\n"
              "\tNDie ID                        : 000000B0 000000B1 000000B2 000000B3 000000B4\n"
              "\tChip Position ID               : 1\n"
              "\tPCIe Bus Info                  : 0000:81:00.1\n"
              "\tFirmware Version               : 7.1.0\n");
}

TEST_F(PrinterTest, NpuChipBoardLinesByClass)
{
    // One record serves all the classes in this test, so a difference between the outputs comes
    // from the class or from the module board id passed in.
    npu_chip_base_info r = ChipRecord();
    // Wren SoC: the module board id, the die line led by the chip version,
    // and no PCIe lines off a card.
    Classes(NPU_BOARD_SOC, NPU_CHIP_WREN);
    // A module board id of 0 counts as missing and prints NA; the second wren print passes 0x2c
    // and gets it back in lower-case hex.
    std::string wren0 = Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_NPU, &r, 0); });
    EXPECT_TRUE(Has(wren0, "\tModule Board ID                : NA\n"));
    // The needle ends after two die words because the point is the "V1, " prefix. The word format
    // is covered by the whole-output tests.
    EXPECT_TRUE(Has(wren0, "\tDie ID                         : V1, 000000A0 000000A1"));
    EXPECT_FALSE(Has(wren0, "PCIe Bus Info"));
    EXPECT_FALSE(Has(wren0, "Firmware Version"));
    std::string wren = Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_NPU, &r, 0x2c); });
    EXPECT_TRUE(Has(wren, "\tModule Board ID                : 0x2c\n"));
    // Finch SoC boards show the firmware version only.
    Classes(NPU_BOARD_SOC, NPU_CHIP_FINCH);
    std::string finchSoc = Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_NPU, &r, 0); });
    // The firmware line is the one that wren on the same board class leaves out, so the choice
    // depends on the chip and not on SoC boards alone.
    EXPECT_TRUE(Has(finchSoc, "\tFirmware Version               : 7.1.0\n"));
    EXPECT_FALSE(Has(finchSoc, "Chip Position ID"));
    // Anything else than NPU, MCU or CPU prints nothing.
    EXPECT_EQ(Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_NONE, &r, 0); }), "");
}

TEST_F(PrinterTest, McuAndCpuBoardLines)
{
    npu_chip_base_info r = ChipRecord();
    std::strcpy(r.chip_info.chip_type, "mcu");
    std::strcpy(r.chip_info.chip_name, "MCU");
    Classes(NPU_BOARD_CARD, NPU_CHIP_LARK);
    // Die ID and PCIe Bus Info are NA here even though the record carries die words and bus 0x81:
    // an MCU does not report the chip's values. The chip version is left out as well.
    EXPECT_EQ(Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_MCU, &r, 0); }),
              "\tNPU ID                         : 3\n"
              "\tChip ID                        : 1\n"
              "\tChip Type                      : mcu\n"
              "\tChip Name                      : MCU\n"
              "\tBoard ID                       : 0x97\n"
              "\tPCB ID                         : NA\n"
              "\tBOM ID                         : 1\n"
              "\tDie ID                         : NA\n"
              "\tChip Position ID               : 1\n"
              "\tPCIe Bus Info                  : NA\n"
              "\tFirmware Version               : 7.1.0\n");
    // Egret MCUs without ids show NA.
    Classes(NPU_BOARD_CARD, NPU_CHIP_EGRET);
    // All ids are zeroed, yet the lines stay and read NA. Contrast the heron server in
    // ServerBoardLines, where a zero board id prints as 0x00.
    r.board_info = {0, 0, 0, 0};
    std::string egret = Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_MCU, &r, 0); });
    EXPECT_TRUE(Has(egret, "\tBoard ID                       : NA\n"));
    EXPECT_TRUE(Has(egret, "\tBOM ID                         : NA\n"));
    EXPECT_FALSE(Has(egret, "Chip Type"));

    // A fresh record, since the MCU part above has overwritten the chip type, the chip name and
    // the board ids of r.
    npu_chip_base_info cpu = ChipRecord();
    // A version unlike the default V1 shows that the prefix of the CPU's die line is taken from
    // chip_ver. The CPU layout has no version line of its own.
    std::strcpy(cpu.chip_info.chip_ver, "Rev1");
    EXPECT_EQ(Out([&] { print_chip_info_by_type(VCMI_DEVICE_TYPE_CPU, &cpu, 0); }),
              "\tNPU ID                         : 3\n"
              "\tChip ID                        : 1\n"
              "\tChip Type                      : Borea\n"
              "\tChip Name                      : 630N\n"
              "\tBoard ID                       : 0x97\n"
              "\tPCB ID                         : NA\n"
              "\tBOM ID                         : 1\n"
              "\tDie ID                         : Rev1, 000000A0 000000A1 000000A2 000000A3 000000A4\n"
              "\tChip Position ID               : 1\n");
}

// Baseline card record for the card and server board printers. The tests change single fields of
// their own copy to reach one rule at a time.
npu_card_device_info CardRecord()
{
    npu_card_device_info r;
    std::memset(&r, 0, sizeof(r));
    r.card_id = 0;
    r.chip_count = 2;
    r.faulty_chip_count = 1;
    // A negative slot means that none is known and prints NA. ServerBoardLines sets 3 to see a
    // real slot number.
    r.pcie_slot = -1;
    r.main_board_id = 0x15;
    std::strcpy(r.product_name, "Borea 630N Pair");
    std::strcpy(r.model, "B630N-P");
    std::strcpy(r.manufacturer, "Zentra");
    std::strcpy(r.serial_number, "SN1");
    std::strcpy(r.software_version, "7.2.0");
    std::strcpy(r.firmware_version, "NA");
    // State 1 prints OK and 2 prints NOK, but only while compatibility_result is 0, as the memset
    // leaves it, and the user is root.
    r.compatibility_state = 1;
    // The address is held both as text and as numbers, with the same value, because the classes
    // differ in which one they print.
    std::strcpy(r.pcie_text, "0000:81:00.0");
    // The order is vendor, subsystem vendor, device, subsystem device, which is not the order of
    // the printed lines. The four values differ, so a mix-up shows: 0x0200 must appear as
    // Subsystem Vendor ID and 0xd500 as PCI Device ID.
    r.pcie_info = {0x1e2d, 0x0200, 0xd500, 0x0100, 0, 0x81, 0, 0, {0}};
    r.board_info = {0x97, 2, 1, 0};
    return r;
}

TEST_F(PrinterTest, CardBoardLinesOfAFinchCard)
{
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    npu_card_device_info r = CardRecord();
    // Two conversions are visible here: PCB id 2 becomes the letter B, and the PCI ids become four
    // upper-case hex digits. The main board id 0x15 does not appear for this class.
    EXPECT_EQ(Out([&] { print_card_board_info(&r); }),
              "\tNPU ID                         : 0\n"
              "\tProduct Name                   : Borea 630N Pair\n"
              "\tModel                          : B630N-P\n"
              "\tManufacturer                   : Zentra\n"
              "\tSerial Number                  : SN1\n"
              "\tSoftware Version               : 7.2.0\n"
              "\tFirmware Version               : NA\n"
              "\tCompatibility                  : OK\n"
              "\tBoard ID                       : 0x97\n"
              "\tPCB ID                         : B\n"
              "\tBOM ID                         : 1\n"
              "\tPCIe Bus Info                  : 0000:81:00.0\n"
              "\tSlot ID                        : NA\n"
              "\tClass ID                       : NA\n"
              "\tPCI Vendor ID                  : 0x1E2D\n"
              "\tPCI Device ID                  : 0xD500\n"
              "\tSubsystem Vendor ID            : 0x0200\n"
              "\tSubsystem Device ID            : 0x0100\n"
              "\tChip Count                     : 2\n"
              "\tChip Fault                     : 1\n");
}

TEST_F(PrinterTest, CardBoardRules)
{
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    npu_card_device_info r = CardRecord();
    // Board id and PCB id are zero but the BOM id stays 1, so each NA below follows from its own
    // field and not from an empty record.
    r.board_info = {0, 0, 1, 0};
    r.compatibility_state = 2;
    std::string out = Out([&] { print_card_board_info(&r); });
    EXPECT_TRUE(Has(out, "\tBoard ID                       : NA\n"));
    EXPECT_TRUE(Has(out, "\tPCB ID                         : NA\n"));
    EXPECT_TRUE(Has(out, "\tCompatibility                  : NOK\n"));
    // The state is still 2, which printed NOK a moment ago. The not-supported result takes
    // precedence over it.
    r.compatibility_result = VCMI_ERR_NOT_SUPPORT;
    EXPECT_TRUE(Has(Out([&] { print_card_board_info(&r); }), "\tCompatibility                  : NOT SUPPORT\n"));
    // Cleared so that the next NOT SUPPORT can come from nothing but the user id.
    r.compatibility_result = 0;
    {
        // The inner block limits uid 1000 to this single check.
        testsupport::ScopedEnv user("ZENTRA_SIM_UID", std::string("1000"));
        EXPECT_TRUE(Has(Out([&] { print_card_board_info(&r); }), "\tCompatibility                  : NOT SUPPORT\n"));
    }
    // Lark cards print no compatibility and count faulty chips by name.
    Classes(NPU_BOARD_CARD, NPU_CHIP_LARK);
    out = Out([&] { print_card_board_info(&r); });
    EXPECT_FALSE(Has(out, "Compatibility"));
    // The same counter that a finch card labels "Chip Fault".
    EXPECT_TRUE(Has(out, "\tFaulty Chip Count              : 1\n"));
    EXPECT_TRUE(Has(out, "\tPCIe Bus Info                  : 0000:81:00.0\n"));  // the card's text
}

TEST_F(PrinterTest, ServerBoardLines)
{
    Classes(NPU_BOARD_SERVER, NPU_CHIP_CRANE);
    npu_card_device_info r = CardRecord();
    // Replaces the -1 of the baseline, so that the slot line has a number to show.
    r.pcie_slot = 3;
    // Server boards go through their own printer. For crane it adds the main board id that the
    // card printer leaves out for finch.
    std::string crane = Out([&] { print_server_card_board_info(&r); });
    EXPECT_TRUE(Has(crane, "\tSerial Number                  : SN1\n"));
    EXPECT_TRUE(Has(crane, "\tMain Board ID                  : 0x15\n"));
    EXPECT_TRUE(Has(crane, "\tSlot ID                        : 3\n"));
    EXPECT_TRUE(Has(crane, "\tPCB ID                         : B\n"));
    Classes(NPU_BOARD_SERVER, NPU_CHIP_HERON);
    // The zeroed ids stay for both heron and egret below, which treat them differently: heron
    // prints 0x00 and egret prints NA.
    r.board_info = {0, 0, 0, 0};
    std::string heron = Out([&] { print_server_card_board_info(&r); });
    // The record still holds a product name and main board id 0x15, so these lines are missing
    // because of the class and not for want of a value.
    EXPECT_FALSE(Has(heron, "Product Name"));
    EXPECT_FALSE(Has(heron, "Main Board ID"));
    EXPECT_TRUE(Has(heron, "\tBoard ID                       : 0x00\n"));
    Classes(NPU_BOARD_SERVER, NPU_CHIP_EGRET);
    std::string egret = Out([&] { print_server_card_board_info(&r); });
    EXPECT_TRUE(Has(egret, "\tBoard ID                       : NA\n"));
    EXPECT_TRUE(Has(egret, "\tBOM ID                         : NA\n"));
}

TEST_F(PrinterTest, CommonInfoOfACard)
{
    npu_card_common_info r;
    std::memset(&r, 0, sizeof(r));
    r.card_id = 1;
    r.chip_count = 1;
    // The MCU's readings sit in device[1], and chip_count does not include them: it stays 1. The
    // cpu_id of -1 says that there is no CPU, and no CPU block is printed.
    r.mcu_id = 1;
    r.cpu_id = -1;
    // The temperature field is unsigned but carries a signed value: -3 is stored as 0xFFFFFFFD and
    // has to be printed as -3 again. The last pair holds the rated and the current core frequency,
    // 1000 and 800.
    r.device[0] = {12, 0, 30, static_cast<uint32_t>(-3), 0, 0, {1000, 800}};
    // Power is in tenths of a watt, so 312 prints as 31.2.
    r.device[1] = {0, 0, 0, 38, 0, 312, {0, 0}};
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    EXPECT_EQ(Out([&] { print_common_info(&r); }),
              "\tNPU ID                         : 1\n"
              "\tChip Count                     : 1\n"
              "\n\tChip ID                        : 0\n"
              "\tMemory Usage Rate(%)           : 12\n"
              "\tAicore Usage Rate(%)           : 30\n"
              "\tAicore Freq(MHZ)               : 1000\n"
              "\tAicore curFreq(MHZ)            : 800\n"
              "\tTemperature(C)                 : -3\n"
              "\n"
              "\tChip Name                      : mcu\n"
              "\tTemperature(C)                 : 38\n"
              "\tNPU Real-time Power(W)         : 31.2\n");
    // Heron: HBM lines and the chip's own power; no DDR line without a value.
    Classes(NPU_BOARD_CARD, NPU_CHIP_HERON);
    // An absent value removes the line, whereas a plain 0 is a reading and would be printed.
    r.device[0].ddr_usage = NPU_VALUE_ABSENT;
    // On the finch card the power line came from the MCU's entry; here 651 in the chip's own entry
    // gives 65.1.
    r.device[0].power = 651;
    std::string heron = Out([&] { print_common_info(&r); });
    EXPECT_FALSE(Has(heron, "Memory Usage Rate"));
    // The needle spans three lines, so it also checks that they follow each other in this order.
    // The count of 0 comes from the memset.
    EXPECT_TRUE(Has(heron, "\tAicore Count                   : 0\n\tTemperature(C)                 : -3\n"
                           "\tNPU Real-time Power(W)         : 65.1\n"));
    EXPECT_FALSE(Has(heron, "Power Dissipation"));
    // No chips: one line only.
    r.chip_count = 0;
    // The MCU's entry is still filled in, but with no chips its block and the card's header lines
    // are skipped too.
    EXPECT_EQ(Out([&] { print_common_info(&r); }), "There is no NPU chip on this card.\n");
}

// Baseline usage record. Its numbers are chosen so that each way of working out a rate gives a
// recognizable result.
npu_chip_usages_record UsageRecord()
{
    npu_chip_usages_record r;
    std::memset(&r, 0, sizeof(r));
    r.memory.memory_size = 8192;
    r.memory.utiliz = 25;
    r.memory.hugepages_total = 100;
    // Of 100 pages 75 are free, so 25 are used and the rate is 25 percent; printing the free share
    // would give 75.
    r.memory.hugepages_free = 75;
    r.hbm.memory_size = 32768;
    r.hbm.memory_usage = 8192;
    // Deliberately at odds with the memory figures: 8192 of 32768 is 25 percent. A printed 10
    // therefore means the ready-made rate was used (heron), and 25 means it was computed (egret).
    r.hbm_usage = 10;
    r.aicore_usage = 40;
    r.aicpu_usage = 5;
    r.ctrlcpu_usage = 3;
    r.ddr_bandwidth_usage = 7;
    r.hbm_bandwidth_usage = 9;
    // The third and fourth values, 0x200 and 0x201, are not usable rates, so the finch output
    // jumps from VPC (12) straight to JPEGD (15).
    r.pixa = {11, 12, 0x200, 0x201, 15};
    return r;
}

TEST_F(PrinterTest, UsagesOfAFinchChip)
{
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    npu_chip_usages_record r = UsageRecord();
    // Vectorcore is never set in the record, and its 0 is still printed as a reading. The HBM
    // figures are filled in but do not appear for finch.
    EXPECT_EQ(Out([&] { print_usage_info(&r); }),
              "\tDDR Capacity(MB)               : 8192\n"
              "\tDDR Usage Rate(%)              : 25\n"
              "\tDDR Hugepages Total(page)      : 100\n"
              "\tDDR Hugepages Usage Rate(%)    : 25\n"
              "\tAicore Usage Rate(%)           : 40\n"
              "\tAicpu Usage Rate(%)            : 5\n"
              "\tCtrlcpu Usage Rate(%)          : 3\n"
              "\tVectorcore Usage Rate(%)       : 0\n"
              "\tDDR Bandwidth Usage Rate(%)    : 7\n"
              "\tPIXA VDEC Usage Rate(%)        : 11\n"
              "\tPIXA VPC Usage Rate(%)         : 12\n"
              "\tPIXA JPEGD Usage Rate(%)       : 15\n");
}

TEST_F(PrinterTest, UsageRulesByClass)
{
    npu_chip_usages_record r = UsageRecord();
    // Values without a reading are left out; a missing rate as well.
    Classes(NPU_BOARD_CARD, NPU_CHIP_HERON);
    // These changes stay in the record for egret and lark below, so the three classes are shown
    // the same missing readings.
    r.memory.utiliz = NPU_VALUE_ABSENT;
    r.ddr_bandwidth_usage = NPU_VALUE_ABSENT;
    r.ctrlcpu_usage = 0x200;
    // The free count is still 75. With a total of 0 there is nothing to divide by, and the rate
    // must come out as 0.
    r.memory.hugepages_total = 0;
    std::string heron = Out([&] { print_usage_info(&r); });
    EXPECT_FALSE(Has(heron, "DDR Usage Rate"));
    EXPECT_FALSE(Has(heron, "DDR Bandwidth"));
    EXPECT_FALSE(Has(heron, "Ctrlcpu"));
    EXPECT_TRUE(Has(heron, "\tDDR Hugepages Usage Rate(%)    : 0\n"));
    EXPECT_TRUE(Has(heron, "\tHBM Capacity(MB)               : 32768\n\tHBM Usage Rate(%)              : 10\n"));
    EXPECT_TRUE(Has(heron, "\tHBM Bandwidth Usage Rate(%)    : 9\n"));
    // Egret: no DDR of its own, the HBM rate from used over total.
    Classes(NPU_BOARD_CARD, NPU_CHIP_EGRET);
    std::string egret = Out([&] { print_usage_info(&r); });
    // The record says 8192, but egret prints 0 here. Its absent bandwidth also prints as 0, where
    // heron drops that line.
    EXPECT_TRUE(Has(egret, "\tDDR Capacity(MB)               : 0\n"));
    // Computed as 8192 x 100 / 32768 = 25; the record's own hbm_usage of 10 is ignored.
    EXPECT_TRUE(Has(egret, "\tHBM Usage Rate(%)              : 25\n"));
    EXPECT_TRUE(Has(egret, "\tAivector Usage Rate(%)         : 0\n"));
    EXPECT_TRUE(Has(egret, "\tDDR Bandwidth Usage Rate(%)    : 0\n"));
    // Lark: plain memory names, bandwidth always shown.
    Classes(NPU_BOARD_CARD, NPU_CHIP_LARK);
    std::string lark = Out([&] { print_usage_info(&r); });
    EXPECT_TRUE(Has(lark, "\tMemory Capacity(MB)            : 8192\n"));
    // The third treatment of the same absent bandwidth: heron drops the line, egret prints 0 and
    // lark prints NA.
    EXPECT_TRUE(Has(lark, "\tMemory Bandwidth Usage Rate(%) : NA\n"));
    EXPECT_FALSE(Has(lark, "HBM"));
}

TEST_F(PrinterTest, FlashParts)
{
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    npu_chip_flash_record r;
    std::memset(&r, 0, sizeof(r));
    r.flash_count = 1;
    r.flash[0].flash_id = 4660;
    r.flash[0].manufacturer_id = 0xc2;
    // In bytes; 16777216 / 1048576 gives the 16 MB printed below. The flash id is shown in decimal
    // and the manufacturer id in hex.
    r.flash[0].size = 16777216;
    EXPECT_EQ(Out([&] { print_flash_info(&r); }),
              "\tFlash Count                    : 1\n"
              "\n"
              "\tFlash ID                       : 4660\n"
              "\tManufacturer ID                : 0xC2\n"
              "\tCapacity(MB)                   : 16\n");
    // A count beyond what the record holds never reads past it.
    r.flash_count = 1000;
    std::string many = Out([&] { print_flash_info(&r); });
    // The header keeps the raw count of 1000 even though the number of entries printed is bounded.
    // The entries after the first are zeroed and are not compared.
    EXPECT_TRUE(Has(many, "\tFlash Count                    : 1000\n"));
}

TEST_F(PrinterTest, TemperatureLines)
{
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    // The inner check covers the return value, the outer one the text. gtest reports failures on
    // stdout, so an inner failure is captured as well and makes the outer comparison fail too.
    EXPECT_EQ(Out([] { EXPECT_EQ(print_chip_temperature_line(0, 46), 0); }),
              "\tTemperature (C)                : 46\n");
    // On an error code nothing is printed and the code is handed back unchanged, even though a
    // usable-looking 46 is passed along.
    EXPECT_EQ(Out([] { EXPECT_EQ(print_chip_temperature_line(-9019, 46), -9019); }), "");
    Classes(NPU_BOARD_SERVER, NPU_CHIP_CRANE);
    EXPECT_EQ(Out([] { print_chip_temperature_line(0, -4); }), "\tNPU Temperature (C)            : -4\n");
}

// Builds one 10-byte list entry: eight name bytes padded with zeros, then a 16-bit value in the
// byte order of the host.
std::string Entry(const char *name, uint16_t value)
{
    std::string e(10, '\0');
    // Copies no terminator. An eight-letter name such as BOARDTMP fills its field completely, so
    // the printer must stop at eight bytes by itself.
    std::memcpy(&e[0], name, std::strlen(name) < 8 ? std::strlen(name) : 8);
    std::memcpy(&e[8], &value, 2);
    return e;
}

TEST_F(PrinterTest, OutOfBandTemperatureList)
{
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    // One count byte and four entries make 41 bytes. 0x7FFF marks a failed sensor and 0x7FFD an
    // unsupported one, while -7 is stored as 0xFFF9 and must be read back as signed.
    std::string data = std::string(1, '\x04') + Entry("NPU0", 45) + Entry("BOARDTMP", 0x7FFF) +
                       Entry("DDR", 0x7FFD) + Entry("VRD", static_cast<uint16_t>(-7));
    // Points into the string's own buffer. The later writes to data[0] change the count in place
    // without resizing, so the pointer stays valid and sees them.
    auto bytes = reinterpret_cast<const unsigned char *>(data.data());
    EXPECT_EQ(Out([&] { print_chip_temperature_for_outband(0, bytes, data.size()); }),
              "\tNPU0     (C)                   : 45\n"
              "\tBOARDTMP (C)                   : Failed\n"
              "\tDDR      (C)                   : NA\n"
              "\tVRD      (C)                   : -7\n");
    // A count beyond the answer stops at its end.
    data[0] = '\xff';
    // The length 21 is 1 + 2 x 10, so two entries are printed although the count byte says 255 and
    // the buffer behind it holds four.
    EXPECT_EQ(Out([&] { print_chip_temperature_for_outband(0, bytes, 21); }),
              "\tNPU0     (C)                   : 45\n"
              "\tBOARDTMP (C)                   : Failed\n");
    data[0] = '\0';
    // For finch a count of 0 means an empty list. The egret data below also starts with 0 and
    // still prints its entries.
    EXPECT_EQ(Out([&] { print_chip_temperature_for_outband(0, bytes, data.size()); }), "");
    // HBM chips always have two entries; egret names an unnamed one NA.
    Classes(NPU_BOARD_CARD, NPU_CHIP_EGRET);
    std::string egret = std::string(1, '\0') + Entry("", 50) + Entry("HBM", 51);
    auto eb = reinterpret_cast<const unsigned char *>(egret.data());
    EXPECT_EQ(Out([&] { print_chip_temperature_for_outband(0, eb, egret.size()); }),
              "\tNA       (C)                   : 50\n"
              "\tHBM      (C)                   : 51\n");
}

TEST_F(PrinterTest, EccCounters)
{
    // The first 1 belongs to a field that is not printed. The six counters after it run from 1 to
    // 6 in the order of the output lines, so a swapped pair shows.
    struct vcmi_ecc_info e = {1, 1, 2, 3, 4, 5, 6};
    Classes(NPU_BOARD_CARD, NPU_CHIP_LARK);
    // Lark prints just the first two counters, under labels of its own.
    EXPECT_EQ(Out([&] { print_ddr_ecc_info(&e); }),
              "\tSingle-bit Error Count                   : 1\n"
              "\tDouble-bit Error Count                   : 2\n");
    Classes(NPU_BOARD_CARD, NPU_CHIP_FINCH);
    EXPECT_EQ(Out([&] { print_ddr_ecc_info(&e); }),
              "\tDDR Single Bit Error Count               : 1\n"
              "\tDDR Double Bit Error Count               : 2\n"
              "\tDDR Single Bit Aggregate Total Err Cnt   : 3\n"
              "\tDDR Double Bit Aggregate Total Err Cnt   : 4\n"
              "\tDDR Single Bit Isolated Pages Count      : 5\n"
              "\tDDR Double Bit Isolated Pages Count      : 6\n");
    // Finch SoC boards of sub type 0 keep no totals.
    Classes(NPU_BOARD_SOC, NPU_CHIP_FINCH);
    // Relies on Classes having set sub_board_type to 0.
    EXPECT_FALSE(Has(Out([&] { print_ddr_ecc_info(&e); }), "Aggregate"));
    // Still under the SoC classes that just cost the DDR printer its totals: the HBM printer keeps
    // all six lines.
    EXPECT_EQ(Out([&] { print_hbm_ecc_info(&e); }),
              "\tHBM Single Bit Error Count               : 1\n"
              "\tHBM Double Bit Error Count               : 2\n"
              "\tHBM Single Bit Aggregate Total Err Cnt   : 3\n"
              "\tHBM Double Bit Aggregate Total Err Cnt   : 4\n"
              "\tHBM Single Bit Isolated Pages Count      : 5\n"
              "\tHBM Double Bit Isolated Pages Count      : 6\n");
}

TEST_F(PrinterTest, VoltagePowerAndSensors)
{
    Classes(NPU_BOARD_CARD, NPU_CHIP_LARK);
    // Voltage is in hundredths, so 1234 is 12.34. The power printer below takes tenths and turns
    // the same 1234 into 123.4.
    EXPECT_EQ(Out([] { print_chip_voltage(1234); }), "\tVoltage(V)                     : 12.34\n");
    // The three highest 16-bit signed values are all markers for a missing voltage.
    for (uint32_t na : {32765u, 32766u, 32767u}) {
        EXPECT_EQ(Out([&] { print_chip_voltage(na); }), "\tVoltage(V)                     : NA\n") << na;
    }
    // The label depends on the device type and on the chip class: rated power for a lark NPU,
    // plain power for its MCU, real-time power for a heron NPU.
    EXPECT_EQ(Out([] { print_chip_power(VCMI_DEVICE_TYPE_NPU, 1234); }),
              "\tRated Power Dissipation(W)     : 123.4\n");
    EXPECT_EQ(Out([] { print_chip_power(VCMI_DEVICE_TYPE_MCU, 312); }), "\tPower Dissipation(W)           : 31.2\n");
    Classes(NPU_BOARD_CARD, NPU_CHIP_HERON);
    EXPECT_EQ(Out([] { print_chip_power(VCMI_DEVICE_TYPE_NPU, 655); }), "\tNPU Real-time Power(W)         : 65.5\n");

    // The sensor rules differ from the voltage rules: 0x7FFE is an ordinary 32766 here, while
    // 0x7EFF is a missing value too. With firstByte set just the low byte counts, so 0x1FA becomes
    // 0xFA = 250.
    struct {
        uint32_t word;
        bool firstByte;
        const char *value;
    } cases[] = {
        {0x7FFF, false, "NA"}, {0x7EFF, false, "NA"}, {0x7FFE, false, "32766"},
        {static_cast<uint32_t>(-5), false, "-5"}, {0x1FA, true, "250"},
    };
    for (auto c : cases) {
        union vsmi_sensor_reply reply;
        std::memset(&reply, 0, sizeof(reply));
        // The word is stored through the widest view the test needs; on a little-endian host the
        // first byte of the union is then its low byte.
        reply.uint = c.word;
        EXPECT_EQ(Out([&] { print_chip_sensor("SFP Temperature (C)", &reply, c.firstByte); }),
                  std::string("\tSFP Temperature (C)            : ") + c.value + "\n")
            << c.word;
    }
}

TEST_F(PrinterTest, LinkCountersAndPods)
{
    // Each word holds 100 plus its index, so the printed numbers reveal which words were picked:
    // 105 is word 5, and 110 and 111 are words 10 and 11.
    uint32_t words[12];
    for (uint32_t i = 0; i < 12; ++i) {
        words[i] = 100 + i;
    }
    EXPECT_EQ(Out([&] { print_chip_err_count_info(words, 12); }),
              "\tPcs Rx Error Count             : 105\n"
              "\tPhy Lane Error Count           : 106\n"
              "\tDl Lcrc Error Count            : 110\n"
              "\tDl Dcrc Error Count            : 111\n");
    npu_pcie_link_errors link;
    std::memset(&link, 0, sizeof(link));
    link = {1, 2, 3, 4, 5, {0}};
    EXPECT_EQ(Out([&] { print_chip_pcie_error_info(&link); }),
              "\tTX Error Count                 : 1\n"
              "\tRX Error Count                 : 2\n"
              "\tLcrc Error Count               : 3\n"
              "\tEcrc Error Count               : 4\n"
              "\tRetry Count                    : 5\n");
    npu_sio_errors sio = {7, 65535};
    // These labels are not padded to the usual column, unlike the other counter printers. 65535
    // must print as a positive number.
    EXPECT_EQ(Out([&] { print_chip_sio_info(&sio); }), "\tTX Error Count : 7\n\tRX Error Count : 65535\n");
    npu_spod_info pod = {1, 2, 3, 4};
    EXPECT_EQ(Out([&] { print_chip_spod_info(&pod); }),
              "\tSDID                           : 1\n"
              "\tSuper Pod Size                 : 2\n"
              "\tSuper Pod ID                   : 3\n"
              "\tServer Index                   : 4\n");
}

TEST_F(PrinterTest, TemplateTableAndWorkMode)
{
    const std::string head =
        "+------------------------------------------------------------------------------------------+\n"
        "|NPU instance template info is:                                                            |\n"
        "|Name                AICORE    Memory    AICPU     VPC            VENC           JPEGD     |\n"
        "|                               GB                 PNGD           VDEC           JPEGE     |\n"
        "|==========================================================================================|\n";
    // With no templates the table ends after the header; the closing rule comes with the rows.
    EXPECT_EQ(Out([] { npu_print_template_table(nullptr, 0); }), head);
    struct vcmi_computing_template t;
    std::memset(&t, 0, sizeof(t));
    std::strcpy(t.name, "vir04");
    t.aicore_num = 4;
    // In MB; 12288 / 1024 gives the 12 in the GB column.
    t.memory_size = 12288;
    t.aicpu_num = 1.5f;
    t.vpc_num = 3;
    t.venc_num = 1;
    t.vdec_num = 3;
    t.jpegd_num = 6;
    t.jpege_num = 2;
    t.pngd_num = 0.5f;
    // One template takes two rows: VPC, VENC and JPEGD on the first, PNGD, VDEC and JPEGE on the
    // second, as in the two header rows. Fractions keep their digits (1.5) and whole numbers show
    // none (4).
    EXPECT_EQ(Out([&] { npu_print_template_table(&t, 1); }),
              head +
                  "|vir04               4         12        1.5       3              1              6         |\n"
                  "|                                                  0.5            3              2         |\n"
                  "+------------------------------------------------------------------------------------------+\n");
    EXPECT_EQ(Out([] { npu_print_work_mode(2, 1); }),
              "\tNPU ID                         : 2\n\twork-mode                      : SMP\n");
    EXPECT_EQ(Out([] { npu_print_work_mode(2, 0); }),
              "\tNPU ID                         : 2\n\twork-mode                      : AMP\n");
}

}  // namespace
