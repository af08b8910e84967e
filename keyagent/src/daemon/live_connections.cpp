// Kept apart from live_connections.h: the kernel's TCP header, which names
// the count of bytes received, clashes with the C library's.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

#include "live_connections.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_monitor.h"

namespace keyagent {

bool PeerSentNothing(int fd)
{
    struct tcp_info info {};
    socklen_t len = sizeof(info);
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
        len < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof(info.tcpi_bytes_received)) {
        // Not known: the connection is not taken for a silent one, and
        // keeps its place until its own deadlines end it.
        return false;
    }
    return info.tcpi_bytes_received == 0;
}

AddResult TryAddAtCap(LiveConnections &live, int fd, size_t cap, const char *peers)
{
    AddResult added = live.TryAdd(fd, cap, ThreadStopAsked);
    if (added == AddResult::kAddedInPlaceOfOldest) {
        SecLogMsg(KA_LOG_WARN, "%s connections reach the limit %zu, the oldest one still in its opening is closed.",
                  peers, cap);
    } else if (added == AddResult::kRefused) {
        SecLogMsg(KA_LOG_WARN, "%s connections reach the limit %zu, the new one will be closed.", peers, cap);
    }
    return added;
}

}  // namespace keyagent
