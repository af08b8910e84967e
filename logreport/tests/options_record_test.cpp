// What the option parsers put into the parsed record: the value texts sent to
// the device and the limits of the continuous export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kyn_args.h"
#include "kyn_fixture.h"
#include "kyn_options.h"
#include "testsupport/sysroot.h"

namespace {

using testsupport::ScopedEnv;

// Runs one subcommand's parser in-process on "<word> <args>"; its console
// lines are kept out of the test output.
struct Parsed {
    int32_t rc;
    ArgInfo info;
    std::string out;
};

// The word picks the parser, config or else report, and also stands as argv[0], so the options
// begin at index 1 as they do in a main.
Parsed Parse(const std::string &word, const std::string &args)
{
    std::vector<std::string> words = kyn_test::Words(word + " " + args);
    // The pointers reach into the strings of words, so words must neither change nor go away
    // before the parser returns.
    std::vector<char *> argv;
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    // Ends the list as a main's argv ends. argc is taken from words and leaves this entry out:
    // "report --permanent" gives argc 2 and three entries.
    argv.push_back(nullptr);
    Parsed p;
    KynInitArgInfo(&p.info);
    // A capture has to be closed by GetCapturedStdout before the next one starts, so nothing may
    // return between the two.
    testing::internal::CaptureStdout();
    int argc = static_cast<int>(words.size());
    p.rc = word == "config" ? KynGetConfigOptions(argc, argv.data(), &p.info)
                            : KynGetReportOptions(argc, argv.data(), &p.info);
    p.out = testing::internal::GetCapturedStdout();
    return p;
}

class OptionsRecord : public ::testing::Test {
protected:
    kyn_test::Host host_;
    // The parsers run in this process and do not get Host::Env, so the machine is named in the
    // test's own environment. It must stay declared after host_, whose path it needs.
    ScopedEnv machine_{"ZENTRA_SIM_MACHINE", host_.MachinePath()};
};

TEST_F(OptionsRecord, ConfigValueTexts)
{
    struct Row {
        const char *args;
        uint32_t subCmd;
        const char *value;
        // 64 is expected where no -d is given: one past the 0-63 that the tool's refusal text
        // allows, so it cannot be mistaken for a chosen device.
        uint16_t deviceId;
    };
    // Core ids fill the low four bytes, the first id lowest, with 0xFF in unused ones; switch 1
    // sets bit 56. So "1,2" with switch 0 is 0xFFFF0201 = 4294902273, and switch 1 adds
    // 72057594037927936. "254,0,7,9" is 254 + 0 + 7*65536 + 9*16777216 = 151453950. For 0xFFFF the
    // low four bytes are zero. Module names are upper-cased here, while the single-letter style
    // sends them as typed.
    const Row rows[] = {
        {"--set --aic_switch 0 --coreid 1,2", AIC_SWITCH, "4294902273", 64},
        {"--set --aic_switch 1 --coreid 1,2", AIC_SWITCH, "72057598332830209", 64},
        {"--set --aiv_switch 1 --coreid 0xFFFF", AIV_SWITCH, "72057594037927936", 64},
        {"--set --aic_switch 0 --coreid 254,0,7,9", AIC_SWITCH, "151453950", 64},
        {"--set --icachecheck 131072", ICACHE_RANGE, "131072", 64},
        {"--set --icachecheck 0 -d 1", ICACHE_RANGE, "0", 1},
        {"--set --accelerator_recover 0", ACCELERATOR_RECOVER, "0", 64},
        {"--set --singlecommit 1 -d 2", SINGLE_COMMIT, "1", 2},
        {"--set --log --module fmk:debug", LOG_LEVEL, "SetLogLevel(1)[FMK:DEBUG]", 64},
        {"--set --log --module 46:null", LOG_LEVEL, "SetLogLevel(1)[46:NULL]", 64},
        {"--set --log -g warning -d 3", LOG_LEVEL, "SetLogLevel(0)[WARNING]", 3},
        {"--set --log --event Disable", LOG_LEVEL, "SetLogLevel(2)[DISABLE]", 64},
        {"--get --log --global info", LOG_LEVEL, "SetLogLevel(0)[INFO]", 64},
        {"--get", INVALID_TYPE, "", 64},
    };
    for (const Row &row : rows) {
        Parsed p = Parse("config", row.args);
        ASSERT_EQ(p.rc, 0) << row.args << "\n" << p.out;
        EXPECT_EQ(p.info.subCmd, row.subCmd) << row.args;
        EXPECT_STREQ(p.info.value, row.value) << row.args;
        // The length counts the ending zero, so "131072" gives 7, but an empty value gives 0 and
        // not 1.
        EXPECT_EQ(p.info.valueLen, row.value[0] == '\0' ? 0u : std::string(row.value).size() + 1) << row.args;
        EXPECT_EQ(p.info.deviceId, row.deviceId) << row.args;
        EXPECT_EQ(p.out, "") << row.args;
    }
}

TEST_F(OptionsRecord, PermanentLimitsTakeTheirDefaultsInFieldOrder)
{
    Parsed p = Parse("report", "--permanent");
    ASSERT_EQ(p.rc, 0) << p.out;
    EXPECT_EQ(p.info.cmdType, REPORT_PERMANENT);
    EXPECT_EQ(p.info.deviceId, 64);
    FileAgeingParam f = KynGetAgeingParam(&p.info);
    // Values pair up with want by position, so both lists must be changed together: the eight log
    // limits are 10, then come stackcore 50, ylogd 2, app folders 8, fault events 10 and bbox
    // 1000.
    const uint32_t got[] = {f.sysLogFileNum,      f.sysLogFileSize,     f.eventLogFileNum,  f.eventLogFileSize,
                            f.securityLogFileNum, f.securityLogFileSize, f.firmwareLogFileNum,
                            f.firmwareLogFileSize, f.stackcoreFileNum,  f.ylogdLogFileNum,  f.deviceAppDirNum,
                            f.faultEventDirNum,   f.bboxDirNum};
    const uint32_t want[] = {10, 10, 10, 10, 10, 10, 10, 10, 50, 2, 8, 10, 1000};
    EXPECT_EQ(std::vector<uint32_t>(std::begin(got), std::end(got)),
              std::vector<uint32_t>(std::begin(want), std::end(want)));
}

TEST_F(OptionsRecord, EachLimitOptionFillsItsOwnField)
{
    struct Row {
        const char *option;
        uint32_t FileAgeingParam::*field;
        uint32_t value;
    };
    // Each value differs from its field's default and from the other rows' values, so an option
    // that is ignored or lands in another field shows up.
    const Row rows[] = {
        {"--sys_log_num", &FileAgeingParam::sysLogFileNum, 1000},
        {"--sys_log_size", &FileAgeingParam::sysLogFileSize, 100},
        {"--fw_log_num", &FileAgeingParam::firmwareLogFileNum, 7},
        {"--fw_log_size", &FileAgeingParam::firmwareLogFileSize, 3},
        {"--event_log_num", &FileAgeingParam::eventLogFileNum, 4},
        {"--event_log_size", &FileAgeingParam::eventLogFileSize, 5},
        {"--sec_log_num", &FileAgeingParam::securityLogFileNum, 6},
        {"--sec_log_size", &FileAgeingParam::securityLogFileSize, 1},
        {"--stackcore_num", &FileAgeingParam::stackcoreFileNum, 99},
        {"--fault_event_num", &FileAgeingParam::faultEventDirNum, 20},
        {"--bbox_num", &FileAgeingParam::bboxDirNum, 10000},
        {"--ylogd_log_num", &FileAgeingParam::ylogdLogFileNum, 9},
        {"--app_dir_num", &FileAgeingParam::deviceAppDirNum, 11},
    };
    for (const Row &row : rows) {
        Parsed p = Parse("report", std::string("--permanent ") + row.option + " " + std::to_string(row.value));
        ASSERT_EQ(p.rc, 0) << row.option << "\n" << p.out;
        FileAgeingParam f = KynGetAgeingParam(&p.info);
        EXPECT_EQ(f.*row.field, row.value) << row.option;
        // Every other field keeps its default.
        for (int32_t code = REPORT_ARGS_SYS_LOG_NUM; code <= REPORT_ARGS_DEVICE_APP_DIR_NUM; ++code) {
            if (PERMANENT_ARGS_FIELD[code] != row.field) {
                EXPECT_EQ(f.*PERMANENT_ARGS_FIELD[code], static_cast<uint32_t>(PERMANENT_ARGS_RANGE[code].def))
                    << row.option << " changed the field of code " << code;
            }
        }
    }
}

TEST_F(OptionsRecord, OneShotReportChoices)
{
    struct Row {
        const char *args;
        uint32_t subCmd;
        int32_t reportType;
        // -1 means that --print was absent, since 0 is a value the option itself can give.
        int32_t printMode;
        // 8 means that --log_level was absent; it lies outside the values the rows give, 4 for
        // warning and 7 for debug.
        int32_t selfLogLevel;
    };
    const Row rows[] = {
        {"", REPORT_DEFAULT, 0, -1, 8},
        {"--all", REPORT_ALL, 0, -1, 8},
        {"-f", REPORT_FORCE, 0, -1, 8},
        {"-t 4 --print 1 --log_level warning", REPORT_TYPE, 4, 1, 4},
        {"--type 2 --print 0 --log_level debug", REPORT_TYPE, 2, 0, 7},
    };
    for (const Row &row : rows) {
        Parsed p = Parse("report", row.args);
        ASSERT_EQ(p.rc, 0) << row.args << "\n" << p.out;
        EXPECT_EQ(p.info.cmdType, REPORT) << row.args;
        EXPECT_EQ(p.info.subCmd, row.subCmd) << row.args;
        EXPECT_EQ(p.info.reportType, row.reportType) << row.args;
        EXPECT_EQ(p.info.printMode, row.printMode) << row.args;
        EXPECT_EQ(p.info.selfLogLevel, row.selfLogLevel) << row.args;
    }
}

TEST(OptionTables, RangeRowsAndFieldsAreComplete)
{
    // Codes below the first limit have no field. Their entries hold null and an empty text, so a
    // code can index the tables directly without an offset.
    for (int32_t code = 0; code < REPORT_ARGS_SYS_LOG_NUM; ++code) {
        EXPECT_EQ(PERMANENT_ARGS_FIELD[code], nullptr);
        EXPECT_STREQ(g_permanentHelpMsg[code], "");
    }
    std::vector<uint32_t FileAgeingParam::*> seen;
    for (int32_t code = REPORT_ARGS_SYS_LOG_NUM; code <= REPORT_ARGS_DEVICE_APP_DIR_NUM; ++code) {
        ASSERT_NE(PERMANENT_ARGS_FIELD[code], nullptr) << code;
        // Looking through the fields seen so far fails when two codes share one, which would let
        // one option overwrite the other's limit.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), PERMANENT_ARGS_FIELD[code]), 0) << code;
        seen.push_back(PERMANENT_ARGS_FIELD[code]);
        const PermanentArgRange &r = PERMANENT_ARGS_RANGE[code];
        EXPECT_TRUE(r.min <= r.def && r.def <= r.max) << code;
    }
    // As no field repeats, the size shows that every field has a code: thirteen codes need a
    // struct of 52 bytes, and a field added without a code makes it larger. This holds while the
    // struct is made of uint32_t fields alone.
    EXPECT_EQ(seen.size() * sizeof(uint32_t), sizeof(FileAgeingParam));
}

}  // namespace
