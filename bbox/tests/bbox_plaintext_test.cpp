// The data-model interpreter over small tables of its own and the product's
// tables, writing into a temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbox_image_builder.h"
#include "bbox_log_fixture.h"
#include "bbox_plaintext.h"

namespace {

// Checks the interpreter that walks a table of elements over a byte buffer and writes readable
// text. Output elements give an offset and a size; control elements consume the elements after
// them to compare, switch, loop or jump to another table, and give the two numbers other meanings.
// Tests build small tables with E, run them through the fixture and compare the output file.
// Output is appended, so a test that runs several cases removes the file in between. Later tests
// use the product's own tables and the range helpers.
constexpr auto E = bbox_test::Elem;

class Plaintext : public ::testing::Test {
protected:
    std::string Dir() const { return log_.root.Root(); }
    std::string Out(const std::string &name = "t.txt") const
    {
        return log_.root.Exists("/" + name) ? log_.root.ReadFile("/" + name) : "";
    }
    // Runs a table over the data and appends to t.txt. The data is not const because string
    // elements write their terminator into it. An empty vector is replaced by the address of a
    // dummy byte with length 0, so that the range checks decide the result and not a null pointer
    // check.
    int32_t Run(const std::vector<ModelElement> &table, std::vector<uint8_t> &data,
                const BboxPlaintextTableMap *extra = nullptr)
    {
        FileHdlT file{log_.root.Root().c_str(), "t.txt", -1};
        uint8_t none = 0;
        return BboxPlaintextRunTable(&file, table.data(), static_cast<uint32_t>(table.size()),
                                     data.empty() ? &none : data.data(), static_cast<uint32_t>(data.size()), extra);
    }

    bbox_test::LogCapture log_;
};

TEST_F(Plaintext, StringFieldsStopAtTheirMaximumAndTerminateInPlace)
{
    std::vector<uint8_t> data(300, 'a');
    ASSERT_EQ(Run({E("s", ELEM_OUTPUT_STR, 0, 256)}, data), 0);
    // The maximum of 256 includes the terminator: 255 characters are printed and byte 255 is
    // overwritten, although the buffer has 300.
    EXPECT_EQ(Out(), "s: " + std::string(255, 'a') + "\n");
    EXPECT_EQ(data[255], 0) << "the field's last byte becomes its terminator";
    EXPECT_EQ(data[254], 'a');
}

TEST_F(Plaintext, StringFieldShapes)
{
    struct Case {
        const char *what;
        uint32_t type;
        std::string bytes;
        uint32_t maxSize;
        std::string expected;
    };
    // The usable size is the smaller of the maximum and what is left of the range, with one byte
    // kept for the terminator: "abcd" in a 4-byte range prints "abc". A text that already ends in
    // a newline does not get a second one, and an empty or zero-sized field prints the fallback
    // text.
    const Case cases[] = {
        {"empty", ELEM_OUTPUT_STR, std::string("\0abc", 4), 16, "s: no available information.\n"},
        {"ends with newline", ELEM_OUTPUT_STR, std::string("hi\n\0", 4), 16, "s: hi\n"},
        {"own line", ELEM_OUTPUT_STR_NL, std::string("hi\0", 3), 16, "s:\nhi\n"},
        {"cut at the range end", ELEM_OUTPUT_STR, "abcd", 16, "s: abc\n"},
        {"maximum 0", ELEM_OUTPUT_STR, "abcd", 0, "s: no available information.\n"},
    };
    for (const Case &c : cases) {
        log_.root.Remove("/t.txt");
        std::vector<uint8_t> data(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(Run({E("s", c.type, 0, c.maxSize)}, data), 0) << c.what;
        EXPECT_EQ(Out(), c.expected) << c.what;
    }
}

TEST_F(Plaintext, IntegerHexCharConstAndNewLine)
{
    bbox_test::Image img(64);
    // Values are stored low byte first, which is why the raw element prints the first two bytes of
    // 0xDEADBEEF as EF BE.
    img.U32(0, 0xDEADBEEF).U16(4, 0x1234).U8(6, 0x7F).U64(8, 0x0102030405060708ULL);
    for (int i = 0; i < 40; ++i) {
        img.U8(16 + i, static_cast<uint8_t>(i));
    }
    std::vector<uint8_t> data = img.Vec();
    std::vector<ModelElement> table = {
        E("word", ELEM_OUTPUT_INT, 0, 4),        E("half", ELEM_OUTPUT_INT, 4, 2),
        E("byte", ELEM_OUTPUT_REG, 6, 1),        E("long", ELEM_OUTPUT_INT, 8, 8),
        E("hex", ELEM_OUTPUT_HEX, 16, 40),       E("raw", ELEM_OUTPUT_CHAR, 0, 2),
        E("[const]", ELEM_OUTPUT_STR_CONST, 0, 0), E("", ELEM_OUTPUT_NL, 0, 0),
        E("ignored", ELEM_OUTPUT_INT_CONST, 0, 0),
    };
    ASSERT_EQ(Run(table, data), 0);
    std::string hex;
    // Only 32 of the 40 bytes asked for are printed; the hex element cuts the rest without
    // failing.
    for (int i = 0; i < 32; ++i) {
        char b[3];
        std::snprintf(b, sizeof(b), "%02x", i);
        hex += b;
    }
    EXPECT_EQ(Out(), std::string("word                            : 0xdeadbeef\n") +
                         "half                            : 0x1234\n"
                         "byte                            : 0x7f\n"
                         "long                            : 0x102030405060708\n"
                         "hex                             : " + hex + "\n" +
                         "raw:\n\xEF\xBE\n" + "[const]\n" + "\n");
}

TEST_F(Plaintext, AFailingElementStopsItsTableAndKeepsWhatWasWritten)
{
    struct Case {
        const char *what;
        ModelElement bad;
        const char *message;
    };
    // The range is 16 bytes. A 4-byte value at 13 would need 17, and even a newline, which reads
    // no data, must have an offset inside the range, so 16 fails. Register blocks must also be a
    // multiple of four bytes long.
    const Case cases[] = {
        {"value past the end", E("late", ELEM_OUTPUT_INT, 13, 4), "output item: offset[13], size[4]"},
        {"width 3", E("odd", ELEM_OUTPUT_INT, 0, 3), "invalid value length 3."},
        {"offset at the end", E("nl", ELEM_OUTPUT_NL, 16, 0), "output item: offset[16], count[1]"},
        {"register block too large", E("r", ELEM_OUTPUT_R4_BLOCK, 0, 65540), "output item: offset[0], size[65540]"},
        {"register block not words", E("r", ELEM_OUTPUT_R4_BLOCK, 0, 6), "length is invalid: 6."},
        {"unknown class", E("x", 12287, 0, 0), "type[12287] failed."},
    };
    for (const Case &c : cases) {
        log_.root.Remove("/t.txt");
        std::vector<uint8_t> data(16, 0);
        // The bad element sits between two good ones: the first proves that earlier output stays,
        // the last that nothing runs after the failure. The log names the bad one by its index, 1.
        EXPECT_EQ(Run({E("first", ELEM_OUTPUT_INT, 0, 1), c.bad, E("never", ELEM_OUTPUT_INT, 0, 1)}, data), -1)
            << c.what;
        EXPECT_EQ(Out(), "first                           : 0x0\n") << c.what;
        EXPECT_TRUE(log_.Has(c.message)) << c.what;
        EXPECT_TRUE(log_.Has("save [t.txt], item[1][")) << c.what;
    }
}

TEST_F(Plaintext, ANameThatFillsItsFieldEndsThere)
{
    ModelElement e = E("", ELEM_OUTPUT_INT, 0, 1);
    // Fills the whole name field and leaves no terminator, so printing must stop at the field's 32
    // bytes and not run on into the type.
    std::memset(e.name, 'n', sizeof(e.name));
    std::vector<uint8_t> data{5};
    ASSERT_EQ(Run({e}, data), 0);
    EXPECT_EQ(Out(), std::string(32, 'n') + ": 0x5\n");
}

TEST_F(Plaintext, EmptyRangeFailsAtItsFirstOutputElement)
{
    std::vector<uint8_t> data;
    // With a length of 0 no offset is inside the range, not even 0, so the newline is refused and
    // nothing is written.
    EXPECT_EQ(Run({E("", ELEM_OUTPUT_NL, 0, 0)}, data), -1);
    EXPECT_EQ(Out(), "");
}

TEST_F(Plaintext, Dividers)
{
    std::vector<uint8_t> data(4, 0);
    ASSERT_EQ(Run({E("BIOS INFO", ELEM_OUTPUT_DIVIDE, 0, '-'), E("x", ELEM_OUTPUT_DIVIDE, 0, 32),
                   E("a name longer than fifteen", ELEM_OUTPUT_DIVIDE, 0, 127)},
                  data),
              0);
    EXPECT_EQ(Out(), std::string(20, '-') + "BIOS INFO" + std::string(23, '-') + "\n" + std::string(20, '=') + "x" +
                         std::string(31, '=') + "\n" + std::string(20, '=') + "a name longer t" +
                         std::string(17, '=') + "\n");
}

TEST_F(Plaintext, RegisterBlocks)
{
    bbox_test::Image img(20);
    for (uint32_t w = 0; w < 5; ++w) {
        img.U32(w * 4, 0x11111111u * (w + 1));
    }
    std::vector<uint8_t> data = img.Vec();
    ASSERT_EQ(Run({E("regs", ELEM_OUTPUT_R4_BLOCK, 0, 20), E("none", ELEM_OUTPUT_R4_BLOCK, 0, 0),
                   E("a name of exactly thirty chars", ELEM_OUTPUT_R4_BLOCK, 16, 4)},
                  data),
              0);
    // Rows hold four words and are labelled by row number, not by byte offset, so the fifth word
    // is on row 0x1. A block of size 0 prints just its name. The 30-character name does not fit
    // its buffer: its line is dropped with a log message, but its words are still printed and the
    // table succeeds.
    EXPECT_EQ(Out(), "regs:\n0x0 11111111 22222222 33333333 44444444\n0x1 55555555 \nnone:\n0x0 55555555 \n");
    EXPECT_TRUE(log_.Has("snprintf_s a name of exactly thirty chars error"));

    std::vector<uint8_t> big(65536 + 16, 0);
    log_.root.Remove("/t.txt");
    // 65536 bytes is the largest block accepted: 16384 words, or 4096 rows ending at 0xfff.
    ASSERT_EQ(Run({E("big", ELEM_OUTPUT_R4_BLOCK, 0, 65536)}, big), 0);
    std::string text = Out();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4097) << "the name line and 4096 lines";
    EXPECT_NE(text.find("\n0xfff 00000000 00000000 00000000 00000000\n"), std::string::npos);
}

TEST_F(Plaintext, CompareAndJump)
{
    // c = the jump's constant, v = the field; a taken jump passes over two
    // elements.
    struct Case {
        uint32_t jump;
        uint32_t c;
        uint32_t v;
        bool taken;
    };
    // The test reads as constant against value, in that order: LT with c=4 and v=5 is taken
    // because 4 < 5, and GT needs c above v. The last two rows put other control types in the
    // jump's place: with 1 against 2 a compare element skips, type 8455 does not, and neither
    // stops the table.
    const Case cases[] = {
        {ELEM_CTRL_CMP_JUMP_NE, 5, 5, false}, {ELEM_CTRL_CMP_JUMP_NE, 5, 6, true},
        {ELEM_CTRL_CMP_JUMP_LE, 5, 5, true},  {ELEM_CTRL_CMP_JUMP_LE, 6, 5, false},
        {ELEM_CTRL_CMP_JUMP_LT, 4, 5, true},  {ELEM_CTRL_CMP_JUMP_LT, 5, 5, false},
        {ELEM_CTRL_CMP_JUMP_GE, 5, 5, true},  {ELEM_CTRL_CMP_JUMP_GE, 4, 5, false},
        {ELEM_CTRL_CMP_JUMP_GT, 6, 5, true},  {ELEM_CTRL_CMP_JUMP_GT, 5, 5, false},
        {ELEM_CTRL_CMP_JUMP_EQ, 5, 5, true},  {ELEM_CTRL_CMP_JUMP_EQ, 5, 4, false},
        {ELEM_CTRL_COMPARE, 1, 2, true},      {8455, 1, 2, false},
    };
    for (const Case &c : cases) {
        log_.root.Remove("/t.txt");
        std::vector<uint8_t> data = bbox_test::Image(8).U32(0, c.v).Vec();
        // The compare consumes the jump element after it, and the skip count starts behind the
        // jump. A taken jump with count 2 therefore passes over "a" and "b" and goes on at "c".
        ASSERT_EQ(Run({E("if", ELEM_CTRL_COMPARE, 0, 4), E("", c.jump, c.c, 2), E("a", ELEM_OUTPUT_STR_CONST, 0, 0),
                       E("b", ELEM_OUTPUT_STR_CONST, 0, 0), E("c", ELEM_OUTPUT_STR_CONST, 0, 0)},
                      data),
                  0)
            << c.jump;
        EXPECT_EQ(Out(), c.taken ? "c\n" : "a\nb\nc\n") << c.jump << " c=" << c.c << " v=" << c.v;
    }
}

TEST_F(Plaintext, CompareShapes)
{
    std::vector<uint8_t> data = bbox_test::Image(8).U32(0, 7).Vec();
    // A named jump prints the value; a skip past the end ends the table.
    ASSERT_EQ(Run({E("if", ELEM_CTRL_COMPARE, 0, 4), E("is used", ELEM_CTRL_CMP_JUMP_NE, 1, 255),
                   E("never", ELEM_OUTPUT_STR_CONST, 0, 0)},
                  data),
              0);
    EXPECT_EQ(Out(), "is used                         : 0x7\n");

    struct Bad {
        std::vector<ModelElement> table;
        const char *message;
    };
    // In order: a compare with nothing after it, one followed by an element that is no jump, a
    // width that cannot be read, and a field at 6 whose four bytes pass the 8-byte range.
    const Bad bad[] = {
        {{E("if", ELEM_CTRL_COMPARE, 0, 4)}, "invalid ctrl item num[1]."},
        {{E("if", ELEM_CTRL_COMPARE, 0, 4), E("", ELEM_OUTPUT_NL, 0, 0)}, "invalid ctrl item type[0x9]."},
        {{E("if", ELEM_CTRL_COMPARE, 0, 3), E("", ELEM_CTRL_CMP_JUMP_EQ, 0, 0)}, "get value with size(3) failed."},
        {{E("if", ELEM_CTRL_COMPARE, 6, 4), E("", ELEM_CTRL_CMP_JUMP_EQ, 0, 0)}, "get value with size(4) failed."},
    };
    for (const Bad &b : bad) {
        std::vector<uint8_t> d = data;
        EXPECT_EQ(Run(b.table, d), -1) << b.message;
        EXPECT_TRUE(log_.Has(b.message)) << b.message;
    }
}

TEST_F(Plaintext, Switch)
{
    // The switch prints its own name with the name of the matching case, or of the default case
    // when none matches, then goes on behind the default. The element after the default is needed
    // for this to work, as the checks below show.
    std::vector<ModelElement> table = {
        E("mode", ELEM_CTRL_SWITCH, 0, 1),     E("one", ELEM_CTRL_OUT_CASE, 1, 0),
        E("two", ELEM_CTRL_OUT_CASE, 2, 0),    E("other", ELEM_CTRL_OUT_DCASE, 0, 0),
        E("after", ELEM_OUTPUT_STR_CONST, 0, 0),
    };
    const std::pair<uint8_t, const char *> cases[] = {{1, "one"}, {2, "two"}, {9, "other"}};
    for (const auto &[value, name] : cases) {
        log_.root.Remove("/t.txt");
        std::vector<uint8_t> data{value, 0};
        ASSERT_EQ(Run(table, data), 0);
        EXPECT_EQ(Out(), "mode                            : " + std::string(name) + "\nafter\n");
    }

    std::vector<uint8_t> data{1, 0};
    // The value matches the first case, but the remaining elements up to the default are still
    // checked, so the newline at index 2 fails the whole switch.
    EXPECT_EQ(Run({E("mode", ELEM_CTRL_SWITCH, 0, 1), E("one", ELEM_CTRL_OUT_CASE, 1, 0),
                   E("x", ELEM_OUTPUT_NL, 0, 0), E("d", ELEM_CTRL_OUT_DCASE, 0, 0)},
                  data),
              -1);
    EXPECT_TRUE(log_.Has("invalid ctrl item type[0x9], num[2]."));
    EXPECT_EQ(Run({E("mode", ELEM_CTRL_SWITCH, 0, 1)}, data), -1);
    EXPECT_TRUE(log_.Has("invalid ctrl item type[0x2050], num[1]."));
    EXPECT_EQ(Run({E("mode", ELEM_CTRL_SWITCH, 0, 1), E("one", ELEM_CTRL_OUT_CASE, 1, 0),
                   E("d", ELEM_CTRL_OUT_DCASE, 0, 0)},
                  data),
              -1)
        << "the table's last element is never examined";
    EXPECT_EQ(Run({E("mode", ELEM_CTRL_SWITCH, 1, 2), E("d", ELEM_CTRL_OUT_DCASE, 0, 0), E("", ELEM_OUTPUT_NL, 0, 0)},
                  data),
              -1)
        << "the field must lie inside the range";
}

// Tables of the test's own, reached by jumps before the product's map.
const ModelElement kLeaf[] = {E("leaf", ELEM_OUTPUT_INT, 0, 1)};
// Table 200 jumps to itself one byte further on before it prints its first byte. Nested output
// therefore comes out deepest first, and only the interpreter's depth limit or the end of the data
// stops the recursion.
const ModelElement kSelf[] = {E("down", ELEM_CTRL_TABLE_GOTO, 1, 64), E("idx", ELEM_CTRL_TABLE_RANGE, 200, 1),
                              E("depth", ELEM_OUTPUT_INT, 0, 1)};
// Each row gives the table number, its element count, the elements and the output file. The row
// with null pointers ends the map and must stay last. Row 300 declares zero elements so that a
// jump to it fails.
const BboxPlaintextTableMap kExtra[] = {
    {100, 1, kLeaf, "leaf.txt"},
    {200, 3, kSelf, "chain.txt"},
    {300, 0, kLeaf, "none.txt"},
    {0, 0, nullptr, nullptr},
};

TEST_F(Plaintext, TableJumpsReachPastTheirRangeButNotPastTheBuffer)
{
    // Each byte holds its own index, so a printed value tells which offset was read. The second
    // jump asks for 100 bytes at 6, which is cut to what the buffer has left.
    std::vector<uint8_t> data{0, 1, 2, 3, 4, 5, 6, 7};
    // Range [2, 3) of a 4-byte range, then [6, 7) past it (inside the
    // buffer), then [9, ...) past the buffer: an empty range that fails.
    ASSERT_EQ(Run({E("a", ELEM_CTRL_TABLE_GOTO, 2, 1), E("i", ELEM_CTRL_TABLE_RANGE, 100, 1),
                   E("b", ELEM_CTRL_TABLE_GOTO, 6, 100), E("i", ELEM_CTRL_TABLE_RANGE, 100, 1)},
                  data, kExtra),
              0);
    EXPECT_EQ(Out("leaf.txt"), "leaf                            : 0x2\nleaf                            : 0x6\n");
    EXPECT_EQ(Run({E("c", ELEM_CTRL_TABLE_GOTO, 9, 4), E("i", ELEM_CTRL_TABLE_RANGE, 100, 1)}, data, kExtra), -1);

    // Without the extra map only the product's tables are searched, and none has number 40, so the
    // jump fails. The element after a goto must name a table; a newline there is refused.
    EXPECT_EQ(Run({E("bad", ELEM_CTRL_TABLE_GOTO, 0, 4), E("i", ELEM_CTRL_TABLE_RANGE, 40, 1)}, data), -1);
    EXPECT_TRUE(log_.Has("[WARNING] invalid type 40 for plaintext map."));
    EXPECT_EQ(Run({E("bad", ELEM_CTRL_TABLE_GOTO, 0, 4), E("i", ELEM_OUTPUT_NL, 0, 0)}, data), -1);
    EXPECT_TRUE(log_.Has("invalid ctrl item type[0x9]."));
}

TEST_F(Plaintext, TheEleventhNestedTableIsSkipped)
{
    std::vector<uint8_t> data(64);
    // Bytes count up from 0, so each nested table prints its depth as the value.
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    // Each level moves one byte on, so the depth shows in the value.
    ASSERT_EQ(Run({E("top", ELEM_CTRL_TABLE_GOTO, 0, 64), E("idx", ELEM_CTRL_TABLE_RANGE, 200, 1)}, data, kExtra), 0);
    std::string text = Out("chain.txt");
    // Ten tables may be active at once and the caller's is one of them, which leaves nine in the
    // chain, printing 8 down to 0. The next jump is skipped with a log message, and the run still
    // returns 0.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;
    EXPECT_NE(text.find(": 0x8\n"), std::string::npos) << "nine chain tables below the caller's";
    EXPECT_EQ(text.find(": 0x9\n"), std::string::npos);
    EXPECT_TRUE(log_.Has("exceed max table redirection depth, ignore redirection to table[200]"));

    // The counter is back at zero: a second run goes as deep again.
    log_.root.Remove("/chain.txt");
    // Repeats the run because the depth is counted across calls; a counter not lowered on return
    // would make this output shorter or empty.
    ASSERT_EQ(Run({E("top", ELEM_CTRL_TABLE_GOTO, 0, 64), E("idx", ELEM_CTRL_TABLE_RANGE, 200, 1)}, data, kExtra), 0);
    EXPECT_EQ(Out("chain.txt"), text);
}

TEST_F(Plaintext, LoopBlocks)
{
    std::vector<uint8_t> data{10, 11, 12, 13, 14, 15};
    // Three blocks of two bytes start at offset 1, and table 100 runs on each one. It prints the
    // block's first byte: offsets 1, 3 and 5 hold 11, 13 and 15. The loop consumes the value and
    // table elements, then "after" runs as usual.
    ASSERT_EQ(Run({E("blocks", ELEM_CTRL_LOOP_BLOCK, 1, 4), E("v", ELEM_CTRL_BLOCK_VALUE, 3, 2),
                   E("t", ELEM_CTRL_BLOCK_TABLE, 100, 0), E("after", ELEM_OUTPUT_STR_CONST, 0, 0)},
                  data, kExtra),
              0);
    EXPECT_EQ(Out("leaf.txt"), "leaf                            : 0xb\nleaf                            : 0xd\n"
                               "leaf                            : 0xf\n");
    EXPECT_EQ(Out(), "after\n");

    struct Bad {
        std::vector<ModelElement> table;
        const char *message;
    };
    // The cases are a missing table element, a declared size of 8 that three 2-byte blocks do not
    // reach, blocks of zero bytes, and a table with no elements. Refusing zero-byte blocks also
    // avoids a million passes that would not move forward.
    const Bad bad[] = {
        {{E("b", ELEM_CTRL_LOOP_BLOCK, 0, 4), E("v", ELEM_CTRL_BLOCK_VALUE, 3, 2)},
         "invalid ctrl item type[8561] or item type[-1]."},
        {{E("b", ELEM_CTRL_LOOP_BLOCK, 0, 8), E("v", ELEM_CTRL_BLOCK_VALUE, 3, 2), E("t", ELEM_CTRL_BLOCK_TABLE, 100, 0)},
         "invalid ctrl item, block[3 * 2], but block size[8]."},
        {{E("b", ELEM_CTRL_LOOP_BLOCK, 0, 0), E("v", ELEM_CTRL_BLOCK_VALUE, 1000000, 0),
          E("t", ELEM_CTRL_BLOCK_TABLE, 100, 0)},
         "invalid ctrl item, block[1000000 * 0], but block size[0]."},
        {{E("b", ELEM_CTRL_LOOP_BLOCK, 2, 4), E("v", ELEM_CTRL_BLOCK_VALUE, 4, 2), E("t", ELEM_CTRL_BLOCK_TABLE, 300, 0)},
         "check item[ELEM_CTRL_LOOP_BLOCK] failed."},
    };
    for (const Bad &b : bad) {
        // Works on a copy because a run may write into the data it is given.
        std::vector<uint8_t> d = data;
        EXPECT_EQ(Run(b.table, d, kExtra), -1) << b.message;
        EXPECT_TRUE(log_.Has(b.message)) << b.message;
    }
}

TEST_F(Plaintext, MappedTablesAndFolders)
{
    std::vector<char> text(64, 0);
    std::memcpy(text.data(), "driver says hi", 14);
    // The four entry points print the same table and differ in the folder: the given one, or mntn,
    // log or bbox below it. The folders do not exist beforehand, so the calls must create them.
    EXPECT_EQ(BboxPlaintextData(Dir().c_str(), PLAINTEXT_TABLE_DRIVER, text.data(), 64), 0);
    EXPECT_EQ(Out("driver.txt"), "driver info:\ndriver says hi\n");
    EXPECT_EQ(BboxMntnPlaintextData(Dir().c_str(), PLAINTEXT_TABLE_DRIVER, text.data(), 64), 0);
    EXPECT_EQ(Out("mntn/driver.txt"), "driver info:\ndriver says hi\n");
    EXPECT_EQ(BboxLogPlaintextData(Dir().c_str(), PLAINTEXT_TABLE_DRIVER, text.data(), 64), 0);
    EXPECT_TRUE(log_.root.Exists("/log/driver.txt"));
    EXPECT_EQ(BboxBboxPlaintextData(Dir().c_str(), PLAINTEXT_TABLE_DRIVER, text.data(), 64), 0);
    EXPECT_TRUE(log_.root.Exists("/bbox/driver.txt"));

    EXPECT_EQ(BboxPlaintextData(Dir().c_str(), PLAINTEXT_TABLE_AOS_LINUX, text.data(), 64), -1);
    EXPECT_TRUE(log_.Has("invalid type 40 for plaintext map."));
    EXPECT_EQ(BboxPlaintextData(nullptr, PLAINTEXT_TABLE_DRIVER, text.data(), 64), -1);
    EXPECT_EQ(BboxPlaintextData(Dir().c_str(), PLAINTEXT_TABLE_DRIVER, nullptr, 64), -1);
    EXPECT_TRUE(log_.Has("Invalid ptr parameter [buffer](NULL)."));
}

TEST_F(Plaintext, BlockHeaderNeedsAValidExceptionId)
{
    using bbox_test::BlockSpec;
    // Block 0 has an exception id that is not valid and block 1 has a valid one, so the same area
    // covers both outcomes; the last argument of the calls picks the block.
    bbox_test::Image ctrl = bbox_test::ModuleCtrl(
        {BlockSpec{0x1234, 512, 8, 1, 0}, BlockSpec{bbox_test::ExcepId(1), 512, 8, 1700000000, 42}});
    BboxPlaintextHeader(Dir().c_str(), PLAINTEXT_TABLE_DRIVER, ctrl.Data(), static_cast<uint32_t>(ctrl.Size()), 0);
    EXPECT_EQ(Out("driver.txt"), "");
    BboxPlaintextHeader(Dir().c_str(), PLAINTEXT_TABLE_DRIVER, ctrl.Data(), static_cast<uint32_t>(ctrl.Size()), 1);
    std::string line = Out("driver.txt");
    EXPECT_EQ(line.rfind("block id: 1, exception id: 0x80020011, time: ", 0), 0u) << line;
    // The date's text is not compared, only its length.
    EXPECT_EQ(line.size(), std::string("block id: 1, exception id: 0x80020011, time: ").size() + 24 + 1)
        << "a 24-character date and the newline";
    // Too short to hold block 1: nothing is read past the area.
    log_.root.Remove("/driver.txt");
    BboxPlaintextHeader(Dir().c_str(), PLAINTEXT_TABLE_DRIVER, ctrl.Data(), 59, 1);
    EXPECT_EQ(Out("driver.txt"), "");
    // This table has no entry in the map, so there is no file name to write the header to.
    BboxPlaintextHeader(Dir().c_str(), PLAINTEXT_TABLE_AOS_LINUX, ctrl.Data(), 512, 1);
    EXPECT_TRUE(log_.Has("Invalid ptr parameter [fname](NULL)."));
}

TEST_F(Plaintext, ValueReadsAndRangeChecks)
{
    const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::pair<uint32_t, uint64_t> widths[] = {
        {1, 0x01}, {2, 0x0201}, {4, 0x04030201}, {8, 0x0807060504030201ULL}};
    for (const auto &[width, value] : widths) {
        // Starts with all bits set, so a narrow read must also clear the upper bytes: width 2
        // gives 0x0201 and nothing above it.
        uint64_t v = ~0ULL;
        EXPECT_EQ(BboxGetValWithSize(bytes, width, &v), 0);
        EXPECT_EQ(v, value);
    }
    uint64_t v = 0;
    EXPECT_EQ(BboxGetValWithSize(bytes, 3, &v), -1);
    EXPECT_EQ(BboxGetValWithSize(nullptr, 4, &v), -1);
    EXPECT_EQ(BboxGetValWithSize(bytes, 4, nullptr), -1);

    EXPECT_TRUE(BboxPlaintextCheckDataOffset(0, 8, 8));
    EXPECT_TRUE(BboxPlaintextCheckDataOffset(7, 1, 8));
    // The offset itself must be below the range size even when no bytes are wanted, so 8 of 8 is
    // refused with size 0, while one byte at 7 just fits.
    EXPECT_FALSE(BboxPlaintextCheckDataOffset(8, 0, 8));
    EXPECT_FALSE(BboxPlaintextCheckDataOffset(7, 2, 8));
    EXPECT_FALSE(BboxPlaintextCheckDataOffset(1, 0xFFFFFFFF, 8)) << "no 32-bit wrap";
}

}  // namespace
