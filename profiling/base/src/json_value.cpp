// The JSON value model: tags, typed assignment and reads, containers and the
// release of a value tree.
#include "json_access.h"
#include "json_arena.h"
#include "prof_log.h"

namespace NanoJson {

using helper::HeapResource;
using helper::DropStorage;
using helper::MakeStorage;

namespace {

// Implements a tagged value whose single payload word is either a number or flag itself or a
// pointer to the storage of a string, array or object. Numeric setters release what was held and
// then write tag and word together; a copy builds a second tree through CopyStorage, while a move
// only hands the word over. Release runs from ReleaseHeld through MemoryFree and its table to
// FreeStr, FreeArray or FreeObj, which recurse into children. A value that can't get its storage
// is tagged JSON_INVALID and logged, and typed reads other than the one for void * then return a
// default without logging again.
constexpr char kNoMemory[] = "Fail allocating stack memory";
// Cache lines of the next member's storage fetched ahead when releasing an
// object.
constexpr size_t kAheadLines = 16;
// Members from which on an object counts as large for that.
constexpr size_t kFarMembers = 32;

// Storage of a string, array or object is released before the value takes
// a number or bool, so nothing it held leaks; the release of a tree skips
// its numbers and flags the same way.
inline void ReleaseHeld(JsonValue &v)
{
    // The three tags that own storage come first in the enum, so one comparison separates them
    // from numbers, flags, null and invalid.
    if (v.type_ <= JSON_OBJECT) {
        helper::MemoryFree(v);
    }
}

}  // namespace

namespace helper {

void FreeStr(JsonValue &value)
{
    // Clearing the word after the drop makes a second call harmless, because HoldsStorage then
    // finds nothing to release. The tag stays as it was, and callers that want another one set it
    // themselves.
    if (value.HoldsStorage()) {
        DropStorage(JsonAccess::Str(value));
        JsonAccess::SetWord(value, 0);
    }
}

void FreeArray(JsonValue &value)
{
    if (!value.HoldsStorage()) {
        return;
    }
    JsonList *arr = JsonAccess::Arr(value);
    // Children go first, since they live inside the list and can't be reached once it is dropped.
    for (auto &e : *arr) {
        ReleaseHeld(e);
    }
    DropStorage(arr);
    JsonAccess::SetWord(value, 0);
}

void FreeObj(JsonValue &value)
{
    if (!value.HoldsStorage()) {
        return;
    }
    JsonObject *obj = JsonAccess::Obj(value);
    // A small object lies in a few lines, fetched with its first member.
    if (obj->size() < kFarMembers) {
        for (auto &member : *obj) {
            ReleaseHeld(member.second);
        }
        DropStorage(obj);
        JsonAccess::SetWord(value, 0);
        return;
    }
    // Members of a large object lie far apart: while one member's tree is
    // released, the member after it is fetched, and the one after that is
    // located (its node was fetched a round earlier).
    const auto end = obj->end();
    // Three positions move in step. With members m0, m1, m2 and m3, the first round fetches the
    // node of m2 and the storage of m1, then releases m0; the next round fetches the node of m3
    // and the storage of m2, then releases m1.
    auto it = obj->begin();
    auto ahead = it == end ? end : std::next(it);
    while (it != end) {
        auto further = end;
        if (ahead != end) {
            further = std::next(ahead);
            if (further != end) {
                __builtin_prefetch(&*further);
            }
            // A member's storage was made in one run, from its own start
            // onwards: its first lines are fetched whole.
            const char *held = reinterpret_cast<const char *>(ahead->second.PayloadWord());
            // For a number the payload word is the value itself and not an address, hence the tag
            // check before it is used as one.
            if (held != nullptr && ahead->second.type_ <= JSON_OBJECT) {
                for (size_t line = 0; line < kAheadLines; ++line) {
                    __builtin_prefetch(held + line * 64);
                }
            }
        }
        // Only the member's value is released here. Its node stays in the map until the map is
        // dropped, so the iterators remain valid.
        ReleaseHeld(it->second);
        it = ahead;
        ahead = further;
    }
    DropStorage(obj);
    JsonAccess::SetWord(value, 0);
}

// Indexed by the type tag, so the entries must keep the enum's order: string, array, object, then
// a null for each tag that owns nothing. A new tag needs its slot here and must not shift the
// first three.
const FreeFunc g_memFreeFuncMap[JSON_INVALID + 1] = {
    FreeStr, FreeArray, FreeObj, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

void MemoryFree(JsonValue &value)
{
    if (value.type_ <= JSON_INVALID && g_memFreeFuncMap[value.type_] != nullptr) {
        g_memFreeFuncMap[value.type_](value);
    }
}

}  // namespace helper

void JsonValue::ReleaseHeld() noexcept
{
    // The qualified name is required: inside the class, lookup would stop at this member and not
    // find the free function.
    NanoJson::ReleaseHeld(*this);
}

namespace {

// Storage holding a copy of `from`'s tree, on the heap (null: no memory).
// Each element and member is copied by its own copy constructor.
uint64_t CopyStorage(const JsonValue &from) noexcept
{
    // A number or flag travels as its raw word, and a container tag without storage yields 0. The
    // caller therefore can't read 0 alone as a failure.
    if (from.type_ > JSON_OBJECT || !from.HoldsStorage()) {
        return from.PayloadWord();
    }
    if (from.type_ == JSON_STRING) {
        const JsonText *text = JsonAccess::Str(from);
        return reinterpret_cast<uint64_t>(MakeStorage<JsonText>(HeapResource(), text->data(), text->size()));
    }
    if (from.type_ == JSON_ARRAY) {
        const JsonList *src = JsonAccess::Arr(from);
        JsonList *arr = MakeStorage<JsonList>(HeapResource());
        if (arr == nullptr) {
            return 0;
        }
        // The function is noexcept, so an exception from growing the list has to end here, or the
        // process would terminate.
        try {
            arr->reserve(src->size());
            for (const JsonValue &e : *src) {
                // The element's copy constructor doesn't throw. An element that runs out of memory
                // arrives as JSON_INVALID, and the rest of the array is still copied.
                arr->push_back(e);
            }
        } catch (...) {
            DropStorage(arr);
            return 0;
        }
        return reinterpret_cast<uint64_t>(arr);
    }
    const JsonObject *src = JsonAccess::Obj(from);
    // Starting with the source's bucket count spares the copy from growing its table step by step
    // while it fills.
    JsonObject *obj = MakeStorage<JsonObject>(HeapResource(), src->bucket_count());
    if (obj == nullptr) {
        return 0;
    }
    try {
        for (const auto &[key, member] : *src) {
            obj->emplace(key, member);
        }
    } catch (...) {
        DropStorage(obj);
        return 0;
    }
    return reinterpret_cast<uint64_t>(obj);
}

}  // namespace

JsonValue::JsonValue(const JsonValue &other) noexcept : type_(other.type_)
{
    payload_.word = CopyStorage(other);
    // A zero word means failure only if the source had storage to copy. An integer 0 also gives a
    // zero word and keeps its tag, while a string whose copy gives zero becomes JSON_INVALID.
    if (payload_.word == 0 && other.type_ <= JSON_OBJECT && other.HoldsStorage()) {
        type_ = JSON_INVALID;
        PROF_LOGE("%s", kNoMemory);
    }
}

JsonValue &JsonValue::operator=(const JsonValue &other) noexcept
{
    if (this != &other) {
        // The full copy is made before anything is released, so a value can be assigned from one
        // of its own descendants. If memory runs out, the target ends up JSON_INVALID and its
        // former content is gone.
        JsonValue copy(other);
        *this = std::move(copy);
    }
    return *this;
}

JsonValue &JsonValue::operator=(JsonValue &&other) noexcept
{
    if (this == &other) {
        return *this;
    }
    // Taken out first: `other` may lie inside what this value releases.
    const JsonValueType type = other.type_;
    const uint64_t word = other.payload_.word;
    // `other` gives up its storage before this value is released. Otherwise, with `other` an
    // element of this array, the release would free the very storage being taken over.
    other.DropHold();
    NanoJson::ReleaseHeld(*this);
    type_ = type;
    payload_.word = word;
    return *this;
}

JsonValue &JsonValue::SetInt(int64_t v)
{
    // Must come before the two writes, because the release depends on the old tag and the old
    // pointer.
    NanoJson::ReleaseHeld(*this);
    type_ = JSON_INT;
    payload_.i = v;
    return *this;
}

JsonValue &JsonValue::SetUint(uint64_t v)
{
    NanoJson::ReleaseHeld(*this);
    type_ = JSON_UINT;
    payload_.u = v;
    return *this;
}

JsonValue &JsonValue::operator=(double v)
{
    NanoJson::ReleaseHeld(*this);
    type_ = JSON_DOUBLE;
    payload_.d = v;
    return *this;
}

JsonValue &JsonValue::operator=(bool v)
{
    NanoJson::ReleaseHeld(*this);
    type_ = JSON_BOOL;
    // The whole word is written, so the wider integer reads see exactly 0 or 1.
    payload_.word = v ? 1 : 0;
    return *this;
}

JsonValue &JsonValue::SetText(std::string_view text)
{
    // A string that already has storage is overwritten in place, which saves a new allocation.
    if (type_ == JSON_STRING && HoldsStorage()) {
        try {
            payload_.str->assign(text.data(), text.size());
            return *this;
        } catch (...) {
            helper::FreeStr(*this);
            type_ = JSON_INVALID;
            PROF_LOGE("%s", kNoMemory);
            return *this;
        }
    }
    NanoJson::ReleaseHeld(*this);
    // A former number is left in the word by the release. Clearing it means a failed allocation
    // leaves JSON_INVALID with an empty word.
    payload_.word = 0;
    JsonText *s = MakeStorage<JsonText>(HeapResource(), text.data(), text.size());
    if (s == nullptr) {
        type_ = JSON_INVALID;
        PROF_LOGE("%s", kNoMemory);
        return *this;
    }
    type_ = JSON_STRING;
    payload_.str = s;
    return *this;
}

JsonValue &JsonValue::operator[](const std::string &key)
{
    // A value without storage turns into an object on first use, even if it was tagged as an
    // array. Looking up an absent key inserts it, so use Contains for a pure test. On failure the
    // reference returned is to this value itself, not to a member.
    if (!HoldsStorage()) {
        JsonObject *obj = MakeStorage<JsonObject>(HeapResource());
        if (obj == nullptr) {
            type_ = JSON_INVALID;
            PROF_LOGE("%s", kNoMemory);
            return *this;
        }
        type_ = JSON_OBJECT;
        payload_.obj = obj;
    } else if (type_ != JSON_OBJECT) {
        PROF_LOGE("Invalid visit for object variable");
        return *this;
    }
    try {
        return (*payload_.obj)[key];
    } catch (...) {
        PROF_LOGE("%s", kNoMemory);
        return *this;
    }
}

JsonValue &JsonValue::operator[](uint64_t index)
{
    // Indexing never grows the list: with 3 elements, index 2 is the last one accepted, and 3 is
    // logged and returns this value itself.
    if (type_ == JSON_ARRAY && HoldsStorage() && index < payload_.arr->size()) {
        return (*payload_.arr)[index];
    }
    PROF_LOGE("Invalid visit for array variable");
    return *this;
}

bool JsonValue::Contains(const std::string &key) const
{
    // An invalid or empty value answers false silently; a string or array with storage is logged
    // as a misuse.
    if (type_ == JSON_INVALID || !HoldsStorage()) {
        return false;
    }
    if (type_ != JSON_OBJECT) {
        PROF_LOGE("Invalid data type");
        return false;
    }
    return payload_.obj->count(key) != 0;
}

void JsonValue::SetArraySize(uint64_t count)
{
    // Existing content is never resized or replaced; the call is logged and leaves the value
    // unchanged.
    if (HoldsStorage()) {
        PROF_LOGE("SetArraySize is only valid for JsonValue without allocating memory");
        return;
    }
    JsonList *arr = MakeStorage<JsonList>(HeapResource(), count);
    if (arr == nullptr) {
        type_ = JSON_INVALID;
        PROF_LOGE("%s", kNoMemory);
        return;
    }
    type_ = JSON_ARRAY;
    payload_.arr = arr;
}

void JsonValue::PushBack(const JsonValue &value)
{
    if (type_ != JSON_ARRAY) {
        PROF_LOGE("PushBack() is only valid for ARRAY type");
        return;
    }
    // An array tag may come without a list, which is then made on the first append.
    if (!HoldsStorage()) {
        JsonList *arr = MakeStorage<JsonList>(HeapResource());
        if (arr == nullptr) {
            type_ = JSON_INVALID;
            PROF_LOGE("%s", kNoMemory);
            return;
        }
        payload_.arr = arr;
    }
    // Copied before the append: `value` may lie in this very array, which
    // the append can move.
    JsonValue element(value);
    try {
        payload_.arr->push_back(std::move(element));
    } catch (...) {
        // The failed append is only logged, and the value keeps its array tag.
        PROF_LOGE("%s", kNoMemory);
    }
}

template <>
bool JsonValue::GetValue<bool>() const
{
    if (type_ == JSON_BOOL || type_ == JSON_INT || type_ == JSON_UINT) {
        return (payload_.word & 0xFFu) != 0;
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for boolean variable");
    }
    return false;
}

template <>
double JsonValue::GetValue<double>() const
{
    // Integers aren't converted: a JSON_INT holding 3 is logged as a mismatch and reads as 0.0.
    if (type_ == JSON_DOUBLE) {
        return payload_.d;
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for double variable");
    }
    return 0.0;
}

template <>
long JsonValue::GetValue<long>() const
{
    if (type_ == JSON_BOOL || type_ == JSON_INT || type_ == JSON_UINT) {
        // The word is reinterpreted without a range check, so a JSON_UINT of 18446744073709551615
        // reads as -1 where long has 64 bits.
        return payload_.i;
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for int variable");
    }
    return 0;
}

template <>
int JsonValue::GetValue<int>() const
{
    if (type_ == JSON_BOOL || type_ == JSON_INT || type_ == JSON_UINT) {
        // Keeps the low 32 bits only: 4294967298 reads as 2.
        return static_cast<int>(static_cast<uint32_t>(payload_.word & 0xFFFFFFFFu));
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for int variable");
    }
    return 0;
}

template <>
unsigned long JsonValue::GetValue<unsigned long>() const
{
    if (type_ == JSON_BOOL || type_ == JSON_INT || type_ == JSON_UINT) {
        return payload_.u;
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for uint variable");
    }
    return 0;
}

template <>
unsigned int JsonValue::GetValue<unsigned int>() const
{
    if (type_ == JSON_BOOL || type_ == JSON_INT || type_ == JSON_UINT) {
        // The same cut applies to negative numbers: a JSON_INT of -1 reads as 4294967295.
        return static_cast<unsigned int>(payload_.word & 0xFFFFFFFFu);
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for uint variable");
    }
    return 0;
}

template <>
void *JsonValue::GetValue<void *>() const
{
    // The result is nullptr in every case, so a mismatch shows only in the log, and here
    // JSON_INVALID is logged too.
    if (type_ != JSON_NULL) {
        PROF_LOGE("Invalid data type for null variable");
    }
    return nullptr;
}

template <>
std::string JsonValue::GetValue<std::string>() const
{
    if (type_ == JSON_STRING && HoldsStorage()) {
        return std::string(payload_.str->data(), payload_.str->size());
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for string variable");
    }
    return {};
}

template <>
JsonArray JsonValue::GetValue<JsonArray>() const
{
    if (type_ == JSON_ARRAY && HoldsStorage()) {
        // The caller gets its own list, with each element copied as a full tree; changing it
        // doesn't affect this value.
        return JsonArray(payload_.arr->begin(), payload_.arr->end());
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for array variable: type %d", static_cast<int>(type_));
    }
    return {};
}

template <>
JsonObject JsonValue::GetValue<JsonObject>() const
{
    if (type_ == JSON_OBJECT && HoldsStorage()) {
        return *payload_.obj;
    }
    if (type_ != JSON_INVALID) {
        PROF_LOGE("Invalid data type for object variable: type %d", static_cast<int>(type_));
    }
    return {};
}

std::string JsonValue::operator()() const
{
    return helper::ToString(*this);
}

}  // namespace NanoJson
