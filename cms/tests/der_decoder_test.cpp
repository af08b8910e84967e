// The DER template decoder on hand-made snippets: length forms, tags,
// integers, booleans, list limits, extension lists and optional fields.
#include <functional>

#include "cms_fixture.h"
#include "cmsvk/cmsvk_callbacks.h"
#include "cmsvk_asn.h"
#include "cmsvk_oid.h"

using cmstest::Bytes;
using cmstest::Cat;
using cmstest::Der;

namespace {

// Items made for these tests: an extension list keyed by extended key usage
// and key usage, and a SEQUENCE {INTEGER, INTEGER OPTIONAL}.
struct ExtRecord {
    // Purpose of the first key purpose in the list, as a CMSVK_EKU_ value. A list of code signing
    // then time stamping gives CMSVK_EKU_CODE_SIGNING, the reverse order CMSVK_EKU_TIME_STAMPING,
    // and a missing extension leaves 0.
    uint32_t eku;
    // The bit octets without the leading unused-bit count, first octet highest: BIT STRING content
    // 07 86 80 gives 0x8680. A third bit octet, as in 00 86 80 01, is refused with
    // CMSVK_ERR_DER_BITS.
    uint32_t keyUsage;
};
// An extension is matched by the object id in the second field, and its value is written at the
// offsetof position, so a change to ExtRecord has to be matched here.
const CmsvkAsnTemplate kExtTempl[] = {
    {&g_itemCmsvkAsnExku, AOID_CE_EXTKEYUSAGE, CMSVK_TAG_NONE, 0, offsetof(ExtRecord, eku), 0},
    {&g_itemCmsvkAsnBitsToInt, AOID_CE_KEYUSAGE, CMSVK_TAG_NONE, 0, offsetof(ExtRecord, keyUsage), 0},
};
// The last value is the size of the record and the 2 before it equals the number of entries in
// kExtTempl; keep both in step when adding an entry.
const CmsvkAsnItem kExtItem = {kExtTempl, &g_cvkAsnFuncMap, 0, 1, 16, 2, sizeof(ExtRecord)};

struct PairRecord {
    int32_t first;
    // Stays 0 when the optional INTEGER is absent, so a reader of the record cannot tell that from
    // an encoded 0.
    int32_t second;
};
const CmsvkAsnTemplate kPairTempl[] = {
    {&g_itemCmsvkAsnInt, 0, CMSVK_TAG_NONE, 0, offsetof(PairRecord, first), 0},
    {&g_itemCmsvkAsnInt, 0, CMSVK_TAG_NONE, CMSVK_F_OPTIONAL, offsetof(PairRecord, second), 0},
};
const CmsvkAsnItem kPairItem = {kPairTempl, &g_cvkAsnFuncSeq, 0, 1, 16, 2, sizeof(PairRecord)};
// The same layout as kPairTempl without CMSVK_F_OPTIONAL. The input 30 03 02 01 07 therefore
// decodes through kPairItem but ends in CMSVK_ERR_DER_SEQUENCE through kStrictPairItem.
const CmsvkAsnTemplate kStrictPairTempl[] = {
    {&g_itemCmsvkAsnInt, 0, CMSVK_TAG_NONE, 0, offsetof(PairRecord, first), 0},
    {&g_itemCmsvkAsnInt, 0, CMSVK_TAG_NONE, 0, offsetof(PairRecord, second), 0},
};
const CmsvkAsnItem kStrictPairItem = {kStrictPairTempl, &g_cvkAsnFuncSeq, 0, 1, 16, 2, sizeof(PairRecord)};

// These constants are complete elements with tag and length, so Cat can join them directly. kCases
// is built from them at start-up, and objects in one file are initialised in order of definition,
// so they have to stay above it.
const Bytes kOidCodeSigning = Der(0x06, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03});
const Bytes kOidTimeStamping = Der(0x06, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x08});
const Bytes kOidEku = Der(0x06, {0x55, 0x1D, 0x25});
const Bytes kOidKeyUsage = Der(0x06, {0x55, 0x1D, 0x0F});
// DER encodes TRUE as FF; the decoder reads 01 as false, see bool_one_is_false.
const Bytes kTrue = Der(0x01, {0xFF});

// Builds SEQUENCE { OID, BOOLEAN, OCTET STRING }. A non-critical extension leaves the BOOLEAN out,
// as DER does for a default value, by joining an empty Bytes in its place.
Bytes Extension(const Bytes &oid, const Bytes &value, bool critical = false)
{
    return Der(0x30, Cat({oid, critical ? kTrue : Bytes{}, Der(0x04, value)}));
}

// Repeats one purpose n times to test the list limit. An element takes 10 octets, so lists of 10
// and 11 have 100 and 110 content octets: both fit the one-octet length form and differ in nothing
// but the count.
Bytes OidList(int n)
{
    Bytes content;
    for (int i = 0; i < n; i++) {
        content = Cat({content, kOidCodeSigning});
    }
    return Der(0x30, content);
}

// One decode and its expected result. The record is passed to check untyped because each item
// decodes into its own type, so the cast in check has to match item. An empty check is skipped.
struct DecodeCase {
    const char *name;
    const CmsvkAsnItem *item;
    Bytes input;
    uint32_t code;
    std::function<void(const void *record)> check;
    const char *logText;  // a line the library must have logged, or null
};

// Works for items whose record starts with a 32-bit integer. The boolean cases use it too, so they
// rely on a decoded BOOLEAN being stored that way, as 0 or 1.
int32_t IntOf(const void *r)
{
    return *static_cast<const int32_t *>(r);
}

class DerDecodeTest : public cmstest::CmsTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(DerDecodeTest, DecodesOrRefuses)
{
    const DecodeCase &c = GetParam();
    // Starts as null so that the failure branch can tell whether the decoder handed out a record.
    void *record = nullptr;
    uint32_t consumed = 0;
    uint32_t ret = CmsvkAsnDecode(c.input.data(), static_cast<uint32_t>(c.input.size()), c.item, 0, &record,
                                  &consumed);
    EXPECT_EQ(ret, c.code) << std::hex << ret;
    if (ret == CMSVK_OK) {
        // Has to be an ASSERT: check dereferences the record, so the test must stop here if there
        // is none.
        ASSERT_NE(record, nullptr);
        // Holds because each input that is meant to succeed is exactly one element with nothing
        // after it.
        EXPECT_EQ(consumed, c.input.size());
        if (c.check) {
            c.check(record);
        }
        // The caller owns the decoded record and releases it once check has read it.
        CmsvkFree(record);
    } else {
        // A refused input must leave no half-filled record behind, since the caller would have
        // nothing telling it to free one.
        EXPECT_EQ(record, nullptr);
    }
    if (c.logText != nullptr) {
        EXPECT_NE(Log().find(c.logText), std::string::npos) << Log();
    }
}

// Length octets: 0x84 announces four more octets, and 00 00 00 01 gives length 1 although a
// shorter form exists. 0x85 would need five and is refused with the same log text as the
// indefinite form 0x80. Integers are signed: FF 00 is -256, while 00 FF is 255. For a 32-bit item,
// five content octets are refused even though the input is otherwise well formed.
const DecodeCase kCases[] = {
    {"long_length_four_octets", &g_itemCmsvkAsnInt, {0x02, 0x84, 0x00, 0x00, 0x00, 0x01, 0x05}, CMSVK_OK,
     [](const void *r) { EXPECT_EQ(IntOf(r), 5); }, nullptr},
    {"five_length_octets", &g_itemCmsvkAsnOcts, {0x04, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00},
     CMSVK_ERR_DER_LENGTH, nullptr, "indefinit length not supported."},
    {"indefinite_length", &g_itemCmsvkAsnOcts, {0x30, 0x80, 0x00, 0x00}, CMSVK_ERR_DER_LENGTH, nullptr,
     "indefinit length not supported."},
    {"length_past_end", &g_itemCmsvkAsnOcts, {0x04, 0x05, 0x01, 0x02}, CMSVK_ERR_DER_LENGTH, nullptr,
     "overflow length."},
    {"long_length_past_end", &g_itemCmsvkAsnOcts, {0x04, 0x82, 0xFF, 0xFF, 0x00}, CMSVK_ERR_DER_LENGTH, nullptr,
     "overflow length."},
    {"high_tag_number", &g_itemCmsvkAsnOcts, {0x1F, 0x01, 0x00}, CMSVK_ERR_DER_TAG, nullptr, nullptr},
    {"bigint_leading_zero", &g_itemCmsvkAsnBigint, {0x02, 0x02, 0x00, 0xFF}, CMSVK_OK,
     [](const void *r) {
         // The content is 00 FF. The zero octet just keeps the number positive, so it is dropped
         // and the view holds the single octet FF.
         auto *v = static_cast<const CmsvkAsnOcts *>(r);
         ASSERT_EQ(v->len, 1u);
         EXPECT_EQ(v->data[0], 0xFF);
     },
     nullptr},
    {"int_leading_zero", &g_itemCmsvkAsnInt, {0x02, 0x02, 0x00, 0xFF}, CMSVK_OK,
     [](const void *r) { EXPECT_EQ(IntOf(r), 255); }, nullptr},
    {"int_negative", &g_itemCmsvkAsnInt, {0x02, 0x02, 0xFF, 0x00}, CMSVK_OK,
     [](const void *r) { EXPECT_EQ(IntOf(r), -256); }, nullptr},
    {"int_five_octets", &g_itemCmsvkAsnInt, {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, CMSVK_ERR_DER_INTEGER,
     nullptr, nullptr},
    {"int_empty", &g_itemCmsvkAsnInt, {0x02, 0x00}, CMSVK_ERR_DER_INTEGER, nullptr, nullptr},
    {"int_wrong_tag", &g_itemCmsvkAsnInt, {0x04, 0x01, 0x00}, CMSVK_ERR_DER_TAG, nullptr, nullptr},
    {"bigint_wrong_tag", &g_itemCmsvkAsnBigint, {0x04, 0x01, 0x00}, CMSVK_ERR_DER_TAG_MISMATCH, nullptr, nullptr},
    {"bool_one_is_false", &g_itemCmsvkAsnBool, {0x01, 0x01, 0x01}, CMSVK_OK,
     [](const void *r) { EXPECT_EQ(IntOf(r), 0); }, nullptr},
    {"bool_ff_is_true", &g_itemCmsvkAsnBool, {0x01, 0x01, 0xFF}, CMSVK_OK,
     [](const void *r) { EXPECT_EQ(IntOf(r), 1); }, nullptr},
    {"bool_two_octets", &g_itemCmsvkAsnBool, {0x01, 0x02, 0xFF, 0xFF}, CMSVK_ERR_DER_BOOLEAN, nullptr, nullptr},
    {"bits_empty", &g_itemCmsvkAsnBits, {0x03, 0x00}, CMSVK_ERR_DER_BITS, nullptr, nullptr},
    {"bits_view_skips_unused_count", &g_itemCmsvkAsnBits, {0x03, 0x03, 0x01, 0xAB, 0xCD}, CMSVK_OK,
     [](const void *r) {
         // The content is 01 AB CD. The first octet counts the unused bits, so the view starts at
         // AB and its length is 2, not 3.
         auto *v = static_cast<const CmsvkAsnBits *>(r);
         ASSERT_EQ(v->len, 2u);
         EXPECT_EQ(v->data[0], 0xAB);
     },
     nullptr},
    {"set_of_at_max", &g_itemCmsvkAsnOidBundle, OidList(10), CMSVK_OK,
     [](const void *r) { EXPECT_EQ(static_cast<const CmsvkAsnOidBundle *>(r)->count, 10u); }, nullptr},
    {"set_of_over_max", &g_itemCmsvkAsnOidBundle, OidList(11), CMSVK_ERR_DER_SET_OF, nullptr, nullptr},
    {"unknown_critical_extension_ignored", &kExtItem,
     Der(0x30, Extension(Der(0x06, {0x2A, 0x03, 0x04}), Der(0x05, {}), true)), CMSVK_OK,
     [](const void *r) {
         // The identifier matches neither entry of kExtTempl, so nothing is written and both
         // fields must read as zero, even with the critical flag set.
         auto *e = static_cast<const ExtRecord *>(r);
         EXPECT_EQ(e->eku, 0u);
         EXPECT_EQ(e->keyUsage, 0u);
     },
     nullptr},
    {"eku_first_purpose_only", &kExtItem,
     Der(0x30, Extension(kOidEku, Der(0x30, Cat({kOidCodeSigning, kOidTimeStamping})))), CMSVK_OK,
     [](const void *r) { EXPECT_EQ(static_cast<const ExtRecord *>(r)->eku, CMSVK_EKU_CODE_SIGNING); }, nullptr},
    {"eku_time_stamping_first", &kExtItem,
     Der(0x30, Extension(kOidEku, Der(0x30, Cat({kOidTimeStamping, kOidCodeSigning})))), CMSVK_OK,
     [](const void *r) { EXPECT_EQ(static_cast<const ExtRecord *>(r)->eku, CMSVK_EKU_TIME_STAMPING); }, nullptr},
    {"key_usage_two_octets", &kExtItem, Der(0x30, Extension(kOidKeyUsage, Der(0x03, {0x07, 0x86, 0x80}), true)),
     CMSVK_OK, [](const void *r) { EXPECT_EQ(static_cast<const ExtRecord *>(r)->keyUsage, 0x8680u); }, nullptr},
    {"key_usage_three_octets", &kExtItem,
     Der(0x30, Extension(kOidKeyUsage, Der(0x03, {0x00, 0x86, 0x80, 0x01}))), CMSVK_ERR_DER_BITS, nullptr,
     "unsupported length count"},
    {"extension_empty_value", &kExtItem, Der(0x30, Der(0x30, Cat({kOidEku, Der(0x04, {})}))), CMSVK_ERR_DER_SET_OF,
     nullptr, nullptr},
    {"optional_missing_at_end", &kPairItem, Der(0x30, Der(0x02, {0x07})), CMSVK_OK,
     [](const void *r) {
         // The sequence ends after 02 01 07, so the optional second entry finds no input and its
         // field keeps zero.
         auto *p = static_cast<const PairRecord *>(r);
         EXPECT_EQ(p->first, 7);
         EXPECT_EQ(p->second, 0);
     },
     nullptr},
    {"mandatory_missing_at_end", &kStrictPairItem, Der(0x30, Der(0x02, {0x07})), CMSVK_ERR_DER_SEQUENCE, nullptr,
     nullptr},
    {"sequence_trailing_bytes", &kPairItem, Der(0x30, Cat({Der(0x02, {1}), Der(0x02, {2}), Der(0x02, {3})})),
     CMSVK_ERR_DER_SEQUENCE, nullptr, nullptr},
};

// The case names become test names, so they have to be unique and use just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Snippets, DerDecodeTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodeCase> &info) { return info.param.name; });

TEST(DerReader, RefusesMissingArgumentsAndSlots)
{
    // A valid INTEGER 1, so a refusal below comes from the argument under test and not from the
    // input.
    const uint8_t data[] = {0x02, 0x01, 0x01};
    void *record = nullptr;
    uint32_t consumed = 0;
    EXPECT_EQ(CmsvkAsnDecode(nullptr, 3, &g_itemCmsvkAsnInt, 0, &record, &consumed), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkAsnDecode(data, 0, &g_itemCmsvkAsnInt, 0, &record, &consumed), CMSVK_ERR_PARAM);
    EXPECT_EQ(CmsvkAsnDecode(data, 3, nullptr, 0, &record, &consumed), CMSVK_ERR_PARAM);
    // The null second field is where the other items name their function map, so there is no
    // decoder to call for this item.
    const CmsvkAsnItem noSlot = {nullptr, nullptr, 0, 0, 2, 0, 4};
    EXPECT_EQ(CmsvkAsnDecode(data, 3, &noSlot, 0, &record, &consumed), CMSVK_ERR_DER_NO_SLOT);
}

TEST(DerReader, GetAndSeekStayInsideTheBuffer)
{
    const uint8_t data[] = {0xAA, 0xBB};
    CmsvkBuf buf{};
    EXPECT_EQ(CmsvkBufInit(&buf, data, 0), CMSVK_ERR_PARAM);
    ASSERT_EQ(CmsvkBufInit(&buf, data, 2), CMSVK_OK);
    uint8_t b = 0;
    EXPECT_EQ(CmsvkBufGet(&buf, &b), CMSVK_OK);
    EXPECT_EQ(b, 0xAA);
    // The same offset is accepted below with 1 as the last argument, so it is the 0 that is
    // refused here.
    EXPECT_EQ(CmsvkBufSeek(&buf, 1, 0), CMSVK_ERR_GENERIC);
    // One Get has moved the position to 1. A step of -2 would reach -1 and a step of 2 would reach
    // 3, both outside the two-byte buffer, and a refused seek leaves the position at 1.
    EXPECT_EQ(CmsvkBufSeek(&buf, -2, 1), CMSVK_ERR_GENERIC);
    EXPECT_EQ(CmsvkBufSeek(&buf, 2, 1), CMSVK_ERR_GENERIC);
    // Position 2, just behind the last byte, is a legal place to stand; it is the next Get that
    // reports the end.
    EXPECT_EQ(CmsvkBufSeek(&buf, 1, 1), CMSVK_OK);
    EXPECT_EQ(CmsvkBufGet(&buf, &b), CMSVK_ERR_BUF_END);
}

TEST(DerReader, LookAheadNeedsADestination)
{
    const uint8_t data[] = {0x04, 0x01, 0x00};
    CmsvkBuf buf{};
    ASSERT_EQ(CmsvkBufInit(&buf, data, sizeof(data)), CMSVK_OK);
    const CmsvkAsnTemplate entry{&g_itemCmsvkAsnOcts, 0, CMSVK_TAG_NONE, CMSVK_F_LOOKAHEAD | CMSVK_F_SKIP, 0, 0};
    uint32_t consumed = 0;
    // With look-ahead and skip together and no destination the call would have no effect at all,
    // and it is refused. The buffer has not moved, as the next decode still reads the element from
    // its start.
    EXPECT_EQ(CmsvkDecodeOctet(&buf, nullptr, &consumed, &entry), CMSVK_ERR_DER_LOOKAHEAD);
    CmsvkAsnOcts view{};
    const CmsvkAsnTemplate ahead{&g_itemCmsvkAsnOcts, 0, CMSVK_TAG_NONE, CMSVK_F_LOOKAHEAD, 0, 0};
    EXPECT_EQ(CmsvkDecodeOctet(&buf, &view, &consumed, &ahead), CMSVK_OK);
    // Looking ahead fills the view but reports nothing consumed and leaves the position at 0, so
    // the same element can be decoded again.
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(buf.pos, 0u);
    EXPECT_EQ(view.len, 1u);
}

}  // namespace
