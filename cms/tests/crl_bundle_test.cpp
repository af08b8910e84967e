// CRL files summarised into bundles and compared: authorship, newer and
// older sets, duplicates and missing issuers.
#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"

using cmstest::Bytes;
using cmstest::Cat;
using cmstest::Pki;

namespace {

class CrlBundleTest : public cmstest::CmsCtxTest {
protected:
    void SetUp() override
    {
        CmsCtxTest::SetUp();
        Bytes root = Pki("rootA.der");
        ASSERT_EQ(CmsvkVerifyAddCert(ctx_, root.data(), static_cast<uint32_t>(root.size())), CMSVK_OK);
    }
    void TearDown() override
    {
        for (CmsvkCrlBundle *b : bundles_) {
            EXPECT_EQ(CmsvkCrlFree(ctx_, b), CMSVK_OK);
        }
        CmsCtxTest::TearDown();
    }
    uint32_t Decode(const Bytes &file, CmsvkCrlBundle **out)
    {
        inputs_.push_back(file);
        uint32_t ret = CmsvkDecodeCrl(ctx_, inputs_.back().data(), static_cast<uint32_t>(file.size()), out);
        if (ret == CMSVK_OK) {
            bundles_.push_back(*out);
        }
        return ret;
    }
    std::vector<Bytes> inputs_;
    std::vector<CmsvkCrlBundle *> bundles_;
};

TEST_F(CrlBundleTest, SummarisesEachCrl)
{
    CmsvkCrlBundle *b = nullptr;
    ASSERT_EQ(Decode(Pki("crlA.pem"), &b), CMSVK_OK) << Log();
    EXPECT_EQ(b->sizeTag, 208u);
    ASSERT_EQ(b->count, 2);
    EXPECT_STREQ(b->infos[0]->issuer, "C=XX,O=Zentra Test,CN=Test Root A");
    EXPECT_STREQ(b->infos[1]->issuer, "C=XX,O=Zentra Test,CN=Test CA A");
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(b->infos[i]->authored, 1) << i;
        EXPECT_LT(b->infos[i]->thisUpdate, b->infos[i]->nextUpdate);
    }
    EXPECT_EQ(b->infos[0]->signerSerial.len, 1u);  // the root, serial 1
    EXPECT_EQ(b->infos[1]->signerSerial.data[0], 0x10);
    CmsvkCrlCompareResult r = 9;
    EXPECT_EQ(CmsvkCrlCompare(ctx_, b, b, &r), CMSVK_OK);
    EXPECT_EQ(r, CMSVK_CRL_CMP_SAME);
}

TEST_F(CrlBundleTest, TellsTheNewerSet)
{
    CmsvkCrlBundle *older = nullptr;
    CmsvkCrlBundle *newer = nullptr;
    ASSERT_EQ(Decode(Pki("crlA.pem"), &older), CMSVK_OK);
    ASSERT_EQ(Decode(Pki("crlA.v2.pem"), &newer), CMSVK_OK);
    CmsvkCrlCompareResult r = 9;
    EXPECT_EQ(CmsvkCrlCompare(ctx_, newer, older, &r), CMSVK_OK);
    EXPECT_EQ(r, CMSVK_CRL_CMP_FIRST_NEWER);
    EXPECT_EQ(CmsvkCrlCompare(ctx_, older, newer, &r), CMSVK_OK);
    EXPECT_EQ(r, CMSVK_CRL_CMP_SECOND_NEWER);

    // A newer set that lacks an issuer of the older one is not newer.
    CmsvkCrlBundle *wider = nullptr;
    ASSERT_EQ(Decode(Cat({Pki("crlA.pem"), Pki("long1.crl.pem"), Pki("long1.pem")}), &wider), CMSVK_OK);
    ASSERT_EQ(wider->count, 3);
    EXPECT_EQ(CmsvkCrlCompare(ctx_, newer, wider, &r), CMSVK_ERR_CRL_ISSUER_MISSING);
    EXPECT_EQ(r, CMSVK_CRL_CMP_NEITHER);
    // A set whose CRL signer lacks its own CRL is not authored.
    CmsvkCrlBundle *partial = nullptr;
    ASSERT_EQ(Decode(Cat({Pki("caA.v2.crl.pem"), Pki("caA.pem")}), &partial), CMSVK_OK);
    EXPECT_EQ(partial->infos[0]->authored, 0);
    EXPECT_EQ(CmsvkCrlCompare(ctx_, partial, older, &r), CMSVK_ERR_CRL_UNTRUSTED);
}

// CA N's key was renewed: its expired certificate and its current one both
// signed caN's CRL. The current one vouches for it in either order; the
// expired one alone does not, and is still named as the signer.
TEST_F(CrlBundleTest, RenewedCaKeyAuthorsItsCrlInEitherOrder)
{
    // First alone: the store keeps what each file brings.
    CmsvkCrlBundle *expired = nullptr;
    ASSERT_EQ(Decode(Cat({Pki("rootA.crl.pem"), Pki("caN.crl.pem"), Pki("caRenewOld.pem")}), &expired), CMSVK_OK);
    ASSERT_EQ(expired->count, 2);
    EXPECT_EQ(expired->infos[1]->authored, 0);
    ASSERT_EQ(expired->infos[1]->signerSerial.len, 1u);
    EXPECT_EQ(expired->infos[1]->signerSerial.data[0], 0x1B);
    for (const char *file : {"crlN.oldFirst.pem", "crlN.newFirst.pem"}) {
        SCOPED_TRACE(file);
        CmsvkCrlBundle *b = nullptr;
        ASSERT_EQ(Decode(Pki(file), &b), CMSVK_OK) << Log();
        ASSERT_EQ(b->count, 3);
        EXPECT_STREQ(b->infos[2]->issuer, "C=XX,O=Zentra Test,CN=Test CA N");
        EXPECT_EQ(b->infos[2]->authored, 1) << Log();
        ASSERT_EQ(b->infos[2]->signerSerial.len, 1u);
        EXPECT_EQ(b->infos[2]->signerSerial.data[0], 0x1C);  // the current certificate
    }
}

TEST_F(CrlBundleTest, RefusesDuplicatesAndUnsignedSets)
{
    CmsvkCrlBundle *dup = nullptr;
    ASSERT_EQ(Decode(Cat({Pki("crlA.pem"), Pki("caA.v2.crl.pem")}), &dup), CMSVK_OK);
    CmsvkCrlCompareResult r = 9;
    EXPECT_EQ(CmsvkCrlCompare(ctx_, dup, dup, &r), CMSVK_ERR_CRL_DUPLICATE);
    EXPECT_EQ(r, CMSVK_CRL_CMP_NEITHER);

    CmsvkCrlBundle *none = nullptr;
    EXPECT_EQ(Decode(Pki("crlA.nocert.pem"), &none), CMSVK_ERR_CRL_INPUT);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Decode(Pki("caA.pem"), &none), CMSVK_ERR_CRL_INPUT);

    // CRLs of the other hierarchy: summarised, but not authored here.
    CmsvkCrlBundle *foreign = nullptr;
    ASSERT_EQ(Decode(Pki("crlB.pem"), &foreign), CMSVK_OK);
    EXPECT_EQ(foreign->infos[0]->authored, 0);
    EXPECT_EQ(CmsvkCrlCompare(ctx_, foreign, foreign, &r), CMSVK_ERR_CRL_UNTRUSTED);
    EXPECT_EQ(r, CMSVK_CRL_CMP_NEITHER);
}

TEST_F(CrlBundleTest, ChecksItsArguments)
{
    CmsvkCrlBundle empty{};
    empty.sizeTag = CMSVK_CRL_BUNDLE_SIZE_TAG;
    CmsvkCrlCompareResult r = 9;
    EXPECT_EQ(CmsvkCrlCompare(ctx_, &empty, &empty, &r), CMSVK_ERR_CRL_EMPTY);
    EXPECT_EQ(r, 9u);
    EXPECT_EQ(CmsvkCrlCompare(ctx_, nullptr, &empty, &r), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkCrlFree(ctx_, nullptr), CMSVK_ERR_PARAM);
    CmsvkCrlBundle *b = nullptr;
    EXPECT_EQ(CmsvkDecodeCrlFile(ctx_, cmstest::PkiPath("crlA.der").c_str(), &b), CMSVK_OK);
    EXPECT_EQ(CmsvkCrlFree(ctx_, b), CMSVK_OK);
    EXPECT_EQ(CmsvkDecodeCrlFile(ctx_, nullptr, &b), CMSVK_ERR_PARAM);
}

}  // namespace
