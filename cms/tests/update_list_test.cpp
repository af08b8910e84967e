// CRL update lists on the test PKI: building, checking and merging.
#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"

using cmstest::Bytes;
using cmstest::Pki;

namespace {

// Every test starts with root A as the trust anchor. The fixture owns two things for the tests:
// the input bytes, and the lists that Decode or Merge returned. TearDown frees the lists, so a
// test body can stop at a failed ASSERT without leaking any.
class UpdateListTest : public cmstest::CmsCtxTest {
protected:
    void SetUp() override
    {
        CmsCtxTest::SetUp();
        Bytes root = Pki("rootA.der");
        // ctx_ comes from the base class, so its SetUp has to run before this call. A fatal
        // failure here makes GoogleTest skip the test body, so no test runs without its root.
        ASSERT_EQ(CmsvkVerifyAddCert(ctx_, root.data(), static_cast<uint32_t>(root.size())), CMSVK_OK);
    }
    void TearDown() override
    {
        // Each stored pointer is freed once, so a list must not be entered in lists_ twice. The
        // bytes in inputs_ still exist at this point, because members are destroyed only after
        // TearDown.
        for (CmsvkCrlUpdateList *l : lists_) {
            EXPECT_EQ(CmsvkCrlUpdateListFree(l), CMSVK_OK);
        }
        CmsCtxTest::TearDown();
    }
    uint32_t Decode(const std::string &file, uint32_t check, uint32_t withCerts, CmsvkCrlUpdateList **out)
    {
        // The bytes are stored before decoding because param carries only a pointer and a length.
        // They then last as long as the lists made from them.
        inputs_.push_back(Pki(file));
        const CmsvkCrlListParam param{inputs_.back().data(), static_cast<uint32_t>(inputs_.back().size()), check,
                                      withCerts};
        uint32_t ret = CmsvkDecodeCrlToList(ctx_, &param, out);
        // Only a successful call hands over a list to free. After an error *out is not recorded.
        if (ret == CMSVK_OK) {
            lists_.push_back(*out);
        }
        return ret;
    }
    // Keeps books like Decode does. A test may pass the same out variable to several merges: the
    // earlier result stays in lists_ and is still freed.
    uint32_t Merge(const CmsvkCrlUpdateList *current, const CmsvkCrlUpdateList *received, CmsvkCrlUpdateList **out)
    {
        uint32_t ret = CmsvkCrlUpdateListCompare(ctx_, current, received, out);
        if (ret == CMSVK_OK) {
            lists_.push_back(*out);
        }
        return ret;
    }
    std::vector<Bytes> inputs_;
    std::vector<CmsvkCrlUpdateList *> lists_;
};

TEST_F(UpdateListTest, ListsCrlsAndOptionallyCertificates)
{
    CmsvkCrlUpdateList *l = nullptr;
    // Two parameter sets are refused: no data at all, and then a readable file with check 0 but
    // withCerts 1. Certificates can be listed only together with the check, since the same file
    // with both at 0 is accepted further down.
    CmsvkCrlListParam bad{nullptr, 0, 0, 1};
    EXPECT_EQ(CmsvkDecodeCrlToList(ctx_, &bad, &l), CMSVK_ERR_PARAM);
    Bytes file = Pki("crlA.pem");
    bad = {file.data(), static_cast<uint32_t>(file.size()), 0, 1};
    EXPECT_EQ(CmsvkDecodeCrlToList(ctx_, &bad, &l), CMSVK_ERR_PARAM);

    ASSERT_EQ(Decode("crlA.pem", 1, 1, &l), CMSVK_OK) << Log();
    // The CRLs come first and the certificates after them. Here 2 CRLs and 1 certificate make a
    // count of 3, and certCount tells how many of the 3 are certificates.
    ASSERT_EQ(l->count, 3);
    EXPECT_EQ(l->certCount, 1);
    EXPECT_EQ(l->entries[0]->type, CMSVK_ENTRY_CRL);
    EXPECT_STREQ(l->entries[0]->name, "C=XX,O=Zentra Test,CN=Test Root A");
    EXPECT_EQ(l->entries[0]->crlNumber, 1);
    EXPECT_EQ(l->entries[1]->serial.data[0], 0x10);  // signed by the intermediate
    EXPECT_EQ(l->entries[2]->type, CMSVK_ENTRY_CERT);
    EXPECT_STREQ(l->entries[2]->name, "C=XX,O=Zentra Test,CN=Test CA A");
    EXPECT_EQ(l->revoke[0].count, 0u);

    CmsvkCrlUpdateList *unchecked = nullptr;
    ASSERT_EQ(Decode("crlA.pem", 0, 0, &unchecked), CMSVK_OK);
    // Without withCerts the certificate is left out, 3 - 1 = 2. Without the check no signer is
    // determined, so the serial that was 0x10 above stays empty.
    EXPECT_EQ(unchecked->count, 2);
    EXPECT_EQ(unchecked->entries[1]->serial.len, 0u);
}

TEST_F(UpdateListTest, ChecksEveryCrlSigner)
{
    CmsvkCrlUpdateList *l = nullptr;
    // Only root A was added in SetUp, so a CRL from the B chain has no trusted signer. The next
    // file fails with a different code, which keeps unusable input apart from an untrusted signer.
    EXPECT_EQ(Decode("crlB.pem", 1, 0, &l), CMSVK_ERR_CRL_UNTRUSTED);
    EXPECT_EQ(Decode("crlA.nocert.pem", 1, 0, &l), CMSVK_ERR_CRL_INPUT);
}

TEST_F(UpdateListTest, MergesKeepingTheNewest)
{
    CmsvkCrlUpdateList *cur = nullptr;
    CmsvkCrlUpdateList *rcv = nullptr;
    CmsvkCrlUpdateList *merged = nullptr;
    ASSERT_EQ(Decode("crlA.pem", 1, 1, &cur), CMSVK_OK);
    // Merging a list with itself gives the tie case: equal numbers and times are no conflict, and
    // each CRL appears once in the result, not twice.
    ASSERT_EQ(Merge(cur, cur, &merged), CMSVK_OK);
    ASSERT_EQ(merged->count, cur->count);
    for (int i = 0; i < cur->count; i++) {
        EXPECT_EQ(merged->entries[i]->der, cur->entries[i]->der);
    }

    // The received list is newer in number and time: it stays.
    ASSERT_EQ(Decode("crlA.v2.pem", 1, 1, &rcv), CMSVK_OK);
    ASSERT_EQ(Merge(cur, rcv, &merged), CMSVK_OK);
    ASSERT_EQ(merged->count, 3);
    EXPECT_EQ(merged->entries[1]->der, rcv->entries[1]->der);
    EXPECT_EQ(merged->entries[1]->crlNumber, 2);
    // The other way round, the current (newer) one replaces it.
    ASSERT_EQ(Merge(rcv, cur, &merged), CMSVK_OK);
    EXPECT_EQ(merged->entries[1]->der, rcv->entries[1]->der);

    // A higher number with an earlier time: the versions disagree.
    CmsvkCrlUpdateList *odd = nullptr;
    ASSERT_EQ(Decode("crlA.hiNum.pem", 1, 0, &odd), CMSVK_OK);
    EXPECT_EQ(CmsvkCrlUpdateListCompare(ctx_, odd, rcv, &merged), CMSVK_ERR_CRL_UNTRUSTED);
}

TEST_F(UpdateListTest, DropsWhatTheRootRevokes)
{
    CmsvkCrlUpdateList *cur = nullptr;
    CmsvkCrlUpdateList *rcv = nullptr;
    CmsvkCrlUpdateList *merged = nullptr;
    ASSERT_EQ(Decode("crlA.rootRevokes.pem", 1, 0, &cur), CMSVK_OK) << Log();
    // The serial in revoke[0] is the one the first test finds as the signer of entries[1]. Both
    // lists are decoded with the check on, because an unchecked list has no signer serials to
    // match against 0x10.
    ASSERT_EQ(cur->revoke[0].count, 1u);
    EXPECT_EQ(cur->revoke[0].serials[0].data[0], 0x10);
    ASSERT_EQ(Decode("crlA.v2.pem", 1, 0, &rcv), CMSVK_OK);
    ASSERT_EQ(Merge(cur, rcv, &merged), CMSVK_OK);
    // The received CRL signed by the revoked intermediate is gone; the
    // current one of that issuer is passed over too.
    for (int i = 0; i < merged->count; i++) {
        EXPECT_STRNE(merged->entries[i]->name, "C=XX,O=Zentra Test,CN=Test CA A") << i;
    }
}

TEST_F(UpdateListTest, RefusesDuplicatesAndEmptyLists)
{
    CmsvkCrlUpdateList *dup = nullptr;
    CmsvkCrlUpdateList *ok = nullptr;
    CmsvkCrlUpdateList *merged = nullptr;
    // Two CRLs of one issuer in a single input. Decoding accepts them; the duplicate is reported
    // only by the merge. Decode takes a file name, so this joined input is stored and registered
    // by hand.
    inputs_.push_back(cmstest::Cat({Pki("crlA.pem"), Pki("caA.v2.crl.pem")}));
    const CmsvkCrlListParam param{inputs_.back().data(), static_cast<uint32_t>(inputs_.back().size()), 0, 0};
    ASSERT_EQ(CmsvkDecodeCrlToList(ctx_, &param, &dup), CMSVK_OK);
    lists_.push_back(dup);
    ASSERT_EQ(Decode("crlA.pem", 0, 0, &ok), CMSVK_OK);
    EXPECT_EQ(CmsvkCrlUpdateListCompare(ctx_, dup, ok, &merged), CMSVK_ERR_CRL_DUPLICATE);
    // This list lives on the stack and must not go into lists_, which would pass it to the free
    // function.
    CmsvkCrlUpdateList empty{};
    EXPECT_EQ(CmsvkCrlUpdateListCompare(ctx_, &empty, ok, &merged), CMSVK_ERR_CRL_EMPTY);
    // Freeing null is an error here and not a silent no-op, so TearDown relies on lists_ holding
    // real pointers only.
    EXPECT_EQ(CmsvkCrlUpdateListFree(nullptr), CMSVK_ERR_PARAM);
}

}  // namespace
