// zdprof_channel_read against files of records made the way the routes make
// them: collector records by the driver route's own conversion, AI-CPU
// records as the runtime fills them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "report_records.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"
#include "zdprof_drv_route.h"

namespace {

using analysis::vtvp::ProfileFileChunk;
using analysis::vtvp::common::config::ProfTlv;
using testsupport::BuiltProgram;
using testsupport::RunProgram;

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
    ProfTlv record{};
    EXPECT_EQ(TransChunkToTlv(chunk, &record), 0);
    return std::string(reinterpret_cast<const char *>(&record), sizeof(record));
}

std::string AicpuRecord(uint32_t type)
{
    KyprofAdditionalInfo info;
    info.level = 1;
    info.type = type;
    std::memset(info.payload, static_cast<int>(type), sizeof(info.payload));
    return std::string(reinterpret_cast<const char *>(&info), sizeof(info));
}

class ChannelReadTest : public ::testing::Test {
protected:
    testsupport::ProgramResult Read(const std::string &channel, const std::string &bytes)
    {
        tree_.WriteFile("/reported.bin", bytes);
        return RunProgram({BuiltProgram("zdprof_channel_read"), channel, tree_.Path("/reported.bin")});
    }

    testsupport::Sysroot tree_;
};

TEST_F(ChannelReadTest, ListsCollectorPiecesInArrivalOrder)
{
    const std::string longer(50, 'x');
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

TEST_F(ChannelReadTest, ListsAicpuRecords)
{
    auto run = Read("143", AicpuRecord(0) + AicpuRecord(0x2a));
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "level=1 type=0 payload=0000000000000000 ...\n"
                       "level=1 type=42 payload=2a2a2a2a2a2a2a2a ...\n"
                       "channel 143: 2 records, 496 data bytes\n");
}

TEST_F(ChannelReadTest, DamagedRecordsAreCountedNotShown)
{
    std::string badHead = CollectorRecord("data/b", "b", false);
    badHead[0] = 0;
    std::string oversized = CollectorRecord("data/c", "c", false);
    const uint64_t size = 1033;
    std::memcpy(&oversized[offsetof(ProfTlv, chunkSize)], &size, sizeof(size));
    std::string badMagic = AicpuRecord(1);
    badMagic[0] = 0;

    struct Case {
        const char *channel;
        std::string bytes;
        const char *summary;
    };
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
        const size_t lastLine = run.out.rfind("channel ");
        ASSERT_NE(lastLine, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(lastLine), c.summary);
    }
}

TEST_F(ChannelReadTest, UsageAndUnreadableFiles)
{
    EXPECT_EQ(Read("146", "").exitStatus, 2);
    auto empty = Read("145", "");
    EXPECT_EQ(empty.exitStatus, 0);
    EXPECT_EQ(empty.out, "channel 145: 0 records, 0 data bytes\n");
    auto missing = RunProgram({BuiltProgram("zdprof_channel_read"), "145", tree_.Path("/absent.bin")});
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_NE(missing.err.find("can not read"), std::string::npos) << missing.err;
    auto folder = RunProgram({BuiltProgram("zdprof_channel_read"), "145", tree_.Root()});
    EXPECT_EQ(folder.exitStatus, 2);
}

}  // namespace
