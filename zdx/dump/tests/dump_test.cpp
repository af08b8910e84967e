// Tensor dumps: local files through a copy of the writer placed in a
// temporary directory (its executable's directory is the dump root),
// statistics CSV text, a registered consumer, exit with chunks queued, and
// HDC mode against the host receiver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "dump_internal.h"
#include "zdx_fixture.h"
#include "zdx_hdc.h"
#include "zdx_msg_proto.h"

namespace {

namespace fs = std::filesystem;
using zdxtest::Peer;

// Checks the dump library from outside and from within. The fixture tests copy the writer program
// into a temporary folder, run it with chunks given as name=size or name=@file, and compare its
// output, files and log. The plain tests call library functions in this process. Statistics
// records are assembled here byte by byte without the library's parser, so a change of layout
// shows as a failure. The HDC tests add a receiver process and repeat the writer until that
// receiver is ready.
std::string Slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One statistics entry of the record, little-endian at its offsets.
struct Entry {
    // The defaults describe one output tensor of type DT_FLOAT and format ND: 2*3*4 = 24 elements
    // of 4 bytes make the size 96.
    int32_t io = 1, index = 0, dataType = 1, format = 2, shapeSize = 3;
    int64_t size = 96;
    std::vector<uint32_t> shape{2, 3, 4};
    uint32_t result = 0;
    // Pairs of statistic number and raw 64-bit slot. Slots not named here stay zero in the record.
    std::vector<std::pair<int, uint64_t>> slots;
};

// Copies the value in host byte order to any offset, aligned or not. The caller must leave room
// for the whole value.
template <typename T>
void Put(std::string &b, size_t at, T v)
{
    std::memcpy(&b[at], &v, sizeof(v));
}

// Starts from an all-zero record of full size and fills in the given entries. A non-negative num
// replaces the real entry count, so a test can claim more entries than the record holds.
std::string StatsRecord(uint64_t items, const std::vector<Entry> &entries, int32_t num = -1)
{
    std::string b(Zdx::OP_STATS_RESULT_SIZE, '\0');
    Put(b, 0, num < 0 ? static_cast<int32_t>(entries.size()) : num);
    Put(b, 8, items);
    for (size_t i = 0; i < entries.size(); ++i) {
        // The header takes 16 bytes and each entry 648, so the second entry starts at 664.
        size_t e = 16 + 648 * i;
        const Entry &x = entries[i];
        Put(b, e, x.size);
        Put(b, e + 8, x.dataType);
        Put(b, e + 12, x.format);
        Put(b, e + 16, x.shapeSize);
        for (size_t k = 0; k < x.shape.size(); ++k) {
            Put(b, e + 20 + 4 * k, x.shape[k]);
        }
        Put(b, e + 120, x.result);
        for (auto [n, v] : x.slots) {
            // Slots start 128 bytes into the entry and take 8 bytes each: statistic 5 lies at 168.
            Put(b, e + 128 + 8 * static_cast<size_t>(n), v);
        }
        Put(b, e + 640, x.io);
        Put(b, e + 644, x.index);
    }
    return b;
}

// The widening return leaves the upper half zero and puts the float's bits where LowFloat looks
// for them.
uint64_t FloatSlot(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

class DumpTest : public zdxtest::ZdxTest {
protected:
    // Waits shortened, yet long enough for the record thread to write what
    // was queued before the writer exits.
    DumpTest() : quick_("ZENTRA_SLEEP_SCALE", "0.2"), ns_("ZENTRA_SIM_HDC_NS", root_.Root()), noRoot_("ZENTRA_SYSROOT", std::nullopt)
    {
        dir_ = root_.Root() + "/app";
        fs::create_directories(dir_);
        // The dump root follows the folder of the running executable, so a private copy keeps each
        // test's files in its own directory.
        fs::copy_file(Program("zdump_writer"), dir_ + "/zdump_writer");
    }
    // The first argument is the mode or the info text, and the rest are chunks. The copied program
    // must be the one that runs, or the files would land beside the original.
    testsupport::ProgramResult Write(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv{dir_ + "/zdump_writer"};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProgram(argv);
    }
    testsupport::ScopedEnv quick_;
    testsupport::ScopedEnv ns_;
    testsupport::ScopedEnv noRoot_;  // the dump root comes from the real /proc
    std::string dir_;
};

TEST_F(DumpTest, LocalChunksLandBelowTheExecutableOrWhereAbsolute)
{
    std::string abs = root_.Root() + "/abs/b.bin";
    auto r = Write({"local", "rel/a.bin=100", abs + "=50", "10.0.0.1:/ip/c.bin=30",
                    "0010.0001.0002.03:/x.bin=5", "two.bin=10", "two.bin=20"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "start ok\ndata 0\ndata 0\ndata 0\ndata 0\ndata 0\ndata 0\nend 0\n");
    // 10 letters and then 20, each chunk starting again at a: the second chunk was added to the
    // first instead of replacing it.
    EXPECT_EQ(Slurp(dir_ + "/two.bin"), "abcdefghij" + std::string("abcdefghijklmnopqrst"));  // appended
    EXPECT_EQ(Slurp(dir_ + "/rel/a.bin").size(), 100u);
    EXPECT_EQ(Slurp(dir_ + "/rel/a.bin").substr(0, 3), "abc");
    EXPECT_EQ(Slurp(abs).size(), 50u);
    EXPECT_EQ(Slurp(dir_ + "/ip/c.bin").size(), 30u);
    EXPECT_TRUE(fs::exists(dir_ + "/0010.0001.0002.03:/x.bin"));  // the colon is too far for an address
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/rel/a.bin").c_str(), &st), 0);
    // Dump files are readable and writable by their owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The writer fails when a chunk is refused, and when a chunk taken by the
// library never reaches its file (the failure is otherwise only in the log).
TEST_F(DumpTest, ChunkNotRecordedFailsTheWriter)
{
    // A plain file with the folder's name keeps the folder from being created. The temporary
    // stream closes at the end of this statement, so the file is complete before the writer runs.
    std::ofstream(dir_ + "/dump") << "a plain file where the dump folder goes";
    struct Case {
        std::string chunk, out, err;
    };
    // The empty chunk is refused by the call itself and prints data 1. The other is accepted with
    // data 0 and fails only when it is written, which the writer has to notice later.
    const Case cases[] = {
        {"zero.bin=0", "start ok\ndata 1\nend 0\n", "zdump_writer: zero.bin: refused with 1"},
        {"dump/a.bin=4096", "start ok\ndata 0\nend 0\n", "zdump_writer: dump/a.bin: not recorded"},
    };
    for (const Case &c : cases) {
        auto r = Write({"local", c.chunk});
        EXPECT_EQ(r.exitStatus, 1) << c.chunk;
        EXPECT_EQ(r.out, c.out) << c.chunk;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// A chunk whose message would exceed what one bounds-checked copy takes is
// refused as a bad argument before any memory is taken for it.
TEST(DumpChunkLimit, LargerThanTheLargestChunkIsRefusedAtOnce)
{
    // The pid of this very process selects local mode, so no receiver is needed.
    std::string info = "127.0.0.1:22118;0;" + std::to_string(getpid());
    IDE_SESSION s = IdeDumpStart(info.c_str());
    ASSERT_NE(s, nullptr);
    char name[] = "big.bin";
    char data[16] = {};
    // Both lengths are far larger than the 16-byte array, so the refusal must come before data is
    // read. 0xFFFFEFE6 is the last length whose sum with the 4120 extra bytes stays below
    // 0xFFFFFFFF.
    for (uint32_t len : {Zdx::DUMP_LARGEST_CHUNK + 1, 0xFFFFEFE6u}) {
        IdeDumpChunk c{name, data, len, 1, 0, 0};
        EXPECT_EQ(IdeDumpData(s, &c), IDE_DAEMON_INVALID_PARAM_ERROR) << len;
    }
    IdeDumpChunk big{name, data, Zdx::DUMP_LARGEST_CHUNK + 1, 1, 0, 0};
    int err = 0;
    EXPECT_EQ(Zdx::BuildDumpMessage(big, &err), nullptr);
    EXPECT_EQ(err, IDE_DAEMON_INVALID_PARAM_ERROR);
    // One byte more brings the sum to 0xFFFFFFFF, which is reported with a different code. The
    // overflow check therefore has to come before the size limit.
    IdeDumpChunk over{name, data, 0xFFFFEFE7u, 1, 0, 0};
    EXPECT_EQ(IdeDumpData(s, &over), IDE_DAEMON_INTERGER_REVERSED_ERROR);
    // With the 4120 extra bytes this comes to 2147483623, which is 24 below the largest signed
    // 32-bit number.
    EXPECT_EQ(Zdx::DUMP_LARGEST_CHUNK, 2147479503u);  // the size the dump page states
    EXPECT_EQ(IdeDumpEnd(s), 0);
}

TEST_F(DumpTest, LocalStartNeedsTheWholeInfoText)
{
    auto r = Write({";" + std::string("0")});  // not this process: HDC mode, nobody listens
    EXPECT_EQ(r.out, "start null\n");
    EXPECT_EQ(r.exitStatus, 1) << "a dump that did not start is a failure";
    EXPECT_NE(r.err.find("zdump_writer: the dump did not start"), std::string::npos) << r.err;
    // An empty info text is turned down with its own log message.
    EXPECT_EQ(Write({""}).out, "start null\n");
    EXPECT_TRUE(Logged("dump start msg is empty"));
}

TEST_F(DumpTest, StatisticsChunkBecomesCsv)
{
    Entry e;
    e.slots = {{0, FloatSlot(1.5f)}, {1, FloatSlot(-2.0f)}, {2, FloatSlot(0.25f)}, {3, 0}, {4, 1}, {5, 2}};
    // Mask 63 selects all statistics but l2norm, so Count is expected after the average.
    std::string rec = StatsRecord(63, {e});
    ASSERT_EQ(rec.size(), 6496u);
    std::ofstream(root_.Root() + "/rec", std::ios::binary) << rec;
    // Without its first byte the record is 6495 bytes long, so FileNameCheck turns it down and it
    // is stored as an ordinary .bin file.
    std::ofstream(root_.Root() + "/short", std::ios::binary) << rec.substr(1);
    // The same name is sent twice in one process, because the list of names that already have a
    // header lives in memory.
    auto r = Write({"local", "op/s.bin=@" + root_.Root() + "/rec", "op/s.bin=@" + root_.Root() + "/rec",
                    "op/t.bin=@" + root_.Root() + "/short"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string header =
        "Input/Output,Index,Data Size,Data Type,Format,Shape,Max Value,Min Value,Avg Value,Count,Nan Count,"
        "Negative Inf Count,Positive Inf Count\n";
    const std::string row = "Output,0,96,DT_FLOAT,ND,2x3x4,1.500000,-2.000000,0.250000,24,0,1,2\n";
    EXPECT_EQ(Slurp(dir_ + "/op/s.csv"), header + row + row);  // one header for two chunks
    EXPECT_FALSE(fs::exists(dir_ + "/op/s.bin"));
    EXPECT_EQ(Slurp(dir_ + "/op/t.bin").size(), 6495u);  // not a statistics record: written as it is
}

// Calls GenerateFileData directly. That method does not remember names, so the second use of
// unit-a.csv prints the header again.
TEST(DumpStats, HeaderRowsAndNames)
{
    auto &rec = Zdx::ZdxDumpRecord::Instance();
    Entry scalar;
    scalar.shapeSize = 0;
    scalar.shape = {};
    // A nonzero result turns the statistics into NA, while the scalar's count of 1 is still
    // written.
    scalar.result = 5;
    std::ostringstream out;
    Zdx::OpStatsResult stats;
    std::string raw = StatsRecord(3, {scalar});
    ASSERT_TRUE(Zdx::ParseOpStats(raw.data(), raw.size(), &stats));
    ASSERT_TRUE(rec.GenerateFileData(out, "unit-a.csv", stats));
    EXPECT_EQ(out.str(),
              "Input/Output,Index,Data Size,Data Type,Format,Shape,Count,Max Value,Min Value\n"
              "Output,0,96,DT_FLOAT,ND,-,1,NA,NA\n");

    Entry odd;
    // Type 99 is outside the name table, and its slots are read as 32-bit integers. With 26
    // dimensions, one above the limit, the shape becomes NA and the count 1.
    odd.dataType = 99;
    odd.shapeSize = 26;
    odd.slots = {{0, 7}, {1, static_cast<uint64_t>(-3)}};
    raw = StatsRecord(3, {odd});
    ASSERT_TRUE(Zdx::ParseOpStats(raw.data(), raw.size(), &stats));
    std::ostringstream out2;
    ASSERT_TRUE(rec.GenerateFileData(out2, "unit-a.csv", stats));
    EXPECT_EQ(out2.str(), "Input/Output,Index,Data Size,Data Type,Format,Shape,Count,Max Value,Min Value\n"
                          "Output,0,96,UNKNOW,ND,NA,1,7,-3\n");

    // The record claims 11 entries at unchanged size. Parsing succeeds because it does not judge
    // the number; GenerateFileData then refuses it.
    raw = StatsRecord(3, {}, 11);
    ASSERT_TRUE(Zdx::ParseOpStats(raw.data(), raw.size(), &stats));
    std::ostringstream out3;
    EXPECT_FALSE(rec.GenerateFileData(out3, "unit-b.csv", stats));
    raw = StatsRecord(0, {odd});
    ASSERT_TRUE(Zdx::ParseOpStats(raw.data(), raw.size(), &stats));
    EXPECT_FALSE(rec.GenerateFileData(out3, "unit-b.csv", stats));
    // Neither refusal may leave text behind, not even a header.
    EXPECT_TRUE(out3.str().empty());

    // Starts at 0 to show that the function sets the count itself.
    int64_t count = 0;
    std::vector<uint32_t> dims(25, 2);
    // 25 digits and 24 separators make 49 characters, at the largest permitted number of
    // dimensions.
    EXPECT_EQ(Zdx::GetShapeString(dims.data(), 25, count).size(), 49u);
    EXPECT_EQ(count, 1ll << 25);
    EXPECT_EQ(Zdx::DataTypeName(8), "DT_INT64");
    EXPECT_EQ(Zdx::FormatName(49), "C1HWC0");
    EXPECT_EQ(Zdx::FormatName(50), "UNKNOW");
    // The value does not fit in 32 bits, so it is right only if type 8 uses the whole slot.
    EXPECT_EQ(Zdx::GetStatsString(8, 0, -5000000000ll), "-5000000000");
    EXPECT_EQ(Zdx::GetStatsString(3, 7, 1), "NA");
}

TEST(DumpChunkFormat, RemoteNamesAndChunkParsing)
{
    EXPECT_TRUE(Zdx::ZdxDumpRecord::JudgeRemoteFalg("10.0.0.1:/data/a.bin"));
    // 17 characters stand before the colon, while a dotted IPv4 address has at most 15.
    EXPECT_FALSE(Zdx::ZdxDumpRecord::JudgeRemoteFalg("0010.0001.0002.03:/a"));
    EXPECT_FALSE(Zdx::ZdxDumpRecord::JudgeRemoteFalg("host:/a"));
    EXPECT_FALSE(Zdx::ZdxDumpRecord::JudgeRemoteFalg("/a/b"));

    char data[1000];
    std::memset(data, 'q', sizeof(data));
    char name[] = "n.bin";
    IdeDumpChunk c{name, data, 1000, 1, 12, 3};
    int err = 0;
    std::unique_ptr<Zdx::MsgProto, Zdx::IdeXfreeDeleter> m(Zdx::BuildDumpMessage(c, &err));
    ASSERT_NE(m, nullptr);
    // 1000 data bytes plus 4120 around them.
    EXPECT_EQ(m->sliceLen, 5120u);
    EXPECT_EQ(m->reqType, 13);
    Zdx::DumpChunkView v;
    ASSERT_TRUE(Zdx::ParseDumpChunk(m->data, m->sliceLen, &v));
    EXPECT_STREQ(v.fileName, "n.bin");
    EXPECT_EQ(v.offset, 12);
    EXPECT_EQ(v.flag, 3);
    // The name field takes 4096 bytes and the other fields before the data take 20. Four more
    // bytes follow the data, which completes the 4120.
    EXPECT_EQ(v.data - reinterpret_cast<const char *>(m->data), 4116);
    // One byte less than the chunk's own length field calls for must be refused.
    EXPECT_FALSE(Zdx::ParseDumpChunk(m->data, m->sliceLen - 1, &v));
    // 4096 characters leave no room for the terminator in the name field, so 4095 is the longest
    // name accepted. Shortening the string below does not move its buffer, so c.fileName stays
    // valid.
    std::string longName(4096, 'n');
    c.fileName = longName.data();
    EXPECT_EQ(Zdx::BuildDumpMessage(c, &err), nullptr);
    EXPECT_EQ(err, 4);
    longName.pop_back();
    std::unique_ptr<Zdx::MsgProto, Zdx::IdeXfreeDeleter> ok(Zdx::BuildDumpMessage(c, &err));
    EXPECT_NE(ok, nullptr);
    c.bufLen = 0xFFFFEFE7;
    EXPECT_EQ(Zdx::BuildDumpMessage(c, &err), nullptr);
    EXPECT_EQ(err, 15);
}

// The memory of a written chunk is used again for the next chunk of its
// size: nothing of the earlier chunk may show through its zero fields.
TEST(DumpChunkFormat, ReusedMemoryShowsNothingOfTheEarlierChunk)
{
    std::string data(1000, 'q');
    std::string longName(4000, 'L');
    // Differs from the second chunk in name length, last-chunk mark, offset and flag, so a
    // leftover in any of these would be seen. The data length is the same, which lets the memory
    // be reused.
    IdeDumpChunk first{longName.data(), data.data(), 1000, 0, 5, 9};
    int err = 0;
    Zdx::MsgProto *m = Zdx::BuildDumpMessage(first, &err);
    ASSERT_NE(m, nullptr);
    std::memset(m->data + 4116 + 1000, 'T', 4);  // as a consumer scribbling past the data would
    // Goes through the release function that DumpMessageDeleter stands for, not plain IdeXfree, so
    // the block can return for reuse. m must not be touched afterwards.
    Zdx::ReleaseDumpMessage(m);
    char name[] = "s.bin";
    std::string other(1000, 'r');
    IdeDumpChunk second{name, other.data(), 1000, 1, 0, 2};
    std::unique_ptr<Zdx::MsgProto, Zdx::DumpMessageDeleter> n(Zdx::BuildDumpMessage(second, &err));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->headInfo, 0xC396);
    EXPECT_EQ(n->headVer, 0x10);
    EXPECT_EQ(n->order, 0);
    EXPECT_EQ(n->reqType, 13);
    EXPECT_EQ(n->devId, 0);
    EXPECT_EQ(n->totalLen, 5120u);
    EXPECT_EQ(n->sliceLen, 5120u);
    EXPECT_EQ(n->offset, 0u);
    EXPECT_EQ(n->msgType, 0);
    EXPECT_EQ(n->status, 0);
    const char *p = reinterpret_cast<const char *>(n->data);
    EXPECT_STREQ(p, "s.bin");
    // The 4091 bytes behind the short name must be zero, where the first chunk had thousands of
    // letters.
    EXPECT_EQ(std::string(p + 5, 4096 - 5), std::string(4096 - 5, '\0'));
    Zdx::DumpChunkView v;
    ASSERT_TRUE(Zdx::ParseDumpChunk(n->data, n->sliceLen, &v));
    EXPECT_EQ(std::string(v.data, 1000), other);
    // These are the four bytes that were overwritten with T above.
    EXPECT_EQ(std::string(v.data + 1000, 4), std::string(4, '\0'));
    EXPECT_EQ(v.offset, 0);
    EXPECT_EQ(v.isLastChunk, 1u);
}

// The raw chunk arrives with 10 + 4120 = 4130 bytes in total. The statistics record reaches the
// consumer as CSV under its new name, and the missing cb folder shows that nothing went to disk.
TEST_F(DumpTest, ConsumerTakesChunksInsteadOfTheDisk)
{
    Entry e;
    e.slots = {{0, FloatSlot(1.0f)}};
    std::ofstream(root_.Root() + "/rec", std::ios::binary) << StatsRecord(1, {e});
    auto r = Write({"callback", "cb/a.bin=10", "cb/s.bin=@" + root_.Root() + "/rec"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_NE(r.out.find("cb cb/a.bin 4130 10\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("cb cb/s.csv "), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir_ + "/cb"));
}

TEST_F(DumpTest, ExitWithChunksQueuedEndsCleanly)
{
    testsupport::ScopedEnv hurry("ZENTRA_SLEEP_SCALE", "0.001");  // leave chunks queued at exit
    std::vector<std::string> args{"local"};
    for (int i = 0; i < 300; ++i) {
        args.push_back("many/f" + std::to_string(i) + ".bin=20000");
    }
    auto r = Write(args);
    EXPECT_TRUE(Logged("dump uninit success"));
    size_t files = 0;
    for (auto &f : fs::directory_iterator(dir_ + "/many")) {
        (void)f;
        ++files;
    }
    std::string log = Log();
    size_t dropped = 0;
    // Moving on by one character after each hit keeps find from returning the same match forever.
    for (size_t p = 0; (p = log.find("dropped", p)) != std::string::npos; ++p) {
        ++dropped;
    }
    // Each chunk must end up either as a file or as one dropped line in the log. How many go each
    // way depends on timing, so only the sum is fixed.
    EXPECT_EQ(files + dropped, 300u);
    // Each dropped chunk is named, and the writer fails when there is one.
    size_t named = 0;
    for (size_t p = 0; (p = r.err.find(": not recorded", p)) != std::string::npos; ++p) {
        ++named;
    }
    EXPECT_EQ(named, dropped) << r.err;
    EXPECT_EQ(r.exitStatus, dropped > 0 ? 1 : 0) << r.err;
}

class HdcDumpTest : public DumpTest {
protected:
    // Reads as empty text while the receiver has not yet created its log.
    std::string ReceiverLog() { return Slurp(root_.Root() + "/recv/receiver.log"); }
    // The folder is made first because the receiver refuses to start without it. Extra arguments
    // change its behaviour, such as busy:2 or refuse.
    std::unique_ptr<Peer> Receiver(const std::vector<std::string> &more = {})
    {
        fs::create_directories(root_.Root() + "/recv");
        std::vector<std::string> argv{Program("zdump_receiver"), "0", root_.Root() + "/recv"};
        argv.insert(argv.end(), more.begin(), more.end());
        return std::make_unique<Peer>(argv);
    }
    // The pid comes last in the text. One that is not the writer's own makes the writer use HDC
    // mode.
    std::string Info(pid_t pid) { return "127.0.0.1:22118;0;" + std::to_string(pid); }
};

// A receiver with nowhere to store a dump refuses to start instead of
// taking a session and dropping it: no device gets a handshake answer.
TEST_F(HdcDumpTest, ReceiverWithoutItsFolderFailsAtStart)
{
    testsupport::ProgramOptions opts;
    opts.stopWhenOutputHas = "never printed";  // a receiver that serves anyway is stopped
    opts.stopDeadlineMs = 10000;
    testsupport::ProgramResult r =
        testsupport::RunProgram({Program("zdump_receiver"), "0", root_.Root() + "/missing"}, opts);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("zdump_receiver: " + root_.Root() + "/missing: not a folder"), std::string::npos) << r.err;
    // This test's pid differs from the writer's, so the writer tries HDC, finds nobody serving and
    // cannot start.
    EXPECT_EQ(Write({Info(getpid()), "a.bin=10"}).out, "start null\n");
}

TEST_F(HdcDumpTest, ChunksReachTheHostProcess)
{
    auto recv = Receiver();
    ASSERT_TRUE(zdxtest::Eventually([&] { return fs::exists(root_.Root() + "/recv/receiver.log"); }));
    testsupport::ProgramResult r;
    // The receiver may not accept connections yet, so the writer is run again until it starts. r
    // is declared outside the lambda so that the last run can be checked afterwards.
    ASSERT_TRUE(zdxtest::Eventually([&] {
        r = Write({Info(recv->Pid()), "t/a.bin=1000"});
        return r.out.rfind("start ok", 0) == 0;
    }));
    EXPECT_EQ(r.out, "start ok\ndata 0\nend 0\n");
    EXPECT_EQ(recv->Wait(), 0);
    std::string log = ReceiverLog();
    EXPECT_EQ(log.rfind("handshake req=13 pid=", 0), 0u) << log;
    // The payload is the 1000 data bytes plus the 4120 of the chunk's fixed part, and the end
    // message must come before the close.
    EXPECT_NE(log.find("\nchunk t/a.bin bufLen=1000 payload=5120 req=13 flag=7\nend len=24\nclosed\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(Slurp(root_.Root() + "/recv/data.bin").size(), 1000u);
}

// Chunks above the framework's default message limit are cut into fragments
// on the device and taken whole by the host's receiver.
TEST_F(HdcDumpTest, LargeChunksArriveWhole)
{
    for (size_t size : {size_t{32u << 20}, size_t{40u << 20}}) {
        // Each size begins with an empty folder, so the log and data of the previous pass cannot
        // satisfy the checks.
        fs::remove_all(root_.Root() + "/recv");
        auto recv = Receiver();
        testsupport::ProgramResult r;
        ASSERT_TRUE(zdxtest::Eventually([&] {
            r = Write({Info(recv->Pid()), "big.bin=" + std::to_string(size)});
            return r.out.rfind("start ok", 0) == 0;
        }));
        EXPECT_EQ(r.out, "start ok\ndata 0\nend 0\n") << size;
        EXPECT_EQ(recv->Wait(), 0);
        const std::string data = Slurp(root_.Root() + "/recv/data.bin");
        ASSERT_EQ(data.size(), size);
        // Counts wrong bytes and checks once, as an expectation per byte would run up to 40
        // million times. The repeating alphabet exposes lost or misplaced pieces.
        size_t wrong = 0;
        for (size_t k = 0; k < size; ++k) {
            wrong += data[k] != static_cast<char>('a' + (k % 26)) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0u) << size;
        EXPECT_NE(ReceiverLog().find("chunk big.bin bufLen=" + std::to_string(size)), std::string::npos);
    }
}

// A message too short for its header is refused without reading past it,
// and the session goes on.
TEST_F(HdcDumpTest, ReceiverRefusesAShortMessage)
{
    // Speaks the protocol by hand, because the writer has no way to send a broken message.
    auto recv = Receiver();
    HDC_CLIENT client = Zdx::HdcClientCreate(static_cast<drvHdcServiceType>(13));
    ASSERT_NE(client, nullptr);
    HDC_SESSION s = nullptr;
    ASSERT_TRUE(zdxtest::Eventually([&] { return Zdx::HalHdcSessionConnect(0, 0, recv->Pid(), client, &s) == 0; }));
    // The first bytes match a real header, 0xC396 in little-endian order and version 0x10, so only
    // the length gives the message away.
    const char ten[10] = {'\x96', '\xC3', 0x10};
    ASSERT_EQ(Zdx::HdcWrite(s, ten, sizeof(ten)), 0);
    std::unique_ptr<Zdx::MsgProto, Zdx::IdeXfreeDeleter> shake(Zdx::ZdxMsgProto::CreateMsgPacket(IDE_DUMP_REQ, 0, nullptr, 0));
    ASSERT_NE(shake, nullptr);
    shake->msgType = Zdx::MSG_CTRL;
    shake->status = Zdx::MSG_STATUS_HAND_SHAKE;
    // Only the header is sent, since a handshake carries no data.
    ASSERT_EQ(Zdx::HdcWrite(s, shake.get(), static_cast<int>(Zdx::MSG_HEAD_LEN)), 0);
    void *buf = nullptr;
    int len = 0;
    EXPECT_EQ(Zdx::HdcReadTimeout(s, 10000, &buf, &len), 0);  // the handshake still answered
    // The buffer returned by the read belongs to the caller and is freed with IdeXfree.
    Zdx::IdeXfree(buf);
    // The session is closed before the client it was opened from. The receiver ends after the
    // close, which the Wait below relies on.
    Zdx::HdcSessionClose(s);
    Zdx::HdcClientDestroy(client);
    EXPECT_EQ(recv->Wait(), 0);
    std::string log = ReceiverLog();
    EXPECT_EQ(log.rfind("short message of 10 bytes refused\nhandshake req=13", 0), 0u) << log;
}

TEST_F(HdcDumpTest, HostPidFromTheEnvironmentWins)
{
    auto recv = Receiver();
    // The receiver's pid is given only through the environment; the text names pid 1.
    testsupport::ScopedEnv pid("ZENTRA_HOSTPID", std::to_string(recv->Pid()));
    testsupport::ProgramResult r;
    ASSERT_TRUE(zdxtest::Eventually([&] {
        r = Write({Info(1), "e.bin=10"});  // pid 1 in the text
        return r.out.rfind("start ok", 0) == 0;
    }));
    EXPECT_EQ(r.out, "start ok\ndata 0\nend 0\n");
    EXPECT_EQ(recv->Wait(), 0);
    {
        // A value that is not purely digits is ignored, and the pid from the text counts again.
        testsupport::ScopedEnv bad("ZENTRA_HOSTPID", "12a4");
        EXPECT_EQ(Write({Info(1), "e.bin=10"}).out, "start null\n");  // text's pid 1: nobody there
    }
}

// The receiver answers queue full twice and takes the third attempt. The repeats stay inside
// DumpWithRetry, so the writer prints a single data 0.
TEST_F(HdcDumpTest, QueueFullAnswersAreRetried)
{
    auto recv = Receiver({"busy:2"});
    testsupport::ProgramResult r;
    ASSERT_TRUE(zdxtest::Eventually([&] {
        r = Write({Info(recv->Pid()), "b.bin=10"});
        return r.out.rfind("start ok", 0) == 0;
    }));
    EXPECT_EQ(r.out, "start ok\ndata 0\nend 0\n");
    EXPECT_EQ(recv->Wait(), 0);
    std::string log = ReceiverLog();
    EXPECT_NE(log.find("busy b.bin\nbusy b.bin\nchunk b.bin"), std::string::npos) << log;
}

TEST_F(HdcDumpTest, RefusedHandshakeLeavesNoSession)
{
    auto recv = Receiver({"refuse"});
    testsupport::ProgramResult r;
    ASSERT_TRUE(zdxtest::Eventually([&] {
        r = Write({Info(recv->Pid()), "x.bin=10"});
        // Waits for the handshake in the log instead of the writer's output, because start null is
        // also printed when no receiver is listening yet.
        return fs::exists(root_.Root() + "/recv/receiver.log") && ReceiverLog().find("handshake") != std::string::npos;
    }));
    EXPECT_EQ(r.out, "start null\n");
    EXPECT_EQ(recv->Wait(), 0);
    EXPECT_NE(ReceiverLog().find("closed"), std::string::npos);
}

TEST(DumpSysUtils, TimeAndEnvironment)
{
    // 14 digits hold year, month, day, hour, minute and second; the longer form adds three for
    // milliseconds.
    EXPECT_EQ(Zdx::SysUtils::GetCurrentTime().size(), 14u);
    std::string ms = Zdx::SysUtils::GetCurrentTimeWithMillisecond();
    EXPECT_EQ(ms.size(), 17u);
    EXPECT_EQ(ms.substr(0, 2), "20");
    uint64_t a = Zdx::SysUtils::GetTimestamp();
    // The timestamp counts microseconds, so a value in seconds or milliseconds would fail here.
    EXPECT_GT(a, 1600000000ull * 1000000ull);
    EXPECT_EQ(Zdx::SysUtils::GetPid(), std::to_string(getpid()));
    testsupport::ScopedEnv v("ZDX_TEST_VALUE", "abc");
    EXPECT_EQ(Zdx::SysUtils::GetEnv("ZDX_TEST_VALUE"), "abc");
    // The second setting replaces abc. A value that is too long comes back as empty text, not cut
    // short.
    testsupport::ScopedEnv big("ZDX_TEST_VALUE", std::string(4095, 'x'));
    EXPECT_EQ(Zdx::SysUtils::GetEnv("ZDX_TEST_VALUE"), "");  // longer than the buffer holds
}

TEST(ZdumpLibrary, ExportsExactlyTheDumpInterface)
{
    // Compared as a whole set, so an extra exported symbol fails just like a missing one. The last
    // two are mangled C++ names that contain the parameter types, so a changed callback signature
    // alters the exported name.
    const std::set<std::string> dumpInterface = {
        "IdeDumpStart", "IdeDumpData", "IdeDumpEnd", "ZdxDataDumpServerInit", "ZdxDataDumpServerUnInit",
        "_ZN14ZdxDumpProcess23MessageCallbackRegisterERKSt8functionIFiPKN3Zdx9DumpChunkEiEE",
        "_ZN14ZdxDumpProcess25MessageCallbackUnRegisterEv",
    };
    EXPECT_EQ(testsupport::DefinedDynamicSymbols(testsupport::BuiltLibrary("libzdump.so")), dumpInterface);
}

}  // namespace
