// The product's data-model tables: their shape as data, their consistency
// with the records they describe, and what they print for the records the
// device writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "bbox_data_model.h"
#include "bbox_image_builder.h"
#include "bbox_log_fixture.h"
#include "bbox_parse_runner.h"
#include "bbox_plaintext.h"
#include "bbox_rdr.h"

namespace {

// One expected row of the table map: table number, number of elements and the file the table
// prints to. Several tables share one file name.
struct Expected {
    uint32_t type;
    uint32_t num;
    const char *fname;
};

// The map in its order, with the element count of every array.
const Expected kMap[] = {
    {1, 1, "driver.txt"},    {2, 1, "ts.txt"},         {3, 146, "lpm.txt"},       {4, 1, "pixa.txt"},
    {5, 1, "bios.txt"},      {6, 1, "teeos.txt"},      {10, 27, "lpm.txt"},       {11, 1, "atf.txt"},
    {12, 19, "bios_mntn.txt"}, {14, 1, "ts.txt"},      {21, 30, "ddr_mntn.txt"},  {38, 227, "ddr_mntn.txt"},
    {42, 1, "kbox.txt"},     {44, 15, "hdr.log"},      {45, 45, "hdr.log"},       {47, 9, "hdr.log"},
    {46, 15, "hdr.log"},     {48, 16, "hdr.log"},      {49, 27, "hdr.log"},       {50, 13, "hdr.log"},
    {51, 299, "hdr.log"},    {55, 9, "hdr.log"},       {54, 10, "hdr.log"},       {56, 16, "hdr.log"},
    {57, 27, "hdr.log"},     {60, 20, "hdr.log"},      {58, 82, "hdr.log"},       {59, 68, "hdr.log"},
    {66, 2, "hdr.txt"},
};

bool IsOutput(uint32_t t)
{
    // Output types are numbered below ELEM_OUTPUT_MAX and control types have a range of their own,
    // which is why one comparison is enough.
    return t < ELEM_OUTPUT_MAX;
}

// Bytes an output element reads from its offset.
uint64_t Reach(const ModelElement &e)
{
    switch (e.type) {
        case ELEM_OUTPUT_STR:
        case ELEM_OUTPUT_STR_NL:
        case ELEM_OUTPUT_HEX:
        case ELEM_OUTPUT_INT:
        case ELEM_OUTPUT_REG:
        case ELEM_OUTPUT_R4_BLOCK:
        case ELEM_OUTPUT_CHAR:
            return e.size;
        default:
            // For the remaining types the size is not taken as a length; counting one byte still
            // requires the offset itself to lie inside the range.
            return 1;
    }
}

TEST(DataModel, TableMapRowsAndArrays)
{
    const BboxPlaintextTableMap *map = BboxGetDataModelMap();
    size_t rows = 0;
    uint32_t elements = 0;
    // The map ends at a row without a file name, not at a known count.
    for (; map[rows].fname != nullptr; ++rows) {
        // Stops the test before kMap is indexed past its end if the map has grown.
        ASSERT_LT(rows, std::size(kMap));
        EXPECT_EQ(map[rows].type, kMap[rows].type) << "row " << rows;
        EXPECT_EQ(map[rows].num, kMap[rows].num) << "row " << rows;
        EXPECT_STREQ(map[rows].fname, kMap[rows].fname) << "row " << rows;
        ASSERT_NE(map[rows].table, nullptr);
        elements += map[rows].num;
        for (uint32_t i = 0; i < map[rows].num; ++i) {
            const ModelElement &e = map[rows].table[i];
            // strnlen returns the full field size when no terminator is found, so this requires
            // each name to be terminated inside its field.
            EXPECT_LT(strnlen(e.name, sizeof(e.name)), sizeof(e.name)) << "row " << rows << " element " << i;
            bool known = IsOutput(e.type) || (e.type >= ELEM_CTRL_TYPE && e.type < ELEM_CTRL_MAX);
            EXPECT_TRUE(known) << "row " << rows << " element " << i;
        }
    }
    // The loop alone would accept a map that is shorter than kMap; the row count catches that.
    EXPECT_EQ(rows, 29u);
    EXPECT_EQ(elements, 1130u);
    EXPECT_EQ(map[rows].type, static_cast<uint32_t>(PLAINTEXT_TABLE_MAX));
    // The closing row carries this type, yet a lookup must not hand it out as a table.
    EXPECT_EQ(BboxPlaintextGetMap(PLAINTEXT_TABLE_MAX), nullptr);
    EXPECT_EQ(BboxPlaintextGetMap(PLAINTEXT_TABLE_NONE), nullptr);
    // Numbers with no row must give a null name, including those in gaps between used numbers.
    for (uint32_t none : {16u, 20u, 40u, 41u, 43u, 67u, 73u}) {
        EXPECT_EQ(BboxPlaintextGetFname(none), nullptr) << none;
    }
    EXPECT_STREQ(BboxPlaintextGetFname(PLAINTEXT_TABLE_TF), "atf.txt");
}

// Every jump names a table that exists, and every field of a table reached
// by a jump lies inside the range the jump gives it.
void CheckReached(uint32_t type, uint64_t rangeLen, std::set<uint32_t> *seen)
{
    const BboxPlaintextTableMap *row = BboxPlaintextGetMap(type);
    // A fatal assertion in a helper ends the helper and not the test, so the caller goes on with
    // its remaining elements.
    ASSERT_NE(row, nullptr) << "jump to table " << type;
    // The set records what was reached and is not consulted before descending, so the walk relies
    // on the jumps forming no loop.
    seen->insert(type);
    for (uint32_t i = 0; i < row->num; ++i) {
        const ModelElement &e = row->table[i];
        if (IsOutput(e.type)) {
            // Offsets count from the start of the range that the jump assigned, so the limit is
            // that range's length and not the size of the whole image.
            EXPECT_LE(e.offset + Reach(e), rangeLen) << "table " << type << " element " << i << " " << e.name;
        }
        if (e.type == ELEM_CTRL_COMPARE) {
            // A comparison reads its bytes from the record as well, so its full width must fit
            // although it prints nothing.
            EXPECT_LE(e.offset + e.size, rangeLen) << "table " << type << " element " << i;
        }
        if (e.type == ELEM_CTRL_TABLE_GOTO) {
            // A jump takes two elements: this one gives the length of the range, and the one right
            // after it names the target table. A jump in the last position would leave no target
            // to read.
            ASSERT_LT(i + 1, row->num);
            ASSERT_EQ(row->table[i + 1].type, static_cast<uint32_t>(ELEM_CTRL_TABLE_RANGE));
            CheckReached(row->table[i + 1].tableEnumType, e.size, seen);
        }
    }
}

TEST(DataModel, JumpsAndFieldsAreConsistent)
{
    std::set<uint32_t> seen;
    CheckReached(PLAINTEXT_TABLE_HDR, bbox_test::kHdrSize, &seen);
    // This must run before the other roots are walked, because they add to the same set and could
    // hide an HDR table that the HDR root does not reach. Numbers in the span that have no table
    // are skipped.
    for (uint32_t t = PLAINTEXT_TABLE_HDR_BOOT_BIOS; t <= PLAINTEXT_TABLE_HDR_LOG; ++t) {
        if (BboxPlaintextGetMap(t) != nullptr) {
            EXPECT_TRUE(seen.count(t)) << "table " << t << " is reached from the HDR root";
        }
    }
    // The SRAM and low-power records fit the areas the dump reads for them.
    const std::pair<uint32_t, uint64_t> roots[] = {{PLAINTEXT_TABLE_LPM, 32768},
                                                   {PLAINTEXT_TABLE_LPM_START, 27},
                                                   {PLAINTEXT_TABLE_LPM_SRAM, 0x5070},
                                                   {PLAINTEXT_TABLE_BIOS_SRAM, 0x354},
                                                   {PLAINTEXT_TABLE_DDR_SRAM, 0x1DF}};
    for (const auto &[type, len] : roots) {
        // Each root starts with the full length of its own area; nested tables are then held to
        // the smaller range of their jump.
        CheckReached(type, len, &seen);
    }
}

TEST(DataModel, ModuleMap)
{
    const BboxPlaintextModuleMap *map = BboxGetModuleTypeMap();
    size_t rows = 0;
    // The list is closed by BBOX_CORE_MAX, which is also the first id that the lookup refuses as
    // invalid (37 in the message below).
    while (map[rows].coreid != BBOX_CORE_MAX) {
        ++rows;
    }
    EXPECT_EQ(rows, 7u);
    bbox_test::LogCapture log;
    struct Case {
        uint8_t core;
        uint32_t kind;
        uint32_t table;
    };
    // A pair without a table gives PLAINTEXT_TABLE_NONE. The kind is part of the key: the same
    // core leads to different tables for startup and normal data.
    const Case cases[] = {
        {BBOX_ATF, STARTUP_DATA_TYPE, PLAINTEXT_TABLE_TF},     {BBOX_TS, STARTUP_DATA_TYPE, PLAINTEXT_TABLE_TS_START},
        {BBOX_TS, NORMAL_DATA_TYPE, PLAINTEXT_TABLE_TS},       {BBOX_LPM, NORMAL_DATA_TYPE, PLAINTEXT_TABLE_LPM},
        {BBOX_LPM, 7, PLAINTEXT_TABLE_LPM_START},              {BBOX_AICPU, NORMAL_DATA_TYPE, PLAINTEXT_TABLE_NONE},
        {BBOX_DRIVER, COMMON_LOG_TYPE, PLAINTEXT_TABLE_NONE},  {BBOX_TEEOS, COMMON_LOG_TYPE, PLAINTEXT_TABLE_NONE},
        {BBOX_CORE_MAX, NORMAL_DATA_TYPE, PLAINTEXT_TABLE_NONE},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(BboxPlaintextGetType(c.core, c.kind), c.table) << int(c.core) << "/" << c.kind;
    }
    EXPECT_TRUE(log.Has("Invalid parameter [coreid](37)."));
}

// ---------------------------------------------------------------- records through the program

bbox_test::Image Snapshot()
{
    bbox_test::Image img(bbox_test::kHdrSize);
    // The first word is the magic that the root table compares before it prints; the next test
    // overwrites it to show that.
    img.U32(0, 0xEAEA2020).U32(4, 3).U32(8, 2);
    return img;
}

TEST(DataModelRecords, HdrSnapshotWithoutItsMagicWritesNothing)
{
    bbox_test::ParseRun run;
    bbox_test::Image img = Snapshot();
    img.U32(0, 0x12345678);
    // A wrong magic is not a failure of the program: the directory is made, but neither file is.
    EXPECT_EQ(run.Run("hdr", img).exitStatus, 0);
    EXPECT_TRUE(run.Has("snapshot"));
    EXPECT_FALSE(run.Has("snapshot/hdr.log"));
    EXPECT_FALSE(run.Has("snapshot/hdr.txt"));
}

TEST(DataModelRecords, HdrModuleRecordsPrintTheirBodyOnlyWhenUsed)
{
    bbox_test::ParseRun run;
    bbox_test::Image img = Snapshot();
    // The last two arguments are the module id and the used flag. This record is marked used, so
    // its body text must be printed.
    bbox_test::HdrRecord(img, bbox_test::HdrBootModule(0, 0), 7, 1);
    img.Text(bbox_test::HdrBootModule(0, 0) + 1152, "bios booted");
    // Marked unused, with module id 9, so the log is expected to show its four head values and
    // nothing of the body.
    bbox_test::HdrRecord(img, bbox_test::HdrRunModule(6, 3), 9, 0);
    ASSERT_EQ(run.Run("hdr", img).exitStatus, 0) << run.Root().Root();
    std::string log = run.Read("snapshot/hdr.log");
    // rfind with position 0 can match just at the start, so the result 0 means that the log begins
    // with this text.
    EXPECT_EQ(log.rfind(std::string(20, '=') + "head info" + std::string(23, '=') + "\n" +
                            "magic                           : 0xeaea2020\n",
                        0),
              0u)
        << log.substr(0, 200);
    EXPECT_NE(log.find("[BIOS info]:\nbios booted\n"), std::string::npos);
    EXPECT_NE(log.find(std::string(20, '-') + "BIOS INFO" + std::string(23, '-')), std::string::npos);
    // The last OS record is unused: exactly four lines of its own.
    std::string tail = log.substr(log.rfind(std::string(20, '-') + "OS INFO"));
    // The comparison runs to the end of the log, so body text printed after an unused record would
    // fail it.
    EXPECT_EQ(tail, std::string(20, '-') + "OS INFO" + std::string(25, '-') + "\n" +
                        "magic                           : 0x5aa5a55a\n"
                        "version                         : 0x1\n"
                        "module id                       : 0x9\n"
                        "is used                         : 0x0\n\n");
    EXPECT_FALSE(run.Has("snapshot/hdr.txt")) << "the root table writes nothing of its own";
}

TEST(DataModelRecords, LowPowerRecordTextOrRegisters)
{
    bbox_test::ParseRun run;
    bbox_test::Image text(32768);
    text.Text(0, "exception text from the controller");
    // The last argument is the table number; 3 is the low-power table, whose file is lpm.txt.
    ASSERT_EQ(run.Run("table", text, "3").exitStatus, 0);
    EXPECT_EQ(run.Read("lpm.txt"), "lpm info: exception text from the controller\n");

    bbox_test::ParseRun regs;
    bbox_test::Image img(32768);
    // A record that starts with EXC_REG is listed as registers and not as text: the word at 128
    // appears as reset_reason and the one at 512 as bak_reg0.
    img.Text(0, "EXC_REG").U32(128, 0x55).U32(512, 0xAB);
    ASSERT_EQ(regs.Run("table", img, "3").exitStatus, 0);
    std::string out = regs.Read("lpm.txt");
    EXPECT_EQ(out.rfind("****exc****reg**: EXC_REG\nreset_reason                    : 0x55\n", 0), 0u) << out;
    EXPECT_NE(out.find("bak_reg0                        : 0xab\n"), std::string::npos);
    EXPECT_NE(out.find("efuse19"), std::string::npos);
}

}  // namespace
