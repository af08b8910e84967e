// Versions and compatibility, the device-information setters and waits, and
// the card's customized information.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "npu_machine.h"
#include "vcmi_devinfo.h"
#include "vcmi_version.h"

namespace {

using card_test::CardDescription;
using card_test::NpuMachineTest;
using testsupport::ScopedEnv;

struct JudgeCase {
    const char *version;
    const char *list;
    unsigned int answer;
};

// An inner pair is one range, and the ranges are tried in turn: 6.5.1 misses [6.4.0,6.4.4] but is
// accepted by [6.5.0,6.5.9], while 6.4.5 falls between the two and is rejected. An empty list
// accepts nothing.
const JudgeCase kJudge[] = {
    {"6.4.5", "[6.4.0,6.4.9]", VCMI_COMPATIBLE},
    {"6.4.5", "[6.4.0,6.4.4],[6.5.0,6.5.9]", VCMI_NOT_COMPATIBLE},
    {"6.4.10", "[6.4.0,6.4.9]", VCMI_COMPATIBLE},  // cut to the bound's length: 6.4.1
    {"6.4.5", "[6.4.0", VCMI_NOT_COMPATIBLE},       // a lone low bound
    {"6.5.1", "[6.4.0,6.4.4],[6.5.0,6.5.9]", VCMI_COMPATIBLE},
    {"6.4.5", "", VCMI_NOT_COMPATIBLE},
};

TEST(Compatibility, JudgeTable)
{
    for (const JudgeCase &c : kJudge) {
        SCOPED_TRACE(std::string(c.version) + " in " + c.list);
        unsigned int answer = 0;
        // The return code tells only whether the question could be judged. "Not compatible" is a
        // verdict in the output, so it comes with VCMI_OK too.
        EXPECT_EQ(vcmi_judge_compatibility(c.version, c.list, &answer), VCMI_OK);
        EXPECT_EQ(answer, c.answer);
    }
    unsigned int answer = 0;
    // A single bound of 255 digits is too long to be handled, and the call then fails instead of
    // giving a verdict.
    std::string longBound = "[" + std::string(255, '6') + ",7]";
    EXPECT_EQ(vcmi_judge_compatibility("6.4.5", longBound.c_str(), &answer), VCMI_ERR_SECURE_FUNC);
    EXPECT_EQ(vcmi_judge_compatibility(nullptr, "[1,2]", &answer), VCMI_ERR_INVALID_PARA);
}

class VersionTest : public NpuMachineTest {
protected:
    // The chip gets one component, number 0, whose version serves as the firmware version. The
    // driver's version is fixed at 6.4.7, so the two differ unless a test asks for that value. The
    // description is kept in `desc` so that a test can alter it and call Redescribe.
    void StartCard(const std::string &firmware, const std::string &extraChipKeys = "")
    {
        desc = card_test::Finch();
        desc.chip0Keys = "components = 0\ncomponent_version.0 = " + firmware + "\n" + extraChipKeys;
        desc.machineKeys = "version = 6.4.7\n";
        Start(desc);
    }

    // The version file is found in two steps: the install information names the driver's root
    // path, and driver/version.info is read below it. Removing the first file is therefore enough
    // to make the driver look as if it were not installed.
    void InstallDriver(const std::string &versionInfo)
    {
        root.WriteFile("/etc/zentra_install.info", "Driver_Install_Path_Param=/usr/local/zentra\n");
        root.WriteFile("/usr/local/zentra/driver/version.info", versionInfo);
    }

    CardDescription desc;
};

TEST_F(VersionTest, KeysOfTheDriversVersionFile)
{
    StartCard("6.4.5");
    char value[64];
    // This must precede InstallDriver: with no install information there is no file to open, which
    // is a different error from a file that lacks the key.
    EXPECT_EQ(vcmi_version_info_of_drv_by_field("compatible_version_fw", value, sizeof(value)), VCMI_ERR_OPEN_FILE);
    InstallDriver("package_version=6.4.7\ncompatible_version_fw=\nother=1\n");
    EXPECT_EQ(vcmi_version_info_of_drv_by_field("compatible_version_fw", value, sizeof(value)),
              VCMI_ERR_KEY_NOT_FOUND) << "nothing after the '='";
    EXPECT_EQ(vcmi_version_info_of_drv_by_field("package_version", value, sizeof(value)), VCMI_OK);
    EXPECT_STREQ(value, "6.4.7\n") << "the value keeps its line end";
    // The value with its line end is 6 characters, 7 with the terminator, so 4 bytes cannot hold
    // it. The call fails rather than reporting a cut value as a success.
    EXPECT_EQ(vcmi_version_info_of_drv_by_field("package_version", value, 4), VCMI_ERR_INTERNAL) << "too long";
}

TEST_F(VersionTest, CompatibilityOfADevice)
{
    struct Row {
        const char *name;
        const char *firmware;
        const char *versionInfo;  // null: no driver install information
        const char *flashList;    // the chip's "compatible_version_drv"; null: not readable
        unsigned int answer;
    };
    // The second row has firmware 6.3.0 inside the driver's range [6.3.0,6.3.9] and is still not
    // compatible, so the 6.4. floor overrides the list. In the last row 6.5.5 misses the driver's
    // range, but that alone is no verdict: the flash list is consulted, and as it cannot be read
    // the answer says so.
    const Row rows[] = {
        {"in the driver's list", "6.4.5", "compatible_version_fw=[6.4.0,6.4.9]\n", nullptr, VCMI_COMPATIBLE},
        {"older than 6.4.", "6.3.0", "compatible_version_fw=[6.3.0,6.3.9]\n", nullptr, VCMI_NOT_COMPATIBLE},
        {"no driver list, unreadable flash list", "6.4.5", nullptr, nullptr, VCMI_COMPAT_LIST_UNREADABLE},
        {"outside the driver's list, unreadable flash list", "6.5.5", "compatible_version_fw=[6.4.0,6.4.9]\n",
         nullptr, VCMI_COMPAT_LIST_UNREADABLE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        StartCard(r.firmware);
        // The install information of an earlier row would otherwise remain and give the third row
        // a driver list it must not have.
        root.Remove("/etc/zentra_install.info");
        if (r.versionInfo != nullptr) {
            InstallDriver(r.versionInfo);
        }
        // Starting the card may record driver calls of its own. Clearing the record here makes the
        // check below speak of the compatibility query alone.
        root.Remove("/sim/calls");
        unsigned int answer = 0;
        EXPECT_EQ(vcmi_get_device_compatibility(0, 0, &answer), VCMI_OK);
        EXPECT_EQ(answer, r.answer);
        // Reading the flash list goes through vsmi_get_user_config. The comparison works both
        // ways: the call must be made when the driver's list does not settle the question, and
        // must not be made when it does or when the firmware is too old.
        EXPECT_EQ(Called("vsmi_get_user_config"), r.answer == VCMI_COMPAT_LIST_UNREADABLE);
    }
    unsigned int answer = 0;
    g_vcmiEnv.nonroot = 1;
    EXPECT_EQ(vcmi_get_device_compatibility(0, 0, &answer), VCMI_ERR_NO_PERMISSION);
    // Root rights are restored before the kind is changed, so that the next refusal is due to the
    // chip kind and not to the caller.
    g_vcmiEnv.nonroot = 0;
    g_board_details.chip_kind = VCMI_CHIP_LARK;
    EXPECT_EQ(vcmi_get_device_compatibility(0, 0, &answer), VCMI_ERR_NOT_SUPPORT);
}

// A chip with several firmware components: the firmware version is the
// first one's, which the driver gives to a caller that has room for one.
TEST_F(VersionTest, FirmwareVersionIsTheFirstComponentsOfSeveral)
{
    StartCard("6.4.5", "");
    // Component 3 has a version of its own, 1.0.0, which would show up at once if the wrong
    // component were taken. It also lies outside the range used below, so the compatibility
    // verdict depends on the choice as well.
    desc.chip0Keys = "components = 0 3 8\ncomponent_version.0 = 6.4.5\ncomponent_version.3 = 1.0.0\n";
    Redescribe(desc);
    char version[64] = {};
    EXPECT_EQ(vcmi_get_firmware_version(0, 0, version, sizeof(version)), VCMI_OK);
    EXPECT_STREQ(version, "6.4.5");
    InstallDriver("compatible_version_fw=[6.4.0,6.4.9]\n");
    unsigned int answer = 0;
    EXPECT_EQ(vcmi_get_device_compatibility(0, 0, &answer), VCMI_OK);
    EXPECT_EQ(answer, VCMI_COMPATIBLE);
}

// `len` is the buffer size told to the function, which may be smaller than the real array of 64
// bytes. `text` is compared only when `code` is VCMI_OK.
struct OsCase {
    const char *name;
    const char *file;
    unsigned int len;
    int code;
    const char *text;
};

// The key counts only at the start of a line, so X_PRETTY_NAME is passed over and the next line
// gives "yes". A missing key gives "NA", but a key with nothing after it gives an empty text.
// Quotes are dropped even if the closing one is absent. "Linux 1" needs 8 bytes with its
// terminator, so a length of 4 fails.
const OsCase kOs[] = {
    {"quoted", "NAME=x\nPRETTY_NAME=\"Linux 1\"\n", 64, VCMI_OK, "Linux 1"},
    {"no such line", "NAME=x\nID=y\n", 64, VCMI_OK, "NA"},
    {"empty value", "PRETTY_NAME=\n", 64, VCMI_OK, ""},
    {"a lone quote without a line end", "PRETTY_NAME=\"", 64, VCMI_OK, ""},
    {"unquoted", "PRETTY_NAME=Plain OS\n", 64, VCMI_OK, "Plain OS"},
    {"unterminated quote", "PRETTY_NAME=\"Half\n", 64, VCMI_OK, "Half"},
    {"key inside another line", "X_PRETTY_NAME=\"no\"\nPRETTY_NAME=\"yes\"\n", 64, VCMI_OK, "yes"},
    {"buffer too small", "PRETTY_NAME=\"Linux 1\"\n", 4, VCMI_ERR_SECURE_FUNC, ""},
};

TEST_F(VersionTest, OsVersionFromTheReleaseFile)
{
    StartCard("6.4.5");
    char text[64];
    // There is no release file yet, but the product type is checked first, so the answer is "not
    // supported". Once the type is 15 the same call gets as far as the file and fails to open it.
    EXPECT_EQ(vcmi_get_os_version(text, sizeof(text)), VCMI_ERR_NOT_SUPPORT) << "product type 15 only";
    g_board_details.product_type = 15;
    EXPECT_EQ(vcmi_get_os_version(text, sizeof(text)), VCMI_ERR_OPEN_FILE);
    for (const OsCase &c : kOs) {
        SCOPED_TRACE(c.name);
        root.WriteFile("/etc/os-release", c.file);
        // Text left by the previous case must not be able to satisfy the comparison of this one.
        std::memset(text, 0, sizeof(text));
        EXPECT_EQ(vcmi_get_os_version(text, c.len), c.code);
        if (c.code == VCMI_OK) {
            EXPECT_STREQ(text, c.text);
        }
    }
    std::string longLine = "PRETTY_NAME=\"" + std::string(400, 'x') + "\"\n";
    root.WriteFile("/etc/os-release", longLine);
    EXPECT_EQ(vcmi_get_os_version(text, sizeof(text)), VCMI_ERR_SECURE_FUNC) << "more than the buffer holds";
}

TEST_F(VersionTest, LibraryDriverAndDeviceVersions)
{
    StartCard("6.4.5", "boot_status = 0\n");
    char text[64];
    // The smallest accepted length is 16, whatever the text needs: "7.2.rc4.b101" with its
    // terminator would fit in 13 bytes.
    EXPECT_EQ(vcmi_get_vcmi_version(text, 15), VCMI_ERR_INVALID_PARA);
    ASSERT_EQ(vcmi_get_vcmi_version(text, 16), VCMI_OK);
    EXPECT_STREQ(text, "7.2.rc4.b101");
    ASSERT_EQ(vcmi_get_driver_version(text, sizeof(text)), VCMI_OK);
    EXPECT_STREQ(text, "6.4.7");
    unsigned int len = 0;
    // The device version likewise has a minimum length: 63 is refused although the version has
    // only 5 characters, and 64 is accepted.
    EXPECT_EQ(vcmi_get_version(0, 0, text, 63, &len), VCMI_ERR_INVALID_PARA);
    ASSERT_EQ(vcmi_get_version(0, 1, text, sizeof(text), &len), VCMI_OK);
    EXPECT_EQ(len, 5u);
    // This marker file alone turns the driver version into "not supported", although the same call
    // succeeded above. It is written last because it stays for the rest of the test.
    root.WriteFile("/run/robind_not_present", "");
    EXPECT_EQ(vcmi_get_driver_version(text, sizeof(text)), VCMI_ERR_NOT_SUPPORT);
}

TEST_F(VersionTest, DriverHealthErrorCodesAndDeviceCount)
{
    desc = card_test::Finch();
    desc.machineKeys = "driver_health = 3\ndriver_errorcodes = 0x81 0x82 0x83\nall_device_count = 7\n";
    Start(desc);
    unsigned int health = 0;
    ASSERT_EQ(vcmi_get_driver_health(&health), VCMI_OK);
    EXPECT_EQ(health, 3u);
    unsigned int codes[3] = {};
    int count = 0;
    // With too little room the call fails as a whole; it does not report a success with the first
    // two codes.
    EXPECT_EQ(vcmi_get_driver_errorcode(&count, codes, 2), VCMI_ERR_INVALID_PARA) << "three codes, room for two";
    ASSERT_EQ(vcmi_get_driver_errorcode(&count, codes, 3), VCMI_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(codes[2], 0x83u);
    int all = 0;
    ASSERT_EQ(vcmi_get_all_device_count(&all), VCMI_OK);
    EXPECT_EQ(all, 7);
    // Being in a container is enough for the refusal here, without the non-root flag. The main
    // board id above is refused only when both are set.
    g_vcmiEnv.container = 1;
    EXPECT_EQ(vcmi_get_all_device_count(&all), VCMI_ERR_NO_PERMISSION);
    g_vcmiEnv.container = 0;
}

// ---- Device-information setters and waits ----------------------------------------------------

class DevinfoTest : public NpuMachineTest {
protected:
    void SetUp() override
    {
        NpuMachineTest::SetUp();
        Start(card_test::Finch());
        // The copy is taken after Start has filled in the board details, so RulesTable can go back
        // to the real card before each row.
        started = g_board_details;
    }

    vcmi_board_details started{};
};

// The call is stored as a function because it may run only after the row's chip kind, product type
// and user flag are in place; running it while the table is built would be too early.
struct DevinfoCase {
    const char *name;
    int chipKind;
    int productType;
    bool user;
    std::function<int()> op;
    int code;
};

// The size covers the longest length passed below, 545 bytes, so even the refused revocation
// points at memory that is really there.
const unsigned char kData[600] = {1};

// Most rows come in pairs around a limit or a permission. Heron opens 11/3 to ordinary users but
// not 11/2; 544 bytes of revocation data pass and 545 do not. Time-outs from -1 to 30000 are
// accepted: both ends get VCMI_ERR_ID_NOT_FOUND, which shows they passed the range check, while -2
// and 30001 get VCMI_ERR_INVALID_PARA. The pkcs setting on product 5 succeeds even with card and
// device 9.
const DevinfoCase kDevinfo[] = {
    {"heron 11/3 as a user", VCMI_CHIP_HERON, 6, true, [] { return vcmi_set_device_info(0, 0, 11, 3, kData, 4); },
     VCMI_OK},
    {"heron 11/2 as a user", VCMI_CHIP_HERON, 6, true, [] { return vcmi_set_device_info(0, 0, 11, 2, kData, 4); },
     VCMI_ERR_NO_PERMISSION},
    {"egret 8/11", VCMI_CHIP_EGRET, 6, false, [] { return vcmi_set_device_info(0, 0, 8, 11, kData, 4); }, VCMI_OK},
    {"egret 8/13", VCMI_CHIP_EGRET, 6, false, [] { return vcmi_set_device_info(0, 0, 8, 13, kData, 4); },
     VCMI_ERR_NOT_SUPPORT},
    {"egret 8/300", VCMI_CHIP_EGRET, 6, false, [] { return vcmi_set_device_info(0, 0, 8, 300, kData, 4); },
     VCMI_ERR_NOT_SUPPORT},
    {"main 32772", VCMI_CHIP_FINCH, 6, false, [] { return vcmi_set_device_info(0, 0, 32772, 0, kData, 4); },
     VCMI_ERR_INVALID_PARA},
    {"pkcs on product 5", VCMI_CHIP_FINCH, 5, false, [] { return vcmi_set_device_info(9, 9, 53, 0, kData, 4); },
     VCMI_OK},
    {"pkcs on product 7", VCMI_CHIP_FINCH, 7, false, [] { return vcmi_set_device_info(0, 0, 53, 0, kData, 4); },
     VCMI_ERR_NOT_SUPPORT},
    {"read pkcs on product 7", VCMI_CHIP_FINCH, 7, false,
     [] {
         unsigned char b[4];
         unsigned int size = 4;
         return vcmi_get_device_info(0, 0, 53, 0, b, &size);
     },
     VCMI_ERR_NOT_SUPPORT},
    {"revocation of 544 bytes", VCMI_CHIP_HERON, 6, false,
     [] { return vcmi_set_device_sec_revocation(0, 0, 2, kData, 544); }, VCMI_OK},
    {"revocation of 545 bytes", VCMI_CHIP_HERON, 6, false,
     [] { return vcmi_set_device_sec_revocation(0, 0, 2, kData, 545); }, VCMI_ERR_INVALID_PARA},
    {"revocation type 3", VCMI_CHIP_HERON, 6, false, [] { return vcmi_set_device_sec_revocation(0, 0, 3, kData, 544); },
     VCMI_ERR_INVALID_PARA},
    {"revocation on finch", VCMI_CHIP_FINCH, 6, false,
     [] { return vcmi_set_device_sec_revocation(0, 0, 0, kData, 544); }, VCMI_ERR_NOT_SUPPORT},
    {"fault event, time-out -1", VCMI_CHIP_FINCH, 6, false,
     [] {
         vsmi_event_filter f{};
         vsmi_event e{};
         return vcmi_get_fault_event(0, 0, -1, &f, &e);
     },
     VCMI_ERR_ID_NOT_FOUND /* the machine describes no event */},
    {"fault event, time-out 30000", VCMI_CHIP_FINCH, 6, false,
     [] {
         vsmi_event_filter f{};
         vsmi_event e{};
         return vcmi_get_fault_event(0, 0, 30000, &f, &e);
     },
     VCMI_ERR_ID_NOT_FOUND},
    {"fault event, time-out -2", VCMI_CHIP_FINCH, 6, false,
     [] {
         vsmi_event_filter f{};
         vsmi_event e{};
         return vcmi_get_fault_event(0, 0, -2, &f, &e);
     },
     VCMI_ERR_INVALID_PARA},
    {"fault event, time-out 30001", VCMI_CHIP_FINCH, 6, false,
     [] {
         vsmi_event_filter f{};
         vsmi_event e{};
         return vcmi_get_fault_event(0, 0, 30001, &f, &e);
     },
     VCMI_ERR_INVALID_PARA},
    {"boot area as a user", VCMI_CHIP_FINCH, 6, true, [] { return vcmi_switch_boot_area(0, 2); },
     VCMI_ERR_NO_PERMISSION},
    {"container service as a user", VCMI_CHIP_FINCH, 6, true, [] { return vcmi_set_container_service_enable(); },
     VCMI_ERR_NO_PERMISSION},
    {"container service", VCMI_CHIP_FINCH, 6, false, [] { return vcmi_set_container_service_enable(); }, VCMI_OK},
};

TEST_F(DevinfoTest, RulesTable)
{
    for (const DevinfoCase &c : kDevinfo) {
        SCOPED_TRACE(c.name);
        // The whole structure is restored first and then two fields are overridden, so that
        // nothing an earlier row changed in it carries over.
        g_board_details = started;
        g_board_details.chip_kind = c.chipKind;
        g_board_details.product_type = c.productType;
        g_vcmiEnv.nonroot = c.user ? 1 : 0;
        EXPECT_EQ(c.op(), c.code);
    }
    g_vcmiEnv.nonroot = 0;
}

TEST_F(DevinfoTest, SettingsReachTheDriver)
{
    ASSERT_EQ(vcmi_set_device_info(0, 1, 8, 11, kData, 4), VCMI_OK);
    // The logged ids are the caller's card and device; the driver record checked at the end holds
    // the chip's own id, which is also 1 here.
    EXPECT_TRUE(LastLineHas("LOG_OP", "set device info success. card_id=0, device_id=1,main_cmd=8, sub_cmd=11"));
    vsmi_event_filter filter{};
    auto handler = [](vsmi_event *) {};
    // The pair (-1, -1) names no single device. It is passed on as one id, and -1 as an unsigned
    // 32-bit number is the 4294967295 expected in the call record.
    ASSERT_EQ(vcmi_subscribe_fault_event(-1, -1, &filter, handler), VCMI_OK);
    vsmi_power_state_info_v2 state{};
    state.value = 30;
    ASSERT_EQ(vcmi_set_power_state(0, 1, &state), VCMI_OK);
    EXPECT_TRUE(LastLineHas("LOG_OP", "Set the power state for chip 1 of card success.sleep_time=30."));
    auto calls = Calls();
    // Exactly three records means that these operations added no other recorded driver calls, so
    // the indexes below match the order of the calls above.
    ASSERT_EQ(calls.size(), 3u);
    // rfind with position 0 tests for a prefix, so what follows in the record is left unchecked.
    // The numbers are chip 1, main command 8, sub-command 11 and the data size 4.
    EXPECT_EQ(calls[0].rfind("vsmi_set_device_info 1 8 11 4 ", 0), 0u);
    EXPECT_EQ(calls[1].rfind("vsmi_subscribe_fault_event 4294967295 ", 0), 0u) << "no lookup for (-1, -1)";
    EXPECT_EQ(calls[2].rfind("vsmi_set_power_state_v2 1 ", 0), 0u);
}

// ---- Customized information -------------------------------------------------------------------

TEST_F(DevinfoTest, CustomizedInformationIsWrittenOnce)
{
    ScopedEnv sleep("ZENTRA_SLEEP_SCALE", std::string("0"));
    // The key is present but empty, which stands for a card whose information can be written and
    // has not been yet.
    UseMachine(card_test::CardMachine(card_test::Finch()) + "customized_info = \n");
    std::string text(256, 'c');
    // 256 characters are one too many. This attempt must come before the valid write, because
    // after that a further write is refused for another reason.
    EXPECT_EQ(vcmi_set_card_customized_info(0, text.c_str(), 256), VCMI_ERR_INVALID_PARA);
    char info[VCMI_CUSTOMIZED_INFO_BUF];
    // Starting from -1 proves that the 0 expected below was written by the call.
    int len = -1;
    ASSERT_EQ(vcmi_get_customized_info_api(0, info, &len), VCMI_OK);
    EXPECT_EQ(len, 0) << "nothing stored yet";
    ASSERT_EQ(vcmi_set_card_customized_info(0, text.c_str(), 255), VCMI_OK);
    EXPECT_TRUE(LastLineHas("LOG_OP", "set customized info success. card_id=0"));
    // The second text is short and valid, so only the fact that something is already stored can
    // cause this refusal.
    EXPECT_EQ(vcmi_set_card_customized_info(0, "other", 5), VCMI_ERR_NO_PERMISSION);
    // The stored 255 characters need 256 bytes with the terminator, so a buffer of 255 fails and
    // one of 256 is just enough.
    EXPECT_EQ(vcmi_get_card_customized_info(0, info, 255), VCMI_ERR_INTERNAL) << "no room for the terminator";
    ASSERT_EQ(vcmi_get_card_customized_info(0, info, 256), VCMI_OK);
    EXPECT_EQ(std::string(info), text.substr(0, 255));
    ASSERT_EQ(vcmi_get_customized_info_api(0, info, &len), VCMI_OK);
    EXPECT_EQ(len, 255);

    g_board_details.chip_kind = VCMI_CHIP_HERON;
    // The failed calls above may have logged errors. With the log directory removed, the error log
    // read below can hold only what the refused read wrote.
    root.Remove("/var/log");
    EXPECT_EQ(vcmi_get_card_customized_info(0, info, 256), VCMI_ERR_NOT_SUPPORT);
    EXPECT_EQ(LogText("LOG_ERR"), "") << "the reader logs nothing for it";
    EXPECT_EQ(vcmi_set_card_customized_info(0, "x", 1), VCMI_ERR_NOT_SUPPORT);
}

}  // namespace
