// The OID table, the algorithm mappings and ASN.1 time conversion.
#include <set>

#include "cms_fixture.h"
#include "cmsvk_oid.h"

namespace {

// The view borrows the vector's buffer, so the vector must outlive it. Tag 6 is ASN.1's OBJECT
// IDENTIFIER, and the bytes are the content octets alone.
CmsvkAsnOcts View(const std::vector<uint8_t> &bytes, uint32_t tag = 6)
{
    return CmsvkAsnOcts{static_cast<uint32_t>(bytes.size()), 0, 0, tag, bytes.data()};
}

// The six values share their first eight octets and differ in the ninth, so a lookup that matched
// on a prefix would confuse them.
const std::vector<uint8_t> kSha256Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const std::vector<uint8_t> kSha384Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
const std::vector<uint8_t> kSha512Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
const std::vector<uint8_t> kRsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const std::vector<uint8_t> kPss = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const std::vector<uint8_t> kRsaOid14 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0E};

TEST(OidTable, HasItsRowsOnceEach)
{
    ASSERT_EQ(GetCvkOidCount(), 32u);
    std::set<uint32_t> aoids;
    std::set<std::vector<uint8_t>> oids;
    for (uint32_t i = 0; i < GetCvkOidCount(); i++) {
        const CmsvkOidInfo &row = GetCvkOIDTable()[i];
        aoids.insert(row.aoid);
        oids.insert(std::vector<uint8_t>(row.oid.data, row.oid.data + row.oid.len));
        EXPECT_EQ(row.oid.tag, 6u);
        EXPECT_NE(row.name, nullptr);
    }
    // The sets drop repeats, so 32 entries from 32 rows prove that no AOID and no OID occurs
    // twice.
    EXPECT_EQ(aoids.size(), 32u);
    EXPECT_EQ(oids.size(), 32u);
    // The product's key purposes are 12-octet enterprise OIDs.
    EXPECT_EQ(CmsvkFindOid(AOID_VLM_KP_VOUCHERSIGNING)->len, 12u);
    EXPECT_EQ(CmsvkFindOid(AOID_VLM_KP_RELEASESIGNING)->len, 12u);
    // An AOID without a row gives null, so a caller must check before it reads the OID.
    EXPECT_EQ(CmsvkFindOid(999), nullptr);
}

TEST(OidTable, LooksUpAndMapsAlgorithms)
{
    struct Row {
        const std::vector<uint8_t> *oid;
        uint32_t aoid;
        uint32_t hash;
        uint32_t key;
    };
    // Rows 63 to 65 carry a hash and share key type 53. Plain RSA (53) and PSS (62) name no hash,
    // hence 0, and are their own key type. The last OID has no row, and the three lookups answer 0
    // for it.
    const Row rows[] = {
        {&kSha256Rsa, 63, 43, 53}, {&kSha384Rsa, 64, 44, 53}, {&kSha512Rsa, 65, 45, 53},
        {&kRsa, 53, 0, 53},        {&kPss, 62, 0, 62},        {&kRsaOid14, 0, 0, 0},
    };
    for (const Row &r : rows) {
        CmsvkAsnOcts v = View(*r.oid);
        EXPECT_EQ(CmsvkFindAoid(&v), r.aoid);
        EXPECT_EQ(CmsvkGetHashAoidFromSign(&v), r.hash);
        EXPECT_EQ(CmsvkGetEncAoidFromSign(&v), r.key);
    }
    EXPECT_EQ(CmsvkFindAoid(nullptr), 0u);
}

TEST(OidTable, ComparesBytesNotTags)
{
    CmsvkAsnOcts a = View(kRsa, 6);
    CmsvkAsnOcts b = View(kRsa, 4);
    std::vector<uint8_t> copy = kRsa;
    // The copy holds the same octets at another address, so a match cannot come from comparing
    // pointers.
    CmsvkAsnOcts c = View(copy, 6);
    CmsvkAsnOcts d = View(kPss);
    EXPECT_EQ(CmsvkCompareAsnOcts(&a, &b), 0);
    EXPECT_EQ(CmsvkCompareAsnOcts(&a, &c), 0);
    EXPECT_NE(CmsvkCompareAsnOcts(&a, &d), 0);
    EXPECT_EQ(CmsvkCompareAsnOcts(&a, nullptr), -1);
    // A matching prefix is not equality: the lengths here are 9 and 8.
    CmsvkAsnOcts shorter = a;
    shorter.len--;
    EXPECT_EQ(CmsvkCompareAsnOcts(&a, &shorter), -1);
}

// seconds counts from 1970 and is compared when code is CMSVK_OK; the failing rows hold 0 as
// filler. Tag 23 is UTCTime, 24 GeneralizedTime.
struct TimeCase {
    const char *text;
    uint32_t tag;
    uint32_t code;
    int64_t seconds;
};

class AsnTimeTest : public cmstest::CmsTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(AsnTimeTest, Converts)
{
    const TimeCase &c = GetParam();
    std::string text = c.text;
    CmsvkAsnOcts v{static_cast<uint32_t>(text.size()), 0, 0, c.tag, reinterpret_cast<const uint8_t *>(text.data())};
    int64_t seconds = -1;
    EXPECT_EQ(CmsvkConvertDatetimeToTime(&v, &seconds), c.code) << c.text;
    if (c.code == CMSVK_OK) {
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

// UTCTime years pivot at 50: 49 means 2049 and 50 means 1950, a negative time. 2000 has a February
// 29 but 2100 has none, so the two rows of 2100 lie one second apart. 2147483648 needs more than
// 32 signed bits. The refused rows break the length, the digits, the closing Z or the tag.
INSTANTIATE_TEST_SUITE_P(
    Times, AsnTimeTest,
    ::testing::Values(TimeCase{"19700101000000Z", 24, CMSVK_OK, 0},
                      TimeCase{"20000229120000Z", 24, CMSVK_OK, 951825600},
                      TimeCase{"491231235959Z", 23, CMSVK_OK, 2524607999},
                      TimeCase{"500101000000Z", 23, CMSVK_OK, -631152000},
                      TimeCase{"20380119031408Z", 24, CMSVK_OK, 2147483648LL},
                      TimeCase{"380119031407Z", 23, CMSVK_OK, 2147483647LL},
                      TimeCase{"21000301000000Z", 24, CMSVK_OK, 4107542400LL},
                      TimeCase{"21000228235959Z", 24, CMSVK_OK, 4107542399LL},
                      TimeCase{"491231235959123", 23, CMSVK_ERR_TIME_FORMAT, 0},
                      TimeCase{"4912312359Z12Z", 24, CMSVK_ERR_TIME_FORMAT, 0},
                      TimeCase{"2000022912000Z", 24, CMSVK_ERR_TIME_FORMAT, 0},
                      TimeCase{"0001010000Z", 23, CMSVK_ERR_TIME_FORMAT, 0},
                      TimeCase{"20000229120000Z", 4, CMSVK_ERR_TIME_FORMAT, 0},
                      TimeCase{"2000-2-2912000Z", 24, CMSVK_ERR_TIME_FORMAT, 0}));

TEST_F(AsnTimeTest, BreaksDownDates)
{
    std::string text = "491231235959Z";
    CmsvkAsnOcts v{13, 0, 0, 23, reinterpret_cast<const uint8_t *>(text.data())};
    CmsvkDateTime dt{};
    ASSERT_EQ(CmsvkConvertFromTime(&v, &dt), CMSVK_OK);
    EXPECT_EQ(dt.year, 2049);
    EXPECT_EQ(dt.month, 12);
    EXPECT_EQ(dt.day, 31);
    EXPECT_EQ(dt.second, 59);
    // A missing buffer is a parameter error, not a format error, even though len still says 13.
    v.data = nullptr;
    EXPECT_EQ(CmsvkConvertFromTime(&v, &dt), CMSVK_ERR_PARAM);
    // Null gives 0, which is also the value of 1970-01-01 00:00:00.
    EXPECT_EQ(CmsvkMktime(nullptr), 0);
}

}  // namespace
