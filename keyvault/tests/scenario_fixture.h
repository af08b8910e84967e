// What the scenario tests share: the real keyagent run as an unprivileged
// user with the real plug-in on a certificate tree of the test PKI, its CFS
// port, and the crypto file system's side of a connection.
#ifndef KEYVAULT_TESTS_SCENARIO_FIXTURE_H
#define KEYVAULT_TESTS_SCENARIO_FIXTURE_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <openssl/ssl.h>

#include "cert_dir_fixture.h"
#include "daemon_fixture.h"
#include "test_pki.h"
#include "vault_standin.h"

namespace kvtest {

using katest::SetKey;

inline Bytes Kind(uint32_t kind)
{
    Bytes b(8, 0);
    memcpy(b.data(), &kind, 4);
    return b;
}

// The die-id answer of a machine whose die ids are not offered.
inline const Bytes kDieIdAnswer = {0,   0,   0,   30,  2,   0, 0, 0, 22, 0, 0, 0, 10, 0, 0, 0, 'd',
                                   'e', 'v', 'i', 'c', 'e', 'N', 'u', 'm', 0, 4, 0, 0, 0, 0, 0, 0, 0};

// The crypto file system's side of one connection, plain or TLS with the
// test PKI's leaf certificate; with TLS, `firstByteGap` is how long it waits
// between its connect and its first byte, as a peer on a loaded machine may.
class CfsClient {
public:
    CfsClient(uint16_t port, bool tls, std::chrono::milliseconds firstByteGap = std::chrono::milliseconds(0))
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        connected_ = connect(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
        if (!connected_ || !tls) {
            return;
        }
        std::this_thread::sleep_for(firstByteGap);
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION);
        SSL_CTX_use_certificate_file(ctx_, katest::PkiFile("leaf.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx_, katest::PkiFile("leaf.key").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_load_verify_locations(ctx_, katest::PkiFile("chain.pem").c_str(), nullptr);
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        connected_ = SSL_connect(ssl_) == 1;
    }
    ~CfsClient()
    {
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
        }
        if (ctx_ != nullptr) {
            SSL_CTX_free(ctx_);
        }
        close(fd_);
    }
    CfsClient(const CfsClient &) = delete;
    CfsClient &operator=(const CfsClient &) = delete;

    bool Connected() const { return connected_; }

    void Send(const Bytes &payload)
    {
        Bytes f = Frame(payload);
        if (ssl_ != nullptr) {
            kvtest::WriteAll(ssl_, f.data(), f.size());
        } else {
            (void)send(fd_, f.data(), f.size(), MSG_NOSIGNAL);
        }
    }

    void SendRaw(const Bytes &bytes) { (void)send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // Bytes of a frame as they are, through the session when there is one:
    // one TLS record per call.
    bool SendBytes(const unsigned char *bytes, size_t n)
    {
        if (ssl_ != nullptr) {
            return SSL_write(ssl_, bytes, static_cast<int>(n)) == static_cast<int>(n);
        }
        return send(fd_, bytes, n, MSG_NOSIGNAL) == static_cast<ssize_t>(n);
    }

    // True once the agent closed its end (it writes nothing else to a peer
    // whose request has not arrived). A session may have a handshake
    // message still to read, which is no end.
    bool ClosedByAgent()
    {
        struct pollfd p {fd_, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) {
            return false;
        }
        if (ssl_ == nullptr) {
            return true;
        }
        int flags = fcntl(fd_, F_GETFL);
        (void)fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        unsigned char b = 0;
        int n = SSL_read(ssl_, &b, 1);
        bool pending = n < 0 && SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
        (void)fcntl(fd_, F_SETFL, flags);
        return !pending;
    }

    // Everything the agent writes until it closes the connection.
    Bytes ReadAll()
    {
        Bytes out;
        unsigned char buf[4096];
        for (;;) {
            ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, buf, sizeof(buf)) : recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) {
                return out;
            }
            out.insert(out.end(), buf, buf + n);
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
};

class Scenario : public katest::DaemonTest {
protected:
    void SetUp() override
    {
        katest::DaemonTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        signal(SIGPIPE, SIG_IGN);
        cfsPort_ = kvtest::FreeLoopbackPort();
        std::string chain = agent_.Tree().Write("chain.pem", katest::TestTree::Read(katest::PkiFile("chain.pem")));
        kvtest::FillCertDir(agent_.Path("cfs/main"));
        kvtest::FillCertDir(agent_.Path("vault/main"));
        agent_.Tree().Write("etc/machine-id", std::string(32, 'c') + "\n");
        base_ = agent_.ConfText();
        base_ = SetKey(base_, "SERVER_FOR_CFS", "Port", std::to_string(cfsPort_));
        for (const char *section : {"SERVER_FOR_CFS", "CLIENT_FOR_KEYVAULT"}) {
            base_ = SetKey(base_, section, "CaPath", chain);
        }
        InstallPlugin("libkeyvault.so", "libkeyvault.so");
    }

    // Starts the agent and waits until its CFS service listens.
    bool StartServing(const std::string &confText)
    {
        const size_t listening = Count(RunLog(), "Listen connection");
        return Start(confText) && WaitFor([&] { return Count(RunLog(), "Listen connection") > listening; });
    }

    std::string WithoutTls(const std::string &ip = "127.0.0.1") const
    {
        return SetKey(SetKey(base_, "SERVER_FOR_CFS", "TLSConnection", "off"), "SERVER_FOR_CFS", "IP", ip);
    }

    uint16_t cfsPort_ = 0;
    std::string base_;
};

}  // namespace kvtest

#endif
