/*
 * Drives the library's HBM manufacturer, vNPU-in-container and multi-bit ECC queries against a
 * simulated machine. A test starts a card description, then edits its keys and calls Redescribe,
 * or overwrites g_board_details.chip_kind to reach branches that depend on the chip. Outcomes are
 * judged by the return code, the log lines and, for the ECC queries, the driver calls the
 * simulator recorded. ZENTRA_SIM_FORCE makes one named driver call return a chosen code, which the
 * library is expected to turn into its own error code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "npu_machine.h"

namespace {

using card_test::CardDescription;
using card_test::Egret;
using card_test::Finch;
using testsupport::ScopedEnv;

class EccHbmTest : public card_test::NpuMachineTest {};

// ---- HBM manufacturer ---------------------------------------------------------------

TEST_F(EccHbmTest, ManufacturerIdCheckByteIsTheXorOfTheUpperBytes)
{
    // The low byte must equal the XOR of the three above it, and is then the code returned.
    // 0xffffffff passes because 0xff ^ 0xff ^ 0xff is 0xff, an id of zero passes as 0 ^ 0 ^ 0, and
    // 0x000000ff fails because its upper bytes give 0.
    const struct {
        unsigned int id;
        int result;
        unsigned short code;
    } cases[] = {
        {0x12345670, VCMI_OK, 0x70},  // 0x12 ^ 0x34 ^ 0x56 = 0x70
        {0x12345671, VCMI_ERR_INTERNAL, 0},
        {0x00000000, VCMI_OK, 0x00},
        {0xffffffff, VCMI_OK, 0xff},
        {0x000000ff, VCMI_ERR_INTERNAL, 0},
    };
    CardDescription desc = Egret();
    Start(desc);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        desc.chip1Keys = "hbm_manufacturer_id = " + std::to_string(c.id) + "\n";
        Redescribe(desc);
        // A marker that no case returns, so an untouched output can be told from a stored 0x00.
        unsigned short code = 0xabcd;
        ASSERT_EQ(vcmi_get_device_hbm_product_info(0, 1, &code), c.result);
        if (c.result == VCMI_OK) {
            EXPECT_EQ(code, c.code);
            continue;
        }
        EXPECT_EQ(code, 0xabcd) << "nothing stored";
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%x", c.id);
        std::string log = LogText("LOG_ERR");
        // The match ends at the comma after the function name, so it doesn't depend on what
        // follows there.
        EXPECT_NE(log.find(std::string("[ecc_hbm.cpp,vcmi_check_hbm_manufacturer_id,")), std::string::npos);
        // A failed check logs twice, first the check itself and then its caller, so this line is
        // looked for anywhere and the caller's as the last one.
        EXPECT_TRUE(AnyLineHas("LOG_ERR", std::string("The manufacturer_id check error. (manufacturer_id=") + hex + ")\n"));
        EXPECT_TRUE(LastLineHas("LOG_ERR", "Check hbm manufacturer_id failed. card_id=0, device_id=1, ret is -8005"));
    }
}

TEST_F(EccHbmTest, ManufacturerIsAskedOnlyOfEgretAndCraneNpus)
{
    CardDescription desc = Egret();
    desc.cardKeys = "hbm_manufacturer_id = 0x12345670\n";
    Start(desc);
    unsigned short code = 0;
    EXPECT_EQ(vcmi_get_device_hbm_product_info(0, 0, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "hbm_product_info is NULL.\n"));
    // Device 2 has a type, only the wrong one, and gives "not support"; device 5 has no type at
    // all and gives "invalid parameter".
    EXPECT_EQ(vcmi_get_device_hbm_product_info(0, 2, &code), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "device_type 1 is not support.")) << "device 2 is the MCU";
    EXPECT_EQ(vcmi_get_device_hbm_product_info(0, 5, &code), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_device_type failed. ret is -8001."));

    // Only the library's idea of the chip changes here; the simulated card is still the Egret one
    // and goes on answering with the same id, whose low byte is 0x70.
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    EXPECT_EQ(vcmi_get_device_hbm_product_info(0, 0, &code), VCMI_OK);
    EXPECT_EQ(code, 0x70);
    g_board_details.chip_kind = VCMI_CHIP_HERON;
    EXPECT_EQ(vcmi_get_device_hbm_product_info(0, 0, &code), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "This device does not support get hbm product info."));
    // Back to a supported kind, or the call below would be refused before it reached the forced
    // driver failure.
    g_board_details.chip_kind = VCMI_CHIP_EGRET;

    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_hbm_manufacturer_id=7"));
    EXPECT_EQ(vcmi_get_device_hbm_product_info(0, 0, &code), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vsmi_get_hbm_manufacturer_id failed. manufactuer_id is 0x0, ret is 7."));
}

// ---- vNPU in a container --------------------------------------------------------------

TEST_F(EccHbmTest, VnpuInDockerNeedsAVirtualChipAndADriverReportedContainer)
{
    // A refusal needs both a "vir" chip name and a container reported by the driver, which are
    // flags 3 and 6. The library's own container test alone (flag 2) isn't enough, and neither is
    // a container around the plain chip "630N".
    const struct {
        const char *chipName;
        const char *machineKeys;
        int libraryContainer;
        int result;
    } cases[] = {
        {"vir04", "container_flag = 1\n", 0, VCMI_ERR_DOCKER_OCCUPIED},                // flag 3
        {"vir04", "container_flag = 1\nhost_flag = 0\n", 0, VCMI_ERR_DOCKER_OCCUPIED},  // flag 6
        {"vir04", "", 1, VCMI_OK},                                                    // flag 2: own test only
        {"vir04", "", 0, VCMI_OK},                                                    // flag 1
        {"vir04", "host_flag = 0\n", 0, VCMI_OK},                                     // flag 4
        {"630N", "container_flag = 1\n", 0, VCMI_OK},
    };
    CardDescription desc = Egret();
    desc.cardKeys = "computing_power.1 = 10\n";
    Start(desc);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.chipName) + " / " + c.machineKeys);
        desc.machineKeys = c.machineKeys;
        desc.chip0Keys = std::string("chip_name = ") + c.chipName + "\n";
        Redescribe(desc);
        g_vcmiEnv.container = c.libraryContainer;
        EXPECT_EQ(vcmi_check_vnpu_in_docker(0, 0), c.result);
    }
    // This is a global that the loop has overwritten, so it is put back before the next check.
    g_vcmiEnv.container = 0;

    // When the chip's name can't be read, the check reports an error and doesn't answer "no vNPU".
    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_chip_info=7"));
    EXPECT_EQ(vcmi_check_vnpu_in_docker(0, 0), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vcmi_get_npu_chip_info failed. ret is -8005."));
}

// ---- Multi-bit ECC times and records -----------------------------------------------

class MultiEccTest : public card_test::NpuMachineTest {
protected:
    void SetUp() override
    {
        NpuMachineTest::SetUp();
        desc = Egret();
        // The record keys are read type, then module type, then the number of records: a query for
        // {2, 2} finds 5, {1, 2} finds 3 and {2, 0} finds 1.
        desc.cardKeys = "computing_power.1 = 10\nmulti_ecc_time = 1700000000 1700000100\n"
                        "multi_ecc_record.1.2 = 3\nmulti_ecc_record.2.2 = 5\nmulti_ecc_record.2.0 = 1\n";
        Start(desc);
    }

    // Kept as a member so that a test can change single keys and pass it to Redescribe without
    // losing the ECC data set above.
    CardDescription desc;
};

TEST_F(MultiEccTest, TimesComeFromTheDriver)
{
    vsmi_multi_ecc_time_data times{};
    ASSERT_EQ(vcmi_get_multi_ecc_time_info_v2(0, 1, &times), VCMI_OK);
    EXPECT_EQ(times.multi_record_count, 2u);
    EXPECT_EQ(times.multi_ecc_times[1], 1700000100u);
    // The simulator logs the call with its device number, which shows that device 1 was asked and
    // not the card's first device.
    EXPECT_TRUE(Called("vsmi_get_multi_ecc_time_info 1"));

    EXPECT_EQ(vcmi_get_multi_ecc_time_info_v2(0, 1, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "multi_ecc_time_data is NULL\n"));

    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_multi_ecc_time_info=7"));
    EXPECT_EQ(vcmi_get_multi_ecc_time_info_v2(0, 1, &times), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vsmi_get_multi_ecc_time_info failed. ret is 7."));
    // The driver call is still forced to fail here, yet the error is the one for a bad device: the
    // logic id is looked up first.
    EXPECT_EQ(vcmi_get_multi_ecc_time_info_v2(0, 7, &times), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vcmi_get_device_logic_id failed. ret is -8001."));
}

TEST_F(MultiEccTest, TimesAreRefusedToVnpusInContainersAndOnLarkAndWren)
{
    vsmi_multi_ecc_time_data times{};
    desc.machineKeys = "container_flag = 1\n";
    // Only chip 0 becomes virtual, so chip 1 of the same card in the same container still gets its
    // answer.
    desc.chip0Keys = "chip_name = vir10_3c_32g\n";
    Redescribe(desc);
    EXPECT_EQ(vcmi_get_multi_ecc_time_info_v2(0, 0, &times), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(LastLineHas("LOG_OP", "card_id 0 is in vnpu mode can not get multi ecc time info.\n"));
    EXPECT_EQ(vcmi_get_multi_ecc_time_info_v2(0, 1, &times), VCMI_OK) << "chip 1 is no vNPU";

    // A failed vNPU check does not stop the query.
    {
        // vcmi_check_vnpu_in_docker returns an error under this same forced failure, but the time
        // query treats that as no reason to refuse.
        ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_chip_info=7"));
        EXPECT_EQ(vcmi_get_multi_ecc_time_info_v2(0, 0, &times), VCMI_OK);
    }

    // Asks device 1, which is no vNPU, so the refusal can come only from the chip kind.
    for (int kind : {VCMI_CHIP_LARK, VCMI_CHIP_WREN}) {
        g_board_details.chip_kind = kind;
        EXPECT_EQ(vcmi_get_multi_ecc_time_info_v2(0, 1, &times), VCMI_ERR_NOT_SUPPORT);
        EXPECT_TRUE(LastLineHas("LOG_OP", "This device does not support get multi ecc time info."));
    }
}

TEST_F(MultiEccTest, OlderTimeFormAsksDeviceZeroAndRefusesCrane)
{
    vsmi_multi_ecc_time_data times{};
    ASSERT_EQ(vcmi_get_multi_ecc_time_info(0, &times), VCMI_OK);
    EXPECT_TRUE(Called("vsmi_get_multi_ecc_time_info 0"));
    EXPECT_FALSE(Called("vsmi_get_multi_ecc_time_info 1"));
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    // Drops the calls recorded so far, so the empty list below proves that the refusal comes
    // before the driver is asked anything.
    root.Remove("/sim/calls");
    EXPECT_EQ(vcmi_get_multi_ecc_time_info(0, &times), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(LastLineHas("LOG_OP", "This device does not support this api."));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(MultiEccTest, RecordsByReadAndModuleType)
{
    vsmi_ecc_common_data records[VSMI_MAX_ECC_RECORDS] = {};
    unsigned int count = 0;
    ASSERT_EQ(vcmi_get_multi_ecc_record_info_v2(0, 0, {2, 2}, &count, records), VCMI_OK);
    EXPECT_EQ(count, 5u);
    // Reads the fifth and last record, so the entries themselves must have arrived and not just
    // their count.
    EXPECT_EQ(records[4].physical_addr_low, 4u);
    EXPECT_TRUE(Called("vsmi_get_multi_ecc_record_info 0 2 2"));

    // Read types 0 and 3 lie just outside the accepted 1 and 2. Module type 2 is refused on finch
    // as an error, while lark refuses the whole query and logs it as an operation.
    const struct {
        unsigned int readType;
        unsigned int moduleType;
        int chipKind;
        int result;
        const char *line;
        const char *level;
    } refusals[] = {
        {0, 2, VCMI_CHIP_EGRET, VCMI_ERR_NOT_SUPPORT, "This read_type does not support get multi ecc record info.",
         "LOG_OP"},
        {3, 2, VCMI_CHIP_EGRET, VCMI_ERR_NOT_SUPPORT, "This read_type does not support get multi ecc record info.",
         "LOG_OP"},
        {1, 2, VCMI_CHIP_FINCH, VCMI_ERR_NOT_SUPPORT, "module_type is not support. module_type=2", "LOG_ERR"},
        {1, 2, VCMI_CHIP_LARK, VCMI_ERR_NOT_SUPPORT, "This device does not support get multi ecc record info.",
         "LOG_OP"},
    };
    for (const auto &r : refusals) {
        SCOPED_TRACE(r.line);
        g_board_details.chip_kind = r.chipKind;
        // Cleared for each row, as the successful query above has already recorded this driver
        // call.
        root.Remove("/sim/calls");
        EXPECT_EQ(vcmi_get_multi_ecc_record_info_v2(0, 0, {r.readType, r.moduleType}, &count, records), r.result);
        EXPECT_TRUE(LastLineHas(r.level, r.line));
        EXPECT_FALSE(Called("vsmi_get_multi_ecc_record_info"));
    }
    // Finch refuses module type 2 but takes 0, for which the fixture holds one record.
    g_board_details.chip_kind = VCMI_CHIP_FINCH;
    EXPECT_EQ(vcmi_get_multi_ecc_record_info_v2(0, 0, {2, 0}, &count, records), VCMI_OK) << "DDR on finch";
    EXPECT_EQ(count, 1u);
    // Egret again, since finch would refuse the module type 2 used from here on.
    g_board_details.chip_kind = VCMI_CHIP_EGRET;

    EXPECT_EQ(vcmi_get_multi_ecc_record_info_v2(0, 0, {1, 2}, nullptr, records), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "ecc_common_data_s or ecc_count is NULL\n"));

    // Now chip 1 is the virtual one. The forced failure below asks device 0, which isn't virtual
    // and so still gets as far as the driver.
    desc.machineKeys = "container_flag = 1\n";
    desc.chip1Keys = "chip_name = vir05_1c_16g\n";
    Redescribe(desc);
    EXPECT_EQ(vcmi_get_multi_ecc_record_info_v2(0, 1, {1, 2}, &count, records), VCMI_ERR_NO_PERMISSION);
    EXPECT_TRUE(LastLineHas("LOG_OP", "card_id 0 is in vnpu mode can not get multi ecc record info.\n"));

    ScopedEnv forced("ZENTRA_SIM_FORCE", std::string("vsmi_get_multi_ecc_record_info=7"));
    EXPECT_EQ(vcmi_get_multi_ecc_record_info_v2(0, 0, {1, 2}, &count, records), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "call vsmi_get_multi_ecc_record_info failed. ret is 7."));
}

TEST_F(MultiEccTest, OlderRecordFormWidensItsBytes)
{
    vsmi_ecc_common_data records[VSMI_MAX_ECC_RECORDS] = {};
    unsigned int count = 0;
    // This form takes the count before the two types and has no device argument; the recorded call
    // shows device 0, read type 1 and module type 2.
    ASSERT_EQ(vcmi_get_multi_ecc_record_info(0, &count, 1, 2, records), VCMI_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_TRUE(Called("vsmi_get_multi_ecc_record_info 0 1 2"));
    // 255 is neither of the accepted read types, so it is refused like 0 and 3 in the newer form.
    EXPECT_EQ(vcmi_get_multi_ecc_record_info(0, &count, 255, 2, records), VCMI_ERR_NOT_SUPPORT);
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    EXPECT_EQ(vcmi_get_multi_ecc_record_info(0, &count, 1, 2, records), VCMI_ERR_NOT_SUPPORT);
    EXPECT_TRUE(LastLineHas("LOG_OP", "This device does not support this api."));
}

}  // namespace
