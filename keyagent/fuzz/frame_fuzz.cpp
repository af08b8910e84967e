// Feeds arbitrary bytes as a peer's stream to the frame reader: it must
// return a whole payload of the announced length or a failure, never more.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"

namespace {

void Quiet(const char *, int, const char *, va_list) {}

constexpr size_t kMaxInput = 60000;  // below a pipe's buffer, so one write suffices
constexpr uint32_t kMaxFrame = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_logWrapper.runWriter = Quiet;
    if (size > kMaxInput) {
        return 0;
    }
    int fds[2];
    if (pipe(fds) != 0) {
        return 0;
    }
    if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) {
        abort();
    }
    close(fds[1]);
    PeerConn conn{&fds[0], 0, nullptr, nullptr};
    ByteBuf out{nullptr, 0};
    int ret = RecvMsgFromPeer(&conn, &out, kMaxFrame);
    if (ret == 0) {
        uint32_t announced = (static_cast<uint32_t>(data[0]) << 24) | (static_cast<uint32_t>(data[1]) << 16) |
                             (static_cast<uint32_t>(data[2]) << 8) | data[3];
        if (out.len != announced || out.len + 4 > size) {
            abort();
        }
    } else if (out.data != nullptr) {
        abort();
    }
    FreeBytes(&out);
    close(fds[0]);
    return 0;
}
