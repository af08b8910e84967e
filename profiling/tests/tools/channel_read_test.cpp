// zdprof_channel_read against files of records made the way the routes make
// them: collector records by the driver route's own conversion, AI-CPU
// records as the runtime fills them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "report_records.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"
#include "zdprof_drv_route.h"

namespace {

using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::common::config::ProfTlv;
using testsupport::BuiltProgram;
using testsupport::RunProgram;

// Builds files of fixed-size binary records, runs zdprof_channel_read on them as a separate
// program, and compares its output and exit status. Read takes the file's content as its last
// argument and swaps it for the path of the file it writes. Across the tests the exit status is 0
// for a clean file, 1 when damaged records were skipped, and 2 for wrong usage or a file that
// cannot be read.
std::string CollectorRecord(const std::string &file, const std::string &data, bool last)
{
    ProfileFileChunk chunk;
    chunk.fileName = file;
    chunk.extraInfo = "7.0";
    chunk.chunk = data;
    chunk.chunkSize = data.size();
    chunk.chunkModule = 2;
    chunk.offset = -1;
    chunk.isLastChunk = last;
    // Zeroed first, because the whole struct goes into the file, including the part the chunk does
    // not fill.
    ProfTlv record{};
    EXPECT_EQ(TransChunkToTlv(chunk, &record), 0);
    // The full struct is returned whatever the length of the data, so joined strings form a valid
    // file of records.
    return std::string(reinterpret_cast<const char *>(&record), sizeof(record));
}

std::string AicpuRecord(uint32_t type)
{
    KyprofAdditionalInfo info;
    info.level = 1;
    info.type = type;
    // memset uses the low byte of the type, so type 0x2a shows up as type=42 and a payload of 2a
    // bytes.
    std::memset(info.payload, static_cast<int>(type), sizeof(info.payload));
    return std::string(reinterpret_cast<const char *>(&info), sizeof(info));
}

class ChannelReadTest : public ::testing::Test {
protected:
    // The tool run with these arguments on a file holding `bytes`.
    template <typename... Args>
    testsupport::ProgramResult Read(const Args &...args)
    {
        std::vector<std::string> argv{BuiltProgram("zdprof_channel_read"), args...};
        // The last argument is still the content here; it must be written out before the next line
        // replaces it with the path.
        tree_.WriteFile("/reported.bin", argv.back());
        argv.back() = tree_.Path("/reported.bin");
        return RunProgram(argv);
    }

    // Calls of Read in one test reuse the same file in this tree, each after the program of the
    // previous one has finished.
    testsupport::Sysroot tree_;
};

TEST_F(ChannelReadTest, ListsCollectorPiecesInArrivalOrder)
{
    const std::string longer(50, 'x');
    // The text has 8 + 1 + 3 + 1 = 13 bytes, with a newline, quotes and a control byte to be
    // escaped. The second record has 50, of which 40 are shown before the dots; the total is 63.
    auto run = Read("145", CollectorRecord("data/a.data.T", "line one\n\"q\"\x01", false) +
                               CollectorRecord("data/a.data.T", longer, true));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out,
              "file=data/a.data.T extra=7.0 module=2 offset=-1 size=13 last=0 data=\"line one\\n\\\"q\\\"\\x01\"\n"
              "file=data/a.data.T extra=7.0 module=2 offset=-1 size=50 last=1 data=\"" +
                  std::string(40, 'x') +
                  "\"...\n"
                  "channel 145: 2 records, 63 data bytes\n");
}

TEST_F(ChannelReadTest, FilesAndTextOfOneFile)
{
    // The file b comes first and again last. The listing must follow first appearance, not the
    // alphabet, and add up b's two pieces: 3 + 3 = 6 bytes.
    const std::string bytes = CollectorRecord("data/b.data", "b1\n", false) + CollectorRecord("data/a.data", "a1\n", false) +
                              CollectorRecord("data/b.data", "b2\n", true);
    auto files = Read("--files", "145", bytes);
    EXPECT_EQ(files.exitStatus, 0) << files.err;
    EXPECT_EQ(files.out, "data/b.data: 2 records, 6 bytes\n"
                         "data/a.data: 1 records, 3 bytes\n"
                         "channel 145: 3 records, 9 data bytes\n");
    auto text = Read("--text", "data/b.data", "145", bytes);
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    // In this mode the bytes come out unescaped and without the summary line.
    EXPECT_EQ(text.out, "b1\nb2\n");
    EXPECT_EQ(Read("--text", "data/none", "145", bytes).out, "");
}

TEST_F(ChannelReadTest, ListsAicpuRecords)
{
    auto run = Read("143", AicpuRecord(0) + AicpuRecord(0x2a));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // Eight payload bytes are shown as 16 hex digits, while the summary counts whole payloads: 2 x
    // 248 = 496.
    EXPECT_EQ(run.out, "level=1 type=0 payload=0000000000000000 ...\n"
                       "level=1 type=42 payload=2a2a2a2a2a2a2a2a ...\n"
                       "channel 143: 2 records, 496 data bytes\n");
}

TEST_F(ChannelReadTest, DamagedRecordsAreCountedNotShown)
{
    std::string badHead = CollectorRecord("data/b", "b", false);
    // Spoils the first byte of the record and keeps its length, so the records after it still line
    // up.
    badHead[0] = 0;
    std::string oversized = CollectorRecord("data/c", "c", false);
    const uint64_t size = 1033;
    // Overwrites the size field in place: the record claims 1033 bytes though it was made from
    // one.
    std::memcpy(&oversized[offsetof(ProfTlv, chunkSize)], &size, sizeof(size));
    std::string badMagic = AicpuRecord(1);
    badMagic[0] = 0;

    struct Case {
        const char *channel;
        std::string bytes;
        const char *summary;
    };
    // Bad records add nothing to the record and byte counts. A rest too short for a record is
    // reported by its length, 4 bytes for "torn" and 100 for the cut AI-CPU record.
    const Case cases[] = {
        {"145", CollectorRecord("data/a", "a", true) + badHead + oversized,
         "channel 145: 1 records, 1 data bytes, 2 bad records skipped\n"},
        {"145", CollectorRecord("data/a", "a", true) + "torn", "channel 145: 1 records, 1 data bytes, 4 bytes of a "
                                                              "torn record at the end\n"},
        {"144", badMagic + AicpuRecord(2).substr(0, 100),
         "channel 144: 0 records, 0 data bytes, 1 bad records skipped, 100 bytes of a torn record at the end\n"},
    };
    for (const Case &c : cases) {
        auto run = Read(c.channel, c.bytes);
        EXPECT_EQ(run.exitStatus, 1) << c.summary;
        // Good records are listed before the summary, so only the text from the last "channel " on
        // is compared.
        const size_t lastLine = run.out.rfind("channel ");
        ASSERT_NE(lastLine, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(lastLine), c.summary);
    }
}

TEST_F(ChannelReadTest, UsageAndUnreadableFiles)
{
    // In turn: an unknown channel, --files and --text on channels that do not take them, --text
    // with one argument too few, and an unknown option.
    for (const auto &usage : {Read("146", ""), Read("--files", "143", ""), Read("--text", "x", "144", ""),
                              Read("--text", "145", ""), Read("--other", "145", "")}) {
        EXPECT_EQ(usage.exitStatus, 2);
        EXPECT_NE(usage.err.find("usage:"), std::string::npos) << usage.err;
    }
    // A file without records is valid and differs from one that cannot be read.
    auto empty = Read("145", "");
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_EQ(empty.out, "channel 145: 0 records, 0 data bytes\n");
    auto missing = RunProgram({BuiltProgram("zdprof_channel_read"), "145", tree_.Path("/absent.bin")});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_NE(missing.err.find("can not read"), std::string::npos) << missing.err;
    // A directory exists and yet has no readable content, so it ends like a missing file.
    auto folder = RunProgram({BuiltProgram("zdprof_channel_read"), "145", tree_.Root()});
    EXPECT_EQ(folder.exitStatus, 2);
}

}  // namespace
