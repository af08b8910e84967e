// Connecting side of the two-FIFO channel, run by the channel tests.
//   fifo_peer pipe|named WAITMODE NAME0 NAME1
// Waits for both FIFOs to exist, connects, writes "ping" into the first,
// expects "pong" from the second. Exit 0 when the exchange worked; 2 a bad
// command line, 6 the FIFOs never appeared, 3 the connect failed, 4 the
// write failed, 5 no or a wrong answer (each with a line on standard error).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portos.h"
#include "testsupport/helper_cli.h"

namespace {

constexpr int WAIT_STEPS = 1000;  // of 10 ms: 10 s at most

bool WaitForNames(char *names[])
{
    for (int i = 0; i < WAIT_STEPS; ++i) {
        if (mmAccess(names[0]) == MM_OK && mmAccess(names[1]) == MM_OK) {
            return true;
        }
        mmSleep(10);
    }
    return false;
}

// Reads what arrives within the wait; works for blocking and non-blocking
// descriptors alike.
bool ReadAnswer(int fd, char *buf, size_t size)
{
    size_t got = 0;
    for (int i = 0; i < WAIT_STEPS && got < 4; ++i) {
        ssize_t n = mmRead(fd, buf + got, static_cast<uint32_t>(size - 1 - got));
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0 && got > 0) {
            break;
        } else {
            mmSleep(10);
        }
    }
    buf[got] = '\0';
    return strcmp(buf, "pong") == 0;
}

void Usage(FILE *to)
{
    std::fprintf(to,
                 "usage: osal_fifo_peer pipe|named WAITMODE NAME0 NAME1\n"
                 "Connects to the two FIFOs once both exist, writes \"ping\" into NAME0 and expects\n"
                 "\"pong\" from NAME1.\n");
}

int Fail(int code, const char *what)
{
    std::fprintf(stderr, "fifo_peer: %s\n", what);
    return code;
}

}  // namespace

int main(int argc, char **argv)
{
    if (testsupport::WantsHelp(argc, argv)) {
        return testsupport::Help(Usage);
    }
    long waitMode = 0;
    if (argc != 5 || (strcmp(argv[1], "pipe") != 0 && strcmp(argv[1], "named") != 0) ||
        !testsupport::ParseNumber(argv[2], INT32_MIN, INT32_MAX, &waitMode)) {
        return testsupport::BadCommandLine(Usage);
    }
    bool named = strcmp(argv[1], "named") == 0;
    char *names[2] = {argv[3], argv[4]};
    if (!WaitForNames(names)) {
        return Fail(6, "the FIFOs never appeared");
    }
    mmPipeHandle pipe[2] = {-1, -1};
    int32_t ret = named ? mmOpenNamePipe(pipe, names, static_cast<int32_t>(waitMode))
                        : mmOpenPipe(pipe, names, 2, static_cast<int32_t>(waitMode));
    if (ret != MM_OK) {
        return Fail(3, "connect failed");
    }
    if (mmWrite(pipe[0], "ping", 4) != 4) {
        return Fail(4, "write failed");
    }
    char answer[16];
    int rc = ReadAnswer(pipe[1], answer, sizeof(answer)) ? 0 : Fail(5, "no answer, or a wrong one");
    if (named) {
        mmCloseNamedPipe(pipe);
    } else {
        mmClosePipe(pipe, 2);
    }
    return rc;
}
