// The stack-core parser on generated dumper files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../trace_log_capture.h"
#include "trace_stackcore.h"
#include "ztrace.h"

namespace {

constexpr const char *kUname = "Linux testhost 6.1.0 #1 SMP aarch64 GNU/Linux\n";

// One thread as it goes into the image. The parser takes layer as the index of the last frame to
// print, not as a count: 1 prints frames 0 and 1, 0 prints frame 0, and a negative value prints
// none. It is stored apart from frames so that tests can make the two disagree.
struct ThreadRec {
    int32_t tid;
    std::string name;
    int32_t layer;
    std::vector<std::string> frames;
};

// Builds a dumper file of exactly kScFileSize bytes. A fresh image is valid and has no threads:
// the zeroed thread records add nothing to the report.
class StackcoreImage {
public:
    StackcoreImage() : bytes_(kScFileSize, 0)
    {
        Put<uint16_t>(0, kScMagic);
        Put<uint16_t>(2, kScVersion);
        Text(kScProcessOffset, "crasher");
        Put<int32_t>(kScProcessOffset + 256, 4242);
        Put<int32_t>(kScProcessOffset + 260, 4243);
        Put<int32_t>(kScProcessOffset + 264, 11);
        Put<uint64_t>(kScProcessOffset + 280, 0x7ff000);
        Put<uint64_t>(kScProcessOffset + 288, 0x7fe000);
        // Each register holds 0x1000 plus its index, so a value in the report tells which slot it
        // was read from.
        for (uint32_t i = 0; i < kScRegNum; i++) {
            Put<uint64_t>(kScProcessOffset + 296 + i * 8, 0x1000 + i);
        }
    }
    // memcpy lets a value sit at any offset, aligned or not. Nothing is checked here: the offset
    // must leave room for the whole value.
    template <typename T>
    void Put(size_t at, T v)
    {
        std::memcpy(bytes_.data() + at, &v, sizeof v);
    }
    // Writes no terminator. A short text ends at the zeros already in the image, while one as long
    // as its field has none, which the test for unterminated texts relies on.
    void Text(size_t at, const std::string &t) { std::memcpy(bytes_.data() + at, t.data(), t.size()); }
    void Thread(uint32_t index, const ThreadRec &t)
    {
        const size_t at = kScThreadOffset + index * kScThreadSize;
        Put<int32_t>(at, t.tid);
        Text(at + 4, t.name);
        Put<int32_t>(at + 20, t.layer);
        for (size_t f = 0; f < t.frames.size(); f++) {
            Text(at + 24 + f * kScFrameSize, t.frames[f]);
        }
    }
    std::vector<uint8_t> &Bytes() { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Follows from the 0x1000 + index values of the image: lr is entry 30 and prints 0x101e, sp is
// entry 31 and prints 0x101f.
const char *kRegisters =
    "crash registers:\n"
    "    x0  0x0000000000001000  x1  0x0000000000001001  x2  0x0000000000001002  x3  0x0000000000001003\n"
    "    x4  0x0000000000001004  x5  0x0000000000001005  x6  0x0000000000001006  x7  0x0000000000001007\n"
    "    x8  0x0000000000001008  x9  0x0000000000001009  x10 0x000000000000100a  x11 0x000000000000100b\n"
    "    x12 0x000000000000100c  x13 0x000000000000100d  x14 0x000000000000100e  x15 0x000000000000100f\n"
    "    x16 0x0000000000001010  x17 0x0000000000001011  x18 0x0000000000001012  x19 0x0000000000001013\n"
    "    x20 0x0000000000001014  x21 0x0000000000001015  x22 0x0000000000001016  x23 0x0000000000001017\n"
    "    x24 0x0000000000001018  x25 0x0000000000001019  x26 0x000000000000101a  x27 0x000000000000101b\n"
    "    x28 0x000000000000101c  x29 0x000000000000101d\n"
    "    sp  0x000000000000101f  lr  0x000000000000101e  pc  0x0000000000001010\n\n";

// The report text up to "[stack]" for an unchanged image, so its values must follow the
// StackcoreImage constructor. kUname brings its own newline, hence none is added after the kernel
// line.
std::string ProcessBlock()
{
    return std::string("[process]\ncrash task:crasher\ncrash pid:4242\ncrash tid:4243\n") +
           "crash stack base:0x00000000007ff000\ncrash stack top:0x00000000007fe000\ncrash reason: signal 11\n" +
           "kernel version: " + kUname + kRegisters;
}

class Stackcore : public ::testing::Test {
protected:
    // A fake uname keeps the kernel line independent of the machine that runs the tests.
    void SetUp() override { log_.Tree().FakeProgram("/bin/uname", kUname); }
    std::string Write(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        const std::string abs = "/core/" + name;
        log_.Tree().WriteFile(abs, std::string(bytes.begin(), bytes.end()));
        return log_.Tree().Path(abs);
    }
    static TraStatus Parse(const std::string &path)
    {
        return ZtraceStackcoreParse(path.c_str(), static_cast<uint32_t>(path.size()));
    }
    bool Exists(const std::string &path) const { return access(path.c_str(), F_OK) == 0; }
    // Takes the full path that Write returns and strips the root, since ReadFile expects a path
    // inside the tree.
    std::string Read(const std::string &path) const
    {
        return log_.Tree().ReadFile(path.substr(log_.Tree().Root().size()));
    }
    ztrace_test::LogCapture log_;
};

// A bad length, a missing file, an unfitting name or a short file gives -2; a file of full size
// with the wrong version gives -1. In either case the input must stay where it was and no report
// may appear.
TEST_F(Stackcore, RefusedInputsLeaveEveryFileAsItWas)
{
    StackcoreImage img;
    const std::string good = Write("good.bin", img.Bytes());
    struct Case {
        std::string path;
        uint32_t len;
        TraStatus want;
    };
    // One byte below the full size is already too short.
    std::vector<uint8_t> shortBytes(img.Bytes().begin(), img.Bytes().end() - 1);
    std::vector<uint8_t> version2 = img.Bytes();
    version2[2] = 2;
    const Case cases[] = {
        {good, 0, -2},
        {good, 4096, -2},
        {log_.Tree().Path("/core/missing.bin"), 20, -2},
        {Write("packed.bin.gz", img.Bytes()), 20, -2},
        {Write("report.txt", img.Bytes()), 20, -2},
        {Write("short.bin", shortBytes), 20, -2},
        {Write("v2.bin", version2), 20, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ZtraceStackcoreParse(c.path.c_str(), c.len), c.want) << c.path;
        // One comparison covers both sides: the missing file must not have been created, and the
        // others must not have been removed.
        EXPECT_EQ(Exists(c.path), c.path.find("missing") == std::string::npos) << c.path;
        if (c.path.ends_with(".bin")) {
            EXPECT_FALSE(Exists(c.path.substr(0, c.path.size() - 4) + ".txt")) << c.path;
        }
    }
    EXPECT_EQ(ZtraceStackcoreParse(nullptr, 5), -2);
}

// Threads are numbered from 1 in record order, and an empty line closes each. The idle thread has
// an empty frame 0, so just that closing line follows its title. On success the input is deleted,
// which is why the second round has to write it again.
TEST_F(Stackcore, ValidFileBecomesAReportAndASecondOneAppends)
{
    StackcoreImage img;
    img.Thread(0, {4243, "main", 1, {"#0 pc 00001234 libc.so\n", "#1 pc 00005678 app\n"}});
    img.Thread(1, {4250, "worker", 0, {"#0 pc 0000aaaa libc.so\n"}});
    img.Thread(2, {4251, "idle", 0, {""}});
    const std::string path = Write("core.bin", img.Bytes());
    ASSERT_EQ(Parse(path), 0);
    const std::string txt = log_.Tree().Path("/core/core.txt");
    const std::string want = ProcessBlock() +
                             "[stack]\n"
                             "Thread 1 (4243, main)\n#0 pc 00001234 libc.so\n#1 pc 00005678 app\n\n"
                             "Thread 2 (4250, worker)\n#0 pc 0000aaaa libc.so\n\n"
                             "Thread 3 (4251, idle)\n\n";
    EXPECT_EQ(Read(txt), want);
    struct stat st {};
    ASSERT_EQ(stat(txt.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(log_.Tree().Calls("/bin/uname"), std::vector<std::string>{"-a"});

    Write("core.bin", img.Bytes());
    ASSERT_EQ(Parse(path), 0);
    // The second parse must add a whole report behind the first instead of replacing it.
    EXPECT_EQ(Read(txt), want + want);
}

// A file may be longer than the fixed layout. What follows goes to the end of the report
// unchanged, without an added newline.
TEST_F(Stackcore, TrailingBytesEndTheReport)
{
    StackcoreImage img;
    std::vector<uint8_t> bytes = img.Bytes();
    std::string tail(100, '\0');
    for (size_t i = 0; i < tail.size(); i++) {
        tail[i] = static_cast<char>('A' + i % 26);
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    const std::string path = Write("tail.bin", bytes);
    ASSERT_EQ(Parse(path), 0);
    const std::string report = Read(log_.Tree().Path("/core/tail.txt"));
    EXPECT_EQ(report, ProcessBlock() + "[stack]\n" + tail);
}

// Texts that fill their fields have no terminator, so reading to the next zero byte would run into
// the neighbouring field. Layer 40 points past the stored frames and must stop at frame 31; layer
// -3 must print nothing, although frame 0 holds a text.
TEST_F(Stackcore, DeepLayersAndUnterminatedTextsStayWithinTheirFields)
{
    StackcoreImage img;
    img.Text(kScProcessOffset, std::string(kScTaskSize, 'T'));
    std::vector<std::string> frames;
    for (uint32_t f = 0; f < kScFrameNum; f++) {
        frames.push_back(f == 31 ? std::string(kScFrameSize, 'F') : "f" + std::to_string(f) + "\n");
    }
    img.Thread(0, {9, std::string(kScThreadNameSize, 'N'), 40, frames});
    img.Thread(1, {10, "neg", -3, {"never\n"}});
    const std::string path = Write("deep.bin", img.Bytes());
    ASSERT_EQ(Parse(path), 0);
    const std::string report = Read(log_.Tree().Path("/core/deep.txt"));
    EXPECT_NE(report.find("crash task:" + std::string(kScTaskSize, 'T') + "\ncrash pid:4242"), std::string::npos);
    std::string stack = "[stack]\nThread 1 (9, " + std::string(kScThreadNameSize, 'N') + ")\n";
    for (uint32_t f = 0; f < 31; f++) {
        stack += "f" + std::to_string(f) + "\n";
    }
    // Frame 31 has no newline of its own, so the one that closes the thread ends its line and no
    // empty line appears before Thread 2.
    stack += std::string(kScFrameSize, 'F') + "\nThread 2 (10, neg)\n\n";
    EXPECT_EQ(report.substr(report.find("[stack]")), stack);
}

// The fallback text must come with its own newline, or the register heading would land on the
// kernel line.
TEST_F(Stackcore, KernelLineIsUnknownWithoutUname)
{
    log_.Tree().Remove("/bin/uname");
    StackcoreImage img;
    const std::string path = Write("nouname.bin", img.Bytes());
    ASSERT_EQ(Parse(path), 0);
    EXPECT_NE(Read(log_.Tree().Path("/core/nouname.txt")).find("kernel version: unknown\ncrash registers:"),
              std::string::npos);
}

// The link target must keep its content, and since no report was written, the input has to survive
// the failed parse.
TEST_F(Stackcore, ALinkAtTheReportPathIsNeverFollowed)
{
    StackcoreImage img;
    const std::string path = Write("linked.bin", img.Bytes());
    log_.Tree().WriteFile("/elsewhere/target", "untouched");
    ASSERT_EQ(symlink(log_.Tree().Path("/elsewhere/target").c_str(), log_.Tree().Path("/core/linked.txt").c_str()),
              0);
    EXPECT_EQ(Parse(path), -1);
    EXPECT_EQ(log_.Tree().ReadFile("/elsewhere/target"), "untouched");
    EXPECT_TRUE(Exists(path));
}

}  // namespace
