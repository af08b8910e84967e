// npuctl's CMS callbacks over mbedTLS against the openssl command line:
// SHA-256/384/512 digests (SHA-256 on every engine this CPU offers), RSA
// PKCS#1 v1.5 and PSS signatures made by
// openssl with 2048-, 3072- and 4096-bit keys, and the refusals the library
// relies on. Also the bootloader header, whose digest comes from them.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_keys.h"
#include "cmsvk_x509.h"
#include "digest/sha256.h"
#include "npu_upgrade_flows.h"
#include "upgrade_cmsvk_callback.h"
#include "testsupport/sysroot.h"
#include "upgrade_fixture.h"

namespace {

using testsupport::ScopedEnv;
using upgrade_test::OpensslDigest;
using upgrade_test::PkiPath;
using upgrade_test::ReadPath;

using Bytes = std::vector<uint8_t>;

// The iterator pair takes the length from the string, so zero bytes inside a signature, digest or
// certificate are kept.
Bytes ToBytes(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Anything but sha256 and sha384 falls through to 45, which the tests use for sha512, so a further
// digest name needs its own branch here.
uint32_t HashAoid(const std::string &md)
{
    return md == "sha256" ? 43 : md == "sha384" ? 44 : 45;
}

// The adapter logs through the card library, whose files are in the tree.
class CmsAdapterTest : public ::testing::Test {
protected:
    testsupport::Sysroot root;
    // Members are initialised in the order they are declared. root has to stay above this one,
    // because its path is read here.
    ScopedEnv sysroot{"ZENTRA_SYSROOT", root.Root()};

    // The digest of bytes through the callbacks, fed in pieces of `piece`.
    Bytes Digest(const std::string &md, const Bytes &data, size_t piece)
    {
        CmsvkMdCtx *ctx = nullptr;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function with
        // a result cannot do.
        EXPECT_EQ(CmsvkMdCreateCtx(&ctx), CMSVK_OK);
        EXPECT_EQ(CmsvkMdInit(ctx, HashAoid(md)), CMSVK_OK);
        // The last piece is whatever remains: 20 bytes in pieces of 7 go in as 7, 7 and 6. Empty
        // data skips the loop, so its digest comes from init and final alone. A piece of 0 would
        // never advance.
        for (size_t at = 0; at < data.size(); at += piece) {
            EXPECT_EQ(CmsvkMdUpdate(ctx, data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at))),
                      CMSVK_OK);
        }
        // 64 bytes hold the longest of the three digests, SHA-512. size tells the callback the
        // room there is and len comes back with the bytes written, which sets the length of the
        // result.
        uint8_t out[64];
        uint32_t len = 0;
        const uint32_t size = sizeof(out);
        EXPECT_EQ(CmsvkMdFinal(ctx, out, &len, &size), CMSVK_OK);
        CmsvkMdDestoryCtx(ctx);
        return Bytes(out, out + len);
    }

    // Verifies `sig` over `data` with the public key of a test PKI
    // certificate; the result code, *valid the verdict.
    uint32_t Verify(const std::string &cert, const std::string &md, bool pss, const Bytes &data, const Bytes &sig,
                    uint32_t *valid, size_t piece = 4096)
    {
        Bytes der = ToBytes(ReadPath(PkiPath(cert + ".der")));
        CmsvkX509Cert *decoded = nullptr;
        uint32_t used = 0;
        EXPECT_EQ(CmsvkX509DecodeCert(der.data(), static_cast<uint32_t>(der.size()), &decoded, &used), CMSVK_OK);
        CmsvkKeyNum e;
        CmsvkKeyNum n;
        EXPECT_EQ(CmsvkX509ExtractPublicKey(decoded, &e, &n), CMSVK_OK);
        CmsvkPubKeyInfo info;
        // The reset comes first, so that the fields not assigned below hold the library's defaults
        // and not stack contents.
        CmsvkPubKeyInfoReset(&info);
        info.modulus = &n;
        info.exponent = &e;
        info.hashAoid = HashAoid(md);
        // The flag picks scheme 62 for PSS and 53 for PKCS#1 v1.5. PSS uses the message digest for
        // its mask function as well and a salt of 32 bytes with all three digests; PKCS#1 v1.5 has
        // neither, hence the 0 and the -1.
        info.signAoid = pss ? 62 : 53;
        info.mgf1HashAoid = pss ? info.hashAoid : 0;
        info.saltLen = pss ? 32 : -1;
        CmsvkCryptoVerifyCtx *ctx = nullptr;
        EXPECT_EQ(CmsvkCryptoVerifyCreateCtx(&ctx), CMSVK_OK);
        uint32_t ret = CmsvkCryptoVerifyInit(ctx, &info);
        // A refused init or update ends the loop, and its code is what the caller gets.
        for (size_t at = 0; ret == CMSVK_OK && at < data.size(); at += piece) {
            ret = CmsvkCryptoVerifyUpdate(ctx, data.data() + at,
                                          static_cast<uint32_t>(std::min(piece, data.size() - at)));
        }
        // When an earlier step failed, final is not called and *valid keeps the caller's value.
        // The tests set it to 7 beforehand, so a verdict that was never written can be told from 0
        // and 1.
        if (ret == CMSVK_OK) {
            ret = CmsvkCryptoVerifyFinal(ctx, sig.data(), static_cast<uint32_t>(sig.size()), valid);
        }
        CmsvkCryptoVerifyDestroyCtx(ctx);
        CmsvkX509FreeCert(decoded);
        return ret;
    }
};

TEST_F(CmsAdapterTest, DigestsAgreeWithOpenssl)
{
    const Bytes content = ToBytes(ReadPath(PkiPath("content.bin")));
    for (const std::string md : {"sha256", "sha384", "sha512"}) {
        SCOPED_TRACE(md);
        Bytes expected = ToBytes(OpensslDigest(md, PkiPath("content.bin")));
        // The expected value is raw bytes, not hex. Checking its size first keeps a failed openssl
        // run from passing as an empty digest.
        EXPECT_EQ(expected.size(), md == "sha256" ? 32u : md == "sha384" ? 48u : 64u);
        EXPECT_EQ(Digest(md, content, content.size()), expected);
        // 7 divides neither the 64-byte block of SHA-256 nor the 128-byte block of the other two,
        // so updates straddle block boundaries.
        EXPECT_EQ(Digest(md, content, 7), expected) << "pieces hash as one";
    }
}

// The CPU's SHA-256 instructions when it has them, and mbedTLS (forced
// through the test hook): lengths around the 64-byte block and its padding
// boundary (55/56 bytes of the last block), fed whole and in odd pieces.
TEST_F(CmsAdapterTest, Sha256OnEveryEngineAgreesWithOpenssl)
{
    // The hardware switch outlives the test. A destructor puts it back even when the ASSERT in the
    // loop returns early.
    struct HardwareBack {
        ~HardwareBack() { npu_digest::Sha256AllowHardware(true); }
    } restore;
    std::vector<bool> engines{false};
    // The probe has to come before the switch is turned off below, since afterwards it returns
    // null on every CPU and the hardware engine would be left out.
    if (npu_digest::Sha256HardwareBlocks() != nullptr) {
        engines.push_back(true);
    }
    RecordProperty("sha256_engines", engines.size() == 2 ? "cpu instructions, mbedtls" : "mbedtls");
    npu_digest::Sha256AllowHardware(false);
    EXPECT_EQ(npu_digest::Sha256HardwareBlocks(), nullptr) << "the hook turns the instructions off";

    // Padding adds one byte and an 8-byte length: 55 + 1 + 8 fills one block exactly, while 56
    // needs a second. 119 and 120 are the same pair one block later.
    const size_t lengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 70001};
    const size_t pieces[] = {1, 3, 63, 64, 65, 4097};
    for (size_t len : lengths) {
        const std::string data = upgrade_test::Firmware(len, static_cast<int>(len));
        root.WriteFile("/kat.bin", data);
        const Bytes expected = ToBytes(OpensslDigest("sha256", root.Path("/kat.bin")));
        ASSERT_EQ(expected.size(), 32u);
        for (bool hardware : engines) {
            SCOPED_TRACE(std::to_string(len) + (hardware ? " bytes, cpu instructions" : " bytes, mbedtls"));
            npu_digest::Sha256AllowHardware(hardware);
            // len + 1 feeds everything in one update and is still a valid, nonzero piece when len
            // is 0.
            EXPECT_EQ(Digest("sha256", ToBytes(data), len + 1), expected);
            for (size_t piece : pieces) {
                EXPECT_EQ(Digest("sha256", ToBytes(data), piece), expected) << "pieces of " << piece;
            }
        }
    }
}

TEST_F(CmsAdapterTest, SignaturesMadeByOpensslVerify)
{
    const Bytes content = ToBytes(ReadPath(PkiPath("content.bin")));
    // signerA 2048, signerB 3072, rootA 4096 bits.
    for (const std::string key : {"signerA", "signerB", "rootA"}) {
        for (const std::string md : {"sha256", "sha384", "sha512"}) {
            for (bool pss : {false, true}) {
                SCOPED_TRACE(key + " " + md + (pss ? " pss" : " pkcs1"));
                // The file name is built from key, digest and scheme, so the test PKI has to hold
                // 18 signatures: three keys, three digests, two schemes.
                Bytes sig = ToBytes(ReadPath(PkiPath("raw." + key + "." + md + (pss ? ".pss" : ".pkcs1"))));
                uint32_t valid = 7;
                EXPECT_EQ(Verify(key, md, pss, content, sig, &valid), CMSVK_OK);
                EXPECT_EQ(valid, 1u);
                valid = 7;
                // The same signature again with 1000-byte updates in place of the default 4096;
                // how the content is cut must not change the verdict.
                EXPECT_EQ(Verify(key, md, pss, content, sig, &valid, 1000), CMSVK_OK) << "in pieces";
                EXPECT_EQ(valid, 1u);
            }
        }
    }
}

TEST_F(CmsAdapterTest, WrongSignaturesAreRejected)
{
    const Bytes content = ToBytes(ReadPath(PkiPath("content.bin")));
    Bytes sig = ToBytes(ReadPath(PkiPath("raw.rootA.sha256.pkcs1")));
    Bytes pss = ToBytes(ReadPath(PkiPath("raw.rootA.sha256.pss")));
    Bytes flipped = sig;
    // One flipped bit leaves the length at 512 bytes, so this row is refused by the signature
    // check and not by the length.
    flipped[100] ^= 0x01;
    Bytes changed = content;
    changed[0] ^= 0x01;
    struct Row {
        const char *name;
        std::string md;
        bool pss;
        Bytes data;
        Bytes sig;
    };
    const Row rows[] = {
        {"flipped signature bit", "sha256", false, content, flipped},
        {"changed content", "sha256", false, changed, sig},
        {"other hash named", "sha512", false, content, sig},
        {"PSS signature as PKCS#1", "sha256", false, content, pss},
        {"PKCS#1 signature as PSS", "sha256", true, content, sig},
        // No left-padding: 511 bytes are not a 4096-bit signature.
        {"short signature", "sha256", false, content, Bytes(sig.begin() + 1, sig.end())},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t valid = 7;
        // A rejection shows in both places: the return code is all ones and the verdict is written
        // as 0, not left at 7.
        EXPECT_EQ(Verify("rootA", row.md, row.pss, row.data, row.sig, &valid), 0xFFFFFFFFu);
        EXPECT_EQ(valid, 0u);
    }
}

// Within one memo scope a repeated check is answered from the first; a
// check that differs in any input is still made, inside the scope and after
// it.
TEST_F(CmsAdapterTest, RememberedChecksCoverOnlyTheirOwnInputs)
{
    const Bytes content = ToBytes(ReadPath(PkiPath("content.bin")));
    Bytes changed = content;
    changed[0] ^= 0x01;
    const Bytes sig = ToBytes(ReadPath(PkiPath("raw.rootA.sha256.pkcs1")));
    const Bytes pss = ToBytes(ReadPath(PkiPath("raw.rootA.sha256.pss")));
    struct Row {
        const char *name;
        std::string key;
        std::string md;
        bool pss;
        Bytes data;
        Bytes sig;
        uint32_t valid;
    };
    // The first and last rows repeat the two checks made before the loop. The rows between change
    // content, key, hash, scheme or signature, so a memo that left one of these out of its key
    // would answer 1 where 0 is expected.
    const Row rows[] = {
        {"the same check again", "rootA", "sha256", false, content, sig, 1},
        {"other content", "rootA", "sha256", false, changed, sig, 0},
        {"other key", "signerA", "sha256", false, content, sig, 0},
        {"other hash named", "rootA", "sha512", false, content, sig, 0},
        {"as PSS", "rootA", "sha256", true, content, sig, 0},
        {"a PSS signature as PKCS#1", "rootA", "sha256", false, content, pss, 0},
        {"the PSS signature as PSS", "rootA", "sha256", true, content, pss, 1},
    };
    for (int scopes = 1; scopes <= 2; ++scopes) {
        SCOPED_TRACE(scopes == 1 ? "one scope" : "nested scopes");
        NpuSignatureMemo outer;
        // The optional lets the inner scope be opened only in the second round and closed before
        // the outer one.
        std::optional<NpuSignatureMemo> inner;
        if (scopes == 2) {
            inner.emplace();
        }
        uint32_t valid = 7;
        // These two checks fill the memo, one valid signature of each scheme, before the rows are
        // tried against it.
        ASSERT_EQ(Verify("rootA", "sha256", false, content, sig, &valid), CMSVK_OK);
        ASSERT_EQ(valid, 1u);
        ASSERT_EQ(Verify("rootA", "sha256", true, content, pss, &valid), CMSVK_OK);
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            valid = 7;
            uint32_t ret = Verify(row.key, row.md, row.pss, row.data, row.sig, &valid);
            EXPECT_EQ(valid, row.valid);
            EXPECT_EQ(ret, row.valid == 1 ? CMSVK_OK : 0xFFFFFFFFu);
        }
        inner.reset();
    }
}

TEST_F(CmsAdapterTest, RefusalsTheLibraryReliesOn)
{
    EXPECT_EQ(static_cast<uint32_t>(CmsvkStrCmp(nullptr, "x")), CMSVK_ERR_PARAM) << "never read as equal";
    EXPECT_EQ(static_cast<uint32_t>(CmsvkMemCmp("x", nullptr, 1)), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkStrCmp("abc", "abc"), 0);
    EXPECT_EQ(CmsvkStrlen(nullptr), 0u);
    // '=' is 61, so the argument is 317; its low 8 bits are 61 again and the same character is
    // found.
    EXPECT_EQ(CmsvkStrChr("a=b", '=' + 256), std::strchr("a=b", '=')) << "low 8 bits";
    EXPECT_EQ(CmsvkFileOpen(std::string(4097, 'a').c_str(), "rb"), nullptr);
    EXPECT_EQ(CmsvkFileOpen(root.Path("/missing").c_str(), "rb"), nullptr);
    root.WriteFile("/f", "12345");
    void *f = CmsvkFileOpen(root.Path("/f").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char two[2];
    EXPECT_EQ(CmsvkFileRead(two, 2, f), 2u);
    // Asking for the size must leave the read position alone: the first read took "12", and the
    // next one has to give "34" and not start over or hit the end.
    EXPECT_EQ(CmsvkFileGetSize(f), 5u);
    EXPECT_EQ(CmsvkFileRead(two, 2, f), 2u) << "the position stays";
    EXPECT_EQ(std::string(two, 2), "34");
    EXPECT_EQ(CmsvkFileClose(f), 0);

    void *p = nullptr;
    EXPECT_EQ(CmsvkMalloc(nullptr, 4), CMSVK_ERR_PARAM);
    // A size of 0 is reported as lack of memory, while a missing result pointer is a parameter
    // error.
    EXPECT_EQ(CmsvkMalloc(&p, 0), CMSVK_ERR_NO_MEMORY);
    CmsvkMdCtx *md = nullptr;
    ASSERT_EQ(CmsvkMdCreateCtx(&md), CMSVK_OK);
    EXPECT_EQ(CmsvkMdInit(md, 42), 0xFFFFFFFFu) << "SHA-1 is not offered";
    // The refused init leaves the context without a digest, so an update on it has to fail too.
    EXPECT_EQ(CmsvkMdUpdate(md, reinterpret_cast<const uint8_t *>("x"), 1), 0xFFFFFFFFu);
    CmsvkMdDestoryCtx(md);
    CmsvkCryptoVerifyCtx *vrf = nullptr;
    ASSERT_EQ(CmsvkCryptoVerifyCreateCtx(&vrf), CMSVK_OK);
    EXPECT_EQ(CmsvkCryptoVerifyInit(vrf, nullptr), CMSVK_ERR_PARAM);
    uint32_t valid = 7;
    // Final without a successful init must still write the verdict as 0, so that a caller looking
    // only at valid does not see a stale value.
    EXPECT_EQ(CmsvkCryptoVerifyFinal(vrf, reinterpret_cast<const uint8_t *>("s"), 1, &valid), 0xFFFFFFFFu)
        << "no key yet";
    EXPECT_EQ(valid, 0u);
    CmsvkCryptoVerifyDestroyCtx(vrf);
}

TEST_F(CmsAdapterTest, BootloaderHeaderCarriesVersionLengthAndDigest)
{
    std::string image = upgrade_test::Firmware(4097, 9);
    root.WriteFile("/boot.bin", image);
    unsigned char header[NPU_BOOTLOADER_HEADER_LEN];
    ASSERT_EQ(generate_bootloader_file_header(reinterpret_cast<const unsigned char *>(image.data()), image.size(),
                                              header, sizeof(header)),
              0);
    // The explicit 8 is needed because the text holds zero bytes. The second four bytes are the
    // image length in little-endian order: 4097 is 0x1001, stored as 01 10 00 00. With the 32-byte
    // digest the header comes to 40 bytes.
    std::string expected("\x01\x00\x00\x00\x01\x10\x00\x00", 8);
    expected += OpensslDigest("sha256", root.Path("/boot.bin"));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(header), sizeof(header)), expected);
    EXPECT_EQ(generate_bootloader_file_header(reinterpret_cast<const unsigned char *>(""), 0, header, sizeof(header)),
              -1)
        << "an empty image has no header";
}

}  // namespace
