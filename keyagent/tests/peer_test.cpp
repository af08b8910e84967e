/*
 * Checks how messages are framed and exchanged with a peer over a local socket pair, then which
 * cipher suites, certificates, CRLs and private keys are accepted, and last a few text helpers.
 * Frame builds raw bytes, a SocketPair carries them, and Receive reads them back through a
 * connection without TLS. The certificate tests load files by name through PkiFile. Expected
 * results are mostly the agent's numeric codes, so a renumbered code has to be changed here too.
 * The tests share no state and can run in any order.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_peer.h"
#include "test_pki.h"

namespace {

using katest::PkiFile;

// Tests write to fds[0] and read from fds[1]. A descriptor closed early must be set to -1, as
// CloseWriter does, or the destructor would close its number a second time, perhaps after it has
// been reused.
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~SocketPair()
    {
        for (int fd : fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    void CloseWriter()
    {
        close(fds[0]);
        fds[0] = -1;
    }
};

// Puts a four-byte length, highest byte first, before a payload that counts up and wraps at 256.
// For 1000 the header is 00 00 03 E8. Length and payload size are separate arguments, so a test
// can announce more than it sends.
std::vector<unsigned char> Frame(uint32_t announced, size_t payload)
{
    std::vector<unsigned char> f = {static_cast<unsigned char>(announced >> 24),
                                    static_cast<unsigned char>(announced >> 16),
                                    static_cast<unsigned char>(announced >> 8), static_cast<unsigned char>(announced)};
    for (size_t i = 0; i < payload; ++i) {
        f.push_back(static_cast<unsigned char>(i));
    }
    return f;
}

// PeerConn holds a pointer to the descriptor, so the local copy must live until the call returns.
int Receive(int fd, uint32_t maxLen, ByteBuf *out)
{
    int readFd = fd;
    PeerConn conn{&readFd, 0, nullptr, nullptr};
    return RecvMsgFromPeer(&conn, out, maxLen);
}

TEST(PeerFrame, AnnouncedLengths)
{
    struct Case {
        uint32_t announced;
        int expected;
    };
    const uint32_t maxLen = 2048;
    // Both edges of the accepted range are tried: 4 and 2048 pass, while 3 and 2049 are refused
    // with 151.
    for (const Case &c : {Case{3, 151}, Case{4, 0}, Case{maxLen, 0}, Case{maxLen + 1, 151}}) {
        SocketPair sp;
        // A refused length is sent as a bare header. The writer stays open, so a receiver that
        // tried to read the payload before checking the length would block here.
        std::vector<unsigned char> f = Frame(c.announced, c.expected == 0 ? c.announced : 0);
        ASSERT_EQ(write(sp.fds[0], f.data(), f.size()), static_cast<ssize_t>(f.size()));
        ByteBuf out{nullptr, 0};
        EXPECT_EQ(Receive(sp.fds[1], maxLen, &out), c.expected) << c.announced;
        if (c.expected == 0) {
            EXPECT_EQ(out.len, c.announced);
            EXPECT_EQ(memcmp(out.data, f.data() + 4, out.len), 0);
        } else {
            // A refused frame must leave no buffer behind; FreeBytes is called in both cases.
            EXPECT_EQ(out.data, nullptr);
        }
        FreeBytes(&out);
    }
}

TEST(PeerFrame, SenderWritingOneByteAtATime)
{
    SocketPair sp;
    std::vector<unsigned char> f = Frame(1000, 1000);
    // 1004 separate writes make short reads likely, so the receiver has to gather the header and
    // the payload piece by piece. The thread uses f and sp by reference and is joined before
    // either goes away.
    std::thread sender([&] {
        for (unsigned char b : f) {
            if (write(sp.fds[0], &b, 1) != 1) {
                return;
            }
        }
    });
    ByteBuf out{nullptr, 0};
    EXPECT_EQ(Receive(sp.fds[1], 4096, &out), 0);
    sender.join();
    ASSERT_EQ(out.len, 1000u);
    EXPECT_EQ(memcmp(out.data, f.data() + 4, 1000), 0);
    FreeBytes(&out);
}

TEST(PeerFrame, PeerClosingMidFrame)
{
    SocketPair sp;
    std::vector<unsigned char> f = Frame(100, 50);
    ASSERT_EQ(write(sp.fds[0], f.data(), f.size()), static_cast<ssize_t>(f.size()));
    // Half of the announced 100 bytes are missing. Closing the writer turns the wait for them into
    // an end of stream, reported as 309, the same code as for a peer that sends nothing at all.
    sp.CloseWriter();
    ByteBuf out{nullptr, 0};
    EXPECT_EQ(Receive(sp.fds[1], 4096, &out), 309);
    EXPECT_EQ(out.data, nullptr);
    SocketPair empty;
    empty.CloseWriter();
    EXPECT_EQ(Receive(empty.fds[1], 4096, &out), 309);
}

TEST(PeerFrame, SendThenReceive)
{
    SocketPair sp;
    std::string text = "request body";
    // The message borrows the string's storage, so it must not be given to FreeBytes.
    ByteBuf msg{reinterpret_cast<unsigned char *>(text.data()), static_cast<uint32_t>(text.size())};
    int writeFd = sp.fds[0];
    PeerConn conn{&writeFd, 0, nullptr, nullptr};
    ASSERT_EQ(SendMsgToPeer(&conn, &msg), 0);
    unsigned char head[4];
    ASSERT_EQ(read(sp.fds[1], head, 4), 4);
    // The length is sent highest byte first, so the 12 of "request body" stands in the last header
    // byte.
    EXPECT_EQ(head[3], text.size());
    sp.CloseWriter();
    close(sp.fds[1]);
    sp.fds[1] = -1;
    int closed = -1;
    PeerConn dead{&closed, 0, nullptr, nullptr};
    EXPECT_EQ(SendMsgToPeer(&dead, &msg), 308);
}

TEST(TlsSuites, Checks)
{
    struct Case {
        const char *version;
        const char *list;
        int check;
        int modifyStandard;
        int modifyTa;
    };
    // The first row shows that an empty field between two colons is passed over. The third pairs
    // an accepted suite with TLSv1.2 and is refused for its version. The TLS1-3 names pass only
    // when the last argument of CipherSuitesModifyCheck is true, and the standard names only when
    // it is false. An empty list passes all three checks.
    const Case cases[] = {
        {"TLSv1.3", "TLS_AES_256_GCM_SHA384::TLS_AES_128_GCM_SHA256", 0, 0, 111},
        {"TLSv1.3", "TLS_AES_128_CCM_SHA256", 111, 111, 111},
        {"TLSv1.2", "TLS_AES_256_GCM_SHA384", 111, 111, 111},
        {"TLSv1.3", "TLS1-3-AES-256-GCM-SHA384:TLS1-3-CHACHA20-POLY1305-SHA256", 111, 111, 0},
        {"TLSv1.3", "", 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CipherSuitesCheck(c.version, c.list), c.check) << c.list;
        EXPECT_EQ(CipherSuitesModifyCheck(c.version, c.list, false), c.modifyStandard) << c.list;
        EXPECT_EQ(CipherSuitesModifyCheck(c.version, c.list, true), c.modifyTa) << c.list;
    }
    EXPECT_EQ(CipherSuitesCheck(nullptr, "x"), 111);
}

TEST(CertPolicy, AlgorithmsOfThePki)
{
    struct Case {
        const char *file;
        int expected;
    };
    const Case cases[] = {
        {"root.pem", 0},     {"inter.pem", 0},     {"leaf.pem", 0}, {"rsa2048.pem", 901},
        {"p256.pem", 0},     {"sha1.pem", 903},    {"ed25519.pem", 902}, {"v1.pem", 900},
    };
    // Each refused certificate has its own code, 900 to 903, so a refusal for the wrong reason
    // also fails the test.
    for (const Case &c : cases) {
        X509 *cert = nullptr;
        ASSERT_EQ(GetCert(PkiFile(c.file).c_str(), &cert), 0) << c.file;
        EXPECT_EQ(KeyGuardCheckCertAlg(cert), c.expected) << c.file;
        X509_free(cert);
    }
    EXPECT_EQ(KeyGuardCheckCertAlg(nullptr), 700);
    X509 *cert = nullptr;
    EXPECT_EQ(GetCert(PkiFile("missing.pem").c_str(), &cert), 11);
    // This file can be opened but holds no certificate, hence 911 and not the 11 of a missing
    // file.
    EXPECT_EQ(GetCert(PkiFile("ext.cnf").c_str(), &cert), 911);
    X509_CRL *crl = nullptr;
    ASSERT_EQ(GetCrl(PkiFile("inter.crl").c_str(), &crl), 0);
    X509_CRL_free(crl);
}

TEST(CertPolicy, CaAndCrlLoading)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(LoadVerifyCaCert(ctx, PkiFile("root.pem").c_str()), 0);
    // Loading a CA applies the same algorithm rule as KeyGuardCheckCertAlg, which gives 901 for
    // this file too.
    EXPECT_EQ(LoadVerifyCaCert(ctx, PkiFile("rsa2048.pem").c_str()), 901);
    EXPECT_EQ(LoadVerifyCaCert(ctx, PkiFile("none.pem").c_str()), 938);
    unsigned long crlFlags = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    EXPECT_EQ(LoadCrlFile(ctx, PkiFile("missing.crl").c_str()), 174);
    // A failed load must not switch CRL checking on; the flags appear only after a CRL has been
    // loaded. The store belongs to ctx and is released with it.
    EXPECT_EQ(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store)) & crlFlags, 0u);
    EXPECT_EQ(LoadCrlFile(ctx, nullptr), 0);
    EXPECT_EQ(LoadCrlFile(ctx, PkiFile("inter.crl").c_str()), 0);
    EXPECT_EQ(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(store)) & crlFlags, crlFlags);
    SSL_CTX_free(ctx);
}

TEST(CertPolicy, PrivateKeyFromPem)
{
    FILE *f = fopen(PkiFile("leaf.key").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> pem(8192);
    size_t n = fread(pem.data(), 1, pem.size(), f);
    fclose(f);
    ByteBuf buf{pem.data(), static_cast<uint32_t>(n)};
    EVP_PKEY *key = nullptr;
    ASSERT_EQ(CovertPriKeyToEvpKey(&buf, &key), 0);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 3072);
    EVP_PKEY_free(key);
    std::string junk = "not a key";
    ByteBuf bad{reinterpret_cast<unsigned char *>(junk.data()), static_cast<uint32_t>(junk.size())};
    EXPECT_EQ(CovertPriKeyToEvpKey(&bad, &key), 911);
}

TEST(TextHelpers, HexSplitAndNumbers)
{
    const unsigned char bytes[] = {0xAB, 0x01};
    char *hex = nullptr;
    ASSERT_EQ(Byte2Hex(bytes, 2, &hex), 0);
    EXPECT_STREQ(hex, "ab01");
    free(hex);
    ByteBuf out{nullptr, 0};
    ASSERT_EQ(Hex2Byte("AB01", &out), 0);
    ASSERT_EQ(out.len, 2u);
    EXPECT_EQ(memcmp(out.data, bytes, 2), 0);
    FreeBytes(&out);
    EXPECT_EQ(Hex2Byte("AB0", &out), 111);
    // The length is even here, so the digits themselves are refused, with 75; the odd length above
    // gives 111.
    EXPECT_EQ(Hex2Byte("zz", &out), 75);
    EXPECT_EQ(out.data, nullptr);

    struct SplitCase {
        const char *text;
        uint32_t max;
        uint32_t count;
    };
    // An empty field at the start, middle or end, or more fields than the maximum, yields a count
    // of 0 and not a partial result: "a:b:c:d" has four fields where three are allowed.
    const SplitCase splits[] = {
        {"RSA:4096:SHA256", 3, 3}, {"RSA::4096", 3, 0}, {":RSA:4096", 3, 0},
        {"RSA:4096:", 3, 0},       {"a:b:c:d", 3, 0},   {"single", 3, 1},
    };
    for (const SplitCase &c : splits) {
        std::string text = c.text;
        char *fields[KA_SPLIT_MAX_FIELDS] = {};
        // The odd starting value shows that the count is written even when the text is refused.
        uint32_t count = 99;
        SplitStr(text.data(), ":", fields, c.max, &count);
        EXPECT_EQ(count, c.count) << c.text;
        for (uint32_t i = 0; i < count; ++i) {
            free(fields[i]);
        }
        if (std::string(c.text) == "RSA:4096:SHA256") {
            EXPECT_EQ(count, 3u);
        }
    }

    struct NumCase {
        const char *text;
        uint32_t maxLen;
        bool ok;
    };
    // Zero alone is valid, but a leading zero is not. Five digits fit the maximum of 5 and six
    // don't; a sign or a letter is refused.
    for (const NumCase &c : {NumCase{"0", 5, true}, NumCase{"05", 5, false}, NumCase{"123456", 5, false},
                             NumCase{"12345", 5, true}, NumCase{"-1", 5, false}, NumCase{"1a", 5, false}}) {
        EXPECT_EQ(IsStringAValidNum(c.text, strlen(c.text), c.maxLen), c.ok) << c.text;
    }
}

}  // namespace
