// JSON vouchers on the test PKI: the content comes back exactly, refusals
// carry their codes, the file variant cleans the store.
#include <cstring>

#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_internal.h"
#include "cmsvk_pki.h"

using cmstest::Bytes;
using cmstest::Pki;

namespace {

// Root A and the CRLs of its chain are loaded before each test. Verify keeps the voucher bytes in
// sig_ because certificates taken from a voucher stay in the context and point into them.
class VoucherTest : public cmstest::CmsCtxTest {
protected:
    void SetUp() override
    {
        CmsCtxTest::SetUp();
        Bytes root = Pki("rootA.pem");
        Bytes crl = Pki("crlA.pem");
        ASSERT_EQ(CmsvkVerifyAddCert(ctx_, root.data(), static_cast<uint32_t>(root.size())), CMSVK_OK);
        ASSERT_EQ(CmsvkVerifyAddCrl(ctx_, crl.data(), static_cast<uint32_t>(crl.size())), CMSVK_OK);
    }
    void TearDown() override
    {
        // The store is emptied while sig_ still exists, as the member is destroyed only after
        // TearDown.
        CmsvkResetCert(ctx_, 0);
        CmsvkResetCrl(ctx_);
        CmsCtxTest::TearDown();
    }
    uint32_t Verify(const Bytes &sig, CmsvkVoucherContent **out)
    {
        // What the previous voucher brought points into sig_.
        CmsvkResetCert(ctx_, 0);
        // Assigning replaces the old bytes, so the reset has to come first. It spares the root:
        // the first test verifies successfully right after it.
        sig_ = sig;
        return CmsvkVerifyVoucherSignatureQuick(ctx_, sig_.data(), static_cast<uint32_t>(sig_.size()), out);
    }
    // Reads the context's own lists, which are not freed here. The check is an EXPECT because
    // ASSERT works only in functions returning void.
    int32_t Count(bool certs)
    {
        CmsvkList *c = nullptr;
        CmsvkList *r = nullptr;
        EXPECT_EQ(CmsvkGetCertAndCrlList(ctx_, &c, &r), CMSVK_OK);
        return certs ? c->count : r->count;
    }
    Bytes sig_;
};

TEST_F(VoucherTest, HandsBackTheExactJson)
{
    CmsvkVoucherContent *content = nullptr;
    ASSERT_EQ(Verify(Pki("voucherA.cms.der"), &content), CMSVK_OK) << Log();
    const Bytes json = Pki("voucher.json");
    ASSERT_EQ(content->contentLen, json.size());
    EXPECT_EQ(Bytes(content->content, content->content + content->contentLen), json);
    // The content type comes back as the bare value octets of the OID, without the DER tag and
    // length in front.
    const Bytes voucherType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x28};
    EXPECT_EQ(Bytes(content->contentType, content->contentType + content->contentTypeLen), voucherType);
    CmsvkDestoryVoucherContent(content);
    // Destroying null must be harmless, unlike freeing a null update list, which returns an error.
    CmsvkDestoryVoucherContent(nullptr);
}

TEST_F(VoucherTest, RefusesWhatIsNotAGoodVoucher)
{
    CmsvkVoucherContent *content = nullptr;
    EXPECT_EQ(Verify(Pki("sigA.der"), &content), CMSVK_ERR_VOUCHER_TYPE);
    EXPECT_NE(Log().find("the voucher eContentType is not JSON."), std::string::npos);
    EXPECT_EQ(Verify(Pki("voucherBySigner.cms.der"), &content), CMSVK_ERR_KEY_USAGE);
    EXPECT_EQ(Verify(Pki("voucherA.cms.notoken.der"), &content), CMSVK_ERR_PARAM);
    // Other JSON under the same signed attributes: the digest no longer fits.
    Bytes changed = Pki("voucherA.cms.der");
    const std::string marker = "ZT-0001";
    // Offset 6 is the last character of the marker, so ZT-0001 becomes ZT-0002. The length stays
    // the same, so the DER structure still parses and only the digest comparison can notice the
    // change.
    auto at = std::search(changed.begin(), changed.end(), marker.begin(), marker.end());
    ASSERT_NE(at, changed.end());
    *(at + 6) = '2';
    EXPECT_EQ(Verify(changed, &content), CMSVK_ERR_VOUCHER_DIGEST);
    EXPECT_EQ(content, nullptr);
}

TEST_F(VoucherTest, FileVariantLeavesOnlyTheRoots)
{
    CmsvkVoucherContent *content = nullptr;
    EXPECT_EQ(CmsvkVerifyVoucherSignatureQuickFile(ctx_, cmstest::PkiPath("voucherA.cms.der").c_str(), &content),
              CMSVK_OK);
    CmsvkDestoryVoucherContent(content);
    EXPECT_EQ(Count(true), 1);
    // Even the CRL that SetUp loaded is gone, not just what the voucher brought. The one
    // certificate left is root A.
    EXPECT_EQ(Count(false), 0);
    // Also after a failure.
    Bytes crl = Pki("crlA.pem");
    // The first call removed the CRL, so it is added again. Otherwise the zero count at the end
    // would say nothing about cleaning after a failure.
    ASSERT_EQ(CmsvkVerifyAddCrl(ctx_, crl.data(), static_cast<uint32_t>(crl.size())), CMSVK_OK);
    content = nullptr;
    EXPECT_EQ(CmsvkVerifyVoucherSignatureQuickFile(ctx_, cmstest::PkiPath("voucherBySigner.cms.der").c_str(),
                                                   &content),
              CMSVK_ERR_KEY_USAGE);
    // content was set to null before the call because the earlier pointer had already been
    // destroyed. A failed call leaves nothing to release.
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(Count(true), 1);
    EXPECT_EQ(Count(false), 0);
}

}  // namespace
