// The JSON value model: tags, typed reads and their error lines, containers
// and the release of a tree.
#include "nano_json.h"

#include "prof_log_fixture.h"

namespace {

using namespace NanoJson;

// Checks how a JSON value changes tag as it is read, indexed, assigned and released, and which
// error lines each refused operation writes. Each test builds its values in memory, calls one
// group of operations, then compares results and log lines. The log accumulates within a test, so
// an expected count covers every call since the start or the last ClearLog, and reordering calls
// can change it.
class JsonValueTest : public devproftest::ProfLogTest {
protected:
    // Counts lines holding the text, but gives 0 unless some line also carries the json_value.cpp
    // prefix, so a wrong level or source file shows up as a missing error.
    size_t Errors(const std::string &text) const { return LogWith("31 3 [json_value.cpp:" ).empty() ? 0 : LogWith(text).size(); }
};

TEST_F(JsonValueTest, DefaultValueIsInvalidAndReadsAsZero)
{
    JsonValue v;
    EXPECT_EQ(v.type_, JSON_INVALID);
    EXPECT_EQ(v.GetValue<int>(), 0);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(v.GetValue<void *>(), nullptr);
    EXPECT_EQ(Errors("Invalid data type for null variable"), 1u);
    JsonValue n(JSON_NULL);
    EXPECT_EQ(n.GetValue<void *>(), nullptr);
    // Still 1, not 2: the log was not cleared, so this proves that reading a JSON_NULL value as a
    // pointer adds no error.
    EXPECT_EQ(Errors("Invalid data type for null variable"), 1u);
}

struct ReadCase {
    const char *name;
    JsonValue value;
    long asLong;
    int asInt;
    unsigned long asUlong;
    bool asBool;
    double asDouble;
    const char *errorOfIntReads;  // nullptr: the integer reads log nothing
};

// The static type of the assigned expression picks the overload and so the tag, which is why the
// word is cast for JSON_INT. Any other tag leaves the value JSON_INVALID.
JsonValue Make(JsonValueType t, uint64_t word)
{
    JsonValue v;
    if (t == JSON_INT) {
        v = static_cast<int64_t>(word);
    } else if (t == JSON_UINT) {
        v = word;
    } else if (t == JSON_BOOL) {
        v = word != 0;
    }
    return v;
}

// Reads each value as five types. The integers are reinterpreted rather than range checked:
// 4294967297 is 2^32 + 1 and reads as int 1, and int 256 (0x100) reads as false because its low
// byte is zero, while 2 reads as true.
TEST_F(JsonValueTest, TypedReadsOfNumbersAndBools)
{
    JsonValue d;
    d = 2.5;
    const ReadCase cases[] = {
        {"uint 7", Make(JSON_UINT, 7), 7, 7, 7, true, 0.0, nullptr},
        {"bool true", Make(JSON_BOOL, 1), 1, 1, 1, true, 0.0, nullptr},
        {"int 256", Make(JSON_INT, 256), 256, 256, 256, false, 0.0, nullptr},
        {"int 2", Make(JSON_INT, 2), 2, 2, 2, true, 0.0, nullptr},
        {"int 4294967297", Make(JSON_INT, 4294967297ULL), 4294967297L, 1, 4294967297UL, true, 0.0, nullptr},
        {"int -1", Make(JSON_INT, static_cast<uint64_t>(-1)), -1, -1, ~0UL, true, 0.0, nullptr},
        {"double 2.5", d, 0, 0, 0, false, 2.5, "Invalid data type for int variable"},
    };
    for (const auto &c : cases) {
        ClearLog();
        EXPECT_EQ(c.value.GetValue<long>(), c.asLong) << c.name;
        EXPECT_EQ(c.value.GetValue<int>(), c.asInt) << c.name;
        EXPECT_EQ(c.value.GetValue<unsigned long>(), c.asUlong) << c.name;
        EXPECT_EQ(c.value.GetValue<bool>(), c.asBool) << c.name;
        EXPECT_EQ(c.value.GetValue<double>(), c.asDouble) << c.name;
        if (c.errorOfIntReads != nullptr) {
            EXPECT_EQ(LogWith(c.errorOfIntReads).size(), 2u) << c.name;
        } else {
            // The double read is the single mismatch here; a total of one line proves that the
            // integer and bool reads stayed silent.
            EXPECT_EQ(LogWith("Invalid data type for double variable").size(), 1u) << c.name;
            EXPECT_EQ(LogLines().size(), 1u) << c.name;
        }
    }
    ClearLog();
    JsonValue i;
    i = 3;
    EXPECT_EQ(i.GetValue<double>(), 0.0);
    JsonValue s;
    s = "text";
    EXPECT_EQ(s.GetValue<unsigned int>(), 0u);
    EXPECT_EQ(LogWith("Invalid data type for uint variable").size(), 1u);
    EXPECT_EQ(s.GetValue<bool>(), false);
    EXPECT_EQ(LogWith("Invalid data type for boolean variable").size(), 1u);
    helper::MemoryFree(s);
}

// Indexing by name turns an untyped value into an object and adds an untyped member, which prints
// as nothing after the colon.
TEST_F(JsonValueTest, MemberAccessCreatesAndRefuses)
{
    JsonValue obj;
    EXPECT_FALSE(obj.Contains("a"));
    JsonValue &a = obj["a"];
    EXPECT_EQ(obj.type_, JSON_OBJECT);
    EXPECT_EQ(a.type_, JSON_INVALID);
    EXPECT_TRUE(obj.Contains("a"));
    EXPECT_EQ(obj(), "{\"a\":}");

    JsonValue zero;
    zero = 0;  // a zero payload holds no storage: becomes an object
    zero["k"];
    EXPECT_EQ(zero.type_, JSON_OBJECT);
    EXPECT_EQ(zero(), "{\"k\":}");

    JsonValue five;
    five = 5;
    // A refused lookup returns the value itself, so writing through this reference would overwrite
    // five.
    JsonValue &same = five["k"];
    EXPECT_EQ(&same, &five);
    EXPECT_EQ(five.type_, JSON_INT);
    EXPECT_EQ(LogWith("Invalid visit for object variable").size(), 1u);
    EXPECT_FALSE(five.Contains("k"));
    // One line for the whole test, so Contains on the untyped obj above was silent, while on a
    // number it logs.
    EXPECT_EQ(LogWith("Invalid data type").size(), 1u);
    helper::MemoryFree(obj);
    helper::MemoryFree(zero);
}

TEST_F(JsonValueTest, ArraysBySizeAndPushBack)
{
    JsonValue arr;
    arr.SetArraySize(3);
    ASSERT_EQ(arr.type_, JSON_ARRAY);
    EXPECT_EQ(arr.GetValue<JsonArray>().size(), 3u);
    EXPECT_EQ(arr[0u].type_, JSON_INVALID);
    // A second sizing is refused with a log line, and the three elements stay.
    arr.SetArraySize(5);
    EXPECT_EQ(LogWith("SetArraySize is only valid for JsonValue without allocating memory").size(), 1u);
    EXPECT_EQ(arr.GetValue<JsonArray>().size(), 3u);
    arr[0u] = 1;
    arr[2u] = 2;
    EXPECT_EQ(arr(), "[1,,2]");
    // Valid indexes are 0 to 2; index 3 logs and returns the array itself.
    JsonValue &out = arr[uint64_t{3}];
    EXPECT_EQ(&out, &arr);
    EXPECT_EQ(LogWith("Invalid visit for array variable").size(), 1u);

    JsonValue invalid;
    // Unlike indexing by name, PushBack does not give an untyped value a type.
    invalid.PushBack(JsonValue(JSON_NULL));
    EXPECT_EQ(LogWith("PushBack() is only valid for ARRAY type").size(), 1u);
    JsonValue list(JSON_ARRAY);
    JsonValue text;
    text = "x";
    list.PushBack(text);  // the list takes the string's storage
    list.PushBack(JsonValue(JSON_NULL));
    EXPECT_EQ(list(), "[\"x\",null]");
    helper::MemoryFree(arr);
    helper::MemoryFree(list);
}

TEST_F(JsonValueTest, AssignmentsReuseOrReleaseStorage)
{
    JsonValue s;
    s = "first";
    const uint64_t storage = s.PayloadWord();
    s = std::string("second");
    // An equal payload word shows that the second string went into the storage already held.
    EXPECT_EQ(s.PayloadWord(), storage);
    EXPECT_EQ(s.GetValue<std::string>(), "second");
    // A number over held storage releases it (LeakSanitizer checks).
    s = 7;
    EXPECT_EQ(s.type_, JSON_INT);
    JsonValue o;
    o["x"] = "text";
    o = true;
    EXPECT_EQ(o.type_, JSON_BOOL);
    // A string tag without text behind it: reading logs an error and gives an empty string, yet
    // printing still writes a pair of quotes.
    JsonValue str(JSON_STRING);
    EXPECT_EQ(str.GetValue<std::string>(), "");
    EXPECT_EQ(LogWith("Invalid data type for string variable").size(), 1u);
    EXPECT_EQ(str(), "\"\"");
}

TEST_F(JsonValueTest, ReleaseFreesEveryLevelOnce)
{
    JsonValue root;
    root["list"] = JsonValue(JSON_ARRAY);
    JsonValue inner;
    inner["deep"] = "text";
    // Only one of the two elements is filled, so the release also has to pass over an untyped one.
    inner["more"].SetArraySize(2);
    inner["more"][0u] = "a";
    root["list"].PushBack(inner);
    root["name"] = "n";
    helper::MemoryFree(root);
    // Release drops the storage but keeps the tag, so the value still prints as an empty object.
    EXPECT_EQ(root.type_, JSON_OBJECT);
    EXPECT_FALSE(root.HoldsStorage());
    helper::MemoryFree(root);  // nothing left to free
    EXPECT_EQ(root(), "{}");
}

}  // namespace
