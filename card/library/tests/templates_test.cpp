/*
 * Checks the computing templates that each card offers and the creation record that is filled from
 * them for the driver. On finch and heron the list follows from the chip's memory size, on egret
 * from the board's bin type; lookup by name searches that list, and the creation record is built
 * from the row found after the name has passed the board's own check. The tests start a simulated
 * card, often override g_board_details afterwards, and compare names, rows and log lines. Most of
 * them share one row buffer in the fixture that every listing overwrites.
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

// The driver's creation record as vsmi_create_vdevice reads it.
static_assert(offsetof(vsmi_create_vdev_res, name) == 0);
// The offsets are part of the interface to the driver. If a field moved, the code would still
// compile, but the driver would read its values from the wrong bytes, so a change has to fail
// here.
static_assert(offsetof(vsmi_create_vdev_res, vfg_id) == 40);
static_assert(offsetof(vsmi_create_vdev_res, memory_size) == 80);
static_assert(offsetof(vsmi_create_vdev_res, aicore_num) == 88);
// Not next to aicore_num, which sits at 88: the bytes between named fields are reserved ones, and
// the finch record test checks that they are 0.
static_assert(offsetof(vsmi_create_vdev_res, aicpu_num) == 108);
static_assert(offsetof(vsmi_create_vdev_res, jpegd_num) == 144);
static_assert(offsetof(vsmi_create_vdev_res, jpege_num) == 148);
static_assert(offsetof(vsmi_create_vdev_res, vpc_num) == 152);
static_assert(offsetof(vsmi_create_vdev_res, vdec_num) == 156);
static_assert(offsetof(vsmi_create_vdev_res, pngd_num) == 160);
static_assert(offsetof(vsmi_create_vdev_res, venc_num) == 164);
// The buffer sizes in the tests below count on this: the 7 finch rows take 7 * 60 = 420 bytes.
static_assert(sizeof(vcmi_computing_template) == 60);

// Builds the memory line of a chip description. The first number is in KiB, so 24576 MiB is
// written as 25165824.
std::string MemoryKey(unsigned long long mib)
{
    return "memory = " + std::to_string(mib * 1024) + " 0 3200 2048 0 0\n";
}

// Copies the names in list order, so comparing the result with an expected vector checks the order
// as well as the contents.
std::vector<std::string> Names(const vcmi_computing_template *rows, unsigned int count)
{
    std::vector<std::string> names;
    for (unsigned int i = 0; i < count; ++i) {
        names.emplace_back(rows[i].name);
    }
    return names;
}

// The expected names in the order in which the library returns them. Memory size is not part of
// the name: the small and the large list of a chip kind share one set.
const std::vector<std::string> kFinchNames = {"vir01",    "vir02",          "vir02_1c",     "vir04",
                                              "vir04_3c", "vir04_3c_npixa", "vir04_4c_pixa"};
const std::vector<std::string> kHeronNames = {"vir02", "vir04", "vir08", "vir16"};
const std::vector<std::string> kBin1Names = {"vir10_3c_32g", "vir05_1c_16g"};
const std::vector<std::string> kBin2Names = {"vir10_3c_16g", "vir10_4c_16g_m", "vir10_3c_16g_nm", "vir05_1c_8g"};
// Shared by bin types 0 and 3.
const std::vector<std::string> kBin03Names = {"vir12_3c_32g", "vir06_1c_16g"};

// Fixture for listing templates on card 0. A test that needs two listings at once must copy rows
// before it calls List again.
class TemplateTest : public card_test::NpuMachineTest {
protected:
    // The card's chips report `mib` of memory.
    void StartWithMemory(CardDescription desc, unsigned long long mib)
    {
        // desc is a copy, so the added key does not reach the caller's description, and a test can
        // start several sizes one after another.
        desc.cardKeys += MemoryKey(mib);
        Start(desc);
    }

    // Fetches the working list, or the display list if asked, through the egret entry point, which
    // serves finch and heron too.
    int List(unsigned int *count, bool display = false)
    {
        // Cleared first, so that rows left over from an earlier listing cannot satisfy a check.
        // The size handed over is in bytes, not in rows.
        std::memset(rows, 0, sizeof(rows));
        return display ? vcmi_get_show_template_info_for_egret(0, rows, sizeof(rows), count)
                       : vcmi_get_template_info_for_egret(0, rows, sizeof(rows), count);
    }

    vcmi_computing_template rows[VCMI_TEMPLATE_MAX_NUM];
};

// ---- Finch and heron: the list by memory size --------------------------------------

TEST_F(TemplateTest, FinchAndHeronListsFollowTheChipMemory)
{
    // The sizes sit on both sides of each limit. Up to 16384 MiB selects heron's small list, up to
    // 24576 finch's small one, up to 32768 heron's large one, and anything above that finch's
    // large one. A chip whose size selects the other kind's list is refused.
    const struct {
        bool heron;
        unsigned long long mib;
        int result;
        const std::vector<std::string> *names;
        unsigned int firstMemory;
    } cases[] = {
        {true, 16384, VCMI_OK, &kHeronNames, 1024},
        {true, 8192, VCMI_OK, &kHeronNames, 1024},
        {true, 16385, VCMI_ERR_NOT_SUPPORT, nullptr, 0},  // finch's list
        {true, 24577, VCMI_OK, &kHeronNames, 2048},
        {true, 32768, VCMI_OK, &kHeronNames, 2048},
        {true, 32769, VCMI_ERR_NOT_SUPPORT, nullptr, 0},
        {false, 16384, VCMI_ERR_NOT_SUPPORT, nullptr, 0},  // heron's list
        {false, 16385, VCMI_OK, &kFinchNames, 3072},
        {false, 24576, VCMI_OK, &kFinchNames, 3072},
        {false, 24577, VCMI_ERR_NOT_SUPPORT, nullptr, 0},
        {false, 32769, VCMI_OK, &kFinchNames, 6144},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.heron ? "heron " : "finch ") + std::to_string(c.mib));
        StartWithMemory(c.heron ? Heron() : Finch(), c.mib);
        // A marker that no list could produce: after a refusal it must still be 99, as the count
        // is only written on success.
        unsigned int count = 99;
        ASSERT_EQ(List(&count), c.result);
        if (c.result != VCMI_OK) {
            EXPECT_EQ(count, 99u);
            continue;
        }
        EXPECT_EQ(Names(rows, count), *c.names);
        EXPECT_EQ(rows[0].memory_size, c.firstMemory);
        unsigned int direct = 0;
        // The entry point for finch and heron must give the same number of rows as the egret one
        // that List uses. It writes into rows too, so it comes after the checks on them.
        ASSERT_EQ(vcmi_get_template_info_for_finch_heron(0, rows, sizeof(rows), &direct), VCMI_OK);
        EXPECT_EQ(direct, count);
    }
}

// The large lists are the small ones with the memory doubled.
TEST_F(TemplateTest, LargeListsDoubleTheMemoryOfTheSmallOnes)
{
    for (bool heron : {true, false}) {
        SCOPED_TRACE(heron ? "heron" : "finch");
        // The upper limit of each kind's small list; the second start below uses a size that
        // selects the large one.
        StartWithMemory(heron ? Heron() : Finch(), heron ? 16384 : 24576);
        unsigned int smallCount = 0;
        ASSERT_EQ(List(&smallCount), VCMI_OK);
        // Copied out because the next listing clears and refills rows.
        std::vector<vcmi_computing_template> small(rows, rows + smallCount);
        StartWithMemory(heron ? Heron() : Finch(), heron ? 32768 : 65536);
        unsigned int largeCount = 0;
        ASSERT_EQ(List(&largeCount), VCMI_OK);
        // Stops the test on a mismatch, since the loop indexes small with the large list's count.
        ASSERT_EQ(largeCount, smallCount);
        for (unsigned int i = 0; i < largeCount; ++i) {
            SCOPED_TRACE(rows[i].name);
            vcmi_computing_template expected = small[i];
            // The memory is the only field allowed to change; the comparison below covers every
            // other byte of the row.
            expected.memory_size *= 2;
            EXPECT_EQ(std::memcmp(&rows[i], &expected, sizeof(expected)), 0);
        }
    }
}

TEST_F(TemplateTest, HeronSmallListRowsAreTheTablesRows)
{
    StartWithMemory(Heron(), 16384);
    unsigned int count = 0;
    ASSERT_EQ(List(&count), VCMI_OK);
    const vcmi_computing_template expected[] = {
        {"vir02", "1/16", 2, 1024, 1, 1, 0, 1, 1, 0, 1.5f},
        {"vir04", "1/8", 4, 2048, 1, 2, 0, 2, 2, 1, 3},
        {"vir08", "1/4", 8, 4096, 3, 4, 0, 4, 4, 2, 6},
        {"vir16", "1/2", 16, 8192, 7, 8, 0, 8, 8, 4, 12},
    };
    ASSERT_EQ(count, 4u);
    for (unsigned int i = 0; i < count; ++i) {
        SCOPED_TRACE(expected[i].name);
        // Compares whole rows, including the bytes behind the end of each name. Those are 0 in the
        // expected array, so the library's rows must have them 0 too.
        EXPECT_EQ(std::memcmp(&rows[i], &expected[i], sizeof(expected[i])), 0);
    }
}

TEST_F(TemplateTest, ChipMemoryComesFromTheFirstChipThatAnswers)
{
    CardDescription desc = Finch();
    // Only chip 1 has a memory record. 24576 MiB selects finch's small list, hence the 7 rows
    // below.
    desc.chip1Keys = MemoryKey(24576);
    Start(desc);
    unsigned int count = 0;
    ASSERT_EQ(List(&count), VCMI_OK) << "chip 0 has no memory record";
    EXPECT_EQ(count, 7u);

    // Now no chip has a record. The caller gets an internal error, while the log keeps the -8255
    // of the failed memory query.
    Redescribe(Finch());
    EXPECT_EQ(List(&count), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_chip_memory_size failed, err is -8255."));
}

TEST_F(TemplateTest, ListBufferAndArguments)
{
    StartWithMemory(Finch(), 24576);
    vcmi_computing_template small[4];
    unsigned int count = 0;
    // 7 rows of 60 bytes do not fit into the claimed 200, and the list is refused as a whole
    // instead of being cut short.
    EXPECT_EQ(vcmi_get_template_info_for_egret(0, small, 200, &count), VCMI_ERR_SECURE_FUNC) << "420 bytes needed";
    // The text stops before the number, so the test does not depend on the code that memcpy_s
    // returns.
    EXPECT_NE(LogLines("LOG_ERR").back().find("]:memcpy_s template_out failed. err is "), std::string::npos);
    EXPECT_EQ(vcmi_get_template_info_for_egret(0, rows, 420, &count), VCMI_OK) << "exactly the list's size";

    EXPECT_EQ(vcmi_get_template_info_for_egret(0, nullptr, 600, &count), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_template_info_for_egret parameter is invalid."));
    EXPECT_EQ(vcmi_get_template_info_for_finch_heron(0, rows, 600, nullptr), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_template_info_for_finch_heron parameter is invalid."));

    // A missing card shows up in the memory query. The log has its -8001, the caller an internal
    // error.
    EXPECT_EQ(vcmi_get_template_info_for_finch_heron(9, rows, 600, &count), VCMI_ERR_INTERNAL) << "no card 9";
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_chip_memory_size failed, err is -8001."));

    // Only the cached kind changes. The finch and heron entry point does not serve egret, and the
    // egret one does not serve lark.
    g_board_details.chip_kind = VCMI_CHIP_EGRET;
    EXPECT_EQ(vcmi_get_template_info_for_finch_heron(0, rows, 600, &count), VCMI_ERR_NOT_SUPPORT);
    g_board_details.chip_kind = VCMI_CHIP_LARK;
    EXPECT_EQ(vcmi_get_template_info_for_egret(0, rows, 600, &count), VCMI_ERR_NOT_SUPPORT);
}

// ---- Egret: the list by bin type ----------------------------------------------------

const struct {
    // The board ids that have a bin type. Each row sets the board id directly, so the card is
    // started only once.
    int boardId;
    int binType;
} kEgretBoards[] = {
    {19, 0}, {49, 0}, {58, 0}, {67, 0}, {81, 0}, {16, 1}, {18, 1}, {50, 1}, {59, 1}, {66, 1}, {83, 1}, {17, 2}, {40, 2},
    {51, 2}, {52, 2}, {56, 2}, {60, 2}, {61, 2}, {62, 2}, {64, 2}, {65, 2}, {82, 2}, {48, 3}, {57, 3}, {80, 3},
};

const std::vector<std::string> &NamesOfBin(int binType)
{
    // Bin types 0 and 3 both end in the last branch and share one list.
    return binType == 1 ? kBin1Names : (binType == 2 ? kBin2Names : kBin03Names);
}

TEST_F(TemplateTest, EveryEgretBoardHasItsBinTypesListAndAcceptsItsNames)
{
    Start(Egret());
    // Catches a row lost or added by accident, which the loop alone would not notice.
    static_assert(sizeof(kEgretBoards) / sizeof(kEgretBoards[0]) == 25);
    for (const auto &b : kEgretBoards) {
        SCOPED_TRACE(b.boardId);
        g_board_details.board_id = b.boardId;
        int bin = -1;
        ASSERT_EQ(vcmi_get_egret_bin_type(&bin), VCMI_OK);
        EXPECT_EQ(bin, b.binType);
        unsigned int count = 0;
        ASSERT_EQ(List(&count), VCMI_OK);
        EXPECT_EQ(Names(rows, count), NamesOfBin(b.binType));
        // The board-to-name table agrees with the bin type's list.
        for (const auto &other : {kBin1Names, kBin2Names, kBin03Names, kFinchNames, kHeronNames}) {
            // Goes through the names of all lists, not only the board's own, so a name that is
            // accepted by mistake fails as well. On a bin 2 board, for instance, vir10_3c_16g must
            // pass and vir10_3c_32g must not.
            for (const std::string &name : other) {
                bool own = false;
                for (const std::string &n : NamesOfBin(b.binType)) {
                    own = own || n == name;
                }
                EXPECT_EQ(vcmi_check_egret_template_name_inner(b.boardId, name.c_str()) == VCMI_OK, own) << name;
            }
        }
    }
    EXPECT_FALSE(Called("vsmi_get_memory_info_v2")) << "egret lists do not depend on memory";
}

TEST_F(TemplateTest, EgretBoardWithoutBinTypeIsRefused)
{
    Start(Egret());
    // No bin type belongs to board 41, so the bin type query, the list and the name check all have
    // to report an internal error.
    g_board_details.board_id = 41;
    int bin = -1;
    EXPECT_EQ(vcmi_get_egret_bin_type(&bin), VCMI_ERR_INTERNAL);
    unsigned int count = 0;
    EXPECT_EQ(List(&count), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_egret_bin_type error."));
    EXPECT_EQ(vcmi_check_egret_template_name("vir10_3c_32g"), VCMI_ERR_INTERNAL);
}

TEST_F(TemplateTest, EgretDisplayListsRoundTheMemoryUp)
{
    Start(Egret());
    const struct {
        int boardId;
        // The sizes templates are created with. The display list shows the next power of two
        // instead: 30720 becomes 32768, 14336 becomes 16384 and 7168 becomes 8192.
        std::vector<unsigned int> working;
        std::vector<unsigned int> display;
    } cases[] = {
        {16, {30720, 15360}, {32768, 16384}},
        {17, {14336, 14336, 14336, 7168}, {16384, 16384, 16384, 8192}},
        {57, {30720, 15360}, {32768, 16384}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.boardId);
        g_board_details.board_id = c.boardId;
        unsigned int count = 0;
        ASSERT_EQ(List(&count), VCMI_OK);
        // Kept aside because the display listing overwrites rows.
        std::vector<vcmi_computing_template> working(rows, rows + count);
        ASSERT_EQ(List(&count, true), VCMI_OK);
        ASSERT_EQ(count, working.size());
        for (unsigned int i = 0; i < count; ++i) {
            EXPECT_EQ(working[i].memory_size, c.working[i]);
            EXPECT_EQ(rows[i].memory_size, c.display[i]);
            // Puts the working memory into a copy of the display row, so that a plain byte
            // comparison shows whether anything else differs.
            vcmi_computing_template same = rows[i];
            same.memory_size = working[i].memory_size;
            EXPECT_EQ(std::memcmp(&same, &working[i], sizeof(same)), 0) << "only the memory differs";
        }
    }
}

// ---- Lookup by name ----------------------------------------------------------------

TEST_F(TemplateTest, LookupByNameFindsTheExactName)
{
    StartWithMemory(Heron(), 16384);
    vcmi_computing_template t{};
    ASSERT_EQ(vcmi_get_template_info_by_name(0, "vir08", &t), VCMI_OK);
    EXPECT_STREQ(t.name, "vir08");
    EXPECT_STREQ(t.ratio, "1/4");
    EXPECT_EQ(t.aicore_num, 8u);
    EXPECT_EQ(t.memory_size, 4096u);
    EXPECT_EQ(t.pngd_num, 6.0f);
    // Near misses: a missing digit, a trailing space, other case, a mere prefix and the empty
    // name. None may match, so the names have to be compared in full.
    for (const char *name : {"vir8", "vir08 ", "VIR08", "vir0", ""}) {
        EXPECT_EQ(vcmi_get_template_info_by_name(0, name, &t), VCMI_ERR_NOT_SUPPORT) << name;
    }
    EXPECT_EQ(vcmi_get_template_info_by_name(0, nullptr, &t), VCMI_ERR_INVALID_PARA);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_template_info_by_name parameter is invalid."));

    // A chip kind without templates. The list function's -8255 goes to the log and the caller sees
    // an internal error, unlike an unknown name, which is not supported.
    g_board_details.chip_kind = VCMI_CHIP_CRANE;
    EXPECT_EQ(vcmi_get_template_info_by_name(0, "vir08", &t), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_template_info_all failed. ret is -8255."));
}

TEST_F(TemplateTest, LookupByNameOnEgretUsesTheWorkingList)
{
    Start(Egret());
    g_board_details.board_id = 40;
    vcmi_computing_template t{};
    ASSERT_EQ(vcmi_get_template_info_by_name(0, "vir10_3c_16g_nm", &t), VCMI_OK);
    // The working size; the display list would show 16384 for this template.
    EXPECT_EQ(t.memory_size, 14336u);
    EXPECT_EQ(t.vpc_num, 0.0f);
    EXPECT_EQ(vcmi_get_template_info_by_name(0, "vir10_3c_32g", &t), VCMI_ERR_NOT_SUPPORT) << "bin type 1's";
}

// ---- The driver's creation record ----------------------------------------------------

TEST_F(TemplateTest, CreationRecordOfAFinchTemplate)
{
    StartWithMemory(Finch(), 24576);
    vsmi_create_vdev_res res;
    // Filled with a pattern first, so each byte that the library forgets to write is seen as 0xee
    // and not as a lucky 0.
    std::memset(&res, 0xee, sizeof(res));
    ASSERT_EQ(vcmi_get_template_conf(0, "vir04_4c_pixa", &res), VCMI_OK);
    EXPECT_STREQ(res.name, "vir04_4c_pixa");
    // The row comes from finch's small list, since the card was started with 24576 MiB.
    EXPECT_EQ(res.memory_size, 12288u);
    EXPECT_EQ(res.aicore_num, 4.0f);
    EXPECT_EQ(res.aicpu_num, 4u);
    EXPECT_EQ(res.vpc_num, 12.0f);
    EXPECT_EQ(res.venc_num, 3.0f);
    EXPECT_EQ(res.vdec_num, 12.0f);
    EXPECT_EQ(res.jpegd_num, 16.0f);
    EXPECT_EQ(res.jpege_num, 8.0f);
    EXPECT_EQ(res.pngd_num, 0.0f);
    EXPECT_EQ(res.vfg_id, 0u);
    // Every byte that no field names is 0.
    vsmi_create_vdev_res zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(res.reserve0, zero.reserve0, sizeof(res.reserve0)), 0);
    EXPECT_EQ(std::memcmp(res.reserve3, zero.reserve3, sizeof(res.reserve3)), 0);
    EXPECT_EQ(std::memcmp(res.reserve4, zero.reserve4, sizeof(res.reserve4)), 0);
}

TEST_F(TemplateTest, CreationRecordOfAHeronTemplateLeavesAicpuAndVenc)
{
    StartWithMemory(Heron(), 32768);
    vsmi_create_vdev_res res{};
    ASSERT_EQ(vcmi_get_template_conf(0, "vir02", &res), VCMI_OK);
    EXPECT_EQ(res.memory_size, 2048u);
    EXPECT_EQ(res.aicore_num, 2.0f);
    EXPECT_EQ(res.pngd_num, 1.5f);
    // The record starts zeroed, so a 0 here shows that the template's value was not copied.
    EXPECT_EQ(res.aicpu_num, 0u) << "the template's 1 is not used on heron";
    EXPECT_EQ(res.vpc_num, 1.0f);
    EXPECT_EQ(res.jpegd_num, 1.0f);
}

TEST_F(TemplateTest, CreationRecordOfAnEgretTemplate)
{
    Start(Egret());
    // Board 17 is of bin type 2, the one that has vir10_4c_16g_m.
    g_board_details.board_id = 17;
    vsmi_create_vdev_res res{};
    ASSERT_EQ(vcmi_get_template_conf(0, "vir10_4c_16g_m", &res), VCMI_OK);
    EXPECT_EQ(res.memory_size, 14336u) << "the working size";
    EXPECT_EQ(res.aicore_num, 10.0f);
    EXPECT_EQ(res.aicpu_num, 4u);
    EXPECT_EQ(res.jpegd_num, 24.0f);
    EXPECT_EQ(res.vdec_num, 2.0f);
}

TEST_F(TemplateTest, CreationRecordRefusesNamesTheBoardDoesNotAccept)
{
    const struct {
        CardDescription desc;
        // Applied after the start, so it overrides the id that came with the description.
        int boardId;  // 0: as started
        const char *name;
        int result;
    } cases[] = {
        {Egret(), 0, "vir16", VCMI_ERR_INVALID_PARA},
        {Egret(), 16, "vir10_3c_16g", VCMI_ERR_INVALID_PARA},  // board 16 has vir10_3c_32g and vir05_1c_16g
        {Egret(), 41, "vir10_3c_32g", VCMI_ERR_INTERNAL},      // no row
        {Heron(), 0, "vir01", VCMI_ERR_INVALID_PARA},
        {Finch(), 0, "vir08", VCMI_ERR_INVALID_PARA},
        {Lark(), 0, "vir01", VCMI_ERR_NOT_SUPPORT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StartWithMemory(c.desc, 16384);
        if (c.boardId != 0) {
            g_board_details.board_id = c.boardId;
        }
        vsmi_create_vdev_res res{};
        EXPECT_EQ(vcmi_get_template_conf(0, c.name, &res), c.result);
        // The log line is only expected for a name that fails the check; a board without a row and
        // a lark card fail for other reasons.
        if (c.result == VCMI_ERR_INVALID_PARA) {
            EXPECT_TRUE(LastLineHas("LOG_ERR", "template_name doesn't match any in template."));
        }
        // The name check has to stay ahead of the lookup, which would ask the driver for the
        // memory size on finch and heron.
        EXPECT_FALSE(Called("vsmi_get_memory_info_v2")) << "refused before any list is read";
    }
}

TEST_F(TemplateTest, CreationRecordFailsWhenTheCardHasNoSuchList)
{
    // vir01 passes the check for finch names, but 16384 MiB selects heron's list, so the lookup
    // behind it fails with -8005, which is passed on as an internal error.
    StartWithMemory(Finch(), 16384);  // a finch chip with heron's memory size
    vsmi_create_vdev_res res{};
    EXPECT_EQ(vcmi_get_template_conf(0, "vir01", &res), VCMI_ERR_INTERNAL);
    EXPECT_TRUE(LastLineHas("LOG_ERR", "vcmi_get_template_info_by_name failed. ret is -8005."));
    EXPECT_EQ(vcmi_get_template_conf(0, nullptr, &res), VCMI_ERR_INVALID_PARA);
    EXPECT_EQ(vcmi_get_template_conf_for_finch(0, "vir01", nullptr), VCMI_ERR_INVALID_PARA);
}

}  // namespace
