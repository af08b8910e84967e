/*
 * Checks how the library turns driver answers into its own records: units, rounding, names,
 * markers for missing values and error codes. A test starts a simulated machine from a
 * CardDescription, swaps that description with Redescribe as it goes, calls a vcmi function and
 * then looks at the result, the recorded driver calls and the log. ZENTRA_SIM_FORCE names a driver
 * call and the code it must return; outside the label queries a forced 7 comes back as
 * VCMI_ERR_INTERNAL. Tests also overwrite g_board_details and g_vcmiEnv directly, so the order of
 * steps within a test matters.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "npu_machine.h"

namespace {

using card_test::CardDescription;
using card_test::Egret;
using card_test::Finch;
using card_test::Heron;
using card_test::Lark;
using testsupport::ScopedEnv;

class NpuConvertTest : public card_test::NpuMachineTest {};

// ---- Chip information -----------------------------------------------------------

TEST_F(NpuConvertTest, ChipInformationCopiesTheDriverTextsAndTheAicoreCount)
{
    CardDescription desc = Finch();
    desc.cardKeys = "computing_power.1 = 8\n";
    Start(desc);
    vcmi_chip_info_v2 info;
    // A non-zero fill means the string comparisons below hold only if the library wrote and
    // terminated each text.
    std::memset(&info, 0x5a, sizeof(info));
    ASSERT_EQ(vcmi_get_npu_chip_info(0, 1, &info), VCMI_OK);
    EXPECT_STREQ(info.chip_type, "Borea");
    EXPECT_STREQ(info.chip_name, "630N");
    EXPECT_STREQ(info.npu_name, "630N");
    EXPECT_STREQ(info.chip_ver, "V1");
    EXPECT_EQ(info.aicore_cnt, 8u);
    // The exact list also fixes the order, and shows that both queries address device 1.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"vsmi_get_chip_info 1 => 0", "vsmi_get_computing_power_info 1 1 => 0"}));
}

TEST_F(NpuConvertTest, LarkChipsHaveNoComputingPowerQuery)
{
    Start(Lark());
    vcmi_chip_info_v2 info{};
    info.aicore_cnt = 77;
    ASSERT_EQ(vcmi_get_npu_chip_info(0, 0, &info), VCMI_OK);
    EXPECT_EQ(info.aicore_cnt, 77u) << "left as the caller had it";
    EXPECT_FALSE(Called("vsmi_get_computing_power_info"));
}

TEST_F(NpuConvertTest, ComputingPowerFailureIsReturnedConverted)
{
    Start(Finch());
    vcmi_chip_info_v2 info{};
    EXPECT_EQ(vcmi_get_npu_chip_info(0, 0, &info), VCMI_ERR_NOT_SUPPORT) << "the card does not describe it";
    // The force lasts to the end of the test. The last call still answers "invalid parameter"
    // rather than the forced failure, so the device is checked before the computing power is
    // asked.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_computing_power_info=7"));
    EXPECT_EQ(vcmi_get_npu_chip_info(0, 0, &info), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vsmi_get_computing_power_info failed. err is 7."));
    EXPECT_EQ(vcmi_get_npu_chip_info(0, 9, &info), VCMI_ERR_INVALID_PARA) << "no such device";
}

TEST_F(NpuConvertTest, CraneChipNamesSplitAtTheFirstUnderscore)
{
    // Everything before the first underscore gets the prefix "Zentra" and becomes the chip name;
    // the rest, further underscores included, becomes the NPU name. Either part may be empty. The
    // 6-letter prefix and 25 characters make 31, which with the terminator fill 32 bytes; a 26th
    // character no longer fits.
    const struct {
        std::string driverName;
        int result;
        const char *chipName;
        const char *npuName;
    } cases[] = {
        {"C93_A1", VCMI_OK, "ZentraC93", "A1"},
        {"C93_A1_B", VCMI_OK, "ZentraC93", "A1_B"},
        {"C93_", VCMI_OK, "ZentraC93", ""},
        {"_A1", VCMI_OK, "Zentra", "A1"},
        {std::string(25, 'x') + "_1", VCMI_OK, nullptr, "1"},  // the longest first part that fits
        {std::string(26, 'x') + "_1", VCMI_ERR_SECURE_FUNC, nullptr, nullptr},
        {"NoUnderscore", VCMI_ERR_SECURE_FUNC, nullptr, nullptr},
    };
    CardDescription desc = Finch();
    desc.cardKeys = "computing_power.1 = 24\n";
    Start(desc);
    // Set once after Start; the Redescribe calls in the loop leave the crane kind in place.
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.driverName);
        desc.chip0Keys = "chip_name = " + c.driverName + "\n";
        Redescribe(desc);
        vcmi_chip_info_v2 info{};
        ASSERT_EQ(vcmi_get_npu_chip_info(0, 0, &info), c.result);
        if (c.result != VCMI_OK) {
            // The caller gets the same code for both failures. Only the log tells them apart: a
            // name without an underscore is an invalid parameter inside, an overlong first part a
            // failed copy.
            EXPECT_TRUE(LastLineHas("LOG_ERR", "call vcmi_copy_npu_chip_name failed. err is " +
                                                   std::to_string(c.driverName.find('_') == std::string::npos
                                                                      ? VCMI_ERR_INVALID_PARA
                                                                      : VCMI_ERR_SECURE_FUNC) +
                                                   "."));
            continue;
        }
        if (c.chipName != nullptr) {
            EXPECT_STREQ(info.chip_name, c.chipName);
        } else {
            // The longest name is built here, because the table holds plain string pointers.
            EXPECT_EQ(std::string(info.chip_name), "Zentra" + std::string(25, 'x'));
        }
        EXPECT_STREQ(info.npu_name, c.npuName);
        EXPECT_EQ(info.aicore_cnt, 24u);
    }
    // Searches all lines, since the general "call failed" line follows this one in the log.
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "Input err parameter, chip name format is err."));
}

// ---- Memory and utilisation --------------------------------------------------------

TEST_F(NpuConvertTest, MemoryRecordIsConvertedToMiBWithAUtilisation)
{
    // Sizes are divided by 1024, but the utilisation comes from the KiB values: 3 total and 1
    // available give 0 MiB each, yet 2 * 100 / 3 = 66. In the first row 12582912 of 16777216 KiB
    // are used, which is 75. A zero total gives 0 instead of a division by zero, and more
    // available than total also gives 0. An available size of all ones is different: it is still
    // divided by 1024, but the utilisation becomes 0xFFFFFFFF.
    const struct {
        const char *memory;  // total KiB, available KiB, then the copied fields
        unsigned long long sizeMiB;
        unsigned long long availableMiB;
        unsigned int utiliz;
    } cases[] = {
        {"16777216 4194304 3200 2048 100 40", 16384, 4096, 75},
        {"3 1 3200 2048 100 40", 0, 0, 66},  // integer division of 200 / 3
        {"4096 4096 3200 2048 100 40", 4, 4, 0},
        {"0 0 3200 2048 100 40", 0, 0, 0},
        {"1024 2048 3200 2048 100 40", 1, 2, 0},  // more available than total
        {"16777216 -1 3200 2048 100 40", 16384, ~0ULL >> 10, 0xFFFFFFFFu},
    };
    CardDescription desc = Finch();
    Start(desc);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.memory);
        desc.chip1Keys = std::string("memory = ") + c.memory + "\n";
        Redescribe(desc);
        vcmi_memory_info_v3 v3{};
        ASSERT_EQ(vcmi_get_npu_device_memory_info_v3(0, 1, &v3), VCMI_OK);
        EXPECT_EQ(v3.memory_size, c.sizeMiB);
        EXPECT_EQ(v3.memory_available, c.availableMiB);
        EXPECT_EQ(v3.utiliz, c.utiliz);
        EXPECT_EQ(v3.freq, 3200u);
        EXPECT_EQ(v3.hugepagesize, 2048u);
        EXPECT_EQ(v3.hugepages_total, 100u);
        EXPECT_EQ(v3.hugepages_free, 40u);

        // The older record and the DDR utilisation rate must agree with the v3 record for the same
        // driver answer.
        vcmi_memory_info_v2 v2{};
        ASSERT_EQ(vcmi_get_npu_device_memory_info_v2(0, 1, &v2), VCMI_OK);
        EXPECT_EQ(v2.memory_size, c.sizeMiB);
        EXPECT_EQ(v2.freq, 3200u);
        EXPECT_EQ(v2.utiliz, c.utiliz);

        // Starts at a value no case expects, so a rate of 0 has to be written and cannot be left
        // over.
        unsigned int rate = 12345;
        ASSERT_EQ(vcmi_get_npu_device_utilization_rate(0, 1, VCMI_UTILIZATION_DDR, &rate), VCMI_OK);
        EXPECT_EQ(rate, c.utiliz);
    }
    EXPECT_FALSE(Called("vsmi_get_device_utilization_rate")) << "kind 1 comes from the memory record";
}

TEST_F(NpuConvertTest, MemoryRecordIsRefusedOnEgretAndCrane)
{
    CardDescription desc = Egret();
    // The memory is described, so the refusal comes from the chip kind and not from missing data.
    desc.cardKeys = "memory = 16777216 4194304 3200 2048 100 40\n";
    Start(desc);
    for (int kind : {VCMI_CHIP_EGRET, VCMI_CHIP_CRANE}) {
        g_board_details.chip_kind = kind;
        vcmi_memory_info_v3 v3{};
        EXPECT_EQ(vcmi_get_npu_device_memory_info_v3(0, 0, &v3), VCMI_ERR_NOT_SUPPORT);
        EXPECT_TRUE(LastLineHas("LOG_ERR", "Device egret crane is not support."));
        unsigned int rate = 0;
        EXPECT_EQ(vcmi_get_npu_device_utilization_rate(0, 0, VCMI_UTILIZATION_DDR, &rate), VCMI_ERR_NOT_SUPPORT);
        // The rate is derived from the v3 record, so the log names that inner call with its
        // refusal, -8255.
        EXPECT_TRUE(LastLineHas("LOG_ERR", "call vcmi_get_npu_device_memory_info_v3 failed. err is -8255."));
    }
    EXPECT_FALSE(Called("vsmi_get_memory_info_v2"));
}

TEST_F(NpuConvertTest, UtilisationOfOtherKindsIsCheckedAgainst100)
{
    // A value above 100 is not an error for the caller: the call succeeds, stores 0 and leaves an
    // information line. "Not supported" stores 0 and logs as well, but is returned.
    const struct {
        const char *value;  // utilization.2 of chip 0; null: not described
        int result;
        unsigned int rate;
        const char *infoLine;
    } cases[] = {
        {"55", VCMI_OK, 55, nullptr},
        {"100", VCMI_OK, 100, nullptr},
        {"101", VCMI_OK, 0, "Invalid usage obtained through vsmi_get_device_utilization_rate. usage is 101"},
        {nullptr, VCMI_ERR_NOT_SUPPORT, 0, "Invalid usage obtained through vsmi_get_device_utilization_rate. usage is 0"},
    };
    CardDescription desc = Finch();
    Start(desc);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "absent" : c.value);
        desc.chip0Keys = c.value == nullptr ? "" : std::string("utilization.2 = ") + c.value + "\n";
        Redescribe(desc);
        // Clears the information log, so the check for an empty log concerns this case alone.
        root.Remove("/var/log/cardtools_LOG_INFO.log");
        unsigned int rate = 999;
        EXPECT_EQ(vcmi_get_npu_device_utilization_rate(0, 0, 2, &rate), c.result);
        EXPECT_EQ(rate, c.rate);
        if (c.infoLine != nullptr) {
            EXPECT_TRUE(LastLineHas("LOG_INFO", c.infoLine));
        } else {
            EXPECT_TRUE(LogLines("LOG_INFO").empty());
        }
    }
    // Any failure other than "not supported" takes another path: the rate keeps the caller's 999
    // and the line goes to the error log.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_utilization_rate=7"));
    unsigned int rate = 999;
    EXPECT_EQ(vcmi_get_npu_device_utilization_rate(0, 0, 2, &rate), VCMI_ERR_INTERNAL);
    EXPECT_EQ(rate, 999u) << "a failure stores nothing";
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vsmi_get_device_utilization_rate failed. err is 7."));
}

// ---- HBM ----------------------------------------------------------------------------

TEST_F(NpuConvertTest, HbmSizesAreMiBAndEgretRoundsToWholeStacks)
{
    // Only particular totals are raised to the next full size. 15000 lies between 14336 and 15360,
    // which both become 16384, yet it stays as it is.
    const struct {
        unsigned long long totalMiB;
        unsigned long long roundedMiB;
    } cases[] = {
        {7168, 8192}, {7680, 8192}, {14336, 16384}, {15360, 16384}, {30720, 32768}, {16384, 16384}, {15000, 15000},
    };
    CardDescription desc = Egret();
    Start(desc);
    // Egret and crane round, heron does not, so the same driver answers must give two different
    // sets of sizes.
    for (int kind : {VCMI_CHIP_EGRET, VCMI_CHIP_CRANE, VCMI_CHIP_HERON}) {
        g_board_details.chip_kind = kind;
        for (const auto &c : cases) {
            SCOPED_TRACE(std::to_string(kind) + ": " + std::to_string(c.totalMiB));
            // The driver record is in KiB, hence the factor 1024 on the total and on the 4096 MiB
            // in use.
            desc.chip0Keys = "hbm = " + std::to_string(c.totalMiB * 1024) + " 1600 " + std::to_string(4096 * 1024) +
                             " 45 20\n";
            Redescribe(desc);
            vsmi_hbm_info hbm{};
            ASSERT_EQ(vcmi_get_npu_hbm_info(0, 0, &hbm), VCMI_OK);
            unsigned long long total = kind == VCMI_CHIP_HERON ? c.totalMiB : c.roundedMiB;
            EXPECT_EQ(hbm.memory_size, total);
            // The added part counts as used, so the free amount stays true. With 7168 MiB the
            // total becomes 8192 and the use 4096 + 1024 = 5120, and both pairs leave 3072 free.
            EXPECT_EQ(hbm.memory_usage, 4096 + (total - c.totalMiB)) << "used grows by the rounding";
            EXPECT_EQ(hbm.freq, 1600u);
            EXPECT_EQ(hbm.temp, 45);
        }
    }
}

TEST_F(NpuConvertTest, HbmRecordIsConvertedEvenAfterAFailedCall)
{
    Start(Egret());
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_hbm_info=7"));
    vsmi_hbm_info hbm{};
    // These values stand in the caller's record before the call. The failing driver call leaves
    // them, and the conversion still runs over them: 15360 MiB becomes 16384, and the use grows
    // from 1024 to 2048.
    hbm.memory_size = 15360ULL * 1024;
    hbm.memory_usage = 1024ULL * 1024;
    EXPECT_EQ(vcmi_get_npu_hbm_info(0, 0, &hbm), VCMI_ERR_INTERNAL);
    EXPECT_EQ(hbm.memory_size, 16384u);
    EXPECT_EQ(hbm.memory_usage, 2048u);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vsmi_get_hbm_info failed. err is 7."));

    // Written again, because the call above has already converted the field. The unknown device is
    // refused earlier, so this time the KiB value survives.
    hbm.memory_size = 15360ULL * 1024;
    EXPECT_EQ(vcmi_get_npu_hbm_info(0, 7, &hbm), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(hbm.memory_size, 15360ULL * 1024) << "no driver call, nothing converted";
}

// ---- ECC ------------------------------------------------------------------------------

TEST_F(NpuConvertTest, EccMemoryKindsEachChipKindRefuses)
{
    // Which memory kinds exist depends on the chip kind: kind 0 is refused on egret and crane but
    // read on heron and finch.
    const struct {
        int chipKind;
        int memoryKind;
        bool refused;
    } cases[] = {
        {VCMI_CHIP_EGRET, 0, true}, {VCMI_CHIP_CRANE, 0, true},  {VCMI_CHIP_FINCH, 2, true},
        {VCMI_CHIP_HERON, 1, true}, {VCMI_CHIP_FINCH, 5, true},  {VCMI_CHIP_EGRET, 2, false},
        {VCMI_CHIP_HERON, 0, false}, {VCMI_CHIP_FINCH, 0, false}, {VCMI_CHIP_LARK, 1, false},
        {VCMI_CHIP_WREN, 4, false},
    };
    CardDescription desc = Egret();
    // All six kinds are described, so a refusal can only be the library's own decision.
    for (int k = 0; k < 6; ++k) {
        desc.cardKeys += "ecc." + std::to_string(k) + " = 1 5 2\n";
    }
    Start(desc);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.chipKind) + " kind " + std::to_string(c.memoryKind));
        g_board_details.chip_kind = c.chipKind;
        // Starts each case with an empty call record; otherwise calls of an earlier case would
        // hide whether this one reached the driver.
        root.Remove("/sim/calls");
        vcmi_ecc_info ecc{};
        int ret = vcmi_get_npu_ecc_info(0, 0, c.memoryKind, &ecc);
        if (c.refused) {
            EXPECT_EQ(ret, VCMI_ERR_NOT_SUPPORT);
            EXPECT_TRUE(LastLineHas("LOG_ERR", "input type is not support. input_type=" + std::to_string(c.memoryKind)));
            EXPECT_TRUE(Calls().empty()) << "no driver call";
        } else {
            // The result is not checked for accepted kinds: no isolated pages are described here,
            // and the answer of the page query can become the result. The counter shows that the
            // record was filled.
            EXPECT_TRUE(Called("vsmi_get_ecc_info"));
            EXPECT_EQ(ecc.single_bit_error_cnt, 5u);
        }
    }
}

TEST_F(NpuConvertTest, EccCountersJoinTheIsolatedPages)
{
    CardDescription desc = Heron();
    desc.cardKeys = "ecc.2 = 1 5 2 0 0 0 0\necc_pages.2 = 10 20 3 4\n";
    Start(desc);
    vcmi_ecc_info ecc{};
    // One record is filled by two driver queries: the enable flag and the current counters come
    // from ecc.2, the totals and isolated pages from ecc_pages.2.
    ASSERT_EQ(vcmi_get_npu_ecc_info(0, 1, VCMI_ECC_MEMORY_HBM, &ecc), VCMI_OK);
    EXPECT_EQ(ecc.enable_flag, 1u);
    EXPECT_EQ(ecc.single_bit_error_cnt, 5u);
    EXPECT_EQ(ecc.double_bit_error_cnt, 2u);
    EXPECT_EQ(ecc.total_single_bit_error_cnt, 10u);
    EXPECT_EQ(ecc.total_double_bit_error_cnt, 20u);
    EXPECT_EQ(ecc.single_bit_isolated_pages_cnt, 3u);
    EXPECT_EQ(ecc.double_bit_isolated_pages_cnt, 4u);

    // A failed page query is the result; the counters stay.
    {
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_total_ecc_isolated_pages_info=7"));
        vcmi_ecc_info failed{};
        EXPECT_EQ(vcmi_get_npu_ecc_info(0, 1, VCMI_ECC_MEMORY_HBM, &failed), VCMI_ERR_INTERNAL);
        EXPECT_EQ(failed.single_bit_error_cnt, 5u);
        // The totals belong to the page query, so its failure leaves them at the 0 the caller set.
        EXPECT_EQ(failed.total_single_bit_error_cnt, 0u);
        EXPECT_TRUE(LastLineHas("LOG_ERR", "call vsmi_get_total_ecc_isolated_pages_info failed.7."));
    }

    // The counters answering "not supported" still lead to the pages, whose
    // answer is returned.
    desc.cardKeys = "ecc_pages.2 = 10 20 3 4\n";
    Redescribe(desc);
    vcmi_ecc_info pagesOnly{};
    EXPECT_EQ(vcmi_get_npu_ecc_info(0, 1, VCMI_ECC_MEMORY_HBM, &pagesOnly), VCMI_OK);
    EXPECT_EQ(pagesOnly.double_bit_isolated_pages_cnt, 4u);

    // A failed counter query makes no page query.
    root.Remove("/sim/calls");
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_ecc_info=7"));
    EXPECT_EQ(vcmi_get_npu_ecc_info(0, 1, VCMI_ECC_MEMORY_HBM, &pagesOnly), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vsmi_get_ecc_info failed. err is 7."));
    EXPECT_FALSE(Called("vsmi_get_total_ecc_isolated_pages_info"));
}

TEST_F(NpuConvertTest, EccPagesAreNotAskedOnSocBoardsOfSubType0NorOnLark)
{
    CardDescription desc = Heron();
    desc.cardKeys = "ecc.0 = 1 5 2\necc_pages.0 = 10 20 3 4\n";
    Start(desc);
    g_board_details.board_type = VCMI_INIT_MODE_SOC;
    g_board_details.sub_board_type = 0;
    vcmi_ecc_info ecc{};
    ASSERT_EQ(vcmi_get_npu_ecc_info(0, 0, VCMI_ECC_MEMORY_DDR, &ecc), VCMI_OK);
    // Back to a card board with another sub type, so that only the lark kind can keep the page
    // query away in the second call.
    g_board_details.board_type = VCMI_INIT_MODE_CARD;
    g_board_details.sub_board_type = 2;
    g_board_details.chip_kind = VCMI_CHIP_LARK;
    ASSERT_EQ(vcmi_get_npu_ecc_info(0, 0, VCMI_ECC_MEMORY_DDR, &ecc), VCMI_OK);
    EXPECT_FALSE(Called("vsmi_get_total_ecc_isolated_pages_info"));
    // The page record is described with a total of 10, so a 0 confirms that it was never merged.
    EXPECT_EQ(ecc.total_single_bit_error_cnt, 0u);
}

// ---- Media engines ---------------------------------------------------------------------

TEST_F(NpuConvertTest, MediaEngineUsageReadsFiveEnginesInOrder)
{
    CardDescription desc = Finch();
    // The second number of each key selects the engine and matches the last argument of the driver
    // calls listed below.
    desc.chip0Keys = "device_info.0.1 = 10\ndevice_info.0.2 = 20\ndevice_info.0.3 = 30\n"
                     "device_info.0.4 = 40\ndevice_info.0.5 = 50\n";
    Start(desc);
    vcmi_pixa_ratio_info usage{};
    ASSERT_EQ(vcmi_get_npu_device_pixa_ratio_info(0, 0, &usage), VCMI_OK);
    EXPECT_EQ(usage.vdec_ratio, 10u);
    EXPECT_EQ(usage.vpc_ratio, 20u);
    EXPECT_EQ(usage.venc_ratio, 30u);
    EXPECT_EQ(usage.jpege_ratio, 40u);
    EXPECT_EQ(usage.jpegd_ratio, 50u);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"vsmi_get_device_info 0 0 1 => 0", "vsmi_get_device_info 0 0 2 => 0",
                                                 "vsmi_get_device_info 0 0 3 => 0", "vsmi_get_device_info 0 0 4 => 0",
                                                 "vsmi_get_device_info 0 0 5 => 0"}));
}

TEST_F(NpuConvertTest, MediaEngineNotSupportedIsMarkedAndTheLastEngineDecides)
{
    CardDescription desc = Finch();
    desc.chip0Keys = "device_info.0.1 = 10\ndevice_info.0.2 = 20\ndevice_info.0.5 = 50\n";
    Start(desc);
    vcmi_pixa_ratio_info usage{};
    ASSERT_EQ(vcmi_get_npu_device_pixa_ratio_info(0, 0, &usage), VCMI_OK) << "VENC and JPEGE answer not supported";
    // 0x200 is 512, outside the range of a percentage, so a reader can tell an engine without a
    // value from an idle one.
    EXPECT_EQ(usage.venc_ratio, 0x200u);
    EXPECT_EQ(usage.jpege_ratio, 0x200u);
    EXPECT_EQ(usage.jpegd_ratio, 50u);
    EXPECT_TRUE(LogLines("LOG_ERR").empty());

    // Now the fifth engine has no value either. Engines 3 and 4 were also missing above and the
    // call succeeded, so the result follows the last engine alone.
    desc.chip0Keys = "device_info.0.1 = 10\ndevice_info.0.2 = 20\n";
    Redescribe(desc);
    EXPECT_EQ(vcmi_get_npu_device_pixa_ratio_info(0, 0, &usage), VCMI_ERR_NOT_SUPPORT) << "JPEGD is not supported";
    // The previous call left 50 in this field, so the 0 was written by this call.
    EXPECT_EQ(usage.jpegd_ratio, 0u) << "unmarked";

    root.Remove("/sim/calls");
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_info=7"));
    EXPECT_EQ(vcmi_get_npu_device_pixa_ratio_info(0, 0, &usage), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vsmi_get_device_info vdec failed. err is 7."));
    // Unlike "not supported", a real failure of the first engine stops the other four queries.
    EXPECT_EQ(Calls().size(), 1u) << "a failure ends the sequence";
}

// ---- Process memory -------------------------------------------------------------------

TEST_F(NpuConvertTest, ProcessMemoryListsEachProcessUntilTheFirstZeroId)
{
    CardDescription desc = Finch();
    // Resource 8 lists the process ids and resource 9, addressed by process id, gives the memory
    // of one process. 0x100000000 does not fit 32 bits, so the usage must be carried in 64.
    desc.chip1Keys = "resource.2.8.0 = 101 202 0 303\nresource.2.9.101 = 4096\nresource.2.9.202 = 0x100000000\n";
    Start(desc);
    vcmi_proc_mem_info list[VCMI_MAX_PROC_NUM] = {};
    int count = -1;
    ASSERT_EQ(vcmi_get_npu_proc_mem_info(0, 1, list, &count), VCMI_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(list[0].proc_id, 101u);
    EXPECT_EQ(list[0].proc_mem_usage, 4096u);
    EXPECT_EQ(list[1].proc_id, 202u);
    EXPECT_EQ(list[1].proc_mem_usage, 0x100000000ULL);
    EXPECT_FALSE(Called("vsmi_get_resource_info 1 2 9 303")) << "303 lies after the end of the list";

    // Process 202 is listed but has no memory answer. That ends the query with "not supported",
    // although process 101 was read.
    desc.chip1Keys = "resource.2.8.0 = 101 202\nresource.2.9.101 = 4096\n";
    Redescribe(desc);
    count = -1;
    EXPECT_EQ(vcmi_get_npu_proc_mem_info(0, 1, list, &count), VCMI_ERR_NOT_SUPPORT);
    // The count is stored only on success; the caller must not read the list after any other
    // result.
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(LogLines("LOG_ERR").empty()) << "not supported is no failure";

    // The process list is asked first, so the forced failure is reported for the ids and not for a
    // memory query.
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_resource_info=7"));
    EXPECT_EQ(vcmi_get_npu_proc_mem_info(0, 1, list, &count), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vsmi_get_resource_info get pids failed. err is 7."));
}

TEST_F(NpuConvertTest, ProcessMemoryFailureOfOneProcessEndsTheList)
{
    CardDescription desc = Finch();
    // Three words do not fit the 8-byte memory answer: the driver refuses.
    desc.chip0Keys = "resource.2.8.0 = 101 202\nresource.2.9.101 = 1 2 3\nresource.2.9.202 = 5\n";
    Start(desc);
    vcmi_proc_mem_info list[VCMI_MAX_PROC_NUM] = {};
    int count = -1;
    EXPECT_EQ(vcmi_get_npu_proc_mem_info(0, 0, list, &count), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vsmi_get_resource_info failed get memory. err is 22."));
    // The first failing process ends the loop; the next one is not asked, even though it has an
    // answer.
    EXPECT_FALSE(Called("vsmi_get_resource_info 0 2 9 202"));
}

// ---- vNPU memory ----------------------------------------------------------------------

class VnpuMemoryTest : public card_test::NpuMachineTest {
protected:
    // Chip 0 answers device query 52.5 with vNPU id 7, and resources 1.6 and 1.7 of that id hold
    // the total and free DDR. The library must read the id before it can ask for the sizes.
    void SetUp() override
    {
        NpuMachineTest::SetUp();
        desc = Finch();
        desc.chip0Keys = "device_info.52.5 = 7\nresource.1.6.7 = 1000\nresource.1.7.7 = 600\n";
        Start(desc);
    }

    // The size is a local copy handed on by address, so whatever the call stores in it does not
    // reach the test.
    int Query(unsigned char *buf, unsigned int size)
    {
        return vcmi_get_npu_device_info(0, 0, 52, 5, buf, &size);
    }

    // Kept as a member so that a test can change single keys and call Redescribe without
    // rebuilding the rest.
    CardDescription desc;
};

TEST_F(VnpuMemoryTest, TotalAndFreeDdrFollowTheDriverAnswer)
{
    // The two sizes of 8 bytes each sit at offsets 176 and 184, so 192 bytes is the exact length
    // that holds both.
    unsigned char buf[192];
    std::memset(buf, 0xee, sizeof(buf));
    ASSERT_EQ(Query(buf, sizeof(buf)), VCMI_OK);
    // Copied out bytewise, since a plain byte buffer need not be aligned for 64-bit access.
    unsigned long long total = 0, free = 0;
    std::memcpy(&total, buf + 176, sizeof(total));
    std::memcpy(&free, buf + 184, sizeof(free));
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(free, 600u);
    EXPECT_TRUE(Called("vsmi_get_resource_info 0 1 6 7")) << "addressed to the vNPU of the answer";
}

TEST_F(VnpuMemoryTest, RefusalsAndFailures)
{
    unsigned char buf[192] = {};
    // The environment flags are global to the library, so each one is put back before the next
    // condition is tried; otherwise an earlier refusal would hide the later one.
    g_vcmiEnv.nonroot = 1;
    EXPECT_EQ(Query(buf, sizeof(buf)), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(LastLineHas("LOG_OP", "Operation not permitted, VMs and non-root users are not supported."));
    EXPECT_TRUE(LastLineHas("LOG_ERR", "Get vnpu memory failed. err is -8002."));
    g_vcmiEnv.nonroot = 0;
    g_vcmiEnv.vm = 1;
    EXPECT_EQ(Query(buf, sizeof(buf)), VCMI_ERR_NO_PERMISSION);
    g_vcmiEnv.vm = 0;

    // A container the driver reports is not privileged; the library's own
    // container test with the driver silent is.
    desc.machineKeys = "container_flag = 1\n";
    Redescribe(desc);
    EXPECT_EQ(Query(buf, sizeof(buf)), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(LastLineHas("LOG_OP", "Operation not permitted, only privileged containers are supported."));
    desc.machineKeys = "";
    Redescribe(desc);
    g_vcmiEnv.container = 1;
    EXPECT_EQ(Query(buf, sizeof(buf)), VCMI_OK);
    g_vcmiEnv.container = 0;

    // Finch chips outside SoC boards of sub type 0 only.
    g_board_details.chip_kind = VCMI_CHIP_HERON;
    EXPECT_EQ(Query(buf, sizeof(buf)), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "This device does not support getting vnpu memory."));
    g_board_details.chip_kind = VCMI_CHIP_FINCH;

    // A buffer without room for the two sizes is refused before any write.
    unsigned char small[64];
    std::memset(small, 0xee, sizeof(small));
    // 64 bytes end well before offset 176, where the first size would go.
    EXPECT_EQ(Query(small, sizeof(small)), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "Get vnpu memory failed. err is -8001."));

    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_resource_info=7"));
    // The total is asked before the free size, so the forced failure names DDR_TOTAL.
    EXPECT_EQ(Query(buf, sizeof(buf)), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(AnyLineHas("LOG_ERR", "Failed to get DDR_TOTAL. err is 7."));
    EXPECT_TRUE(LastLineHas("LOG_ERR", "Get vnpu memory failed. err is -8005."));
}

// The environment flag only decides inside a container.
TEST_F(VnpuMemoryTest, UnreadableEnvironmentFlagFailsOnlyInsideAContainer)
{
    unsigned char buf[192] = {};
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("dmanage_get_container_flag=7"));
    EXPECT_EQ(Query(buf, sizeof(buf)), VCMI_OK) << "a physical machine";
    // With the same forced failure still active, only this flag turns the success above into an
    // error.
    g_vcmiEnv.container = 1;
    EXPECT_EQ(Query(buf, sizeof(buf)), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "Get vnpu memory failed. err is -8005."));
    g_vcmiEnv.container = 0;
}

TEST_F(VnpuMemoryTest, OtherCommandsAndFailedAnswersAreNotExtended)
{
    // Command 4 is given an ordinary answer, so the test can show that only command 5 gets the
    // memory sizes appended.
    desc.chip0Keys += "device_info.52.4 = 7\n";
    Redescribe(desc);
    // Eight bytes have no room for the two sizes, so the success below also shows that command 4
    // is not extended.
    unsigned char buf[8] = {};
    unsigned int size = sizeof(buf);
    EXPECT_EQ(vcmi_get_npu_device_info(0, 0, 52, 4, buf, &size), VCMI_OK);
    // The size is passed by address and may come back changed, so it is set again before the next
    // call.
    size = sizeof(buf);
    EXPECT_EQ(vcmi_get_npu_device_info(0, 1, 52, 5, buf, &size), VCMI_ERR_NOT_SUPPORT) << "chip 1 has no answer";
    EXPECT_FALSE(Called("vsmi_get_resource_info"));
}

// ---- Capability groups ------------------------------------------------------------

TEST_F(NpuConvertTest, CapabilityGroupCopiesOneGroupOrAll)
{
    CardDescription desc = Finch();
    desc.chip0Keys = "capability_group.0.0 = 4 0xf0\ncapability_group.0.2 = 2 0x3\n";
    Start(desc);
    vsmi_capability_group_info all[VSMI_MAX_CAPABILITY_GROUPS] = {};
    // Group -1 asks for all groups, which then stand at the index of their id: group 2 is at
    // all[2].
    ASSERT_EQ(vcmi_npu_get_capability_group_info(0, 0, 0, -1, all, VSMI_MAX_CAPABILITY_GROUPS), VCMI_OK);
    EXPECT_EQ(all[0].aicore_number, 4u);
    EXPECT_EQ(all[2].aicore_mask, 0x3u);

    vsmi_capability_group_info one[2] = {};
    // A single group goes to the first record whatever its id, so group 2 is at one[0].
    ASSERT_EQ(vcmi_npu_get_capability_group_info(0, 0, 0, 2, one, 2), VCMI_OK);
    EXPECT_EQ(one[0].aicore_number, 2u);
    EXPECT_EQ(one[1].aicore_number, 0u) << "only one group is copied";

    EXPECT_EQ(vcmi_npu_get_capability_group_info(0, 0, 0, -1, one, 1), VCMI_ERR_SECURE_FUNC)
        << "every group does not fit one record";
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:memcpy_s vcmi_capability_group_info failed. err is "),
              std::string::npos);

    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_capability_group=7"));
    EXPECT_EQ(vcmi_npu_get_capability_group_info(0, 0, 0, 0, one, 1), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vsmi_get_capability_group failed. err is 7"));
}

// Core n has a usage of 3 * n, which makes every core's share in a mean recognisable.
TEST_F(NpuConvertTest, AicoreUsageIsTheMeanOverTheGroupsCores)
{
    std::string usage = "device_info.11.0 =";
    for (int core = 0; core < 32; ++core) {
        usage += ' ';
        usage += std::to_string(core * 3);
    }
    // The mask selects the cores, the count limits how many are taken from the lowest bit up, and
    // the sum is divided by the number really taken. Mask 0xf0 means cores 4 to 7: 66 / 4 = 16,
    // while a count of 2 gives 27 / 2 = 13. Count 8 with mask 0x80000001 finds only cores 0 and
    // 31, so 93 / 2 = 46. With no core taken the result is 0, not a division by zero.
    const struct {
        const char *group;  // count and mask of group 1
        unsigned int usage;
    } cases[] = {
        {"4 0xf0", (12 + 15 + 18 + 21) / 4},
        {"2 0xf0", (12 + 15) / 2},  // the count limits the cores taken
        {"8 0x80000001", (0 + 93) / 2},
        {"4 0", 0},
        {"0 0xff", 0},
    };
    CardDescription desc = Finch();
    Start(desc);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.group);
        desc.chip1Keys = usage + "\ncapability_group.0.1 = " + c.group + "\n";
        Redescribe(desc);
        unsigned int value = 999;
        ASSERT_EQ(vcmi_npu_get_capability_group_aicore_usage(0, 1, 1, &value), VCMI_OK);
        EXPECT_EQ(value, c.usage);
    }
    // The group is still described but the per-core usage is gone, so it is the second query that
    // fails.
    desc.chip1Keys = "capability_group.0.1 = 4 0xf0\n";
    Redescribe(desc);
    unsigned int value = 999;
    EXPECT_EQ(vcmi_npu_get_capability_group_aicore_usage(0, 1, 1, &value), VCMI_ERR_NOT_SUPPORT);
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_device_info=7"));
    EXPECT_EQ(vcmi_npu_get_capability_group_aicore_usage(0, 1, 1, &value), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vsmi_get_device_info failed. err is 7"));
    // Neither failure touched the caller's value.
    EXPECT_EQ(value, 999u);
}

// ---- Electronic label ---------------------------------------------------------------

TEST_F(NpuConvertTest, ElectronicLabelThroughTheDriver)
{
    CardDescription desc = Finch();
    desc.cardKeys = "elabel.35 = SN0001\nelabel.33 = Zentra\nelabel.34 = Borea 630N\nelabel.36 = B630N\n";
    Start(desc);
    vcmi_elabel_info_v2 label;
    std::memset(&label, 0, sizeof(label));
    // Text in the reserve field shows that the query leaves that field to the caller.
    std::strcpy(label.reserve, "kept");
    ASSERT_EQ(vcmi_get_npu_device_elable_info(0, 0, &label), VCMI_OK);
    EXPECT_STREQ(label.serial_number, "SN0001");
    EXPECT_STREQ(label.manufacturer, "Zentra");
    EXPECT_STREQ(label.product_name, "Borea 630N");
    EXPECT_STREQ(label.model, "B630N");
    EXPECT_STREQ(label.reserve, "kept");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"vsmi_dft_get_elable 0 35 => 0", "vsmi_dft_get_elable 0 33 => 0",
                                                 "vsmi_dft_get_elable 0 34 => 0", "vsmi_dft_get_elable 0 36 => 0"}))
        << "serial number, manufacturer, product name, model";
}

TEST_F(NpuConvertTest, ElectronicLabelFailuresLeaveTheDefaultText)
{
    CardDescription desc = Finch();
    // Item 35, the serial number, is left out; its text falls back to "NA" and the remaining items
    // are still read.
    desc.cardKeys = "elabel.33 = Zentra\nelabel.34 = Borea 630N\nelabel.36 = B630N\n";
    Start(desc);
    vcmi_elabel_info_v2 label{};
    ASSERT_EQ(vcmi_get_npu_device_elable_info(0, 0, &label), VCMI_OK) << "a missing serial number is no failure";
    EXPECT_STREQ(label.serial_number, "NA");
    EXPECT_STREQ(label.model, "B630N");

    // Now only the serial number is described. The model is read last, and its "not supported"
    // becomes the result of the whole call.
    desc.cardKeys = "elabel.35 = SN0001\n";
    Redescribe(desc);
    EXPECT_EQ(vcmi_get_npu_device_elable_info(0, 0, &label), VCMI_ERR_NOT_SUPPORT) << "the model decides";
    // The field held "B630N" from the call before, so the default text is written anew on each
    // call.
    EXPECT_STREQ(label.model, "NA");

    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_dft_get_elable=7"));
    // A failure other than "not supported" is not returned, not even for the model. A caller can
    // notice it only by the default texts and the four log lines.
    EXPECT_EQ(vcmi_get_npu_device_elable_info(0, 0, &label), VCMI_OK);
    EXPECT_STREQ(label.serial_number, "NA");
    for (const char *item : {"sn", "mf", "pn", "model"}) {
        EXPECT_TRUE(AnyLineHas("LOG_ERR", std::string("vsmi_dft_get_elable ") + item + " failed.7."));
    }
}

TEST_F(NpuConvertTest, ElectronicLabelItemIdsDependOnTheBoardKind)
{
    Start(Finch());
    unsigned int sn = 0, mf = 0, pn = 0, model = 0;
    ASSERT_EQ(vcmi_get_host_elabel_item_ids(&sn, &mf, &pn, &model), VCMI_OK);
    EXPECT_EQ(std::vector<unsigned int>({sn, mf, pn, model}), std::vector<unsigned int>({35, 33, 34, 36}));
    // On SoC boards product name and model are stored under other items, 49 and 50; serial number
    // and manufacturer keep theirs.
    g_board_details.board_type = VCMI_INIT_MODE_SOC;
    ASSERT_EQ(vcmi_get_host_elabel_item_ids(&sn, &mf, &pn, &model), VCMI_OK);
    EXPECT_EQ(std::vector<unsigned int>({sn, mf, pn, model}), std::vector<unsigned int>({35, 33, 49, 50}));
    EXPECT_EQ(vcmi_get_host_elabel_item_ids(&sn, nullptr, &pn, &model), VCMI_ERR_INVALID_PARA);
}

// ---- PCIe copy -------------------------------------------------------------------

TEST_F(NpuConvertTest, PcieCopyReordersTheVersion1Words)
{
    CardDescription desc = Finch();
    desc.cardKeys = "pci_subvendor = 0x0200\npci_subdevice = 0x0100\n";
    // The domain is 3 on purpose, so that the 0 expected below cannot come from the address.
    desc.chip1Keys = "pci_address = 0003:82:05.2\n";
    Start(desc);
    vsmi_pcie_info_v2 out;
    // The fill shows that the domain is set to 0 by the library and not merely left alone.
    std::memset(&out, 0xee, sizeof(out));
    ASSERT_EQ(vcmi_get_pcie_info_win(1, &out), VCMI_OK);
    EXPECT_EQ(out.venderid, 0x1e2du);
    EXPECT_EQ(out.subvenderid, 0x0200u);
    EXPECT_EQ(out.deviceid, 0xd500u);
    EXPECT_EQ(out.subdeviceid, 0x0100u);
    EXPECT_EQ(out.domain, 0u) << "the version 1 answer has no domain";
    EXPECT_EQ(out.bdf_busid, 0x82u);
    EXPECT_EQ(out.bdf_deviceid, 5u);
    EXPECT_EQ(out.bdf_funcid, 2u);
    // This call takes a bare logic id with no card, and an unknown one answers "no device" instead
    // of the "invalid parameter" that card and device pairs get.
    EXPECT_EQ(vcmi_get_pcie_info_win(9, &out), VCMI_ERR_NO_DEVICE) << "a logic id the driver does not know";
}

}  // namespace
