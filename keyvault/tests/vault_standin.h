// A key vault for the tests: a TLS 1.3 server on one end of a socket pair
// that requires a client certificate of the test PKI and then plays a
// script of frames (heartbeats, answers) and echoes what it is asked to.
#ifndef KEYVAULT_TESTS_VAULT_STANDIN_H
#define KEYVAULT_TESTS_VAULT_STANDIN_H

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "test_pki.h"

namespace kvtest {

using Bytes = std::vector<unsigned char>;

inline bool WriteAll(SSL *ssl, const unsigned char *p, size_t n)
{
    while (n > 0) {
        int w = SSL_write(ssl, p, static_cast<int>(n));
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

inline bool ReadAll(SSL *ssl, unsigned char *p, size_t n)
{
    while (n > 0) {
        int r = SSL_read(ssl, p, static_cast<int>(n));
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A frame: big-endian u32 length, then the payload.
inline Bytes Frame(const Bytes &payload)
{
    uint32_t n = static_cast<uint32_t>(payload.size());
    Bytes f(4 + payload.size());
    f[0] = static_cast<unsigned char>(n >> 24);
    f[1] = static_cast<unsigned char>(n >> 16);
    f[2] = static_cast<unsigned char>(n >> 8);
    f[3] = static_cast<unsigned char>(n);
    std::copy(payload.begin(), payload.end(), f.begin() + 4);
    return f;
}

inline bool SendFrame(SSL *ssl, const Bytes &payload)
{
    Bytes f = Frame(payload);
    return WriteAll(ssl, f.data(), f.size());
}

inline bool RecvFrame(SSL *ssl, Bytes *payload)
{
    unsigned char head[4];
    if (!ReadAll(ssl, head, 4)) {
        return false;
    }
    uint32_t n = (static_cast<uint32_t>(head[0]) << 24) | (static_cast<uint32_t>(head[1]) << 16) |
                 (static_cast<uint32_t>(head[2]) << 8) | head[3];
    payload->assign(n, 0);
    return ReadAll(ssl, payload->data(), n);
}

// What a vault saw of one relayed CFS connection.
struct RelaySeen {
    Bytes identity;
    std::vector<Bytes> requests;
};

// The vault's side of a relay: the 32-byte identity answered 0, then each
// request received and answered in turn.
inline std::function<void(SSL *)> RelayScript(RelaySeen *seen, std::vector<Bytes> answers)
{
    return [seen, answers](SSL *ssl) {
        seen->identity.assign(32, 0);
        ReadAll(ssl, seen->identity.data(), 32);
        unsigned char ok[4] = {0, 0, 0, 0};
        WriteAll(ssl, ok, 4);
        for (const Bytes &answer : answers) {
            Bytes request;
            if (!RecvFrame(ssl, &request)) {
                return;
            }
            seen->requests.push_back(request);
            SendFrame(ssl, answer);
        }
    };
}

class VaultStandIn {
public:
    // certName/keyName: the vault's own certificate in the test PKI.
    using Script = std::function<void(SSL *)>;

    // tcp: listen on a loopback port (Port()) instead of a socket pair.
    VaultStandIn(const std::string &certName, const std::string &keyName, Script script, bool tcp = false)
    {
        // A peer that gives up mid-handshake must not end the test process.
        signal(SIGPIPE, SIG_IGN);
        if (tcp) {
            listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
            struct sockaddr_in addr {};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bind(listenFd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
            socklen_t len = sizeof(addr);
            getsockname(listenFd_, reinterpret_cast<struct sockaddr *>(&addr), &len);
            port_ = ntohs(addr.sin_port);
            listen(listenFd_, 1);
        } else {
            socketpair(AF_UNIX, SOCK_STREAM, 0, fds_);
        }
        thread_ = std::thread([this, certName, keyName, script] {
            if (listenFd_ >= 0) {
                fds_[1] = accept(listenFd_, nullptr, nullptr);
            }
            SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
            SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
            SSL_CTX_use_certificate_file(ctx, katest::PkiFile(certName).c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx, katest::PkiFile(keyName).c_str(), SSL_FILETYPE_PEM);
            X509 *inter = nullptr;
            if (FILE *f = fopen(katest::PkiFile("inter.pem").c_str(), "r")) {
                inter = PEM_read_X509(f, nullptr, nullptr, nullptr);
                fclose(f);
            }
            if (certName.rfind("other", 0) != 0 && inter != nullptr) {
                SSL_CTX_add_extra_chain_cert(ctx, inter);
            } else {
                X509_free(inter);
            }
            SSL_CTX_load_verify_locations(ctx, katest::PkiFile("chain.pem").c_str(), nullptr);
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
            SSL *ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fds_[1]);
            if (SSL_accept(ssl) == 1) {
                handshake_ = true;
                clientCert_ = SSL_get0_peer_certificate(ssl) != nullptr;
                script(ssl);
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            SSL_CTX_free(ctx);
            shutdown(fds_[1], SHUT_RDWR);
            ERR_clear_error();
        });
    }
    ~VaultStandIn()
    {
        StopListening();
        shutdown(fds_[0], SHUT_RDWR);
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fds_[0] >= 0) {
            close(fds_[0]);
        }
        if (fds_[1] >= 0) {
            close(fds_[1]);
        }
        if (listenFd_ >= 0) {
            close(listenFd_);
        }
    }
    int Port() const { return port_; }
    int ClientFd() const { return fds_[0]; }
    // Waits for the script; a connection that has not come by now never
    // will.
    void Join()
    {
        StopListening();
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    bool Handshake() const { return handshake_; }
    bool ClientCert() const { return clientCert_; }

private:
    void StopListening()
    {
        if (listenFd_ >= 0) {
            shutdown(listenFd_, SHUT_RDWR);
        }
    }

    int fds_[2] = {-1, -1};
    int listenFd_ = -1;
    int port_ = 0;
    std::thread thread_;
    bool handshake_ = false;
    bool clientCert_ = false;
};

}  // namespace kvtest

#endif
