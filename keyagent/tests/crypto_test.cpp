/*
 * Checks the agent's AES-GCM wrappers, its random numbers, the limits on negotiated parameters and
 * the derivation of authentication data. Results are held against values from outside the agent's
 * code: a published vector for the cipher, and the openssl command line for the client token and
 * the key block. Buffers pass as ByteBuf, either as a View over a test's vector or allocated by
 * the called function and then freed by the test. The legacy IV test swaps the global log writer
 * for Capture and puts the default one back before it asserts.
 */
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyagent/ka_crypto.h"
#include "keyagent/ka_file.h"
#include "keyagent/ka_log.h"
#include "keyagent/ka_random.h"
#include "testsupport/run_program.h"

namespace {

std::string ToHex(const unsigned char *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof(b), "%02X", p[i]);
        s += b;
    }
    return s;
}

// The result borrows the vector's storage and must not be freed; resizing the vector would leave
// it dangling.
ByteBuf View(std::vector<unsigned char> &v)
{
    return ByteBuf{v.data(), static_cast<uint32_t>(v.size())};
}

std::vector<std::string> g_warnings;

// The writer's arguments have no place for a context pointer, so the lines go to a global. Only
// warnings are kept, cut to 511 characters.
void Capture(const char *, int level, const char *format, va_list args)
{
    char buf[512];
    vsnprintf(buf, sizeof(buf), format, args);
    if (level == KA_LOG_WARN) {
        g_warnings.push_back(buf);
    }
}

TEST(AgentCrypto, PublishedGcmVector)
{
    // The second case of the original GCM specification: AES-128, all-zero
    // key, IV and plain text.
    std::vector<unsigned char> key(16, 0), iv(12, 0), plain(16, 0), out(32, 0);
    ByteBuf k = View(key), i = View(iv), p = View(plain), o = View(out);
    ASSERT_EQ(Encrypt(0, &p, &o, &k, &i), 0);
    // The output holds 16 bytes of cipher text followed by the 16-byte tag, so out needs 32 bytes
    // for 16 of plain text.
    ASSERT_EQ(o.len, 32u);
    EXPECT_EQ(ToHex(o.data, 32), "0388DACE60B6A392F328C2B971B2FE78AB6E47D42CEC13BDF53A67B21257BDDF");
}

TEST(AgentCrypto, RoundTripAndLegacyIv)
{
    std::vector<unsigned char> key(32), iv(16), plain(32);
    ASSERT_EQ(GetRandomNum(key.data(), 32), 0);
    ASSERT_EQ(GetRandomNum(iv.data(), 16), 0);
    ASSERT_EQ(GetRandomNum(plain.data(), 32), 0);
    ByteBuf k = View(key), i = View(iv), p = View(plain);
    ByteBuf cipher{nullptr, 0};
    ASSERT_EQ(EncryptWithUnAllocOutData(2, &p, &cipher, &k, &i), 0);
    // 32 bytes of cipher text plus the 16-byte tag.
    EXPECT_EQ(cipher.len, 48u);
    ByteBuf back{nullptr, 0};
    ASSERT_EQ(DecryptWithUnAllocOutData(2, &cipher, &back, &k, &i), 0);
    ASSERT_EQ(back.len, 32u);
    EXPECT_EQ(memcmp(back.data, plain.data(), 32), 0);
    FreeBytes(&back);
    FreeBytes(&cipher);

    // Made with the first 12 bytes of the IV: found on the second attempt.
    ByteBuf shortIv{iv.data(), 12};
    ASSERT_EQ(EncryptWithUnAllocOutData(2, &p, &cipher, &k, &shortIv), 0);
    // Drops earlier warnings and lowers the level to debug, so that the count below is made up of
    // this one call.
    g_warnings.clear();
    g_logWrapper.runWriter = Capture;
    g_logWrapper.level = KA_LOG_DEBUG;
    int ret = DecryptWithUnAllocOutData(2, &cipher, &back, &k, &i);
    // Restored before the first ASSERT, because a failing ASSERT leaves the test at once and later
    // tests would keep writing into Capture.
    g_logWrapper = {KA_LOG_INFO, KA_LOG_TYPE_KEYGUARD, DefaultLogMsg, DefaultLogMsg, DefaultOpLogMsg};
    ASSERT_EQ(ret, 0);
    EXPECT_EQ(memcmp(back.data, plain.data(), 32), 0);
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0], "Decryption failed. Try an earlier version format.");
    FreeBytes(&back);
    // One flipped bit breaks the tag under the full IV and under its first 12 bytes alike, so the
    // second attempt fails too and the result is 97.
    cipher.data[0] ^= 1;
    EXPECT_EQ(DecryptWithUnAllocOutData(2, &cipher, &back, &k, &i), 97);
    FreeBytes(&cipher);
}

TEST(AgentCrypto, Refusals)
{
    std::vector<unsigned char> key(32, 1), iv(12, 2), sixteen(16, 3), out(64);
    ByteBuf k = View(key), i = View(iv), s = View(sixteen), o = View(out);
    // Sixteen bytes are just the length of a tag, with no cipher text before it, so there is
    // nothing to decrypt. The output has room for 64 bytes and is not the cause.
    EXPECT_EQ(Decrypt(2, &s, &o, &k, &i), 111);
    // Algorithm numbers run from 0 to 2. The first one past the end gives an error code here, but
    // a length of 0 or a null pointer from the lookups below, which callers have to test for.
    EXPECT_EQ(Encrypt(3, &s, &o, &k, &i), 153);
    EXPECT_EQ(GetAesAlgKeyLen(3), 0u);
    EXPECT_EQ(GetHmacBufLen(3), 0u);
    EXPECT_EQ(CipherAlgToOpensslAlg(3), nullptr);
    ByteBuf empty{nullptr, 0};
    EXPECT_EQ(Encrypt(0, &empty, &o, &k, &i), 111);
    EXPECT_EQ(GetRandomNum(nullptr, 4), 111);
    EXPECT_EQ(GetRandomNum(key.data(), 0), 111);

    struct Case {
        uint32_t iter;
        uint32_t derive;
        uint32_t enc;
        uint32_t hmac;
        int expected;
    };
    // Both ends of the iteration range are allowed: 10000 and 10000000 pass, 9999 and 10000001
    // give 168. An unknown derive number gives 166, an unknown enc number 153.
    for (const Case &c : {Case{9999, 0, 0, 0, 168}, Case{10000, 0, 0, 0, 0}, Case{10000000, 2, 2, 2, 0},
                          Case{10000001, 0, 0, 0, 168}, Case{10000, 3, 0, 0, 166}, Case{10000, 0, 3, 0, 153}}) {
        NegotInfo info{c.iter, c.derive, c.enc, c.hmac};
        EXPECT_EQ(CheckNegotInfo(&info), c.expected) << c.iter;
    }
    EXPECT_EQ(CheckNegotInfo(nullptr), 111);
}

// Keeps the hex digits and drops separators and newlines, in upper case to match ToHex. Any other
// text in the output would leave its letters a to f in the result, so it suits commands that print
// nothing but hex.
std::string OpensslLine(const std::vector<std::string> &args)
{
    testsupport::ProgramResult r = testsupport::RunProgram(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::string hex;
    for (char ch : r.out) {
        if (isxdigit(static_cast<unsigned char>(ch))) {
            hex += static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        }
    }
    return hex;
}

TEST(AgentCrypto, TokensMatchAnIndependentComputation)
{
    // The two lengths differ and both exceed 16, which shows what is cut: the salt takes 16 bytes
    // of each, the HMAC below takes all 20 of r1.
    std::vector<unsigned char> r1(20), r2(24);
    for (size_t i = 0; i < r1.size(); ++i) {
        r1[i] = static_cast<unsigned char>(i * 3 + 1);
    }
    for (size_t i = 0; i < r2.size(); ++i) {
        r2[i] = static_cast<unsigned char>(200 - i);
    }
    std::string salt;
    // The salt is the XOR of the two randoms byte by byte; the first is 1 ^ 200, 01 ^ C8 = C9.
    for (size_t i = 0; i < 16; ++i) {
        unsigned char b = r1[i] ^ r2[i];
        salt += ToHex(&b, 1);
    }
    struct Case {
        uint32_t id;
        const char *digest;
        uint32_t tokenLen;
        uint32_t blockLen;
    };
    for (const Case &c : {Case{1, "SHA384", 48, 40}, Case{2, "SHA512", 64, 48}}) {
        ByteBuf b1 = View(r1), b2 = View(r2);
        NegotInfo info{10000, c.id, c.id, c.id};
        std::string psk = "pre-shared secret";
        CalParam param{&b1, &b2, &info, psk.data()};
        ByteBuf client{nullptr, 0}, server{nullptr, 0}, block{nullptr, 0};
        ASSERT_EQ(CalcAuthData(&param, &client, &server, &block), 0);
        EXPECT_EQ(client.len, c.tokenLen);
        EXPECT_EQ(server.len, c.tokenLen);
        EXPECT_EQ(block.len, c.blockLen);

        // First stage: PBKDF2 over the shared secret gives a 32-byte key. Second stage: that key
        // is the password of another PBKDF2 with the same salt and count, which gives the block.
        // The client token is the HMAC of r1 under the first key.
        std::string derived = OpensslLine({"/usr/bin/openssl", "kdf", "-keylen", "32", "-kdfopt",
                                           std::string("digest:") + c.digest, "-kdfopt", "pass:" + psk, "-kdfopt",
                                           "hexsalt:" + salt, "-kdfopt", "iter:10000", "PBKDF2"});
        std::string expectBlock = OpensslLine(
            {"/usr/bin/openssl", "kdf", "-keylen", std::to_string(c.blockLen), "-kdfopt", std::string("digest:") + c.digest,
             "-kdfopt", "hexpass:" + derived, "-kdfopt", "hexsalt:" + salt, "-kdfopt", "iter:10000", "PBKDF2"});
        EXPECT_EQ(ToHex(block.data, block.len), expectBlock);
        testsupport::ProgramOptions opts;
        opts.stdinText = std::string(r1.begin(), r1.end());
        testsupport::ProgramResult mac = testsupport::RunProgram(
            {"/usr/bin/openssl", "mac", "-digest", c.digest, "-macopt", "hexkey:" + derived, "HMAC"}, opts);
        std::string macHex;
        for (char ch : mac.out) {
            if (isxdigit(static_cast<unsigned char>(ch))) {
                macHex += static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            }
        }
        EXPECT_EQ(ToHex(client.data, client.len), macHex);
        FreeBytes(&client);
        FreeBytes(&server);
        SecureFreeBytes(&block);
    }
    // Fifteen bytes cannot fill the 16-byte salt, so the call is refused and client is still null,
    // with nothing to free.
    std::vector<unsigned char> short1(15, 1), short2(15, 2);
    ByteBuf s1 = View(short1), s2 = View(short2);
    NegotInfo info{10000, 0, 0, 0};
    char psk[] = "x";
    CalParam param{&s1, &s2, &info, psk};
    ByteBuf client{nullptr, 0}, server{nullptr, 0}, block{nullptr, 0};
    EXPECT_EQ(CalcAuthData(&param, &client, &server, &block), 111);
    EXPECT_EQ(client.data, nullptr);
}

}  // namespace
