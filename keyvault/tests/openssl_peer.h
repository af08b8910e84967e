// The openssl command-line program as a real TLS peer of the plug-in's code:
// started with an argument vector, output kept in the test's own tree,
// killed and reaped when the peer goes out of scope.
#ifndef KEYVAULT_TESTS_OPENSSL_PEER_H
#define KEYVAULT_TESTS_OPENSSL_PEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace kvtest {

class OpensslPeer {
public:
    // `args` follow the program name; output goes to `logPath`.
    OpensslPeer(const std::vector<std::string> &args, const std::string &logPath)
    {
        std::vector<std::string> argv{"openssl"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> raw;
        for (std::string &a : argv) {
            raw.push_back(a.data());
        }
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawnp(&pid_, "openssl", &actions, nullptr, raw.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    ~OpensslPeer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    OpensslPeer(const OpensslPeer &) = delete;
    OpensslPeer &operator=(const OpensslPeer &) = delete;

    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

inline struct sockaddr_in Loopback(uint16_t port)
{
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
}

// Connects to a peer still starting up; -1 when it never listens.
inline int ConnectWhenListening(uint16_t port)
{
    struct sockaddr_in addr = Loopback(port);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0) {
            return fd;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A loopback listener on a free port and the first connection to it.
class LoopbackListener {
public:
    LoopbackListener()
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr = Loopback(0);
        bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
        listen(fd_, 4);
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<struct sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackListener() { close(fd_); }
    LoopbackListener(const LoopbackListener &) = delete;
    LoopbackListener &operator=(const LoopbackListener &) = delete;

    uint16_t Port() const { return port_; }
    // -1 when nobody connects in time.
    int Accept() const
    {
        struct pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) {
            return -1;
        }
        return accept(fd_, nullptr, nullptr);
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace kvtest

#endif
