// mmPoll: wait for readable data on a set of handles and hand the first ready
// one's data to a callback on the calling thread.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "portos.h"

namespace {

int CheckPollParam(const mmPollEntry *entries, int32_t count, const mmPollResult *result,
                   mmPollCallback callback)
{
    if (entries == nullptr || count < 1 || count > MM_MAX_POLL_ENTRIES || result == nullptr ||
        result->buf == nullptr || callback == nullptr) {
        return MM_INVALID_PARAM;
    }
    return MM_OK;
}

// Fetches from the chosen entry into the result. recvLen is set on every path.
int LocalGetData(const mmPollEntry *entry, mmPollResult *result)
{
    result->recvLen = 0;
    switch (entry->pollType) {
    case MM_POLL_IOCTL: {
        int rc = ioctl(entry->handle, static_cast<unsigned long>(static_cast<uint32_t>(entry->ioctlCode)),
                       result->buf);
        if (rc < 0) {
            return MM_FAILED;
        }
        result->recvLen = static_cast<uint32_t>(rc);
        return MM_OK;
    }
    case MM_POLL_READ:
    case MM_POLL_RECV: {
        ssize_t got = entry->pollType == MM_POLL_READ
                          ? read(entry->handle, result->buf, result->bufLen)
                          : recv(entry->handle, result->buf, result->bufLen, 0);
        if (got <= 0) {
            return MM_FAILED;
        }
        result->recvLen = static_cast<uint32_t>(got);
        return MM_OK;
    }
    default:
        return MM_OK;
    }
}

}  // namespace

extern "C" {

int32_t mmPoll(mmPollEntry *entries, int32_t count, int32_t timeout, mmCompletionHandle port,
               mmPollResult *result, mmPollCallback callback)
{
    (void)port;
    if (CheckPollParam(entries, count, result, callback) != MM_OK) {
        return MM_INVALID_PARAM;
    }
    pollfd fds[MM_MAX_POLL_ENTRIES];
    for (int32_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].handle;
        fds[i].events = POLLIN | POLLRDNORM;
        fds[i].revents = 0;
    }
    int ready = poll(fds, static_cast<nfds_t>(count), timeout < 0 ? -1 : timeout);
    if (ready < 0) {
        return MM_FAILED;
    }
    if (ready == 0) {
        return 1;
    }
    // Device-control entries are served as soon as anything woke the poll:
    // a device may have nothing "readable" yet still want its request.
    for (int32_t i = 0; i < count; ++i) {
        bool readable = (fds[i].revents & (POLLIN | POLLRDNORM)) != 0;
        if (!readable && entries[i].pollType != MM_POLL_IOCTL) {
            continue;
        }
        int rc = LocalGetData(&entries[i], result);
        if (rc != MM_OK) {
            return rc;
        }
        result->handle = static_cast<uint32_t>(entries[i].handle);
        result->pollType = static_cast<uint32_t>(entries[i].pollType);
        callback(result);
        return MM_OK;
    }
    return MM_FAILED;
}

mmCompletionHandle mmCreateCompletionPort(void) { return 0; }

void mmCloseCompletionPort(mmCompletionHandle port) { (void)port; }

}  // extern "C"
