// The two-FIFO channel between two processes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "portos.h"
#include "scratch_dir.h"
#include "testsupport/run_program.h"

namespace fs = std::filesystem;
using osaltest::ScratchDir;

namespace {

constexpr int WAIT_STEPS = 1000;  // of 10 ms

size_t OpenDescriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

struct Channel {
    explicit Channel(const ScratchDir &dir) : first(dir / "to-creator"), second(dir / "to-peer")
    {
        names[0] = first.data();
        names[1] = second.data();
    }
    std::string first;
    std::string second;
    char *names[2] {};
};

// Starts the connecting side in its own process.
pid_t StartPeer(const char *api, int32_t waitMode, const Channel &ch)
{
    std::string program = testsupport::BuiltProgram("osal_fifo_peer");
    std::string mode = std::to_string(waitMode);
    std::vector<std::string> args = {"fifo_peer", api, mode, ch.first, ch.second};
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    mmArgvEnv env {argv.data(), static_cast<int32_t>(args.size()), nullptr, 0};
    pid_t pid = -1;
    EXPECT_EQ(mmCreateProcess(program.c_str(), &env, nullptr, &pid), MM_OK);
    return pid;
}

// The creating side's half of the exchange: "ping" in, "pong" out. Works on
// blocking and non-blocking descriptors; a non-blocking read sees nothing (or
// the end) until the peer has written.
void AnswerPeer(const mmPipeHandle pipe[])
{
    char buf[16] = {};
    size_t got = 0;
    for (int i = 0; i < WAIT_STEPS && got < 4; ++i) {
        ssize_t n = mmRead(pipe[0], buf + got, static_cast<uint32_t>(sizeof(buf) - 1 - got));
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else {
            mmSleep(10);
        }
    }
    ASSERT_STREQ(buf, "ping");
    EXPECT_EQ(mmWrite(pipe[1], "pong", 4), 4);
}

int32_t WaitPeer(pid_t pid)
{
    int32_t status = -1;
    EXPECT_EQ(mmWaitPid(pid, &status, 0), 1);
    return status;
}

TEST(PipeTest, BlockingChannelBetweenTwoProcesses)
{
    for (const char *api : {"pipe", "named"}) {
        ScratchDir dir;
        Channel ch(dir);
        // Blocking opens wait for the other side; a broken peer must fail the
        // test, not hang it.
        alarm(60);
        pid_t peer = StartPeer(api, 1, ch);
        mmPipeHandle pipe[2] = {-1, -1};
        int32_t ret = std::string(api) == "pipe" ? mmCreatePipe(pipe, ch.names, 2, 1)
                                                 : mmCreateNamedPipe(pipe, ch.names, 1);
        ASSERT_EQ(ret, MM_OK) << api;
        EXPECT_EQ(fcntl(pipe[0], F_GETFL) & O_NONBLOCK, 0);
        AnswerPeer(pipe);
        EXPECT_EQ(WaitPeer(peer), 0) << api;
        alarm(0);
        EXPECT_EQ(std::string(api) == "pipe" ? mmClosePipe(pipe, 2) : mmCloseNamedPipe(pipe), MM_OK);
        EXPECT_FALSE(IsOpen(pipe[0]));
        EXPECT_FALSE(IsOpen(pipe[1]));
    }
}

// Non-blocking: the creating side is ready before anyone connects, thanks to
// its own short-lived reader of the second FIFO.
TEST(PipeTest, NonBlockingChannelBetweenTwoProcesses)
{
    ScratchDir dir;
    Channel ch(dir);
    mmMode_t old = mmUmask(0);
    mmPipeHandle pipe[2] = {-1, -1};
    size_t before = OpenDescriptors();
    int32_t ret = mmCreatePipe(pipe, ch.names, 2, 0);
    mmUmask(old);
    ASSERT_EQ(ret, MM_OK);
    EXPECT_EQ(OpenDescriptors(), before + 2);  // the extra reader is gone again
    EXPECT_NE(fcntl(pipe[1], F_GETFL) & O_NONBLOCK, 0);

    // Both FIFOs: read and write for owner and group only.
    for (const std::string &name : {ch.first, ch.second}) {
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
    }

    pid_t peer = StartPeer("pipe", 0, ch);
    AnswerPeer(pipe);
    EXPECT_EQ(WaitPeer(peer), 0);
    EXPECT_EQ(mmClosePipe(pipe, 2), MM_OK);
}

// Without the extra reader a non-blocking open for writing finds nobody: the
// call fails, and what it had opened is closed again.
TEST(PipeTest, NonBlockingNamedPipeNeedsAReader)
{
    ScratchDir dir;
    Channel ch(dir);
    mmPipeHandle pipe[2] = {7, 7};
    size_t before = OpenDescriptors();
    errno = 0;
    EXPECT_EQ(mmCreateNamedPipe(pipe, ch.names, 0), MM_FAILED);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(pipe[0], -1);
    EXPECT_EQ(pipe[1], -1);
    EXPECT_EQ(mmCloseNamedPipe(pipe), MM_OK);  // nothing to close

    // The connecting side finds no reader of the first FIFO either.
    EXPECT_EQ(mmOpenPipe(pipe, ch.names, 2, 0), MM_FAILED);
    EXPECT_EQ(mmOpenNamePipe(pipe, ch.names, 0), MM_FAILED);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(PipeTest, ArgumentChecks)
{
    ScratchDir dir;
    Channel ch(dir);
    mmPipeHandle pipe[2] = {-1, -1};
    char *oneMissing[2] = {ch.names[0], nullptr};
    EXPECT_EQ(mmCreatePipe(pipe, ch.names, 3, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreatePipe(pipe, oneMissing, 2, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreatePipe(nullptr, ch.names, 2, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreatePipe(pipe, nullptr, 2, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmOpenPipe(pipe, ch.names, 1, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmOpenPipe(pipe, oneMissing, 2, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateNamedPipe(nullptr, ch.names, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmCreateNamedPipe(pipe, oneMissing, 0), MM_INVALID_PARAM);
    EXPECT_EQ(mmOpenNamePipe(pipe, nullptr, 0), MM_INVALID_PARAM);
    EXPECT_FALSE(fs::exists(ch.first));  // nothing was created

    // A count other than 2 is handed back and nothing is closed.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    mmPipeHandle open[2] = {fds[0], fds[1]};
    EXPECT_EQ(mmClosePipe(open, 3), 3);
    EXPECT_TRUE(IsOpen(fds[0]));
    EXPECT_TRUE(IsOpen(fds[1]));
    EXPECT_EQ(mmClosePipe(nullptr, 2), MM_OK);
    EXPECT_EQ(mmClosePipe(open, 2), MM_OK);
    EXPECT_FALSE(IsOpen(fds[0]));
    EXPECT_FALSE(IsOpen(fds[1]));
}

}  // namespace
