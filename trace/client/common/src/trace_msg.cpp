/*
 * Builds the text of a trace socket path and turns a path into a Unix socket address, after
 * zentra_sysroot_path has placed it.
 */
#include "trace_msg.h"

#include <sys/socket.h>

#include <cstring>

#include "boundsafe.h"
#include "seam/sysroot.h"

namespace {

constexpr const char *kSocketDir = "/usr/ylog/";
constexpr const char *kSocketName = "/socket_trace";

}  // namespace

TraStatus TraceFormatSocketPath(bool suffixed, uint32_t id, char *buf, uint32_t len)
{
    // Suffixed with id 3 this gives "/usr/ylog//socket_trace_3"; the doubled slash counts as one.
    int ret = suffixed ? snprintf_s(buf, len, len - 1, "%s%s_%u", kSocketDir, kSocketName, id)
                       : snprintf_s(buf, len, len - 1, "%s%s", kSocketDir, kSocketName);
    return ret < 0 ? -1 : 0;
}

TraStatus TraceSocketAddress(const char *path, struct sockaddr_un *addr)
{
    char placed[sizeof addr->sun_path];
    if (path == nullptr || addr == nullptr || zentra_sysroot_path(path, placed, sizeof placed) != 0) {
        return -1;
    }
    // Filled locally, so a failure leaves the caller's address untouched.
    struct sockaddr_un out {};
    out.sun_family = AF_UNIX;
    if (strcpy_s(out.sun_path, sizeof out.sun_path, placed) != 0) {
        return -1;
    }
    *addr = out;
    return 0;
}
