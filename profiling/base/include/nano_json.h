// The profiling library's own JSON library.
//
// A JsonValue is a one-byte type tag and one 8-byte payload (a number, a
// bool or a pointer to string, array or object storage made on first need).
// Every value owns what it points to, alone: copying a value copies its
// whole tree, storing a value (PushBack, assignment to a member or element,
// a document) stores such a copy, and a move hands the storage over and
// leaves the source an empty value of its type. So no order of copies,
// stores, moves and assignments leaves two owners of one piece of storage,
// and a value releases its tree when it goes, when something else is
// assigned over it, or early with helper::MemoryFree. Typed reads never
// throw: the wrong type logs an error and reads as zero.
//
// Json is a document whose root is an object; it owns its tree. The reader
// is lenient (commas and colons optional, repeated keys replace, text after
// the root ignored, at most 1 MiB, at most 64 levels deep); the writer is
// compact, prints doubles as "%f" and escapes strings the standard way.
#ifndef DEVPROF_NANO_JSON_H
#define DEVPROF_NANO_JSON_H

#include <array>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace NanoJson {

enum JsonValueType : uint8_t {
    JSON_STRING = 0,
    JSON_ARRAY = 1,
    JSON_OBJECT = 2,
    JSON_DOUBLE = 3,
    JSON_INT = 4,
    JSON_UINT = 5,
    JSON_BOOL = 6,
    JSON_NULL = 7,
    JSON_INVALID = 8,
};

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Object storage sits on a polymorphic allocator, so a parsed document's
// members come from the document's arena; copies handed out (GetValue) use
// the heap and live on their own.
using JsonObject = std::pmr::unordered_map<std::string, JsonValue>;

class JsonValue {
public:
    JsonValue(JsonValueType type = JSON_INVALID) : type_(type) { payload_.word = 0; }
    // A copy of the whole tree, on the heap; without memory for it the copy
    // is JSON_INVALID and the failure is logged.
    JsonValue(const JsonValue &other) noexcept;
    // Takes the storage over; `other` keeps its type and holds nothing.
    JsonValue(JsonValue &&other) noexcept : type_(other.type_)
    {
        payload_.word = other.payload_.word;
        other.DropHold();
    }
    // The copy is made before what this value held is released: `other` may
    // lie inside this very tree.
    JsonValue &operator=(const JsonValue &other) noexcept;
    JsonValue &operator=(JsonValue &&other) noexcept;
    ~JsonValue()
    {
        if (type_ <= JSON_OBJECT && payload_.word != 0) {
            ReleaseHeld();
        }
    }

    JsonValue &operator=(int32_t v) { return SetInt(v); }
    JsonValue &operator=(int64_t v) { return SetInt(v); }
    JsonValue &operator=(uint32_t v) { return SetUint(v); }
    JsonValue &operator=(uint64_t v) { return SetUint(v); }
    JsonValue &operator=(double v);
    JsonValue &operator=(bool v);
    JsonValue &operator=(const std::string &text) { return SetText(text); }
    JsonValue &operator=(const char *text) { return SetText(text != nullptr ? text : ""); }

    // Object member; an absent key is created as JSON_INVALID.
    JsonValue &operator[](const std::string &key);
    JsonValue &operator[](const char *key) { return (*this)[std::string(key != nullptr ? key : "")]; }
    // Array element; out of range gives the value itself and an error line.
    JsonValue &operator[](uint64_t index);
    JsonValue &operator[](int index) { return (*this)[static_cast<uint64_t>(index)]; }
    JsonValue &operator[](unsigned int index) { return (*this)[static_cast<uint64_t>(index)]; }

    bool Contains(const std::string &key) const;
    void SetArraySize(uint64_t count);
    // Appends a copy of `value`: the array owns what it holds.
    void PushBack(const JsonValue &value);

    template <typename T>
    T GetValue() const;

    // The value's text.
    std::string operator()() const;

    bool HoldsStorage() const { return payload_.word != 0; }
    uint64_t PayloadWord() const { return payload_.word; }

    // The tag: JSON_INVALID marks an absent key to the records that read it.
    JsonValueType type_;

private:
    friend struct JsonAccess;
    friend class Json;

    // A string, array or object gives its storage up (it was handed over).
    void DropHold() noexcept
    {
        if (type_ <= JSON_OBJECT) {
            payload_.word = 0;
        }
    }
    // Releases the string, array or object storage this value holds.
    void ReleaseHeld() noexcept;

    JsonValue &SetInt(int64_t v);
    JsonValue &SetUint(uint64_t v);
    JsonValue &SetText(std::string_view text);

    union Payload {
        uint64_t word;
        int64_t i;
        uint64_t u;
        double d;
        std::pmr::string *str;
        std::pmr::vector<JsonValue> *arr;
        JsonObject *obj;
    } payload_;
};

template <> bool JsonValue::GetValue<bool>() const;
template <> double JsonValue::GetValue<double>() const;
template <> long JsonValue::GetValue<long>() const;
template <> int JsonValue::GetValue<int>() const;
template <> unsigned long JsonValue::GetValue<unsigned long>() const;
template <> unsigned int JsonValue::GetValue<unsigned int>() const;
template <> void *JsonValue::GetValue<void *>() const;
template <> std::string JsonValue::GetValue<std::string>() const;
template <> JsonArray JsonValue::GetValue<JsonArray>() const;
template <> JsonObject JsonValue::GetValue<JsonObject>() const;

namespace helper {

using FreeFunc = void (*)(JsonValue &);
// Release function per type tag (null: nothing to release).
extern const FreeFunc g_memFreeFuncMap[JSON_INVALID + 1];

void MemoryFree(JsonValue &value);
void FreeStr(JsonValue &value);
void FreeArray(JsonValue &value);
void FreeObj(JsonValue &value);

// Reads one value from the front of `text` into `value`; `text` is left at
// the unread rest. Throws std::runtime_error for text over 1 MiB or text
// that ends where a value must follow; false for malformed text.
bool Parse(std::string_view &text, JsonValue &value);
bool GetJsonStr(std::string_view &text, JsonValue &value);
bool GetJsonBool(std::string_view &text, JsonValue &value);
bool GetJsonNum(std::string_view &text, JsonValue &value);
bool GetJsonNull(std::string_view &text, JsonValue &value);
bool GetJsonArray(std::string_view &text, JsonValue &value);
bool GetJsonObj(std::string_view &text, JsonValue &value);
void RemoveWhitespaces(std::string_view &text);
void RemoveRedundantSym(std::string_view &text);

using ReaderFunc = bool (*)(std::string_view &, JsonValue &, int depth);
// Reader per first character of a value (null: no value starts so).
extern const std::array<ReaderFunc, 256> g_fromJsonFuncMap;

std::string ToString(const JsonValue &value);
std::string ObjToJson(const JsonValue &value);
std::string ArrayToJson(const JsonValue &value);
std::string StrToJson(const JsonValue &value);
std::string BoolToJson(const JsonValue &value);
std::string IntToJson(const JsonValue &value);
std::string UintToJson(const JsonValue &value);
std::string DoubleToJson(const JsonValue &value);

using WriterFunc = void (*)(const JsonValue &, std::string &out);
// Writer per type tag (null: JSON_NULL is written before the table, an
// unassigned value writes nothing).
extern const WriterFunc g_toJsonFuncMap[JSON_INVALID + 1];

constexpr size_t JSON_MAX_TEXT = 0x100000;
constexpr int JSON_MAX_DEPTH = 64;

class JsonArena;
// Drops a document's reference to its arena.
struct JsonArenaRelease {
    void operator()(JsonArena *arena) const noexcept;
};

}  // namespace helper

class Json {
public:
    Json();
    // Takes an object value over; throws std::runtime_error for any other
    // value.
    explicit Json(JsonValue value);
    // Throws std::runtime_error with the reader's message.
    explicit Json(const std::string &text);
    ~Json();
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    Json(Json &&other) noexcept;
    Json &operator=(Json &&other) noexcept;

    void Parse(const std::string &text);
    void Insert(JsonValue value);
    Json &RemoveByKey(const std::string &key);
    JsonValue &operator[](const std::string &key) { return root_[key]; }
    Json &operator=(JsonValue value);
    std::string ToString() const { return helper::ToString(root_); }
    JsonValue GetJsonValue() const { return root_; }
    bool Contains(const std::string &key) const { return root_.Contains(key); }
    JsonObject::const_iterator Begin() const;
    JsonObject::const_iterator End() const;

private:
    JsonValue root_;
    // Storage of the parsed tree; made by the first Parse.
    std::unique_ptr<helper::JsonArena, helper::JsonArenaRelease> arena_;
};

}  // namespace NanoJson

#endif
