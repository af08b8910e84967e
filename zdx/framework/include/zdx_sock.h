// Framework messages over local stream sockets in the abstract namespace (no
// file, no permissions; a peer of another user is refused on both sides).
// A message is the 24-byte header and sliceLen body bytes (totalLen too for
// every message but a file chunk); received buffers come from IdeXmalloc.
#ifndef ZDX_SOCK_H
#define ZDX_SOCK_H

#include <cstdint>

namespace IdeDaemon::Common::Config {
constexpr const char *ZDX_PF_LOCAL_CHAN = "zdserver";
constexpr int MAX_LISTEN_NUM = 100;
}  // namespace IdeDaemon::Common::Config

namespace Zdx {

constexpr int SOCK_MAX_NAME_LEN = 106;
// The longest body a reader takes; the header's own limit is far above it.
constexpr uint32_t SOCK_MAX_BODY_LEN = 32u * 1024u * 1024u;

int SockServerCreate(const char *name);
int SockServerDestroy(int &fd);
int SockClientCreate();
int SockClientDestory(int &fd);
int SockAccept(int fd);
int SockConnect(int fd, const char *name);
int SockRead(int fd, void **buf, int *len, int flags);
int SockWrite(int fd, const void *buf, int len, int flags);
int SockClose(int &fd);

}  // namespace Zdx

#endif
