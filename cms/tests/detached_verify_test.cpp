// Detached signature verification on the test PKI: Begin / Update / Final
// in one piece and byte by byte, Quick, the time-stamp token, usages, and
// what a verification leaves in the store.
#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_internal.h"
#include "cmsvk_pki.h"

using cmstest::Bytes;
using cmstest::Pki;

namespace {

// The context keeps pointers into the signature it was given, so the fixture holds those bytes in
// sig_ and clears the store before they change or go away. Tests that call the library with a
// buffer of their own must do the same.
class DetachedTest : public cmstest::CmsCtxTest {
protected:
    // Adds to the store without clearing it. The CRL file can bring CA certificates along with its
    // CRLs. The root and the CRLs have to stay usable after r and c end with this call.
    void Trust(const char *root, const char *crlFile)
    {
        Bytes r = Pki(root);
        Bytes c = Pki(crlFile);
        ASSERT_EQ(CmsvkVerifyAddCert(ctx_, r.data(), static_cast<uint32_t>(r.size())), CMSVK_OK);
        ASSERT_EQ(CmsvkVerifyAddCrl(ctx_, c.data(), static_cast<uint32_t>(c.size())), CMSVK_OK);
    }
    // Starts a new verification. The reset drops stored certificates but keeps the root, and it
    // does not touch the CRLs, which is why tests can call Trust first. Call
    // CmsvkVerifyDetachSignatureBegin directly where certificates or prepared checks must survive.
    uint32_t Begin(const Bytes &sig)
    {
        // The store points into sig_ until reset.
        CmsvkResetCert(ctx_, 0);
        sig_ = sig;
        return CmsvkVerifyDetachSignatureBegin(ctx_, sig_.data(), static_cast<uint32_t>(sig_.size()));
    }
    // Feeds content in pieces of `piece` bytes; returns Final's code.
    uint32_t Feed(const Bytes &content, size_t piece, uint32_t *valid)
    {
        // The last piece may be shorter: 1000 bytes in pieces of 512 go in as 512 and 488. Empty
        // content goes straight to Final. A piece of 0 would never advance, so it must be at least
        // 1.
        for (size_t off = 0; off < content.size(); off += piece) {
            size_t n = std::min(piece, content.size() - off);
            uint32_t ret = CmsvkVerifyDetachSignatureUpdate(ctx_, content.data() + off, static_cast<uint32_t>(n));
            // A failing Update ends the feed with its own code; Final is not reached and *valid
            // keeps the caller's value.
            if (ret != CMSVK_OK) {
                return ret;
            }
        }
        return CmsvkVerifyDetachSignatureFinal(ctx_, valid);
    }
    int32_t StoredCerts()
    {
        CmsvkList *certs = nullptr;
        EXPECT_EQ(CmsvkGetCertAndCrlList(ctx_, &certs, nullptr), CMSVK_OK);
        return certs->count;
    }
    // The resets come before the base TearDown because they still need ctx_, and before the
    // members are destroyed because the store may point into sig_. The null check covers a context
    // that was not created.
    void TearDown() override
    {
        if (ctx_ != nullptr) {
            CmsvkResetCert(ctx_, 0);
            CmsvkResetCrl(ctx_);
        }
        CmsCtxTest::TearDown();
    }
    // Must not change between a Begin on it and the next certificate reset.
    Bytes sig_;
};

TEST_F(DetachedTest, VerifiesInOnePieceAndByteByByte)
{
    Trust("rootA.pem", "crlA.pem");
    const Bytes content = Pki("content.bin");
    // The same content goes in as one piece, as single bytes and in 4096-byte pieces: how it is
    // cut up must not change the verdict.
    for (size_t piece : {content.size(), size_t{1}, size_t{4096}}) {
        ASSERT_EQ(Begin(Pki("sigA.der")), CMSVK_OK) << Log();
        EXPECT_GT(ctx_->verifyTime, 0);
        // 9 is neither verdict, so reading 0 or 1 afterwards proves that the library wrote the
        // value.
        uint32_t valid = 9;
        EXPECT_EQ(Feed(content, piece, &valid), CMSVK_OK);
        EXPECT_EQ(valid, 1u) << piece;
    }
    // One changed byte: no error, not valid.
    Bytes changed = content;
    // Flips one bit in the middle and keeps the length, so nothing but the digest of the content
    // can differ.
    changed[content.size() / 2] ^= 0x20;
    ASSERT_EQ(Begin(Pki("sigA.der")), CMSVK_OK);
    uint32_t valid = 9;
    // A mismatch is a completed verification with a negative result: the code is CMSVK_OK and
    // valid is 0. Callers have to test both.
    EXPECT_EQ(Feed(changed, 100, &valid), CMSVK_OK);
    EXPECT_EQ(valid, 0u);
}

TEST_F(DetachedTest, VerifiesPemAndPssSignatures)
{
    Trust("rootA.pem", "crlA.pem");
    ASSERT_EQ(Begin(Pki("sigA.pem")), CMSVK_OK) << Log();
    uint32_t valid = 9;
    EXPECT_EQ(Feed(Pki("content.bin"), 512, &valid), CMSVK_OK);
    EXPECT_EQ(valid, 1u);

    // Root A stays in the store, so the second signature is verified with two roots present.
    Trust("rootB.pem", "crlB.pem");
    ASSERT_EQ(Begin(Pki("sigB.der")), CMSVK_OK) << Log();
    EXPECT_EQ(Feed(Pki("content.bin"), 512, &valid), CMSVK_OK);
    EXPECT_EQ(valid, 1u);
}

TEST_F(DetachedTest, QuickVerifiesFilesAndCleansTheStore)
{
    Trust("rootA.pem", "crlA.pem");
    // Two certificates after Trust: the root itself and one that came with the CRL file. Quick
    // drops the second one when it cleans up.
    const int32_t before = StoredCerts();
    uint32_t valid = 9;
    EXPECT_EQ(CmsvkVerifyDetachSignatureQuick(ctx_, cmstest::PkiPath("content.bin").c_str(),
                                              cmstest::PkiPath("sigA.der").c_str(), &valid),
              CMSVK_OK)
        << Log();
    EXPECT_EQ(valid, 1u);
    EXPECT_EQ(StoredCerts(), 1);  // only the root stays
    EXPECT_EQ(before, 2);

    std::string missing = root_.Path("/no/such/content");
    EXPECT_EQ(CmsvkVerifyDetachSignatureQuick(ctx_, missing.c_str(), cmstest::PkiPath("sigA.der").c_str(), &valid),
              CMSVK_ERR_FILE_OPEN);
    // valid was 1 from the run before, so the failed call must have overwritten it.
    EXPECT_EQ(valid, 0u);
    EXPECT_NE(Log().find("Can't open file '" + missing + "'."), std::string::npos);
    EXPECT_EQ(StoredCerts(), 1);
}

TEST_F(DetachedTest, RefusesWhatIsNotPrepared)
{
    uint8_t byte = 0;
    EXPECT_EQ(CmsvkVerifyDetachSignatureUpdate(ctx_, &byte, 1), CMSVK_ERR_NOT_PREPARED);
    uint32_t valid = 9;
    EXPECT_EQ(CmsvkVerifyDetachSignatureFinal(ctx_, &valid), CMSVK_ERR_NOT_PREPARED);
    // Final clears the verdict even when it refuses to run, so a caller that looks at valid alone
    // does not see a leftover value.
    EXPECT_EQ(valid, 0u);
    // Nothing is prepared here either, so getting CMSVK_ERR_PARAM shows that null arguments are
    // checked before the state.
    EXPECT_EQ(CmsvkVerifyDetachSignatureUpdate(ctx_, nullptr, 1), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkVerifyDetachSignatureFinal(ctx_, nullptr), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkVerifyDetachSignatureBegin(nullptr, &byte, 1), CMSVK_ERR_NULL_CTX);
}

struct BeginCase {
    const char *name;
    const char *signature;
    // Given to CmsvkSetSignatureUsageType. sigA.der verifies with usage 1 in the cases of other
    // tests and is refused with 2.
    uint32_t usageType;
    // When false, the CRL file is not loaded, and Begin must refuse instead of going on without
    // revocation data.
    bool withCrls;
    uint32_t code;
    const char *logText;
};

class BeginTest : public DetachedTest, public ::testing::WithParamInterface<BeginCase> {};

TEST_P(BeginTest, RefusesBadSignatures)
{
    const BeginCase &c = GetParam();
    Bytes r = Pki("rootA.pem");
    ASSERT_EQ(CmsvkVerifyAddCert(ctx_, r.data(), static_cast<uint32_t>(r.size())), CMSVK_OK);
    if (c.withCrls) {
        Bytes crl = Pki("crlA.pem");
        ASSERT_EQ(CmsvkVerifyAddCrl(ctx_, crl.data(), static_cast<uint32_t>(crl.size())), CMSVK_OK);
    }
    // Set before Begin, because Begin is the step that compares the signer with the wanted usage.
    ASSERT_EQ(CmsvkSetSignatureUsageType(ctx_, c.usageType), CMSVK_OK);
    EXPECT_EQ(Begin(Pki(c.signature)), c.code) << std::hex << c.code;
    if (c.logText != nullptr) {
        EXPECT_NE(Log().find(c.logText), std::string::npos) << Log();
    }
    // A refused signature must leave no digest check behind, otherwise Update and Final would have
    // something to work on.
    EXPECT_EQ(ctx_->signerChecks.count, 0);
}

// Each case departs in one point from sigA.der with usage 1 and CRLs, so the code names the check
// that refused it. For the keyAgreement case the key usage octets are 08 80: the value is 0x0880,
// and a test of its low 0x80 alone would take decipherOnly for digitalSignature.
INSTANTIATE_TEST_SUITE_P(
    Signatures, BeginTest,
    ::testing::Values(BeginCase{"no_token", "sigA.notoken.der", 1, true, CMSVK_ERR_PARAM, nullptr},
                      BeginCase{"imprint_over_content", "sigA.badimprint.der", 1, true, CMSVK_ERR_IMPRINT,
                                "the timestamp not match with target cms."},
                      BeginCase{"release_usage", "sigA.der", 2, true, CMSVK_ERR_KEY_USAGE, nullptr},
                      // keyAgreement + decipherOnly: the second octet's 0x80
                      // is not digitalSignature.
                      BeginCase{"key_agreement_decipher_only", "sigKA.der", 1, true, CMSVK_ERR_KEY_USAGE,
                                "signer certificate lacks the required key usage."},
                      BeginCase{"no_crls", "sigA.der", 1, false, CMSVK_ERR_NO_CRL, nullptr},
                      BeginCase{"other_root", "sigB.der", 1, true, CMSVK_ERR_NO_ISSUER, nullptr},
                      BeginCase{"not_a_signature", "caA.der", 1, true, CMSVK_ERR_NO_SIGNED_DATA, nullptr}),
    [](const ::testing::TestParamInfo<BeginCase> &info) { return info.param.name; });

TEST_F(DetachedTest, CaWithTwoOctetKeyUsageIssuesAVerifyingSigner)
{
    // keyCertSign + cRLSign + decipherOnly: the CA signs certificates and
    // its CRL.
    Trust("rootA.pem", "crlA.pem");
    // A second CRL, for the CA below the root. Begin resets certificates only, so it is still
    // stored when the signature is checked. The CA's key usage octets are 06 80, keyCertSign and
    // cRLSign in the first and decipherOnly in the second.
    Bytes crl = Pki("caKU.crl.der");
    ASSERT_EQ(CmsvkVerifyAddCrl(ctx_, crl.data(), static_cast<uint32_t>(crl.size())), CMSVK_OK);
    ASSERT_EQ(Begin(Pki("sigKU.der")), CMSVK_OK) << Log();
    uint32_t valid = 9;
    EXPECT_EQ(Feed(Pki("content.bin"), 4096, &valid), CMSVK_OK);
    EXPECT_EQ(valid, 1u);
}

// A CA key renewed under root A: signerN's issuer name belongs to an
// expired certificate and a current one of the same key. The signature and
// the CRL file carry them in either order, or only the expired one.
struct RenewalCase {
    const char *name;
    const char *crlFile;
    const char *signature;
    uint32_t code;
};

class RenewalTest : public DetachedTest, public ::testing::WithParamInterface<RenewalCase> {};

TEST_P(RenewalTest, FindsTheCurrentCertificateOfARenewedKey)
{
    const RenewalCase &c = GetParam();
    Trust("rootA.pem", c.crlFile);
    // Begin() would drop the CAs the CRL file brought.
    sig_ = Pki(c.signature);
    // Calls the library directly to keep the certificates loaded by Trust. sig_ still holds the
    // bytes, so the reset in TearDown is enough.
    EXPECT_EQ(CmsvkVerifyDetachSignatureBegin(ctx_, sig_.data(), static_cast<uint32_t>(sig_.size())), c.code)
        << std::hex << c.code << "\n"
        << Log();
    if (c.code == CMSVK_OK) {
        uint32_t valid = 9;
        EXPECT_EQ(Feed(Pki("content.bin"), 4096, &valid), CMSVK_OK);
        EXPECT_EQ(valid, 1u);
    }
}

// The current certificate has to be found whether the CRL file or the signature supplies it, and
// whichever of the two comes first. The last case offers the expired one alone and must fail,
// which shows that the others do not pass on the expired certificate.
INSTANTIATE_TEST_SUITE_P(
    Renewals, RenewalTest,
    ::testing::Values(RenewalCase{"crl_file_expired_first", "crlN.oldFirst.pem", "sigN.oldOnly.der", CMSVK_OK},
                      RenewalCase{"crl_file_current_first", "crlN.newFirst.pem", "sigN.oldOnly.der", CMSVK_OK},
                      RenewalCase{"signature_expired_first", "crlN.noCa.pem", "sigN.oldFirst.der", CMSVK_OK},
                      RenewalCase{"signature_current_first", "crlN.noCa.pem", "sigN.newFirst.der", CMSVK_OK},
                      RenewalCase{"both_expired_first", "crlN.oldFirst.pem", "sigN.oldFirst.der", CMSVK_OK},
                      RenewalCase{"expired_alone", "crlN.noCa.pem", "sigN.oldOnly.der", CMSVK_ERR_EXPIRED}),
    [](const ::testing::TestParamInfo<RenewalCase> &info) { return info.param.name; });

TEST_F(DetachedTest, FailedBeginLeavesNoVerdict)
{
    // The signature is good but also carries a certificate that names the
    // intermediate as issuer and was signed by another key: Begin has
    // prepared the digest check when the stored certificates are checked.
    Trust("rootA.pem", "crlA.pem");
    EXPECT_EQ(Begin(Pki("sigA.rogue.der")), CMSVK_ERR_PATH_INVALID) << Log();
    EXPECT_NE(Log().find("stored certificate not signed by its named issuer."), std::string::npos);
    EXPECT_EQ(ctx_->signerChecks.count, 0);
    uint8_t byte = 0;
    EXPECT_EQ(CmsvkVerifyDetachSignatureUpdate(ctx_, &byte, 1), CMSVK_ERR_NOT_PREPARED);
    uint32_t valid = 9;
    // Feed stops at the first Update, so it never reaches Final; the direct call on the next line
    // is what shows that Final refuses as well and sets valid to 0.
    EXPECT_EQ(Feed(Pki("content.bin"), 4096, &valid), CMSVK_ERR_NOT_PREPARED);
    EXPECT_EQ(CmsvkVerifyDetachSignatureFinal(ctx_, &valid), CMSVK_ERR_NOT_PREPARED);
    EXPECT_EQ(valid, 0u);

    // Checks a good Begin prepared go too: a failed Begin ends the whole
    // verification, not just its own signer.
    ASSERT_EQ(Begin(Pki("sigA.der")), CMSVK_OK);
    ASSERT_EQ(ctx_->signerChecks.count, 1);
    // Passed to the library directly, since Begin() would reset the store first and the earlier
    // check would not be there to be dropped.
    Bytes rogue = Pki("sigA.rogue.der");
    EXPECT_EQ(CmsvkVerifyDetachSignatureBegin(ctx_, rogue.data(), static_cast<uint32_t>(rogue.size())),
              CMSVK_ERR_PATH_INVALID);
    EXPECT_EQ(CmsvkVerifyDetachSignatureFinal(ctx_, &valid), CMSVK_ERR_NOT_PREPARED);
    EXPECT_EQ(valid, 0u);
    // The store may still point into rogue, which ends with this function, before TearDown runs
    // its reset.
    CmsvkResetCert(ctx_, 0);
}

TEST_F(DetachedTest, SameDigestTwicePreparesOneCheck)
{
    Trust("rootA.pem", "crlA.pem");
    ASSERT_EQ(Begin(Pki("sigA.der")), CMSVK_OK);
    // The second signature needs a buffer of its own and a direct call: Begin() would reset the
    // store and overwrite the bytes the first one uses.
    Bytes second = Pki("sigA.der");
    ASSERT_EQ(CmsvkVerifyDetachSignatureBegin(ctx_, second.data(), static_cast<uint32_t>(second.size())), CMSVK_OK);
    // Both signatures ask for the same digest, so they share one entry in signerChecks, and one
    // pass over the content settles both.
    EXPECT_EQ(ctx_->signerChecks.count, 1);
    uint32_t valid = 9;
    EXPECT_EQ(Feed(Pki("content.bin"), 1000, &valid), CMSVK_OK);
    EXPECT_EQ(valid, 1u);
    // Needed while second is still alive, for the same reason as in the test above.
    CmsvkResetCert(ctx_, 0);
}

}  // namespace
