// The two-FIFO channel of the OS layer: two named FIFOs, one for each
// direction, between a creating and a connecting process.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "portos.h"

namespace {

// Readable and writable by the owner and the group that share the channel;
// nobody else, and never executable.
constexpr mode_t FIFO_MODE = 0660;
constexpr uint32_t CHANNEL_FIFOS = 2;

int OpenFlags(int access, int32_t waitMode) { return access | (waitMode == 0 ? O_NONBLOCK : 0); }

int32_t MakeFifos(char *names[])
{
    for (uint32_t i = 0; i < CHANNEL_FIFOS; ++i) {
        if (mmAccess(names[i]) == MM_OK) {
            continue;
        }
        // The other side may have made it in the meantime; that is the same
        // outcome.
        if (mkfifo(names[i], FIFO_MODE) != 0 && errno != EEXIST) {
            return MM_FAILED;
        }
    }
    return MM_OK;
}

void CloseKeepErrno(int fd)
{
    if (fd >= 0) {
        int saved = errno;
        (void)close(fd);
        errno = saved;
    }
}

// Opens both ends of one side. A failure closes whatever did open and leaves
// -1 in both entries, so a later close of the pair can not hit a descriptor
// number that meanwhile belongs to someone else.
int32_t OpenPair(mmPipeHandle pipe[], const char *first, int firstFlags, const char *second,
                 int secondFlags, const char *extraReader)
{
    pipe[0] = -1;
    pipe[1] = -1;
    int a = open(first, firstFlags);
    if (a < 0) {
        return MM_FAILED;
    }
    // A non-blocking write-only open of a FIFO fails while nobody reads it;
    // the creating side holds a reader of its own for the moment of the open.
    int reader = -1;
    if (extraReader != nullptr) {
        reader = open(extraReader, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    int b = open(second, secondFlags);
    CloseKeepErrno(reader);
    if (b < 0) {
        CloseKeepErrno(a);
        return MM_FAILED;
    }
    pipe[0] = a;
    pipe[1] = b;
    return MM_OK;
}

bool ChannelArgsValid(mmPipeHandle pipe[], char *names[], uint32_t pipeCount)
{
    return pipeCount == CHANNEL_FIFOS && pipe != nullptr && names != nullptr &&
           names[0] != nullptr && names[1] != nullptr;
}

int32_t ClosePair(mmPipeHandle pipe[])
{
    int32_t ret = MM_OK;
    for (uint32_t i = 0; i < CHANNEL_FIFOS; ++i) {
        // 0 and negative entries are "not open".
        if (pipe[i] > 0) {
            ret = close(pipe[i]) == 0 ? MM_OK : MM_FAILED;
        } else {
            ret = MM_OK;
        }
    }
    return ret;
}

}  // namespace

extern "C" {

int32_t mmCreateNamedPipe(mmPipeHandle pipe[], char *names[], int32_t waitMode)
{
    if (!ChannelArgsValid(pipe, names, CHANNEL_FIFOS)) {
        return MM_INVALID_PARAM;
    }
    if (MakeFifos(names) != MM_OK) {
        return MM_FAILED;
    }
    return OpenPair(pipe, names[0], OpenFlags(O_RDONLY, waitMode), names[1],
                    OpenFlags(O_WRONLY, waitMode), nullptr);
}

int32_t mmOpenNamePipe(mmPipeHandle pipe[], char *names[], int32_t waitMode)
{
    if (!ChannelArgsValid(pipe, names, CHANNEL_FIFOS)) {
        return MM_INVALID_PARAM;
    }
    return OpenPair(pipe, names[0], OpenFlags(O_WRONLY, waitMode), names[1],
                    OpenFlags(O_RDONLY, waitMode), nullptr);
}

int32_t mmCloseNamedPipe(mmPipeHandle pipe[])
{
    if (pipe == nullptr) {
        return MM_OK;
    }
    return ClosePair(pipe);
}

int32_t mmCreatePipe(mmPipeHandle pipe[], char *names[], uint32_t pipeCount, int32_t waitMode)
{
    if (!ChannelArgsValid(pipe, names, pipeCount)) {
        return MM_INVALID_PARAM;
    }
    if (MakeFifos(names) != MM_OK) {
        return MM_FAILED;
    }
    return OpenPair(pipe, names[0], OpenFlags(O_RDONLY, waitMode), names[1],
                    OpenFlags(O_WRONLY, waitMode), waitMode == 0 ? names[1] : nullptr);
}

int32_t mmOpenPipe(mmPipeHandle pipe[], char *names[], uint32_t pipeCount, int32_t waitMode)
{
    if (!ChannelArgsValid(pipe, names, pipeCount)) {
        return MM_INVALID_PARAM;
    }
    return OpenPair(pipe, names[0], OpenFlags(O_WRONLY, waitMode), names[1],
                    OpenFlags(O_RDONLY, waitMode), nullptr);
}

int32_t mmClosePipe(mmPipeHandle pipe[], uint32_t pipeCount)
{
    if (pipeCount != CHANNEL_FIFOS) {
        return static_cast<int32_t>(pipeCount);
    }
    if (pipe == nullptr) {
        return MM_OK;
    }
    return ClosePair(pipe);
}

}  // extern "C"
