// The npuctl build of the library with npuctl's own callbacks: its
// allow-list of signature algorithms and key sizes, set through
// CmsvkSetSignatureAlgoType and applied to every signature a verification
// relies on (certificates, CRLs, the content signer and the time-stamp
// signer), on the test PKI's signatures.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "cmsvk/cmsvk.h"
#include "cmsvk_oid.h"
#include "testsupport/run_program.h"
#include "testsupport/sysroot.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Allowed = std::vector<std::pair<uint32_t, uint32_t>>;  // signature AOID, key bits

Bytes Pki(const std::string &name)
{
    std::ifstream in(testsupport::BuiltPath("share/cms-test-pki/" + name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// npuctl's callbacks log below the tree ZENTRA_SYSROOT names.
class AllowListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CmsvkCreateCtxParams params{};
        params.size = CMSVK_CREATE_PARAMS_SIZE;
        ASSERT_EQ(CmsvkVerifyCreateCtx(&ctx_, &params), CMSVK_OK);
    }
    void TearDown() override
    {
        if (ctx_ != nullptr) {
            EXPECT_EQ(CmsvkVrfCtxFree(ctx_), CMSVK_OK);
        }
    }
    // Begin on the signature, then the content; Begin's code, or Final's
    // with *valid its verdict.
    uint32_t Verify(const char *root, const char *crls, const char *sig, uint32_t *valid)
    {
        root_ = Pki(root);
        crls_ = Pki(crls);
        sig_ = Pki(sig);
        EXPECT_EQ(CmsvkVerifyAddCert(ctx_, root_.data(), static_cast<uint32_t>(root_.size())), CMSVK_OK);
        EXPECT_EQ(CmsvkVerifyAddCrl(ctx_, crls_.data(), static_cast<uint32_t>(crls_.size())), CMSVK_OK);
        uint32_t ret = CmsvkVerifyDetachSignatureBegin(ctx_, sig_.data(), static_cast<uint32_t>(sig_.size()));
        if (ret != CMSVK_OK) {
            return ret;
        }
        Bytes content = Pki("content.bin");
        ret = CmsvkVerifyDetachSignatureUpdate(ctx_, content.data(), static_cast<uint32_t>(content.size()));
        return ret != CMSVK_OK ? ret : CmsvkVerifyDetachSignatureFinal(ctx_, valid);
    }

    testsupport::Sysroot tree_;
    CmsvkVrfCtx *ctx_ = nullptr;
    Bytes root_;
    Bytes crls_;
    Bytes sig_;
};

TEST_F(AllowListTest, TakesOnlyAlgorithmsAndKeysOfItsTable)
{
    EXPECT_EQ(CmsvkSetSignatureAlgoType(nullptr, AOID_SHA256WITHRSAENCRYPTION, 2048), CMSVK_ERR_NULL_CTX);
    EXPECT_EQ(CmsvkSetSignatureAlgoType(ctx_, AOID_SHA256, 2048), CMSVK_ERR_ALGO_NOT_ALLOWED);
    EXPECT_EQ(CmsvkSetSignatureAlgoType(ctx_, AOID_RSA, 2048), CMSVK_ERR_ALGO_NOT_ALLOWED);
    EXPECT_EQ(CmsvkSetSignatureAlgoType(ctx_, AOID_SHA256WITHRSAENCRYPTION, 1024), CMSVK_ERR_KEY_NOT_ALLOWED);
    EXPECT_EQ(CmsvkSetSignatureAlgoType(ctx_, AOID_SHA256WITHRSAENCRYPTION, AOID_SHA256), CMSVK_ERR_KEY_NOT_ALLOWED);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(CmsvkSetSignatureAlgoType(ctx_, AOID_SHA256WITHECDSA, AOID_NIST_CURVE_P256), CMSVK_OK) << i;
    }
    EXPECT_EQ(CmsvkSetSignatureAlgoType(ctx_, AOID_SHA256WITHRSAENCRYPTION, 2048), CMSVK_ERR_LIST_FULL);
}

struct AllowCase {
    const char *name;
    // Hierarchy A: sha256WithRSA throughout; the root's key has 4096 bits,
    // the others 2048. Hierarchy B: certificates, CRLs and the content
    // signature RSASSA-PSS, the root's key 4096 bits, the CA's and the
    // signer's 3072; the time-stamp token is signed sha256WithRSA by the
    // TSA's 2048-bit key.
    const char *sig;
    Allowed allowed;
    uint32_t code;
};

class AllowListCaseTest : public AllowListTest, public ::testing::WithParamInterface<AllowCase> {};

TEST_P(AllowListCaseTest, AppliesToEverySignatureOfTheVerification)
{
    const AllowCase &c = GetParam();
    for (const auto &[algo, key] : c.allowed) {
        ASSERT_EQ(CmsvkSetSignatureAlgoType(ctx_, algo, key), CMSVK_OK);
    }
    bool a = std::string(c.sig) == "sigA.der";
    uint32_t valid = 9;
    EXPECT_EQ(Verify(a ? "rootA.der" : "rootB.der", a ? "crlA.pem" : "crlB.pem", c.sig, &valid), c.code)
        << std::hex << c.code;
    if (c.code == CMSVK_OK) {
        EXPECT_EQ(valid, 1u);
    }
    if (c.code != CMSVK_OK) {
        // Nothing is left for a verdict.
        EXPECT_EQ(CmsvkVerifyDetachSignatureFinal(ctx_, &valid), CMSVK_ERR_NOT_PREPARED);
        EXPECT_EQ(valid, 0u);
    }
    EXPECT_EQ(CmsvkResetCert(ctx_, 0), CMSVK_OK);
}

constexpr uint32_t kRsa256 = AOID_SHA256WITHRSAENCRYPTION;
constexpr uint32_t kPss = AOID_RSASSAPSS;

INSTANTIATE_TEST_SUITE_P(
    Lists, AllowListCaseTest,
    ::testing::Values(
        AllowCase{"empty_restricts_nothing_a", "sigA.der", {}, CMSVK_OK},
        AllowCase{"empty_restricts_nothing_b", "sigB.der", {}, CMSVK_OK},
        AllowCase{"every_key_listed", "sigA.der", {{kRsa256, 2048}, {kRsa256, 4096}}, CMSVK_OK},
        AllowCase{"pss_every_key_listed", "sigB.der", {{kPss, 3072}, {kPss, 4096}, {kRsa256, 2048}}, CMSVK_OK},
        // The root's 4096-bit key signs the intermediate and the root CRL.
        AllowCase{"root_key_size_missing", "sigA.der", {{kRsa256, 2048}}, CMSVK_ERR_KEY_NOT_ALLOWED},
        // The key size listed, but for another algorithm.
        AllowCase{"sizes_under_another_algorithm", "sigA.der", {{kRsa256, 2048}, {kPss, 4096}},
                  CMSVK_ERR_KEY_NOT_ALLOWED},
        AllowCase{"other_hash", "sigA.der", {{AOID_SHA512WITHRSAENCRYPTION, 2048}, {AOID_SHA512WITHRSAENCRYPTION, 4096}},
                  CMSVK_ERR_ALGO_NOT_ALLOWED},
        AllowCase{"pkcs1_list_for_pss", "sigB.der", {{kRsa256, 2048}, {kRsa256, 3072}, {kRsa256, 4096}},
                  CMSVK_ERR_ALGO_NOT_ALLOWED},
        // The time-stamp signer's 2048-bit key is the only one missing.
        AllowCase{"tsa_key_size_missing", "sigB.der", {{kPss, 3072}, {kPss, 4096}, {kRsa256, 3072}},
                  CMSVK_ERR_KEY_NOT_ALLOWED}),
    [](const ::testing::TestParamInfo<AllowCase> &info) { return info.param.name; });

}  // namespace
