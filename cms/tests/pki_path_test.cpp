// The trust store and certificate path validation on the test PKI: what
// enters the store, resets, CRL choice, revocation and the path limits.
#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_codec.h"
#include "cmsvk_oid.h"
#include "cmsvk_pki.h"

using cmstest::Bytes;
using cmstest::Pki;

namespace {

class PkiTest : public cmstest::CmsCtxTest {
protected:
    // Hands back the library's code unchanged, so that tests can also expect refusals. The name
    // decides between PEM and DER input.
    uint32_t AddCert(const std::string &name)
    {
        Bytes b = Pki(name);
        return CmsvkVerifyAddCert(ctx_, b.data(), static_cast<uint32_t>(b.size()));
    }
    uint32_t AddCrl(const std::string &name)
    {
        Bytes b = Pki(name);
        return CmsvkVerifyAddCrl(ctx_, b.data(), static_cast<uint32_t>(b.size()));
    }
    // Puts a certificate into the store the way a signature brings it.
    CmsvkX509Cert *Bring(const std::string &name)
    {
        // Decodes the file into a temporary list, adds that list to the store and hands back its
        // first certificate. The pointer is used after the list has been freed, so it relies on
        // the store holding the certificate: it is not the caller's to free and must not be used
        // once the store has been reset.
        Bytes b = Pki(name);
        CmsvkList certs{};
        EXPECT_EQ(CmsvkDecodeCertCrl(ctx_, b.data(), static_cast<uint32_t>(b.size()), &certs, nullptr), CMSVK_OK);
        EXPECT_EQ(InternalAddCertToStore(ctx_, &certs, false), CMSVK_OK) << name;
        CmsvkX509Cert *cert = certs.count > 0 ? static_cast<CmsvkX509Cert *>(certs.items[0]) : nullptr;
        CmsvkListFree(&certs, CmsvkX509FreeCert);
        return cert;
    }
    // The subjects come in the order in which the store holds them, which the reset test relies
    // on. The list is the store's own and is not freed here; the text of each name is, after it
    // has been copied by its length.
    std::vector<std::string> StoredSubjects()
    {
        std::vector<std::string> out;
        CmsvkList *certs = nullptr;
        EXPECT_EQ(CmsvkGetCertAndCrlList(ctx_, &certs, nullptr), CMSVK_OK);
        for (int32_t i = 0; i < certs->count; i++) {
            char *text = nullptr;
            uint32_t len = 0;
            auto *c = static_cast<CmsvkX509Cert *>(certs->items[i]);
            EXPECT_EQ(CmsvkConvertFromX509Name(&c->subject, &text, &len), CMSVK_OK);
            out.emplace_back(text, len);
            CmsvkFree(text);
        }
        return out;
    }
    int32_t CrlCount()
    {
        // The null in place of the certificate list asks for the CRLs alone.
        CmsvkList *crls = nullptr;
        EXPECT_EQ(CmsvkGetCertAndCrlList(ctx_, nullptr, &crls), CMSVK_OK);
        return crls->count;
    }
    // A time inside every certificate's validity: an hour after the
    // signer's notBefore.
    int64_t Now(const CmsvkX509Cert *cert)
    {
        int64_t t = 0;
        EXPECT_EQ(CmsvkConvertDatetimeToTime(&cert->validity.notBefore, &t), CMSVK_OK);
        return t + 3600;
    }
};

TEST_F(PkiTest, AnchorsEnterOnlyThroughAddCert)
{
    EXPECT_EQ(AddCert("rootA.pem"), CMSVK_OK);
    EXPECT_EQ(AddCert("rootA.der"), CMSVK_OK);  // the same again: still one
    EXPECT_EQ(StoredSubjects(), std::vector<std::string>{"C=XX,O=Zentra Test,CN=Test Root A"});

    // A CRL file carrying a root: the root is passed over with a warning.
    Bytes withRoot = cmstest::Cat({Pki("rootB.pem"), Pki("caA.crl.pem")});
    // The call succeeds although part of its input is passed over: the CRL enters, the root does
    // not. Otherwise whoever supplies CRLs could also supply the root that vouches for them.
    EXPECT_EQ(CmsvkVerifyAddCrl(ctx_, withRoot.data(), static_cast<uint32_t>(withRoot.size())), CMSVK_OK);
    EXPECT_NE(Log().find("There is a root certificate, which is not allowed when add crl or cms."), std::string::npos);
    EXPECT_EQ(StoredSubjects().size(), 1u);
    EXPECT_EQ(CrlCount(), 1);

    // CRLs without certificates are taken (with a warning); no CRL is refused.
    EXPECT_EQ(AddCrl("rootA.crl.pem"), CMSVK_OK);
    EXPECT_NE(Log().find("Failed to add certificate into store."), std::string::npos);
    // Here the input holds a certificate but no CRL, which is an error, while a CRL without a
    // certificate just above was a warning. AddCert in turn refuses an input with no certificate.
    EXPECT_EQ(AddCrl("caA.pem"), CMSVK_ERR_CRL_INPUT);
    EXPECT_EQ(AddCert("caA.crl.der"), CMSVK_ERR_GENERIC);
    EXPECT_EQ(AddCrl("crlA.pem"), CMSVK_OK);
    EXPECT_EQ(CrlCount(), 2);  // the same CRLs again
    // Besides root A one certificate has entered by way of AddCrl. Certificates may come along
    // with CRLs as long as they are not roots.
    EXPECT_EQ(StoredSubjects().size(), 2u);
}

TEST_F(PkiTest, FileVariantsAndTheirChecks)
{
    EXPECT_EQ(CmsvkVerifyAddCertFile(ctx_, cmstest::PkiPath("rootA.pem").c_str()), CMSVK_OK);
    EXPECT_EQ(CmsvkVerifyAddCrlFile(ctx_, cmstest::PkiPath("crlA.der").c_str()), CMSVK_OK);
    // One file can carry several CRLs: this one brings two.
    EXPECT_EQ(CrlCount(), 2);
    EXPECT_EQ(CmsvkVerifyAddCertFile(ctx_, cmstest::PkiPath("missing.pem").c_str()), CMSVK_ERR_FILE_OPEN);
    // The file variants report a null context as a parameter error, the buffer variant below with
    // a code of its own.
    EXPECT_EQ(CmsvkVerifyAddCrlFile(nullptr, "x"), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkVerifyAddCrlFile(ctx_, nullptr), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkVerifyAddCert(nullptr, nullptr, 0), CMSVK_ERR_NULL_CTX);
    // One byte over the limit. The answer concerns the size and not the content, which is no
    // certificate either.
    Bytes big(CMSVK_MAX_INPUT + 1, 0x30);
    EXPECT_EQ(CmsvkVerifyAddCert(ctx_, big.data(), static_cast<uint32_t>(big.size())), CMSVK_ERR_BUF_TOO_LARGE);
}

TEST_F(PkiTest, ResetKeepsRootsInOrder)
{
    // Root B goes in before root A, and other certificates come between and after, so that the
    // order left by the reset can be told from a sorted one.
    ASSERT_EQ(AddCert("rootB.pem"), CMSVK_OK);
    ASSERT_EQ(AddCrl("crlA.pem"), CMSVK_OK);
    ASSERT_EQ(AddCert("rootA.pem"), CMSVK_OK);
    ASSERT_NE(Bring("signerA.der"), nullptr);
    // Two roots, the signer and one certificate that came with crlA.pem.
    EXPECT_EQ(StoredSubjects().size(), 4u);
    // With 0 the reset drops the certificates that are not roots and keeps the roots in the order
    // they were added. With 1, further down, the roots go too.
    EXPECT_EQ(CmsvkResetCert(ctx_, 0), CMSVK_OK);
    EXPECT_EQ(StoredSubjects(), (std::vector<std::string>{"C=XX,O=Zentra Test,CN=Test Root B",
                                                          "C=XX,O=Zentra Test,CN=Test Root A"}));
    EXPECT_EQ(CmsvkResetCrl(ctx_), CMSVK_OK);
    EXPECT_EQ(CrlCount(), 0);
    EXPECT_EQ(CmsvkResetCert(ctx_, 1), CMSVK_OK);
    EXPECT_TRUE(StoredSubjects().empty());
    EXPECT_EQ(CmsvkResetCert(nullptr, 0), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkResetCrl(nullptr), CMSVK_ERR_PARAM);
}

// One run of the signer path under root A: the CRLs to load, the moment to check at, and the
// expected code with an optional text in the log. The expected verdict is not a field, as it
// follows from code.
struct PathCase {
    const char *name;
    std::vector<const char *> crls;
    int64_t timeShift;  // seconds added to "now"; INT64_MIN for time 0
    uint32_t strict;
    uint32_t code;
    const char *logText;
};

class PathTest : public PkiTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(PathTest, ChecksTheSignerPath)
{
    const PathCase &c = GetParam();
    ASSERT_EQ(AddCert("rootA.pem"), CMSVK_OK);
    for (const char *crl : c.crls) {
        ASSERT_EQ(AddCrl(crl), CMSVK_OK) << crl;
    }
    // The intermediate must be in the store before the check, since the path from signer to root
    // is built from stored certificates.
    ASSERT_NE(Bring("caA.der"), nullptr);
    CmsvkX509Cert *signer = Bring("signerA.der");
    ASSERT_NE(signer, nullptr);
    // The sentinel is tested before the sum, so INT64_MIN is never added to a time. Time 0 is
    // 1970, before the certificates become valid.
    ctx_->verifyTime = c.timeShift == INT64_MIN ? 0 : Now(signer) + c.timeShift;
    // 9 is neither verdict, so the test sees whether the call writes valid on failure too, where 0
    // is expected.
    uint32_t valid = 9;
    EXPECT_EQ(CmsvkPkiVerifyCert(ctx_, signer, 1, c.strict, &valid), c.code) << std::hex << c.code;
    EXPECT_EQ(valid, c.code == CMSVK_OK ? 1u : 0u);
    if (c.logText != nullptr) {
        EXPECT_NE(Log().find(c.logText), std::string::npos) << Log();
    }
}

// 172800 seconds, enough to run past the end of caA.short.crl and of caOld's validity, as the
// cases using it expect.
constexpr int64_t kTwoDays = 2 * 86400;

// An expired CRL counts as none. With two CRLs of one CA, the one that lists the certificate wins
// over the one that does not. A revocation dated after the checked time passes normally and fails
// in strict mode. For a CA the reason counts as well: superseded passes, while an entry without a
// reason is refused.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathTest,
    ::testing::Values(
        PathCase{"valid", {"rootA.crl.der", "caA.crl.der"}, 0, 0, CMSVK_OK, nullptr},
        PathCase{"valid_strict", {"rootA.crl.der", "caA.crl.der"}, 0, 1, CMSVK_OK, nullptr},
        PathCase{"no_crl_of_intermediate", {"rootA.crl.der"}, 0, 0, CMSVK_ERR_NO_CRL,
                 "Can't find CRL for certificate."},
        PathCase{"expired_crl_of_intermediate", {"rootA.crl.der", "caA.short.crl.der"}, kTwoDays, 0,
                 CMSVK_ERR_NO_CRL, "Found an expired CRL, it most likely cause NO CRL error."},
        PathCase{"listing_crl_outranks", {"rootA.crl.der", "caA.crl.der", "caA.revPast.crl.der"}, 0, 0,
                 CMSVK_ERR_CERT_REVOKED, "The certificate was revoked."},
        PathCase{"later_revocation_normal", {"rootA.crl.der", "caA.revFuture.crl.der"}, 0, 0, CMSVK_OK, nullptr},
        PathCase{"later_revocation_strict", {"rootA.crl.der", "caA.revFuture.crl.der"}, 0, 1,
                 CMSVK_ERR_CERT_REVOKED, nullptr},
        PathCase{"superseded_ca_later", {"rootA.caSuperseded.crl.der", "caA.crl.der"}, 0, 0, CMSVK_OK, nullptr},
        PathCase{"ca_without_reason", {"rootA.caNoReason.crl.der", "caA.crl.der"}, 0, 0, CMSVK_ERR_CERT_REVOKED,
                 nullptr},
        PathCase{"no_time_yet", {"rootA.crl.der", "caA.crl.der"}, INT64_MIN, 0, CMSVK_ERR_NOT_YET_VALID,
                 "Check date for certificate failed, verify may fail."}),
    [](const ::testing::TestParamInfo<PathCase> &info) { return info.param.name; });

// Which CRL may vouch for which certificate, with more CAs under root A:
// a key rollover (caOld issued signerR; caNew has the same name and signs
// its CRL caR), a renewal of one key (caRenewOld expired, caRenewNew
// current) and indirect CRLs of the signer's CA and of a sibling CA.
struct ScopeCase {
    // The order of certs matters twice: it is the order in the store, where two CAs may share a
    // name, and its last entry is the certificate to check. The list must not be empty, because
    // the time is taken from that last certificate.
    const char *name;
    std::vector<const char *> certs;  // brought in order; the last is checked
    std::vector<const char *> crls;
    int64_t timeShift;
    uint32_t code;
    const char *logText;
};

class CrlScopeTest : public PkiTest, public ::testing::WithParamInterface<ScopeCase> {};

TEST_P(CrlScopeTest, ChecksEveryIssuerOnThePath)
{
    const ScopeCase &c = GetParam();
    ASSERT_EQ(AddCert("rootA.pem"), CMSVK_OK);
    for (const char *crl : c.crls) {
        ASSERT_EQ(AddCrl(crl), CMSVK_OK) << crl;
    }
    CmsvkX509Cert *cert = nullptr;
    for (const char *name : c.certs) {
        // Each round overwrites cert, so the last name in the list remains as the one to verify.
        cert = Bring(name);
        ASSERT_NE(cert, nullptr) << name;
    }
    // The time follows the checked certificate's own notBefore, so a renewed or rolled-over CA is
    // judged at that moment and not at its own start.
    ctx_->verifyTime = Now(cert) + c.timeShift;
    uint32_t valid = 9;
    // Strict mode is off in these runs, so the results rest on which issuer and which CRL are
    // chosen.
    EXPECT_EQ(CmsvkPkiVerifyCert(ctx_, cert, 1, 0, &valid), c.code) << std::hex << c.code << "\n" << Log();
    EXPECT_EQ(valid, c.code == CMSVK_OK ? 1u : 0u);
    if (c.logText != nullptr) {
        EXPECT_NE(Log().find(c.logText), std::string::npos) << Log();
    }
}

// In the rollover cases signerR hangs on caOld, and the CRL signed by caNew still vouches for it
// because both CAs share a name. The shared name must not hide the state of caOld: if it is
// revoked or expired, the path fails, and loading caNew first does not change that. An indirect
// CRL of the signer's own CA is enough, while the one of a sibling CA is ignored, whether alone or
// beside a proper CRL.
INSTANTIATE_TEST_SUITE_P(
    Scopes, CrlScopeTest,
    ::testing::Values(
        ScopeCase{"rollover_old_ca_good", {"caOld.der", "caNew.der", "signerR.der"},
                  {"rootA.crl.der", "caR.crl.der"}, 0, CMSVK_OK, nullptr},
        ScopeCase{"rollover_old_ca_compromised", {"caOld.der", "caNew.der", "signerR.der"},
                  {"rootA.caOldCompromised.crl.der", "caR.crl.der"}, 0, CMSVK_ERR_CERT_REVOKED,
                  "The certificate was revoked."},
        ScopeCase{"rollover_old_ca_expired", {"caOld.der", "caNew.der", "signerR.der"},
                  {"rootA.crl.der", "caR.crl.der"}, kTwoDays, CMSVK_ERR_EXPIRED,
                  "Check date for certificate failed, verify may fail."},
        ScopeCase{"rollover_new_ca_first", {"caNew.der", "caOld.der", "signerR.der"},
                  {"rootA.caOldCompromised.crl.der", "caR.crl.der"}, 0, CMSVK_ERR_CERT_REVOKED, nullptr},
        // A renewal of one CA key: the expired certificate and the current
        // one both signed signerN and caN; either order finds the current.
        ScopeCase{"renewal_expired_first", {"caRenewOld.der", "caRenewNew.der", "signerN.der"},
                  {"rootA.crl.der", "caN.crl.der"}, 0, CMSVK_OK, nullptr},
        ScopeCase{"renewal_current_first", {"caRenewNew.der", "caRenewOld.der", "signerN.der"},
                  {"rootA.crl.der", "caN.crl.der"}, 0, CMSVK_OK, nullptr},
        ScopeCase{"renewal_expired_alone", {"caRenewOld.der", "signerN.der"}, {"rootA.crl.der", "caN.crl.der"}, 0,
                  CMSVK_ERR_EXPIRED, "Check date for certificate failed, verify may fail."},
        ScopeCase{"own_ca_indirect_crl", {"caA.der", "signerA.der"}, {"rootA.crl.der", "caA.indirect.crl.der"}, 0,
                  CMSVK_OK, nullptr},
        ScopeCase{"sibling_indirect_crl_only", {"caA.der", "caS.der", "signerA.der"},
                  {"rootA.crl.der", "caS.indirect.crl.der"}, 0, CMSVK_ERR_NO_CRL, "Can't find CRL for certificate."},
        ScopeCase{"sibling_indirect_crl_beside_own", {"caA.der", "caS.der", "signerA.der"},
                  {"rootA.crl.der", "caS.indirect.crl.der", "caA.crl.der"}, 0, CMSVK_OK, nullptr}),
    [](const ::testing::TestParamInfo<ScopeCase> &info) { return info.param.name; });

TEST_F(PkiTest, PathsStopAtElevenCertificates)
{
    ASSERT_EQ(AddCert("rootA.pem"), CMSVK_OK);
    CmsvkX509Cert *leaf = nullptr;
    // With root A at one end and the leaf at the other, the ten intermediates make a chain of
    // twelve certificates, one more than a path may have.
    for (int i = 1; i <= 10; i++) {
        ASSERT_NE(Bring("long" + std::to_string(i) + ".der"), nullptr);
    }
    leaf = Bring("longLeaf.der");
    ASSERT_NE(leaf, nullptr);
    ctx_->verifyTime = Now(leaf);
    uint32_t valid = 9;
    // The limit shows as a missing issuer, the same code as for a chain that really has none. The
    // log text below tells the two apart.
    EXPECT_EQ(CmsvkPkiVerifyCert(ctx_, leaf, 1, 0, &valid), CMSVK_ERR_NO_ISSUER);
    EXPECT_EQ(valid, 0u);
    EXPECT_NE(Log().find("find path too deep."), std::string::npos);
    // One intermediate less is a path of eleven: the root is found.
    CmsvkList *certs = nullptr;
    ASSERT_EQ(CmsvkGetCertAndCrlList(ctx_, &certs, nullptr), CMSVK_OK);
    // The store keeps the order of adding: root A is item 0, so item 1 is the first certificate
    // brought in by the loop.
    auto *long1 = static_cast<CmsvkX509Cert *>(certs->items[1]);
    EXPECT_NE(InternalFindCertRoot(ctx_, long1, 0), nullptr);
}

TEST_F(PkiTest, IssuersNamingEachOtherDoNotLoop)
{
    // The two certificates name each other as issuer and no root is in the store, so no path can
    // end. The search has to give up by itself with a missing issuer; without a stop it would go
    // back and forth between them forever.
    CmsvkX509Cert *x = Bring("loopX.der");
    ASSERT_NE(Bring("loopY.der"), nullptr);
    ASSERT_NE(x, nullptr);
    ctx_->verifyTime = Now(x);
    uint32_t valid = 9;
    EXPECT_EQ(CmsvkPkiVerifyCert(ctx_, x, 1, 0, &valid), CMSVK_ERR_NO_ISSUER);
    EXPECT_EQ(valid, 0u);
}

}  // namespace
