/*
 * Pins down the tagged name/value list of ka_tlv.h: return codes, size limits, exact serialized
 * bytes and entry order. A list is a head node with new entries inserted right behind it, so the
 * newest goes first into the bytes. The tests fill a List, serialize it, and compare the result
 * with bytes built by PutU32 or hand it to TlvDeserialization. Numbers are in host byte order, and
 * the checks that touch single bytes expect a little-endian host.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "keyagent/ka_tlv.h"

namespace {

// Frees the list when the scope ends, also when a failed ASSERT leaves the test early. It must not
// be copied, or two destructors would free the same nodes.
struct List {
    TlvBaseList head = InitTlvBaseList();
    ~List() { FreeList(&head); }
};

// Checks with EXPECT because ASSERT needs a function returning void. The serialized buffer belongs
// to the caller, so it is copied and freed here.
std::vector<unsigned char> Serialize(TlvBaseList list, uint32_t tag = 17)
{
    void *out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(TlvSerialization(&out, tag, &size, list), 0);
    std::vector<unsigned char> bytes(static_cast<unsigned char *>(out), static_cast<unsigned char *>(out) + size);
    free(out);
    return bytes;
}

void PutU32(std::vector<unsigned char> &b, uint32_t v)
{
    unsigned char raw[4];
    memcpy(raw, &v, 4);
    b.insert(b.end(), raw, raw + 4);
}

TEST(TlvList, NameLengthsAndRepeats)
{
    struct Case {
        size_t nameLen;
        int expected;
    };
    // The limit counts the name without its NUL: 128 characters pass, 129 do not.
    for (const Case &c : {Case{128, 0}, Case{129, 111}, Case{0, 111}, Case{1, 0}}) {
        List l;
        std::string name(c.nameLen, 'n');
        EXPECT_EQ(SetInt2Tlv(7, name.c_str(), l.head), c.expected) << c.nameLen;
    }
    List l;
    ASSERT_EQ(SetInt2Tlv(1, "key", l.head), 0);
    // A repeated name is refused with 59 and the first value stays, so the read below still gives
    // 1.
    EXPECT_EQ(SetInt2Tlv(2, "key", l.head), 59);
    int v = 0;
    ASSERT_EQ(GetIntFromTlv(&v, "key", l.head), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(SetInt2Tlv(1, nullptr, l.head), 111);
    EXPECT_EQ(GetIntFromTlv(&v, "missing", l.head), 57);
}

TEST(TlvList, ValueSizeLimits)
{
    List l;
    unsigned char one = 1;
    EXPECT_EQ(SetData2Tlv(&one, 0, "zero", l.head), 111);
    // One byte above the largest accepted value, 0xC00000, so both sides of the limit are tried.
    std::vector<unsigned char> big(0xC00001, 0xAB);
    EXPECT_EQ(SetData2Tlv(big.data(), static_cast<uint32_t>(big.size()), "big", l.head), 111);
    EXPECT_EQ(SetData2Tlv(big.data(), 0xC00000, "max", l.head), 0);
    // The largest value fills the buffer limit once the header is added, so
    // serializing it must be refused rather than wrapped.
    void *out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(TlvSerialization(&out, 1, &size, l.head), 111);
    EXPECT_EQ(out, nullptr);
}

TEST(TlvList, GoldenSerialization)
{
    List l;
    const unsigned char a[4] = {1, 2, 3, 4};
    const unsigned char b = 9;
    ASSERT_EQ(SetData2Tlv(a, 4, "a", l.head), 0);
    ASSERT_EQ(SetData2Tlv(&b, 1, "b", l.head), 0);
    // Entry b was added last and so comes first. It takes 4 + 2 + 4 + 1 = 11 bytes and entry a 4 +
    // 2 + 4 + 4 = 14. The length field holds their sum, 25, without the 8 header bytes, hence 33
    // in total.
    std::vector<unsigned char> expected;
    PutU32(expected, 17);
    PutU32(expected, 25);
    PutU32(expected, 2);
    expected.insert(expected.end(), {'b', 0});
    PutU32(expected, 1);
    expected.push_back(9);
    PutU32(expected, 2);
    expected.insert(expected.end(), {'a', 0});
    PutU32(expected, 4);
    expected.insert(expected.end(), a, a + 4);
    ASSERT_EQ(expected.size(), 33u);
    EXPECT_EQ(Serialize(l.head), expected);
    uint32_t size = 0;
    EXPECT_EQ(GetSerializationSize(l.head, &size), 0);
    EXPECT_EQ(size, 33u);
    EXPECT_EQ(GetTagFromBuf(expected.data(), 33), 17u);
    EXPECT_EQ(GetTagFromBuf(expected.data(), 3), 111u);
}

TEST(TlvList, SerializationArguments)
{
    List empty;
    void *out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(TlvSerialization(&out, 1, &size, empty.head), 111);
    List l;
    ASSERT_EQ(SetChar2Tlv('x', "c", l.head), 0);
    // Tag 43 passes and 44 does not. The refused calls must leave out null, because a non-null
    // output pointer is itself refused, as the call with again checks.
    EXPECT_EQ(TlvSerialization(&out, 44, &size, l.head), 111);
    EXPECT_EQ(TlvSerialization(&out, 43, &size, l.head), 0);
    void *again = out;
    EXPECT_EQ(TlvSerialization(&again, 43, &size, l.head), 111);
    free(out);
}

TEST(TlvList, ParseRefusals)
{
    List l;
    const unsigned char a[4] = {1, 2, 3, 4};
    ASSERT_EQ(SetData2Tlv(a, 4, "a", l.head), 0);
    std::vector<unsigned char> good = Serialize(l.head);

    struct Case {
        const char *what;
        std::vector<unsigned char> bytes;
        int expected;
    };
    std::vector<Case> cases;
    {
        // good has 22 bytes and 14 in its length field, whose low byte is b[4]. The two cases make
        // that 15 and then 13.
        auto b = good;
        b[4] += 1;
        cases.push_back({"length field one more", b, 58});
        b[4] -= 2;
        cases.push_back({"length field one less", b, 58});
    }
    {
        auto b = good;
        b.pop_back();
        b[4] -= 1;  // lengths agree, but valueLen runs past the end
        cases.push_back({"value past end", b, 55});
    }
    {
        std::vector<unsigned char> b;
        // Length 10 matches the 4 + 1 + 4 + 1 bytes that follow, so the header check passes and 55
        // comes from the name.
        PutU32(b, 0);
        PutU32(b, 10);
        PutU32(b, 1);
        b.push_back('x');  // a name without its NUL
        PutU32(b, 1);
        b.push_back(0);
        cases.push_back({"name without NUL", b, 55});
    }
    {
        std::vector<unsigned char> b;
        PutU32(b, 0);
        PutU32(b, 3);
        b.insert(b.end(), {1, 0, 0});
        cases.push_back({"short nameLen", b, 55});
    }
    cases.push_back({"seven bytes", std::vector<unsigned char>(7, 0), 58});
    for (const Case &c : cases) {
        TlvBaseList parsed = nullptr;
        EXPECT_EQ(TlvDeserialization(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &parsed), c.expected)
            << c.what;
        EXPECT_EQ(parsed, nullptr) << c.what;
    }

    // A header with length 0 is a valid empty list: the parser returns a head node, which the
    // caller must free.
    std::vector<unsigned char> header;
    PutU32(header, 3);
    PutU32(header, 0);
    TlvBaseList parsed = nullptr;
    ASSERT_EQ(TlvDeserialization(header.data(), 8, &parsed), 0);
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->next, nullptr);
    FreeList(&parsed);
    EXPECT_EQ(parsed, nullptr);
}

TEST(TlvList, FixedGettersCopyOnlyTheValue)
{
    List l;
    ASSERT_EQ(SetShort2Tlv(0x1234, "s", l.head), 0);
    ASSERT_EQ(SetLong2Tlv(0x1122334455667788LL, "l", l.head), 0);
    // The filler shows how much the getter writes: the 2-byte short replaces the low half and the
    // upper 0xAAAA stays.
    uint32_t v = 0xAAAAAAAAu;
    ASSERT_EQ(GetIntFromTlv(&v, "s", l.head), 0);
    EXPECT_EQ(v, 0xAAAA1234u);
    EXPECT_EQ(GetIntFromTlv(&v, "l", l.head), 72);
    int64_t big = 0;
    ASSERT_EQ(GetLongFromTlv(&big, "l", l.head), 0);
    EXPECT_EQ(big, 0x1122334455667788LL);

    void *data = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(GetDataAndLenFromTlv(&data, &len, "l", l.head), 0);
    EXPECT_EQ(len, 8u);
    free(data);
    data = nullptr;
    EXPECT_EQ(GetDataAndLenFromTlv(&data, &len, "none", l.head), 57);
}

TEST(TlvList, RoundTripReversesOrder)
{
    List l;
    ASSERT_EQ(SetInt2Tlv(1, "first", l.head), 0);
    ASSERT_EQ(SetInt2Tlv(2, "second", l.head), 0);
    std::vector<unsigned char> once = Serialize(l.head);
    // Parsing inserts behind the head too, so the byte order second, first becomes the list order
    // first, second. Serializing again gives the same size but different bytes.
    TlvBaseList parsed = nullptr;
    ASSERT_EQ(TlvDeserialization(once.data(), static_cast<uint32_t>(once.size()), &parsed), 0);
    ASSERT_NE(parsed->next, nullptr);
    EXPECT_STREQ(parsed->next->name, "first");
    EXPECT_STREQ(parsed->next->next->name, "second");
    int v = 0;
    ASSERT_EQ(GetIntFromTlv(&v, "second", parsed), 0);
    EXPECT_EQ(v, 2);
    std::vector<unsigned char> twice = Serialize(parsed);
    EXPECT_EQ(twice.size(), once.size());
    EXPECT_NE(twice, once);
    FreeList(&parsed);
}

}  // namespace
