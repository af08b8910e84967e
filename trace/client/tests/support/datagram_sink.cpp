/*
 * Binds a Unix datagram socket below the test's system root and later empties its queue without
 * blocking. The constructor creates the directories and removes a stale socket file before
 * binding, since bind fails on an existing path; the destructor removes the file again. Between
 * the two, datagrams wait in the kernel until Drain splits them into head and payload.
 */
#include "datagram_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "seam/sysroot.h"

namespace ztrace_test {

std::string TraceSocketHostPath(int vf)
{
    std::string path = "/usr/ylog//socket_trace";
    return vf < 0 ? path : path + "_" + std::to_string(vf);
}

DatagramSink::DatagramSink(const std::string &hostPath) : path_(zentra::SysPath(hostPath))
{
    std::string dir = path_.substr(0, path_.rfind('/'));
    for (size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1)) {
        (void)mkdir(dir.substr(0, at).c_str(), 0755);
    }
    (void)mkdir(dir.c_str(), 0755);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminator, so a length equal to the field is refused too.
    if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("sink socket: " + path_);
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    (void)unlink(path_.c_str());
    if (bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd_);
        throw std::runtime_error("sink bind: " + path_ + ": " + strerror(errno));
    }
}

DatagramSink::~DatagramSink()
{
    close(fd_);
    (void)unlink(path_.c_str());
}

std::vector<Save> DatagramSink::Drain(int waitMs)
{
    std::vector<Save> saves;
    // The extra byte lets a datagram above the limit show as too long.
    std::vector<char> buf(kZtraceMsgBufSize + 1);
    struct pollfd p {fd_, POLLIN, 0};
    if (waitMs > 0) {
        (void)poll(&p, 1, waitMs);
    }
    for (;;) {
        ssize_t n = recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0) {
            break;
        }
        // A datagram shorter than the head still counts, with a zeroed head and no payload.
        Save s{};
        if (static_cast<size_t>(n) >= sizeof(ZtraceMsg)) {
            std::memcpy(&s.head, buf.data(), sizeof s.head);
            s.payload.assign(buf.data() + sizeof s.head, static_cast<size_t>(n) - sizeof s.head);
        }
        saves.push_back(std::move(s));
    }
    return saves;
}

}  // namespace ztrace_test
