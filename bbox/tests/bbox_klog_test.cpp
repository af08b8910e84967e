// Kernel log areas in both layouts through bbox_parse, and the line format.
#include <gtest/gtest.h>

#include <string>

#include "bbox_image_builder.h"
#include "bbox_klog.h"
#include "bbox_log_fixture.h"
#include "bbox_parse_runner.h"

namespace {

using bbox_test::Image;
using bbox_test::KlogRecord;
using bbox_test::RbEntry;
using bbox_test::RbState;

// Checks how kernel log areas become log/kernel.log. Apart from the last test, each one builds an
// area image, patches header or record fields where a fault is wanted, and hands it to bbox_parse
// as a separate program; it then looks at the exit status, the printed log and the written files.
// Patches address fields by byte offset, so they depend on the layout the builders produce. The
// last test calls the line writer directly.
TEST(KlogRecords, EveryRecordBecomesOneLine)
{
    bbox_test::ParseRun run;
    // Record times are nanoseconds, printed as seconds and whole microseconds: 1234567890123
    // becomes 1234.567890 and 5000 becomes 0.000005. The third record has a zero-length text and
    // leaves no line.
    Image area = bbox_test::KlogRecordArea({{1234567890123ULL, "first line"},
                                            {5000ULL, "second"},
                                            {7000000ULL, std::string("empty text\0", 0)},
                                            {8000000ULL, "text\0after a zero"}});
    ASSERT_EQ(run.Run("klog", area).exitStatus, 0);
    EXPECT_EQ(run.Read("log/kernel.log"), "[ 1234.567890] first line\n"
                                          "[    0.000005] second\n"
                                          "[    0.008000] text\n");
    EXPECT_FALSE(run.Has("log/kernel_log.bin"));
}

TEST(KlogRecords, ALongMessageIsCutToTheLine)
{
    bbox_test::ParseRun run;
    ASSERT_EQ(run.Run("klog", bbox_test::KlogRecordArea({{0, std::string(2000, 'k')}})).exitStatus, 0);
    std::string line = run.Read("log/kernel.log");
    // The 1023 bytes are 15 of time prefix, 1007 of text and the newline, so a cut message still
    // ends its own line.
    EXPECT_EQ(line.size(), 1023u);
    EXPECT_EQ(line, "[    0.000000] " + std::string(1023 - 15 - 1, 'k') + "\n");
}

TEST(KlogRecords, AFailedWalkSavesTheRawArea)
{
    struct Case {
        const char *what;
        Image area;
        const char *message;
        std::string lines;
    };
    Image sameStartNext = bbox_test::KlogRecordArea({{1000, "x"}});
    sameStartNext.U64(4096 + 8, 0);
    Image noMarker = bbox_test::KlogRecordArea({{1000, "x"}});
    noMarker.U64(4096 + 32, 0);
    // The third value overrides the second record's declared length. 24 is too small for its ten
    // characters, so the walk stops there: "kept" is already written and "never" is not reached.
    Image shortRecord = bbox_test::KlogRecordArea({{1000, "kept"}, {2000, "0123456789", 24}, {3000, "never"}});
    Image zeroFirst = bbox_test::KlogRecordArea({{1000, "x"}});
    // Clears the first record's length, which follows its 8-byte time; with a zero length the walk
    // could not advance.
    zeroFirst.U16(bbox_test::kKlogHead + 8, 0);
    Image bufTooLarge = bbox_test::KlogRecordArea({{1000, "x"}});
    bufTooLarge.U64(4096 + 24, 1 << 20);
    Image loop = bbox_test::KlogLoopingRecordArea();
    const Case cases[] = {
        {"start equals next", sameStartNext, "check klog msg failed.", ""},
        {"no marker", noMarker, "failed to parse klog struct", ""},
        {"record shorter than its text", shortRecord, "msg dump failed. ret [-1]", "[    0.000001] kept\n"},
        {"empty first record", zeroFirst, "bad message length at offset 0.", ""},
        {"buffer larger than the area", bufTooLarge, "invalid param, log_start[0x0]", ""},
        {"chain looping without passing its start", loop, "klog record chain loops back to [0], walk stopped.",
         "[    0.000001] looped\n"},
    };
    for (const Case &c : cases) {
        bbox_test::ParseRun run;
        // A failed walk still exits with 0, because the area is saved byte for byte instead of
        // being parsed.
        ASSERT_EQ(run.Run("klog", c.area).exitStatus, 0) << c.what;
        EXPECT_TRUE(run.Logged(c.message)) << c.what << "\n" << run.Root().Root();
        EXPECT_TRUE(run.Logged("failed to parse klog struct, the klog message may not save completely.")) << c.what;
        EXPECT_EQ(run.Read("log/kernel_log.bin"), c.area.Str()) << c.what;
        EXPECT_EQ(run.Read("log/kernel.log"), c.lines) << c.what;
        // Read gives an empty string for a missing file as well, so this check proves that no
        // empty kernel.log is left behind.
        EXPECT_EQ(run.Has("log/kernel.log"), !c.lines.empty()) << c.what;
    }
}

TEST(KlogRecords, TooShortAreasAreRefused)
{
    bbox_test::ParseRun run;
    EXPECT_EQ(run.Run("klog", Image(12288)).exitStatus, 1);
    EXPECT_TRUE(run.Logged("Invalid parameter [len](12288)."));
    EXPECT_FALSE(run.Has("log"));
}

// The ring has 2^3 descriptors and 2^10 data bytes. Record 1 is reusable and is passed over, and
// records 2 and 3 carry no usable text, yet the walk goes on to 4. Record 5 is only committed,
// which ends the walk, so 6 is not printed even though it is finalized.
TEST(KlogRing, FinalizedRecordsInSequence)
{
    bbox_test::ParseRun run;
    Image area = bbox_test::KlogRingArea(3, 10,
                                         {RbEntry{0, RbState::Finalized, 1000000, "boot"},
                                          RbEntry{1, RbState::Reusable, 2000000, "gone"},
                                          RbEntry{2, RbState::Finalized, 3000000, "", false, true},
                                          RbEntry{3, RbState::Finalized, 4000000, "lost", true},
                                          RbEntry{4, RbState::Finalized, 5000000, "after"},
                                          RbEntry{5, RbState::Committed, 6000000, "still open"},
                                          RbEntry{6, RbState::Finalized, 7000000, "not reached"}});
    ASSERT_EQ(run.Run("klog", area).exitStatus, 0);
    EXPECT_EQ(run.Read("log/kernel.log"), "[    0.001000] boot\n[    0.005000] after\n");
    EXPECT_FALSE(run.Has("log/kernel_log.bin"));
}

TEST(KlogRing, ATextBlockThatWrapsIsReadFromTheRingStart)
{
    // Data ring of 64 bytes: the second block starts at 48 and wraps, so its
    // id and text are at the start of the ring.
    Image area = bbox_test::KlogRingArea(1, 6, {RbEntry{0, RbState::Finalized, 1000, "", false, true}});
    // Three arrays follow the head in this order: two 24-byte descriptors, two 88-byte infos, then
    // the data ring. A changed entry size would shift everything after it.
    const size_t descs = bbox_test::kKlogHead;
    const size_t infos = descs + 2 * 24;
    const size_t data = infos + 2 * 88;
    // The top two bits of the state word hold the state and the rest the id. The block runs from
    // 48 to 88 in a 64-byte ring, so it crosses the end and its contents are read from ring offset
    // 0.
    area.U64(descs + 24, (2ULL << 62) | 1).U64(descs + 24 + 8, 48).U64(descs + 24 + 16, 64 + 24);
    area.U64(infos + 88, 1).U64(infos + 88 + 8, 2000).U16(infos + 88 + 16, 7);
    area.U64(data, 1).Text(data + 8, "wrapped");
    area.U64(4096 + 24, 2);
    bbox_test::ParseRun run;
    ASSERT_EQ(run.Run("klog", area).exitStatus, 0);
    EXPECT_EQ(run.Read("log/kernel.log"), "[    0.000002] wrapped\n");
}

TEST(KlogRing, DeclaredSizesAndDeviceCountersAreBounded)
{
    Image tooBig = bbox_test::KlogRingArea(2, 8, {RbEntry{0, RbState::Finalized, 1, "x"}});
    // Ring sizes are given as powers of two: this declares 2^20 data bytes in an area built for
    // 2^8.
    tooBig.U32(4096 + 40, 20);
    Image allGone = bbox_test::KlogRingArea(2, 8,
                                            {RbEntry{0, RbState::Reusable, 1, "a"}, RbEntry{1, RbState::Reusable, 1, "b"},
                                             RbEntry{2, RbState::Reusable, 1, "c"}, RbEntry{3, RbState::Reusable, 1, "d"}});
    // Ids far apart: the search for the first record stops after a ring's
    // worth of descriptors.
    Image farIds = bbox_test::KlogRingArea(2, 8, {RbEntry{1ULL << 40, RbState::Finalized, 1, "x"}}, 0, ~0ULL >> 2);
    struct Case {
        const char *what;
        Image area;
        const char *message;
        // True where the raw area must be saved. That happens for a layout that is refused, not
        // for a readable ring that has no record to print.
        bool raw;
    };
    const Case cases[] = {
        {"data ring past the area", tooBig, "Invalid param, msg length[", true},
        {"every record gone", allGone, "Prink in using, kernel log incorrect, try export again.", false},
        {"ids far apart", farIds, "Prink in using, kernel log incorrect, try export again.", false},
    };
    for (const Case &c : cases) {
        bbox_test::ParseRun run;
        ASSERT_EQ(run.Run("klog", c.area).exitStatus, 0) << c.what;
        EXPECT_TRUE(run.Logged(c.message)) << c.what;
        EXPECT_EQ(run.Has("log/kernel_log.bin"), c.raw) << c.what;
        EXPECT_FALSE(run.Has("log/kernel.log")) << c.what;
    }
}

TEST(KlogLine, PrefixTextAndResult)
{
    bbox_test::LogCapture log;
    const std::string dir = log.root.Root();
    // This function takes microseconds, unlike the nanoseconds in the records. The length 5 cuts
    // the text to "hello", and the result counts prefix, text and newline: 15 + 5 + 1.
    EXPECT_EQ(BboxKlogSaveBuf2Fs("hello world", 5, 1234567890ULL, dir.c_str()), 15 + 5 + 1);
    EXPECT_EQ(BboxKlogSaveBuf2Fs("", 0, 1, dir.c_str()), 15) << "an empty text writes nothing";
    EXPECT_EQ(BboxKlogSaveBuf2Fs("x", 1, 123456789000000ULL, dir.c_str()), 19 + 1 + 1) << "wider seconds";
    EXPECT_EQ(log.root.ReadFile("/log/kernel.log"), "[ 1234.567890] hello\n[123456789.000000] x\n");
    EXPECT_EQ(BboxKlogSaveBuf2Fs("x", 1, 0, nullptr), -1);
    EXPECT_EQ(BboxKlogDump(nullptr, 20000, dir.c_str()), -1);
}

}  // namespace
