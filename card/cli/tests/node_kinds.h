// The nodes a test plants where the tool expects a regular file or a
// folder of its own: a FIFO, a socket, a device node or a symbolic link.
#ifndef CARD_CLI_TESTS_NODE_KINDS_H
#define CARD_CLI_TESTS_NODE_KINDS_H

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace npuctl_test {

enum class Kind { Fifo, Socket, Device, Link };

inline const char *NameOf(Kind kind)
{
    switch (kind) {
        case Kind::Fifo:
            return "FIFO";
        case Kind::Socket:
            return "socket";
        case Kind::Device:
            return "device node";
        case Kind::Link:
            return "link";
    }
    return "";
}

// Plants the node; false (with the reason) when this kind can not be made
// here (a device node needs root).
inline bool Plant(Kind kind, const std::string &path, const std::string &target, std::string *why)
{
    switch (kind) {
        case Kind::Fifo:
            return mkfifo(path.c_str(), 0600) == 0;
        case Kind::Socket: {
            struct sockaddr_un addr {};
            if (path.size() >= sizeof(addr.sun_path)) {
                *why = "socket path too long";
                return false;
            }
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
            bool ok = fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
            if (fd >= 0) {
                (void)close(fd);  // the node stays; nothing listens
            }
            return ok;
        }
        case Kind::Device:
            // The null device's numbers: opening it succeeds, so only the
            // type check stands between the tool and writing into it.
            if (mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
                *why = "mknod not permitted";
                return false;
            }
            return true;
        case Kind::Link:
            return symlink(target.c_str(), path.c_str()) == 0;
    }
    return false;
}

inline bool IsKind(Kind kind, const struct stat &st)
{
    switch (kind) {
        case Kind::Fifo:
            return S_ISFIFO(st.st_mode);
        case Kind::Socket:
            return S_ISSOCK(st.st_mode);
        case Kind::Device:
            return S_ISCHR(st.st_mode);
        case Kind::Link:
            return S_ISLNK(st.st_mode);
    }
    return false;
}

}  // namespace npuctl_test

#endif
