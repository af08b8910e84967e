// The older entry points with their own steps, on a simulated finch pair
// card (chips 0 and 1, the MCU as device 2): each reaches its current member
// and converts the current record into the older one; the refusals that
// matter to older callers (null outputs, bad ids, short buffers, chips that
// never offered them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mcu_fixture.h"

namespace {

using card_test::McuLibTest;

// Device id of the MCU on the simulated card. It also goes into elabel_pos, which is why the label
// case expects its request to arrive as vsmi_passthru_mcu.
constexpr int kMcu = 2;
// Board id under which the CPU frequency query answers. With the id the fixture starts from, the
// same query returns VCMI_ERR_NOT_SUPPORT, so the cases that need it set it themselves.
constexpr int kFinch630mBoard = 110;

// Chip 0 describes every record the older members read; the MCU answers the
// label, the upgrade status (3, progress 255) and its version (1.2.10).
std::string OlderMachine()
{
    // The values differ from one another so that a swapped field shows up. The label case reads
    // elabel.34, 36, 33 and 35 back in that order, as "Borea 630N Pair", "630N", "Zentra" and
    // "SN0001"; reply.5 = 1 2 10 comes back as the text "1.2.10".
    std::string machine = card_test::McuMachine(
        card_test::kMcuKeys +
        "elabel.33 = Zentra\nelabel.34 = Borea 630N Pair\nelabel.35 = SN0001\nelabel.36 = 630N\n"
        "reply.26 = 3 255\nreply.5 = 1 2 10\n");
    // Inserts the chip keys just ahead of the "[chip 0]" header. The 8 is the length of that
    // header, which the replacement text repeats at its end so that the section still opens. A
    // header that is not found makes replace throw, because find then returns npos.
    machine.replace(machine.find("[chip 0]"), 8,
                    "chip_type = Borea\nchip_name = 630N\nchip_ver = V1\n[chip 0]");
    // Text put in front of "[chip 1]" falls at the end of the section before it, so these keys
    // describe chip 0. The codes are written in hex and expected in decimal: 0x11 0x22 0x33
    // becomes 17 34 51. Of ecc.0 the older record keeps 1 5 2 and has no place for 70 and 80.
    machine.replace(machine.find("[chip 1]"), 8,
                    "errorcodes = 0x11 0x22 0x33\necc.0 = 1 5 2 70 80\necc_pages.0 = 10 20 3 4\ncomputing_power.1 = 8\n"
                    "user_config.get_cpu_freq = 1\n[chip 1]");
    return machine;
}

// Fixture for the table-driven tests. SetUp builds the card once and keeps a copy of its board
// details; the loops then call Fresh() before a row runs, so a row may change the global board or
// user settings without cleaning up.
class OlderRecordsTest : public McuLibTest {
protected:
    void SetUp() override
    {
        McuLibTest::SetUp();
        UseMachine(OlderMachine());
        // Set before the copy below is taken, so that Fresh() restores this position too and label
        // reads keep going to the MCU.
        g_board_details.cards[0].elabel_pos = kMcu;
        board_ = g_board_details;
        Forget();
    }

    // Each case starts from the card as the library found it, root on a
    // physical machine, with empty logs.
    void Fresh()
    {
        // Restores the whole structure, which undoes any chip_kind or board_id that an earlier row
        // put there.
        g_board_details = board_;
        g_vcmiEnv.nonroot = 0;
        Forget();
    }

    // The log lines of every level without their time, thread and user.
    std::string SitesAndTexts() const
    {
        std::string out;
        // Lines are grouped by level, not by time. Two runs compare equal when each level holds
        // the same lines in the same order; how the levels interleave is not compared.
        for (const char *level : {"LOG_ERR", "LOG_OP", "LOG_INFO"}) {
            std::istringstream lines(LogText(level));
            std::string line;
            while (std::getline(lines, line)) {
                size_t at = 0;
                // Moves past four closing brackets: "[a][b][c][d]rest" leaves "rest". Once a
                // bracket is missing, at stays npos and the loop ends.
                for (int field = 0; field < 4 && at != std::string::npos; ++field) {
                    at = line.find(']', at);
                    at = at == std::string::npos ? at : at + 1;
                }
                // A line with fewer than four brackets is kept whole, since substr would throw on
                // npos.
                out += std::string(level) + " " + (at == std::string::npos ? line : line.substr(at)) + "\n";
            }
        }
        return out;
    }

    // Copy of g_board_details taken at the end of SetUp and only read afterwards; Fresh() depends
    // on it staying unchanged.
    vcmi_board_details board_{};
};

// Joins the first n values with single spaces and no trailing one, so {17, 34, 51} gives "17 34
// 51". The list must hold at least n values; n of 0 gives an empty text.
std::string Codes(const unsigned int *list, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += (i > 0 ? " " : "") + std::to_string(list[i]);
    }
    return out;
}

// A record's bytes, for comparing two records of one type.
template <typename T>
std::string Bytes(const T &record)
{
    // Reads the object representation, so padding counts as well. Two records compare equal only
    // if their padding matches, which is why Into() fills the record before the call.
    const auto *p = reinterpret_cast<const unsigned char *>(&record);
    std::string out;
    for (size_t i = 0; i < sizeof(T); ++i) {
        out += std::to_string(p[i]) + ",";
    }
    return out;
}

// Runs `fn` on a record filled with 0x5a and summarises what it left there.
template <typename T, typename Fn>
std::function<int(std::string *)> Into(Fn fn)
{
    // Captures fn by value, because the returned function sits in a static table and runs long
    // after Into() has returned.
    return [fn](std::string *s) {
        T out;
        // Bytes the call leaves alone stay 0x5a and appear as "90," in the summary. An alias that
        // writes fewer bytes than its target therefore differs, unless the missing bytes happen to
        // be 0x5a.
        std::memset(&out, 0x5a, sizeof(out));
        // For an array type such as int[5], &out is a pointer to the whole array, which is why
        // those rows take int(*)[5] and dereference it. The summary is written whatever ret is, so
        // a failed call can be compared too.
        int ret = fn(&out);
        *s = Bytes(out);
        return ret;
    };
}

// For members that have no output record. The summary becomes empty, so such a row is judged by
// its result, its driver calls and its log lines.
template <typename Fn>
std::function<int(std::string *)> Action(Fn fn)
{
    return [fn](std::string *s) {
        s->clear();
        return fn();
    };
}

// Both spellings of the older MCU status query: "status progress".
std::function<int(std::string *)> UpgradeStatus(int (*fn)(int, unsigned int *, int *))
{
    return [fn](std::string *s) {
        // Both outputs start at 0, so a call that returns success without writing them gives "0 0"
        // and not the expected "3 255".
        unsigned int status = 0;
        int progress = 0;
        int ret = fn(0, &status, &progress);
        *s = std::to_string(status) + " " + std::to_string(progress);
        return ret;
    };
}

// One older member: it runs and summarises what it wrote; the summary shows
// the conversion, `target` (the start of a driver call-log line) or `audit`
// (the last LOG_OP line) shows the current member it reached.
struct OlderRow {
    // Shown through SCOPED_TRACE when a check fails; it has no effect on the test itself.
    const char *name;
    std::function<int(std::string *summary)> call;
    std::string expected;
    // Must not be null, since it is handed to rfind. It has to match from the start of a call
    // line. The trailing space in "vsmi_config_ecc_enable 1 0 1 " ends the last number, so an
    // argument of 10 would not pass for 1.
    const char *target;
    // Null means that no audit line is checked for the row; the reading members leave it null and
    // the ones that change something fill it in.
    const char *audit;
};

// The table is built during static initialisation, but the members themselves run only when the
// test invokes call, after SetUp and Fresh() have prepared the card.
const OlderRow kOlderRows[] = {
    {"card label: the version 2 serial number lands at offset 768",
     [](std::string *s) {
         vcmi_elabel_info label;
         // Filled with 'z' so that a field the conversion forgot does not pass for an empty one.
         std::memset(&label, 'z', sizeof(label));
         int ret = vcmi_get_card_elabel(0, &label);
         // Reads the four texts by byte offset, 256 apart, and not by member name. Older callers
         // depend on this layout, so a field that moves fails the row even if its name is
         // unchanged.
         const char *base = reinterpret_cast<const char *>(&label);
         *s = std::string(base) + "|" + (base + 256) + "|" + (base + 512) + "|" + (base + 768);
         return ret;
     },
     "Borea 630N Pair|630N|Zentra|SN0001", "vsmi_passthru_mcu", nullptr},
    {"chip record: the first 100 bytes of version 2",
     [](std::string *s) {
         vcmi_chip_info chip;
         std::memset(&chip, 'z', sizeof(chip));
         int ret = vcmi_get_device_chip_info(0, 0, &chip);
         *s = std::string(chip.chip_type) + "|" + chip.chip_name + "|" + chip.chip_ver + "|" +
              std::to_string(chip.aicore_cnt);
         return ret;
     },
     "Borea|630N|V1|8", "vsmi_get_chip_info", nullptr},
    {"ECC record: the first three fields",
     [](std::string *s) {
         // Starts at 9 in all three fields, a value missing from the expected "1 5 2", so a field
         // that was not written is visible.
         vcmi_ecc_info_v1 ecc{9, 9, 9};
         int ret = vcmi_get_ecc_info(0, 0, 0, &ecc);
         *s = Codes(&ecc.enable_flag, 3);
         return ret;
     },
     "1 5 2", "vsmi_get_ecc_info", nullptr},
    {"error codes: the codes, zeros to 128 entries, width 4",
     [](std::string *s) {
         int count = 0;
         int width = 0;
         unsigned int list[VCMI_OLD_ERROR_CODE_LIST];
         // Fills the whole list with a nonzero value first. Without this, the zeros checked below
         // could be left over from the stack and not written by the member.
         std::fill(std::begin(list), std::end(list), 0xeeu);
         int ret = vcmi_get_device_errorcode(0, 0, &count, list, &width);
         // Covers entries 3 to 127, that is, everything after the three codes of the simulated
         // chip. Together with the count and the width this gives "3:17 34 51 0...:4".
         bool restZero = std::all_of(list + 3, std::end(list), [](unsigned int v) { return v == 0; });
         *s = std::to_string(count) + ":" + Codes(list, 3) + (restZero ? " 0..." : " ?") + ":" +
              std::to_string(width);
         return ret;
     },
     "3:17 34 51 0...:4", "vsmi_get_device_errorcode", nullptr},
    {"computing power: the chip's AI core count",
     [](std::string *s) {
         int power = -1;
         int ret = vcmi_get_computing_power_info(0, 0, VCMI_COMPUTING_POWER_AICORE, &power);
         *s = std::to_string(power);
         return ret;
     },
     "8", "vsmi_get_computing_power_info", nullptr},
    {"CPU frequency on the finch 630M board",
     [](std::string *s) {
         // Has to happen inside the call, because Fresh() runs just before it and would undo an
         // earlier change. The expected 1 is the user_config.get_cpu_freq value of chip 0.
         g_board_details.board_id = kFinch630mBoard;
         int freq = -1;
         int ret = vcmi_get_device_cpu_freq_info(0, 0, &freq);
         *s = std::to_string(freq);
         return ret;
     },
     "1", "vsmi_get_user_config", nullptr},
    {"MCU upgrade status", UpgradeStatus(vcmi_mcu_get_upgrade_status), "3 255", "vsmi_passthru_mcu", nullptr},
    {"MCU upgrade status, the other spelling", UpgradeStatus(vcmi_mcu_get_upgrade_statues), "3 255",
     "vsmi_passthru_mcu", nullptr},
    {"MCU version and its length",
     [](std::string *s) {
         char text[32];
         std::memset(text, 'z', sizeof(text));
         // The expected length is 6, the characters of "1.2.10" without the terminator. Starting
         // at -1 shows whether the member wrote it.
         int len = -1;
         int ret = vcmi_mcu_get_version(0, text, sizeof(text), &len);
         *s = std::string(text) + " " + std::to_string(len);
         return ret;
     },
     "1.2.10 6", "vsmi_passthru_mcu", nullptr},
    {"MCU upgrade stage", Action([] { return vcmi_mcu_upgrade_control(0, VCMI_MCU_STAGE_PREPARE); }), "",
     "vsmi_passthru_mcu", "mcu upgrade control success. card_id=0, upgrade_type=1"},
    {"ECC switch, four arguments",
     Action([] { return vcmi_set_device_ecc_enable(0, 1, VCMI_ECC_ENABLE_DEVICE_TYPE, 1); }), "",
     "vsmi_config_ecc_enable 1 0 1 ",
     "set ecc enable success. card_id=0, device_id=1, vcmi_device_type=0, enable_flag=1"},
    {"ECC switch, older three arguments", Action([] { return vcmi_set_device_ecc_enable_v1(0, 0, 0); }), "",
     "vsmi_config_ecc_enable 0 0 0 ",
     "set ecc enable success. card_id=0, device_id=0, vcmi_device_type=0, enable_flag=0"},
};

// Runs the table in one test. The checks are EXPECT and not ASSERT, so one failing row does not
// hide the rows after it.
TEST_F(OlderRecordsTest, EachReachesItsTargetAndConverts)
{
    for (const OlderRow &row : kOlderRows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row left, so that the calls and audit lines looked at below
        // belong to this row alone.
        Fresh();
        std::string summary;
        EXPECT_EQ(row.call(&summary), VCMI_OK) << LogText("LOG_ERR") << testing::PrintToString(Calls());
        EXPECT_EQ(summary, row.expected);
        auto calls = Calls();
        // Looks for the target among all calls of the row, since a member may ask the driver for
        // other things before or after it. Comparing rfind at position 0 with 0 makes it a prefix
        // match.
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                                [&](const std::string &l) { return l.rfind(row.target, 0) == 0; }))
            << row.target;
        if (row.audit != nullptr) {
            EXPECT_TRUE(Logged("LOG_OP", row.audit)) << LogText("LOG_OP");
        }
    }
}

// The transfer goes through the current member: the whole image reaches the
// MCU, and both audit lines are written.
TEST_F(OlderRecordsTest, TransferUnderTheOlderName)
{
    // Names the directory where the simulated MCU keeps what it receives; the received image is
    // read back from there below. The setting lasts until the end of this test.
    testsupport::ScopedEnv store("ZENTRA_SIM_MCU_STORE", root.Path("/sim"));
    std::string image(41, 'x');
    root.WriteFile("/fw/mcu.bin", image);
    // ASSERT, because the stored file and the success lines mean nothing if the transfer itself
    // failed.
    ASSERT_EQ(vcmi_mcu_upgrade_transfile(0, root.Path("/fw/mcu.bin").c_str()), VCMI_OK);
    EXPECT_EQ(root.ReadFile("/sim/mcu0.24"), image);
    EXPECT_TRUE(Logged("LOG_OP", "set mcu upgrade file success. card_id=0"));
    EXPECT_TRUE(Logged("LOG_OP", "mcu upgrade transfile success. card_id=0"));

    // A path with no file behind it is refused as a bad parameter, and the refusal still leaves an
    // audit line. The log is not cleared in between, but the failure text differs from both
    // success lines.
    EXPECT_EQ(vcmi_mcu_upgrade_transfile(0, root.Path("/fw/none.bin").c_str()), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(Logged("LOG_OP", "mcu upgrade transfile failed. card_id=0, err=-8001"));
}

// An alias and its target run alike: the same result, the same driver
// calls, the same output record and the same log lines.
struct AliasRow {
    const char *name;
    // Run first, on a fresh card, with the same arguments the target gets apart from any the older
    // signature lacks.
    std::function<int(std::string *)> alias;
    std::function<int(std::string *)> target;
};

// Where the signatures differ, the target call spells out what the alias stands for:
// vcmi_get_device_die is vcmi_get_device_die_v2 with 1 and vcmi_get_device_ndie the same with 0,
// while vcmi_set_device_reset_v1 passes 0 as the third argument of the reset. In the card list
// rows, element 0 of the int[5] takes the count and the other four take the list.
const AliasRow kAliases[] = {
    {"vcmi_get_card_num_list",
     Into<int[5]>([](int(*o)[5]) { return vcmi_get_card_num_list(&(*o)[0], &(*o)[1], 4); }),
     Into<int[5]>([](int(*o)[5]) { return vcmi_get_card_list(&(*o)[0], &(*o)[1], 4); })},
    {"vcmi_get_device_pcie_info_v1", Into<vsmi_pcie_info>([](auto *o) { return vcmi_get_device_pcie_info_v1(0, 0, o); }),
     Into<vsmi_pcie_info>([](auto *o) { return vcmi_get_device_pcie_info(0, 0, o); })},
    {"vcmi_get_device_board_info_v1",
     Into<vcmi_board_info>([](auto *o) { return vcmi_get_device_board_info_v1(0, 1, o); }),
     Into<vcmi_board_info>([](auto *o) { return vcmi_get_device_board_info(0, 1, o); })},
    {"vcmi_set_customized_info_api", Action([] { return vcmi_set_customized_info_api(0, "abc", 3); }),
     Action([] { return vcmi_set_card_customized_info(0, "abc", 3); })},
    {"vcmi_set_device_clear_pcie_error_v1", Action([] { return vcmi_set_device_clear_pcie_error_v1(0, 0); }),
     Action([] { return vcmi_set_device_clear_pcie_error(0, 0); })},
    {"vcmi_get_device_pcie_error_cnt_v1",
     Into<vsmi_pcie_err_rate>([](auto *o) { return vcmi_get_device_pcie_error_cnt_v1(0, 0, o); }),
     Into<vsmi_pcie_err_rate>([](auto *o) { return vcmi_get_device_pcie_error_cnt(0, 0, o); })},
    {"vcmi_get_device_die", Into<vsmi_die_id>([](auto *o) { return vcmi_get_device_die(0, 0, o); }),
     Into<vsmi_die_id>([](auto *o) { return vcmi_get_device_die_v2(0, 0, 1, o); })},
    {"vcmi_get_device_ndie", Into<vsmi_die_id>([](auto *o) { return vcmi_get_device_ndie(0, 0, o); }),
     Into<vsmi_die_id>([](auto *o) { return vcmi_get_device_die_v2(0, 0, 0, o); })},
    {"vcmi_get_device_errorcode_string_v1",
     Into<unsigned char[64]>(
         [](unsigned char(*o)[64]) { return vcmi_get_device_errorcode_string_v1(0, 0, 0x80e01801, *o, 64); }),
     Into<unsigned char[64]>(
         [](unsigned char(*o)[64]) { return vcmi_get_device_errorcode_string(0, 0, 0x80e01801, *o, 64); })},
    {"vcmi_get_device_flash_info_v1",
     Into<vsmi_flash_info>([](auto *o) { return vcmi_get_device_flash_info_v1(0, 0, 0, o); }),
     Into<vsmi_flash_info>([](auto *o) { return vcmi_get_device_flash_info_v2(0, 0, 0, o); })},
    {"vcmi_get_device_aicore_info_v1",
     Into<vsmi_aicore_info>([](auto *o) { return vcmi_get_device_aicore_info_v1(0, 0, o); }),
     Into<vsmi_aicore_info>([](auto *o) { return vcmi_get_device_aicore_info(0, 0, o); })},
    {"vcmi_get_device_aicpu_info_v1",
     Into<vsmi_aicpu_info>([](auto *o) { return vcmi_get_device_aicpu_info_v1(0, 0, o); }),
     Into<vsmi_aicpu_info>([](auto *o) { return vcmi_get_device_aicpu_info(0, 0, o); })},
    {"vcmi_set_device_pre_reset_v1", Action([] { return vcmi_set_device_pre_reset_v1(0, 0); }),
     Action([] { return vcmi_set_device_pre_reset(0, 0); })},
    {"vcmi_set_device_rescan_v1", Action([] { return vcmi_set_device_rescan_v1(0, 0); }),
     Action([] { return vcmi_set_device_rescan(0, 0); })},
    {"vcmi_set_device_reset_v1", Action([] { return vcmi_set_device_reset_v1(0, 0); }),
     Action([] { return vcmi_set_device_reset(0, 0, 0); })},
    {"vcmi_get_device_p2p_enable_v1", Into<int>([](auto *o) { return vcmi_get_device_p2p_enable_v1(0, 0, o); }),
     Into<int>([](auto *o) { return vcmi_get_device_p2p_enable(0, 0, o); })},
    {"vcmi_get_device_hbm_info_v1", Into<vsmi_hbm_info>([](auto *o) { return vcmi_get_device_hbm_info_v1(0, 0, o); }),
     Into<vsmi_hbm_info>([](auto *o) { return vcmi_get_device_hbm_info(0, 0, o); })},
    {"vcmi_get_device_memory_info_v1",
     Into<vcmi_memory_info_v2>([](auto *o) { return vcmi_get_device_memory_info_v1(0, 0, o); }),
     Into<vcmi_memory_info_v2>([](auto *o) { return vcmi_get_device_memory_info_v2(0, 0, o); })},
    {"vcmi_get_device_sensor_info_v1",
     Into<vsmi_sensor_reply>([](auto *o) { return vcmi_get_device_sensor_info_v1(0, 0, 11, o); }),
     Into<vsmi_sensor_reply>([](auto *o) { return vcmi_get_device_sensor_info(0, 0, 11, o); })},
    {"vcmi_get_device_system_time_v1",
     Into<unsigned int>([](auto *o) { return vcmi_get_device_system_time_v1(0, 0, o); }),
     Into<unsigned int>([](auto *o) { return vcmi_get_device_system_time(0, 0, o); })},
    {"vcmi_set_device_ecc_enable_v1", Action([] { return vcmi_set_device_ecc_enable_v1(0, 0, 1); }),
     Action([] { return vcmi_set_device_ecc_enable(0, 0, VCMI_ECC_ENABLE_DEVICE_TYPE, 1); })},
};

// Compares two runs with each other and not with fixed values. A pair may well be refused by the
// simulated card, as long as both are refused alike.
TEST_F(OlderRecordsTest, EveryAliasRunsAsItsTarget)
{
    for (const AliasRow &row : kAliases) {
        SCOPED_TRACE(row.name);
        Fresh();
        std::string aliasOut;
        int aliasRet = row.alias(&aliasOut);
        // Calls and log lines of the alias have to be taken here, because the next Fresh() empties
        // them.
        auto aliasCalls = Calls();
        std::string aliasLog = SitesAndTexts();
        // Gives the target the same starting point. Without it, state changed by the alias or its
        // leftover log lines would show up as a difference.
        Fresh();
        std::string targetOut;
        EXPECT_EQ(aliasRet, row.target(&targetOut));
        EXPECT_EQ(aliasCalls, Calls());
        EXPECT_EQ(aliasOut, targetOut);
        EXPECT_EQ(aliasLog, SitesAndTexts()) << "the same lines from the same places";
    }
}

// A row with a null level expects a silent refusal: the test then wants LOG_ERR and LOG_INFO empty
// and does not look at LOG_OP. With a level set, message must be set as well.
struct RefusalRow {
    const char *name;
    std::function<int()> call;
    int expected;
    const char *level;    // null: no line expected
    const char *message;
};

// A fixed setting of the simulated card for a refusal.
void Egret() { g_board_details.chip_kind = VCMI_CHIP_EGRET; }
// Makes the caller look like an ordinary user. Fresh() puts the flag back to 0 before the next
// row.
void NotRoot() { g_vcmiEnv.nonroot = 1; }

// Apart from the rows named "before", a row has one thing wrong and valid arguments otherwise, so
// the message can be tied to that cause. The "before" rows have several things wrong and fix the
// order of the checks by the message that wins.
const RefusalRow kRefusals[] = {
    {"null label", [] { return vcmi_get_card_elabel(0, nullptr); }, VCMI_ERR_INVALID_PARA, "LOG_ERR",
     "elabel_info is invalid."},
    {"label on egret",
     [] {
         // Changed inside the call, after Fresh(); the record passed is valid, so the refusal
         // comes from the chip kind.
         Egret();
         vcmi_elabel_info l{};
         return vcmi_get_card_elabel(0, &l);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_ERR", "This device does not support."},
    {"label of a card not in the table",
     [] {
         vcmi_elabel_info l{};
         return vcmi_get_card_elabel(-3, &l);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "card_id -3 is invalid."},
    {"null chip record", [] { return vcmi_get_device_chip_info(0, 0, nullptr); }, VCMI_ERR_INVALID_PARA, "LOG_ERR",
     "chip_info is invalid."},
    {"chip record of a missing device",
     [] {
         // The older member passes on the result of the current one: -8001 is both returned and
         // named in its log line.
         vcmi_chip_info c{};
         return vcmi_get_device_chip_info(0, 7, &c);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "call vcmi_get_device_chip_info_v2 failed. err is -8001."},
    {"null ECC record", [] { return vcmi_get_ecc_info(0, 0, 0, nullptr); }, VCMI_ERR_INVALID_PARA, "LOG_ERR",
     "device_ecc_info is NULL"},
    {"ECC record of a memory kind out of range",
     [] {
         // The first value past the range; the message shows it as 6, so 5 is still accepted.
         vcmi_ecc_info_v1 e{};
         return vcmi_get_ecc_info(0, 0, VCMI_ECC_KIND_MAX + 1, &e);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "input type is invalid, input_type=6"},
    {"error codes without a width",
     [] {
         // Count and list are given and only the width is missing. One message covers all three
         // outputs, so it does not tell which was null.
         int count = 0;
         unsigned int list[VCMI_OLD_ERROR_CODE_LIST];
         return vcmi_get_device_errorcode(0, 0, &count, list, nullptr);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "error_count or error_code_list or error_width is invalid."},
    {"error codes on egret",
     [] {
         Egret();
         int count = 0, width = 0;
         unsigned int list[VCMI_OLD_ERROR_CODE_LIST];
         return vcmi_get_device_errorcode(0, 0, &count, list, &width);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_ERR", "This device does not support."},
    {"error codes of a card not in the table",
     [] {
         int count = 0, width = 0;
         unsigned int list[VCMI_OLD_ERROR_CODE_LIST];
         return vcmi_get_device_errorcode(4, 0, &count, list, &width);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "vcmi_get_device_errorcode_v2 failed. err is -8001."},
    {"computing power without an output", [] { return vcmi_get_computing_power_info(0, 0, 1, nullptr); },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "computing_power is NULL"},
    {"computing power of type 2, before the device",
     [] {
         // Card 9 and device 9 do not exist either, yet the message is about the type, so the type
         // has to be checked before the device is looked up.
         int p = 0;
         return vcmi_get_computing_power_info(9, 9, 2, &p);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "type 2 is invalid."},
    {"computing power of the MCU",
     [] {
         // The MCU exists but has no computing power to report: not supported, with nothing in the
         // error or info log. A missing device, by contrast, is logged as an error.
         int p = 0;
         return vcmi_get_computing_power_info(0, kMcu, 1, &p);
     },
     VCMI_ERR_NOT_SUPPORT, nullptr, nullptr},
    {"computing power on lark",
     [] {
         g_board_details.chip_kind = VCMI_CHIP_LARK;
         int p = 0;
         return vcmi_get_computing_power_info(0, 0, 1, &p);
     },
     VCMI_ERR_NOT_SUPPORT, nullptr, nullptr},
    {"computing power of a missing device",
     [] {
         int p = 0;
         return vcmi_get_computing_power_info(0, 7, 1, &p);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "vcmi_get_device_type failed. err is -8001."},
    {"CPU frequency without an output", [] { return vcmi_get_device_cpu_freq_info(0, 0, nullptr); },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "cpu_freq is NULL"},
    {"CPU frequency outside the finch 630M board",
     [] {
         // The board id stays as the fixture set it, which is enough for a silent refusal even
         // though the device is a valid chip.
         int f = 0;
         return vcmi_get_device_cpu_freq_info(0, 0, &f);
     },
     VCMI_ERR_NOT_SUPPORT, nullptr, nullptr},
    {"CPU frequency of the MCU",
     [] {
         // The board is the accepted one, so what is refused here is the device. The 1 at the end
         // of the message is the MCU's device type, the same number the ECC switch reports for it.
         g_board_details.board_id = kFinch630mBoard;
         int f = 0;
         return vcmi_get_device_cpu_freq_info(0, kMcu, &f);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_INFO", "device_type is not support.1."},
    {"MCU status by a user",
     [] {
         // A query by an ordinary user is logged under LOG_ERR. The members that change something
         // write the same text to LOG_OP.
         NotRoot();
         unsigned int s = 0;
         int p = 0;
         return vcmi_mcu_get_upgrade_status(0, &s, &p);
     },
     VCMI_ERR_NO_PERMISSION, "LOG_ERR", "Operation not permitted, only root user on physical machine can call this api."},
    {"MCU status of a card not in the table",
     [] {
         unsigned int s = 0;
         int p = 0;
         return vcmi_mcu_get_upgrade_statues(6, &s, &p);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "check card id 6 failed -8001."},
    {"MCU status on egret",
     [] {
         // The message carries the name of the member that was called, so this spelling has to
         // appear in it and not the other one.
         Egret();
         unsigned int s = 0;
         int p = 0;
         return vcmi_mcu_get_upgrade_statues(0, &s, &p);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_ERR", "This device does not support vcmi_mcu_get_upgrade_statues."},
    {"MCU status without a status output",
     [] {
         int p = 0;
         return vcmi_mcu_get_upgrade_status(0, nullptr, &p);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "get mcu upgrade status failed. card_id=0, err=-8001"},
    {"MCU version without a length output",
     [] {
         char text[32];
         return vcmi_mcu_get_version(0, text, sizeof(text), nullptr);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "version_str or len is invalid."},
    {"MCU version on crane",
     [] {
         g_board_details.chip_kind = VCMI_CHIP_CRANE;
         char text[32];
         int len = 0;
         return vcmi_mcu_get_version(0, text, sizeof(text), &len);
     },
     VCMI_ERR_NOT_SUPPORT, "LOG_ERR", "This device does not support vcmi_mcu_get_version."},
    {"MCU version into a buffer of size 0",
     [] {
         // The array has one element because C++ has no arrays of size 0; the size passed is what
         // counts.
         char text[1];
         int len = 0;
         return vcmi_mcu_get_version(0, text, 0, &len);
     },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "vcmi_mcu_get_version input para error."},
    {"MCU stage by a user",
     [] {
         NotRoot();
         // Stage 1 is the prepare stage that succeeds for root in the table of older members, so
         // only the missing permission can cause the refusal.
         return vcmi_mcu_upgrade_control(0, 1);
     },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", "Operation not permitted, only root user on physical machine can call this api."},
    {"MCU stage 2",
     [] { return vcmi_mcu_upgrade_control(0, 2); },
     VCMI_ERR_INVALID_PARA, "LOG_OP", "mcu upgrade control failed. card_id=0, upgrade_type=2, err=-8001"},
    {"MCU transfer by a user",
     [] {
         // The file does not have to exist: permission is checked before the path is opened,
         // otherwise the result would be VCMI_ERR_INVALID_PARA.
         NotRoot();
         return vcmi_mcu_upgrade_transfile(0, "/fw/mcu.bin");
     },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", "Operation not permitted, only root user on physical machine can call this api."},
    {"MCU transfer without a path", [] { return vcmi_mcu_upgrade_transfile(0, nullptr); }, VCMI_ERR_INVALID_PARA,
     "LOG_OP", "mcu upgrade transfile failed. card_id=0, err=-8001"},
    {"ECC switch by a user",
     [] {
         NotRoot();
         return vcmi_set_device_ecc_enable(0, 0, 0, 1);
     },
     VCMI_ERR_NO_PERMISSION, "LOG_OP", "Operation not permitted, only root user on physical machine can call this api."},
    {"ECC switch of device type 1, before the flag",
     [] { return vcmi_set_device_ecc_enable(0, 0, 1, 2); }, VCMI_ERR_NOT_SUPPORT, "LOG_OP",
     "device_type 1 is not support."},
    {"ECC switch to 2", [] { return vcmi_set_device_ecc_enable(0, 0, 0, 2); }, VCMI_ERR_INVALID_PARA, "LOG_ERR",
     "enable_flag 2 is invalid."},
    {"ECC switch to -1", [] { return vcmi_set_device_ecc_enable_v1(0, 0, -1); }, VCMI_ERR_INVALID_PARA, "LOG_ERR",
     "enable_flag -1 is invalid."},
    {"ECC switch of the MCU", [] { return vcmi_set_device_ecc_enable(0, kMcu, 0, 1); }, VCMI_ERR_NOT_SUPPORT,
     "LOG_OP", "device_type 1 is not support."},
    {"ECC switch of a missing device", [] { return vcmi_set_device_ecc_enable_v1(0, 7, 1); },
     VCMI_ERR_INVALID_PARA, "LOG_ERR", "vcmi_get_device_type failed. err is -8001."},
};

// Checks the result, the log line and that no ECC switch was sent. A message is looked for only
// under the level its row names, so moving it to another level fails the row.
TEST_F(OlderRecordsTest, Refusals)
{
    for (const RefusalRow &row : kRefusals) {
        SCOPED_TRACE(row.name);
        Fresh();
        EXPECT_EQ(row.call(), row.expected);
        if (row.level != nullptr) {
            EXPECT_TRUE(Logged(row.level, row.message)) << LogText(row.level);
        } else {
            // Joining both texts and comparing with "" requires each of them to be empty, and
            // prints whatever was logged if not.
            EXPECT_EQ(LogText("LOG_ERR") + LogText("LOG_INFO"), "");
        }
        EXPECT_FALSE(root.Exists("/sim/mcu0.24")) << "nothing sent";
        auto calls = Calls();
        // Excludes the switch itself and no other call: a refusal may still have asked the driver
        // something, such as the type of the device.
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string &l) {
            return l.rfind("vsmi_config_ecc_enable", 0) == 0;
        })) << "no switch reached the driver";
    }
}

// A reply that does not fit the caller's text is refused and the length
// output keeps its value.
TEST_F(OlderRecordsTest, VersionThatDoesNotFit)
{
    // The reply "1.2.10" needs 7 bytes with its terminator, so 4 are too few. The exact error code
    // is left open below; what counts is that the call does not report success.
    char text[4];
    int len = 77;
    EXPECT_NE(vcmi_mcu_get_version(0, text, sizeof(text), &len), VCMI_OK);
    EXPECT_EQ(len, 77);
}

// A text that fills its whole field has no room for the terminator in the
// older field: the copy stops there with -8004; the fields before it stay.
TEST_F(OlderRecordsTest, LabelCopyStopsAtATextThatDoesNotFit)
{
    // Zeroed first, so the fields not set below are empty, terminated texts and cannot stop the
    // copy themselves.
    vcmi_elabel_info_v2 current{};
    std::strcpy(current.product_name, "Borea 630N Pair");
    // Fills the field to its last byte and leaves no terminator, which is what makes this copy
    // fail.
    std::memset(current.model, 'm', sizeof(current.model));
    std::strcpy(current.serial_number, "SN0001");
    vcmi_elabel_info older;
    // The 'z' tells the three outcomes apart: a copied field holds its text, the refused one
    // starts with a terminator, and a field never reached still starts with 'z'.
    std::memset(&older, 'z', sizeof(older));
    EXPECT_EQ(vcmi_copy_elabel_info(&older, &current), VCMI_ERR_SECURE_FUNC);
    EXPECT_STREQ(older.product_name, "Borea 630N Pair");
    EXPECT_EQ(older.model[0], '\0') << "the refused field is cleared";
    EXPECT_EQ(older.serial_number[0], 'z') << "nothing copied after it";
    // Matches up to the error number and leaves that number open; the "]:" in front means the
    // message starts right after the bracketed fields.
    EXPECT_NE(LogText("LOG_ERR").find("]:strncpy_s failed. err is "), std::string::npos);

    // Puts a terminator in the last of the 256 bytes, leaving 255 characters, one fewer than
    // before. The same copy now succeeds and goes on to the serial number.
    current.model[255] = '\0';
    ASSERT_EQ(vcmi_copy_elabel_info(&older, &current), VCMI_OK);
    EXPECT_EQ(std::strlen(older.model), 255u) << "the longest text that fits";
    EXPECT_STREQ(older.serial_number, "SN0001");
    EXPECT_EQ(vcmi_copy_elabel_info(nullptr, &current), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_copy_elabel_info(&older, nullptr), VCMI_ERR_INVALID_PARA);
}

}  // namespace
