// The upgrade package reader on crafted bytes: head and layout rules with
// lengths near 32-bit limits, the file list's digest entry, and the record
// walk that must stop at the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "hpm_package.h"
#include "upgrade_fixture.h"

namespace {

using upgrade_test::Record;

std::string Head(uint32_t num, uint32_t listLen, uint32_t sigLen, uint32_t crlLen, uint32_t id1 = 1)
{
    // Seven fields of eight hex digits make 56 characters, and the last byte holds the terminator.
    // A 32-bit value never needs more than eight digits, so even 0xFFFFFFF0 is not truncated.
    char text[57];
    std::snprintf(text, sizeof(text), "%08x%08x%08x%08x%08x%08x%08x", num, id1, listLen, 2u, sigLen, 3u, crlLen);
    return text;
}

hpm::View ViewOf(const std::string &s)
{
    // Passing the size explicitly keeps zero bytes inside crafted records from ending the input
    // early.
    return hpm::View(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

TEST(HpmPackage, LayoutRules)
{
    const std::string body(100, 'x');
    struct Row {
        const char *name;
        std::string file;
        hpm::LayoutError error;
    };
    // The body holds 100 bytes, so 50+40+10 fits and 50+41+10 does not. 0xFFFFFFF0+0x20 wraps to
    // 16 in 32 bits and would seem to fit, so the sum has to be wider. The missing signature
    // (60+0+40) and the large CRL (0+1+0x8000) both fit the file, which leaves the field's own
    // rule as the reason for rejection.
    const Row rows[] = {
        {"fits exactly", Head(3, 50, 40, 10) + body, hpm::LayoutError::None},
        {"one byte short", Head(3, 50, 41, 10) + body, hpm::LayoutError::TooShort},
        {"two items", Head(2, 50, 40, 10) + body, hpm::LayoutError::BadIds},
        {"wrong first id", Head(3, 50, 40, 10, 7) + body, hpm::LayoutError::BadIds},
        {"lengths that wrap in 32 bits", Head(3, 0xFFFFFFF0u, 0x20, 0) + body, hpm::LayoutError::TooShort},
        {"no signature", Head(3, 60, 0, 40) + body, hpm::LayoutError::NoSignature},
        {"CRL too large", Head(3, 0, 1, 0x8000) + std::string(0x8001, 'c'), hpm::LayoutError::CrlTooLarge},
        {"shorter than the head", Head(3, 0, 1, 0).substr(0, 55), hpm::LayoutError::TooShortForHead},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        hpm::Layout layout;
        EXPECT_EQ(hpm::ParseLayout(ViewOf(row.file), &layout), row.error);
    }
    hpm::Layout layout;
    std::string file = Head(3, 50, 40, 10) + body;
    ASSERT_EQ(hpm::ParseLayout(ViewOf(file), &layout), hpm::LayoutError::None);
    // The payload follows the 56-byte head and the three blocks: 56+50+40+10 = 156. That is also
    // the end of the file, so an empty payload is a valid layout.
    EXPECT_EQ(layout.payloadOffset, 156u);
    EXPECT_EQ(layout.payload.Size(), 0u);
    // Leading blanks are skipped and reading stops at the first character that is no hex digit;
    // digits behind a bad start, as in the next check, are not searched for.
    EXPECT_EQ(hpm::ParseHeadField(ViewOf(" 1f zz  "), 0), 0x1Fu) << "read like %x";
    EXPECT_EQ(hpm::ParseHeadField(ViewOf("zz000003"), 0), 0u) << "no digits: 0";
}

TEST(HpmPackage, DigestEntryOfTheFileList)
{
    const std::string hex(64, 'a');
    struct Row {
        const char *name;
        std::string list;
        hpm::ListError error;
        uint32_t aoid;
        std::string expected;
    };
    // A digest line counts only after a Name line and only when a newline ends it. An unknown
    // algorithm is still a successful find with hashAoid 0, so callers must check that value as
    // well as the error.
    const Row rows[] = {
        {"first entry", "Manifest\n\nName: a\nSHA256-Digest: " + hex + "\nName: b\nSHA512-Digest: x\n",
         hpm::ListError::None, 43, hex},
        {"sha384", "Name: a\nSHA384-Digest: abc\n", hpm::ListError::None, 44, "abc"},
        {"unknown algorithm", "Name: a\nSHA1-Digest: abc\n", hpm::ListError::None, 0, "abc"},
        {"no entry", "Manifest\nSHA256-Digest: abc\n", hpm::ListError::NoEntry, 0, ""},
        {"digest line outside the list", "Name: a\nSHA256-Digest: abc", hpm::ListError::NoEntry, 0, ""},
        {"no value", "Name: a\nSHA256-Digest:\n", hpm::ListError::BadDigestLine, 0, ""},
        {"300 characters", "Name: a\n" + std::string(300, 'A') + "\n", hpm::ListError::LineTooLong, 0, ""},
        {"300 characters without newline", std::string(300, 'A'), hpm::ListError::LineTooLong, 0, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        hpm::DigestEntry entry;
        ASSERT_EQ(hpm::FindDigestEntry(ViewOf(row.list), &entry), row.error);
        if (row.error == hpm::ListError::None) {
            EXPECT_EQ(entry.hashAoid, row.aoid);
            EXPECT_EQ(entry.expected, row.expected);
        }
    }
}

TEST(HpmPackage, RecordWalkStopsAtTheEnd)
{
    // The list and CRL are empty and the signature is the single byte S, so the payload starts at
    // 57. Its first 44 bytes come before the records, which therefore start at 101.
    auto package = [](const std::string &records) {
        return Head(3, 0, 1, 0) + "S" + std::string(44, 'H') + records;
    };
    std::string pastEnd = Record("other.tar.gz", "");
    // Four 0xff bytes give the largest 32-bit length in either byte order; adding it to an offset
    // in 32 bits would step backwards.
    pastEnd[297] = pastEnd[298] = pastEnd[299] = pastEnd[300] = '\xff';
    std::string dataCut = Record("mcu.tar.gz", "abcdef");
    // Four of the six data bytes remain, while the record's header still announces six.
    dataCut.resize(dataCut.size() - 2);
    std::string unterminated = Record(std::string(248, 'n') + "x", "");
    unterminated.resize(549);
    struct Row {
        const char *name;
        std::string file;
        hpm::RecordError error;
        uint32_t index;
        uint32_t kind;
    };
    // The index counts skipped records too, so the generic match behind another board's record is
    // 1. An oversized length in a record that does not match ends the walk as NotFound, even with
    // a match behind it, whereas short data in the matching record is DataCut.
    const Row rows[] = {
        {"board record before generic", package(Record("b1_05.tar.gz", "1") + Record("mcu.tar.gz", "2")),
         hpm::RecordError::None, 0, 1},
        {"generic after another board",
         package(Record("1a_05.tar.gz", "1") + Record("my-mcu.tar.gz.v2", "2")), hpm::RecordError::None, 1, 0},
        {"no records", package(""), hpm::RecordError::NotFound, 0, 0},
        {"header cut", package(Record("1a_05.tar.gz", "1").substr(0, 300)), hpm::RecordError::HeaderCut, 0, 0},
        {"length past the end", package(pastEnd + Record("mcu.tar.gz", "x")), hpm::RecordError::NotFound, 0, 0},
        {"data cut", package(dataCut), hpm::RecordError::DataCut, 0, 0},
        {"name without terminator", package(unterminated), hpm::RecordError::NotFound, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        hpm::Layout layout;
        // Even the package without records must pass the layout check, so each expected error
        // comes from the walk itself.
        ASSERT_EQ(hpm::ParseLayout(ViewOf(row.file), &layout), hpm::LayoutError::None);
        hpm::RecordMatch match;
        EXPECT_EQ(hpm::FindRecord(ViewOf(row.file), layout, "b1_05.tar.gz", &match), row.error);
        if (row.error == hpm::RecordError::None) {
            EXPECT_EQ(match.index, row.index);
            EXPECT_EQ(match.kind, row.kind);
        }
    }
}

}  // namespace
