// Loop-buffer, char-log and list-log parsing, reached the way firmware
// layouts reach it: a feature element in a data-model table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbox_comm_log.h"
#include "bbox_image_builder.h"
#include "bbox_log_fixture.h"
#include "bbox_plaintext.h"

namespace {

constexpr auto E = bbox_test::Elem;

// The area is 64 + 100 = 164 bytes long, which is the length that the out-of-range messages below
// report.
constexpr uint32_t kRegion = 64;
constexpr uint32_t kRegionMax = 100;

// Head at 0 (read pointer, write pointer, data length, wrap flag), the log
// region at 64.
std::vector<ModelElement> CharLogTable(bool withWrite = true)
{
    // Positions matter, since tests replace elements by index: the loop-buffer group covers 1 to
    // 4, the char-log feature sits at 5 with its one element at 6, and "after" at 7 shows whether
    // the walk went on past the log. A feature's two numbers are the distance to its group and the
    // number of elements in it. Without a write pointer a filler element takes position 2, so the
    // other indexes stay the same.
    std::vector<ModelElement> t = {
        E("lb", ELEM_FEATURE_LOOPBUF, 1, 4),
        E("rd", ELEM_CTRL_LPBF_READ, 0, 4),
        withWrite ? E("wr", ELEM_CTRL_LPBF_WRITE, 4, 4) : E("x", ELEM_OUTPUT_TYPE, 0, 0),
        E("len", ELEM_CTRL_LPBF_D_SIZE, 8, 4),
        E("wrap", ELEM_CTRL_LPBF_ROLLBK, 12, 4),
        E("cl", ELEM_FEATURE_CHARLOG, 1, 1),
        E("char log", ELEM_CTRL_LOOPBUF, kRegion, kRegionMax),
        E("after", ELEM_OUTPUT_STR_CONST, 0, 0),
    };
    return t;
}

std::vector<uint8_t> CharLogArea(uint32_t rd, uint32_t wr, uint32_t dataLen, uint32_t wrap)
{
    bbox_test::Image img(kRegion + kRegionMax);
    img.U32(0, rd).U32(4, wr).U32(8, dataLen).U32(12, wrap);
    for (uint32_t i = 0; i < kRegionMax; ++i) {
        // Byte i of the region is letter i % 26, the same rule as in Letters, so Letters(a, b) is
        // the text expected for region bytes a up to but not including b.
        img.U8(kRegion + i, static_cast<uint8_t>('A' + i % 26));
    }
    return img.Vec();
}

std::string Letters(uint32_t from, uint32_t to)
{
    std::string s;
    // There is no wrap at the region's end here; a wrapped log is expected as two calls joined
    // together.
    for (uint32_t i = from; i < to; ++i) {
        s.push_back(static_cast<char>('A' + i % 26));
    }
    return s;
}

class CommLog : public ::testing::Test {
protected:
    int32_t Run(const std::vector<ModelElement> &table, std::vector<uint8_t> &data)
    {
        // The handle is new for each run but the file name is not, so tests remove t.txt first
        // when they compare the whole output.
        FileHdlT file{log_.root.Root().c_str(), "t.txt", -1};
        return BboxPlaintextRunTable(&file, table.data(), static_cast<uint32_t>(table.size()), data.data(),
                                     static_cast<uint32_t>(data.size()));
    }
    // A run that wrote nothing leaves no file, which reads as empty text here and not as an error.
    std::string Out() const { return log_.root.Exists("/t.txt") ? log_.root.ReadFile("/t.txt") : ""; }

    bbox_test::LogCapture log_;
};

TEST_F(CommLog, CharLogInReadingOrder)
{
    struct Case {
        const char *what;
        uint32_t rd, wr, dataLen, wrap;
        std::string text;
    };
    // Without the wrap flag, a write pointer below the read pointer restarts the text at 0: read
    // 40, write 10 gives bytes 0 to 9. With the flag set, read 30, write 20 gives bytes 30 to 99
    // and then 0 to 19. A data length of 0 falls back to the 100 in the element.
    const Case cases[] = {
        {"read before write", 10, 40, 100, 0, Letters(10, 40)},
        {"write before read", 40, 10, 100, 0, Letters(0, 10)},
        {"wrapped", 30, 20, 100, 1, Letters(30, 100) + Letters(0, 20)},
        {"no data length: the element's maximum", 0, 100, 0, 0, Letters(0, 100)},
        {"shorter data length", 0, 50, 50, 0, Letters(0, 50)},
        {"empty", 0, 0, 100, 0, ""},
    };
    for (const Case &c : cases) {
        log_.root.Remove("/t.txt");
        std::vector<uint8_t> data = CharLogArea(c.rd, c.wr, c.dataLen, c.wrap);
        ASSERT_EQ(Run(CharLogTable(), data), 0) << c.what;
        // The heading and "after" are expected for the empty log too: having no text is a success
        // and the walk continues.
        EXPECT_EQ(Out(), "char log:\n" + c.text + "after\n") << c.what;
    }
    EXPECT_TRUE(log_.Has("charlog data is null, save done."));
}

TEST_F(CommLog, BadHeadsWriteTheHeadReport)
{
    struct Case {
        const char *what;
        std::vector<ModelElement> table;
        std::vector<uint8_t> data;
        const char *message;
    };
    // The two pointer cases fail at different limits: 500 is beyond the whole 164-byte area, while
    // 120 lies inside the area but beyond the data length of 100. The bitmap 5 is binary 101, with
    // the write pointer missing between the other two required values.
    const Case cases[] = {
        {"no write pointer", CharLogTable(false), CharLogArea(0, 10, 100, 0), "loopbuffer header bitmap[5] check failed."},
        {"pointer past the area", CharLogTable(), CharLogArea(0, 500, 100, 0), "Invalid loopbuffer header"},
        {"pointer past the region", CharLogTable(), CharLogArea(0, 120, 100, 0),
         "log read_ptr 0, write_ptr 120 out of data length 100."},
    };
    for (const Case &c : cases) {
        log_.root.Remove("/t.txt");
        // Run takes the area by non-const reference, so each case hands over a copy of its own.
        std::vector<uint8_t> data = c.data;
        EXPECT_EQ(Run(c.table, data), -1) << c.what;
        EXPECT_TRUE(log_.Has(c.message)) << c.what;
        EXPECT_NE(Out().find("bad loop buffer head info:\n  readPtr:  0x0\n"), std::string::npos) << c.what;
        // The head report replaces the rest of the output: a bad head ends the walk before the
        // element behind the group.
        EXPECT_EQ(Out().find("after"), std::string::npos) << c.what;
    }
}

TEST_F(CommLog, HeadValuesMustLieInsideTheArea)
{
    std::vector<ModelElement> table = CharLogTable();
    // 162 + 4 = 166 passes the end of the 164-byte area. The message counts items from the start
    // of the group, so table position 1 is item 0.
    table[1] = E("rd", ELEM_CTRL_LPBF_READ, 162, 4);
    std::vector<uint8_t> data = CharLogArea(0, 0, 100, 0);
    EXPECT_EQ(Run(table, data), -1);
    EXPECT_TRUE(log_.Has("invalid loopbuffer item[0][rd]: offset[162], size[4], length[164]."));

    // A constant (size 0) is the offset itself; output elements of the
    // group print from the area.
    table = CharLogTable();
    // Being a constant, 5 becomes the read pointer itself; with the write pointer at 8 the log is
    // bytes 5 to 7.
    table[1] = E("rd", ELEM_CTRL_LPBF_READ, 5, 0);
    // This takes the place of the wrap flag, which is optional: without it the log is read as not
    // wrapped. The value prints ahead of the log heading.
    table[4] = E("flag", ELEM_OUTPUT_INT, 12, 4);
    log_.root.Remove("/t.txt");
    data = CharLogArea(0, 8, 100, 0);
    ASSERT_EQ(Run(table, data), 0);
    EXPECT_EQ(Out(), "flag                            : 0x0\nchar log:\n" + Letters(5, 8) + "after\n");
}

TEST_F(CommLog, GroupsMustStayInsideTheTable)
{
    std::vector<ModelElement> table = CharLogTable();
    std::vector<uint8_t> data = CharLogArea(0, 10, 100, 0);
    FileHdlT file{log_.root.Root().c_str(), "t.txt", -1};
    // The char-log group at position 5 takes 1 + 5 elements of 8.
    table[5] = E("cl", ELEM_FEATURE_CHARLOG, 1, 5);
    // The parser is called directly here, because the interpreter's own check on the loop-buffer
    // feature would otherwise come first. From position 5 there are 8 - 5 = 3 elements left, the
    // range in the message, and 1 + 5 exceeds it.
    EXPECT_EQ(BboxCommLogParseData(&file, table.data(), 8, reinterpret_cast<char *>(data.data()),
                                   static_cast<uint32_t>(data.size())),
              -1);
    EXPECT_TRUE(log_.Has("loop buffer item offset 1, count 5, out of range 3"));
    // A group without elements would never move the walk on.
    table[5] = E("cl", ELEM_FEATURE_CHARLOG, 0, 0);
    EXPECT_EQ(BboxCommLogParseData(&file, table.data(), 8, reinterpret_cast<char *>(data.data()),
                                   static_cast<uint32_t>(data.size())),
              -1);
    EXPECT_TRUE(log_.Has("loop buffer item offset 0, count 0, out of range 3"));

    table = CharLogTable();
    // Starting one element late puts the read pointer first, and the parser refuses a table that
    // does not begin with the loop-buffer feature.
    EXPECT_EQ(BboxCommLogParseData(&file, table.data() + 1, 7, reinterpret_cast<char *>(data.data()),
                                   static_cast<uint32_t>(data.size())),
              -1);
    EXPECT_TRUE(log_.Has("Invalid parameter [(s32)table[0].type](8705)."));
    // An empty area is refused even with a valid table.
    EXPECT_EQ(BboxCommLogParseData(&file, table.data(), 8, reinterpret_cast<char *>(data.data()), 0), -1);
    // The interpreter checks a feature's own reach first.
    table[0] = E("lb", ELEM_FEATURE_LOOPBUF, 1, 40);
    EXPECT_EQ(Run(table, data), -1);
    EXPECT_TRUE(log_.Has("feature item offset 1, count 40, out of range 8"));
}

// A list log: entries of headStep bytes with a check word at 0, a string
// length at 4, the next-entry distance at 6 and the string at 16.
constexpr uint32_t kMagic = 0x4C4F4721;
// Entries are laid out at this distance, and it is also the step constant in the table.
constexpr uint32_t kStep = 64;

// The loop-buffer head covers positions 1 to 3 and the list-log group 5 to 11; tests below replace
// positions 7, 10 and 11. Elements of size 0 carry their value in the offset (check word, string
// position, step), while the others give a place and width inside each entry.
std::vector<ModelElement> ListLogTable(uint32_t regionLen)
{
    return {
        E("lb", ELEM_FEATURE_LOOPBUF, 1, 3),
        E("rd", ELEM_CTRL_LPBF_READ, 0, 4),
        E("wr", ELEM_CTRL_LPBF_WRITE, 4, 4),
        E("len", ELEM_CTRL_LPBF_D_SIZE, 8, 4),
        E("ll", ELEM_FEATURE_LISTLOG, 1, 7),
        E("list log", ELEM_CTRL_LSTLOG, kRegion, regionLen),
        E("magic", ELEM_CTRL_LSTLOG_MAGIC, kMagic, 0),
        E("check", ELEM_CTRL_LSTLOG_CHECK, 0, 4),
        E("str", ELEM_CTRL_LSTLOG_STRPTR, 16, 0),
        E("strlen", ELEM_CTRL_LSTLOG_STRLEN, 4, 2),
        E("next", ELEM_CTRL_LSTLOG_NEXT, 6, 2),
        E("step", ELEM_CTRL_LSTLOG_STEP, kStep, 0),
    };
}

struct Entry {
    uint32_t check;
    uint16_t strLen;
    uint16_t next;
    std::string text;
};

std::vector<uint8_t> ListLogArea(const std::vector<Entry> &entries, uint32_t regionLen)
{
    bbox_test::Image img(kRegion + regionLen);
    // Read pointer 0 and a write pointer at the region's end make the whole region the log.
    img.U32(0, 0).U32(4, regionLen).U32(8, regionLen);
    for (size_t k = 0; k < entries.size(); ++k) {
        // An entry's place depends on its index alone, not on the next distance stored in it, so a
        // test can point past an entry that is really there.
        size_t at = kRegion + k * kStep;
        img.U32(at, entries[k].check).U16(at + 4, entries[k].strLen).U16(at + 6, entries[k].next);
        img.Text(at + 16, entries[k].text);
    }
    return img.Vec();
}

TEST_F(CommLog, ListLogEntries)
{
    const uint32_t len = 6 * kStep;
    // The first entry jumps 128 bytes to the third, passing over the second at 64. The third, at
    // 128, gives 96, which leads to 224, between two entries; "third" at 256 is still printed, so
    // the walk returns to the 64-byte steps. The length 20 ends at the zero byte after "first",
    // and the length 6 cuts "secondXXXXX". The explicit 10 keeps the zero byte in the std::string.
    std::vector<uint8_t> data = ListLogArea({{kMagic, 20, 128, std::string("first\0junk", 10)},
                                             {kMagic, 9, 64, "skipped by the jump"},
                                             {kMagic, 6, 96, "secondXXXXX"},
                                             {0xBAD, 20, 64, "bad check word"},
                                             {kMagic, 5, 0, "third"},
                                             {0, 0, 0, ""}},
                                            len);
    ASSERT_EQ(Run(ListLogTable(len), data), 0);
    EXPECT_EQ(Out(), "list log:\nfirstsecondthird");
}

TEST_F(CommLog, ListLogHeadsAndLengths)
{
    const uint32_t len = 2 * kStep;
    std::vector<ModelElement> table = ListLogTable(len);
    // A step of 0 could not move the walk on, so the header is refused before any entry is read.
    // The total of 0x80 is the two 64-byte entries.
    table[11] = E("step", ELEM_CTRL_LSTLOG_STEP, 0, 0);
    std::vector<uint8_t> data = ListLogArea({{kMagic, 5, 64, "hello"}}, len);
    EXPECT_EQ(Run(table, data), -1);
    EXPECT_TRUE(log_.Has("Invalid listLog header: strPtr 0x10, headStep 0x0, totalLen 0x80."));
    EXPECT_TRUE(log_.Has("parse log function return failed."));

    table = ListLogTable(len);
    // Position 7 is item 2 of the group that starts at 5. Size 0 marks a constant elsewhere, but
    // the check word must be read from each entry.
    table[7] = E("check", ELEM_CTRL_LSTLOG_CHECK, 0, 0);
    EXPECT_EQ(Run(table, data), -1) << "a position needs a real width";
    EXPECT_TRUE(log_.Has("invalid listlog item[2][check]: offset[0], size[0], length[128]."));

    table = ListLogTable(len);
    // This removes the next distance, leaving a header that fails the completeness check.
    table[10] = E("not a field", ELEM_OUTPUT_TYPE, 0, 0);
    EXPECT_EQ(Run(table, data), -1);
    EXPECT_TRUE(log_.Has("listLog header bitmap[15] check failed."));

    // A length at or past what the entry has left is refused and skipped.
    log_.root.Remove("/t.txt");
    // 200 exceeds the whole 128-byte region. The bad entry's next distance of 64 is still
    // followed, so "ok" is printed and the run succeeds with just a logged error.
    data = ListLogArea({{kMagic, 200, 64, "too long"}, {kMagic, 2, 64, "ok"}}, len);
    EXPECT_EQ(Run(ListLogTable(len), data), 0);
    EXPECT_EQ(Out(), "list log:\nok");
    EXPECT_TRUE(log_.Has("listlog get strLen failed"));
}

}  // namespace
