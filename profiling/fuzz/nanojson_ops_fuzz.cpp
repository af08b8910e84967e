// The JSON values driven by arbitrary sequences of calls: four handles and
// two documents are made, stored into each other, copied, moved, assigned
// over, parsed into, printed and released in whatever order the input says.
// Whatever the order, AddressSanitizer sees no use after release and no
// double release, and LeakSanitizer no storage left behind.
//
// The input is read four bytes at a time: an operation, two places and a
// key byte. A place below 4 is a handle; 4 and 5 are the documents (for
// operations on members). The key byte picks a member name by its low three
// bits and a second one by the next three.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "nano_json.h"

namespace {

using NanoJson::Json;
using NanoJson::JsonValue;

constexpr const char *kKeys[] = {"a", "c", "d", "m", "z", "list", "row", "k"};
constexpr const char *kTexts[] = {
    R"({"list":[1,2]})",
    R"({"m":{"k":"a text longer than sixteen bytes"},"row":[{"a":1},"s",[3]],"z":2.5})",
    R"({"list":[{"deep":[1,{"d":"x"}]}],"c":null,"a":true})",
    R"({"broken":[1,)",
    R"(["not an object"])",
};
// Trees larger than this are not copied again: a handle stored into itself
// doubles at each store.
constexpr size_t kMaxNodes = 256;

enum Op : uint8_t {
    kMakeObject,
    kMakeArray,
    kMakeString,
    kMakeNumber,
    kStoreMember,
    kStoreElement,
    kPushBack,
    kCopy,
    kMove,
    kMoveMember,
    kAssignScalar,
    kAssignOverMember,
    kParse,
    kPrint,
    kRelease,
    kReadMember,
    kMemberToMember,
    kDocument,
    kOps,
};

struct State {
    JsonValue handles[4];
    Json docs[2];

    JsonValue &Handle(uint8_t place) { return handles[place % 4]; }
    JsonValue &Member(uint8_t place, const char *key)
    {
        place %= 6;
        return place < 4 ? handles[place][key] : docs[place - 4][key];
    }
};

size_t Nodes(const JsonValue &v, size_t limit)
{
    size_t n = 1;
    if (v.type_ == NanoJson::JSON_ARRAY && v.HoldsStorage()) {
        for (const auto &e : v.GetValue<NanoJson::JsonArray>()) {
            n += Nodes(e, limit);
            if (n > limit) {
                break;
            }
        }
    } else if (v.type_ == NanoJson::JSON_OBJECT && v.HoldsStorage()) {
        for (const auto &m : v.GetValue<NanoJson::JsonObject>()) {
            n += Nodes(m.second, limit);
            if (n > limit) {
                break;
            }
        }
    }
    return n;
}

bool Small(const JsonValue &v)
{
    return Nodes(v, kMaxNodes) <= kMaxNodes;
}

void Step(State &s, uint8_t op, uint8_t x, uint8_t y, uint8_t k)
{
    const char *key = kKeys[k & 7];
    const char *other = kKeys[(k >> 3) & 7];
    switch (op % kOps) {
        case kMakeObject:
            s.Handle(x) = JsonValue(NanoJson::JSON_OBJECT);
            s.Handle(x)[key] = "v";
            break;
        case kMakeArray:
            s.Handle(x) = JsonValue(NanoJson::JSON_ARRAY);
            break;
        case kMakeString:
            s.Handle(x) = std::string("a text longer than sixteen bytes ") + key;
            break;
        case kMakeNumber:
            s.Handle(x) = static_cast<int64_t>(k);
            break;
        case kStoreMember:
            if (Small(s.Handle(y))) {
                s.Member(x, key) = s.Handle(y);
            }
            break;
        case kStoreElement:
            if (Small(s.Handle(y))) {
                s.Handle(x)[static_cast<uint64_t>(k & 3)] = s.Handle(y);
            }
            break;
        case kPushBack:
            if (Small(s.Handle(y))) {
                s.Handle(x).PushBack(s.Handle(y));
            }
            break;
        case kCopy:
            if (Small(s.Handle(y))) {
                JsonValue copy = s.Handle(y);
                s.Handle(x) = copy;
            }
            break;
        case kMove:
            s.Handle(x) = std::move(s.Handle(y));
            break;
        case kMoveMember:
            s.Handle(x) = std::move(s.Member(y, key));
            break;
        case kAssignScalar:
            if ((k & 1) != 0) {
                s.Handle(x) = true;
            } else {
                s.Handle(x) = 0;
            }
            break;
        case kAssignOverMember:
            s.Member(x, key) = static_cast<int32_t>(k);
            break;
        case kParse:
            if ((y & 1) != 0) {
                std::string_view text(kTexts[k % 5]);
                try {
                    (void)NanoJson::helper::Parse(text, s.Handle(x));
                } catch (const std::runtime_error &) {
                }
            } else {
                try {
                    s.docs[x % 2].Parse(kTexts[k % 5]);
                } catch (const std::runtime_error &) {
                }
            }
            break;
        case kPrint:
            (void)s.docs[x % 2].ToString();
            (void)s.Handle(y)();
            break;
        case kRelease:
            NanoJson::helper::MemoryFree(s.Handle(x));
            break;
        case kReadMember:
            if (Small(s.Member(y, key))) {
                s.Handle(x) = s.Member(y, key);
            }
            break;
        case kMemberToMember:
            if (Small(s.Member(y, other))) {
                s.Member(x, key) = s.Member(y, other);
            }
            break;
        case kDocument:
            if (s.Handle(y).type_ == NanoJson::JSON_OBJECT && Small(s.Handle(y))) {
                if ((k & 1) != 0) {
                    s.docs[x % 2].Insert(s.Handle(y));
                } else {
                    s.docs[x % 2] = s.Handle(y);
                }
            }
            break;
        default:
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    State s;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        Step(s, data[i], data[i + 1], data[i + 2], data[i + 3]);
    }
    // Everything is printed once more at the end: what a handle or a
    // document still holds must be whole.
    for (auto &h : s.handles) {
        (void)h();
    }
    for (auto &d : s.docs) {
        (void)d.ToString();
    }
    return 0;
}
