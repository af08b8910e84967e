// JSON text through the reader and writer: a fixture table run through the
// nanojson_check program, then number extremes, nesting limits and the
// document's own operations in process.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nano_json.h"
#include "prof_log_fixture.h"
#include "testsupport/run_program.h"

namespace {

using namespace NanoJson;

struct TextCase {
    const char *input;
    const char *output;  // sorted writer text, or the error text
    int status;          // 0 parsed, 1 refused
};

// Each row is one file read by the tool; objects are printed with their
// members in key order.
const TextCase kTextCases[] = {
    {R"({"a":1})", R"({"a":1})", 0},
    {R"({"a":-1})", R"({"a":-1})", 0},
    {R"({"a":1.5})", R"({"a":1.500000})", 0},
    {R"({"a" 1 "b" 2})", R"({"a":1,"b":2})", 0},
    {R"({"a":1,,,"b":2})", R"({"a":1,"b":2})", 0},
    {R"({"a":,"b":2})", R"({"b":2})", 0},
    {R"({"a"::: 1})", R"({"a":1})", 0},
    {R"({"a":1,"a":"x"})", R"({"a":"x"})", 0},
    {R"({"s":"  x"})", R"({"s":"x"})", 0},
    {R"({"s":"a\"b"})", R"({"s":"a\"b"})", 0},
    {R"({"s":"\\ \/ \b\f\n\r\t \u00e9 \ud83d\ude00"})", "{\"s\":\"\\\\ / \\b\\f\\n\\r\\t \xc3\xa9 \xf0\x9f\x98\x80\"}", 0},
    {R"({"s":"12345678\"9abcdef0\\x","0123456789abcdef\"k":"v"})",
     R"({"0123456789abcdef\"k":"v","s":"12345678\"9abcdef0\\x"})", 0},
    {R"({"s":"bad \q escape"})", "Input json string error", 1},
    {R"({"s":"lone \ud83d"})", "Input json string error", 1},
    {R"({"x","result_dir":"/etc"})", R"({"result_dir":"/etc"})", 0},
    {"[1,2]", "Input json string error", 1},
    {R"({"l":[1 2]})", R"({"l":[1,2]})", 0},
    {R"({"l":[1,[true,false],{"k":null}]})", R"({"l":[1,[true,false],{"k":null}]})", 0},
    {R"({"a":1} trailing words)", R"({"a":1})", 0},
    {R"({"a":)", "Input string is empty", 1},
    {"{", "Input json string error", 1},
    {" \t\r\n ", "Input string is empty", 1},
    {"", "Input string is empty", 1},
    {R"({"n":null})", R"({"n":null})", 0},
    {R"({"n":01})", R"({"n":1})", 0},
    {R"({"n":00})", "Input json string error", 1},
    {R"({"n":5.})", "Input json string error", 1},
    {R"({"n":-.5})", "Input json string error", 1},
    {R"({"n":-})", "Input json string error", 1},
    {R"({"n":1e3})", R"({"n":1000.000000})", 0},
    {R"({"a":12345678,"b":1234567890123456,"c":123456789.5,"d":12345678e2,"e":-00000000000000000001,"f":123456789012})",
     R"({"a":12345678,"b":1234567890123456,"c":123456789.500000,"d":1234567800.000000,"e":-1,"f":123456789012})", 0},
    {R"({"n":0.5,"m":-0.25})", R"({"m":-0.250000,"n":0.500000})", 0},
    {R"({"n":1e999})", "Input json string error", 1},
    {R"({"n":18446744073709551616})", "Input json string error", 1},
    {R"({"n":-9223372036854775809})", "Input json string error", 1},
    {R"({"b":tru})", "Input json string error", 1},
    {R"({"k":x})", "Input json string error", 1},
    {R"({"s":"unterminated})", "Input json string error", 1},
    {R"({"l":[1,2)", "Input json string error", 1},
    {R"({"l":[)", "Input string is empty", 1},
    {"{}", "{}", 0},
};

class JsonTextTest : public devproftest::ProfLogTest {
protected:
    testsupport::ProgramResult Check(const std::string &text)
    {
        tree_.WriteFile("/in.json", text);
        return testsupport::RunProgram(
            {testsupport::BuiltProgram("nanojson_check"), "--sorted", tree_.Path("/in.json")});
    }
};

TEST_F(JsonTextTest, FixtureTableThroughTheTool)
{
    // One run reads every fixture file and prints one line per file.
    std::vector<std::string> argv = {testsupport::BuiltProgram("nanojson_check"), "--sorted"};
    std::string expected;
    int refused = 0;
    for (size_t i = 0; i < std::size(kTextCases); ++i) {
        const std::string name = "/case" + std::to_string(i) + ".json";
        tree_.WriteFile(name, kTextCases[i].input);
        argv.push_back(tree_.Path(name));
        expected += std::string(kTextCases[i].output) + "\n";
        refused += kTextCases[i].status;
    }
    auto r = testsupport::RunProgram(argv);
    EXPECT_EQ(r.exitStatus, refused > 0 ? 1 : 0);
    std::vector<std::string> got;
    std::string line;
    for (char ch : r.out) {
        if (ch == '\n') {
            got.push_back(line);
            line.clear();
        } else {
            line += ch;
        }
    }
    ASSERT_EQ(got.size(), std::size(kTextCases)) << r.out;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i], kTextCases[i].output) << kTextCases[i].input;
    }
}

TEST_F(JsonTextTest, OneMebibyteIsTheLimit)
{
    const size_t limit = 1048576;
    std::string body = R"({"pad":")";
    std::string exact = body + std::string(limit - body.size() - 2, 'x') + "\"}";
    ASSERT_EQ(exact.size(), limit);
    auto r = Check(exact);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.size(), limit + 1);
    r = Check(exact + " ");
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "The length of input string is out of range(1M)\n");
}

// A large root is sized from its first member: a long run of like members,
// or a short first member before one long one, still reads whole.
TEST_F(JsonTextTest, LargeRootsReadWhole)
{
    std::string records = "{";
    for (int i = 0; i < 20000; ++i) {
        records += "\"job_" + std::to_string(i) + "\":{\"n\":" + std::to_string(i) + "},";
    }
    records += "}";
    Json doc(records);
    size_t members = 0;
    for (auto it = doc.Begin(); it != doc.End(); ++it) {
        ++members;
    }
    EXPECT_EQ(members, 20000u);
    EXPECT_EQ(doc["job_19999"]["n"].GetValue<int>(), 19999);

    const std::string oddFirst = R"({"a":1,"pad":")" + std::string(200000, 'x') + R"("})";
    Json odd(oddFirst);
    EXPECT_EQ(odd["a"].GetValue<int>(), 1);
    EXPECT_EQ(odd["pad"].GetValue<std::string>().size(), 200000u);
}

TEST_F(JsonTextTest, IntegerExtremesRoundTrip)
{
    Json doc(R"({"min":-9223372036854775808,"max":9223372036854775807,"umax":18446744073709551615,"t":1700000000123456789})");
    EXPECT_EQ(doc["min"].type_, JSON_INT);
    EXPECT_EQ(doc["min"].GetValue<long>(), INT64_MIN);
    EXPECT_EQ(doc["max"].type_, JSON_UINT);
    EXPECT_EQ(doc["umax"].GetValue<unsigned long>(), UINT64_MAX);
    EXPECT_EQ(doc["t"].GetValue<unsigned long>(), 1700000000123456789UL);
    Json again(doc.ToString());
    EXPECT_EQ(again["min"].GetValue<long>(), INT64_MIN);
    EXPECT_EQ(again["umax"].GetValue<unsigned long>(), UINT64_MAX);
    Json overflow;
    EXPECT_THROW(overflow.Parse(R"({"n":18446744073709551616})"), std::runtime_error);
    EXPECT_EQ(LogWith("Failed to transfer json 18446744073709551616} to uint.").size(), 1u);
}

TEST_F(JsonTextTest, DeepNestingFailsCleanly)
{
    std::string deep(100000, '[');
    try {
        Json doc("{\"a\":" + deep);
        FAIL() << "parsed";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Input json string error");
    }
    // 64 levels are read; the 65th is refused.
    auto nest = [](int levels) {
        std::string s = "{\"a\":";
        for (int i = 1; i < levels - 1; ++i) {
            s += "[";
        }
        s += "{}";
        for (int i = 1; i < levels - 1; ++i) {
            s += "]";
        }
        return s + "}";
    };
    EXPECT_NO_THROW(Json(nest(64)));
    EXPECT_THROW(Json(nest(65)), std::runtime_error);
}

TEST_F(JsonTextTest, DocumentOperations)
{
    Json fresh;
    EXPECT_EQ(fresh.ToString(), "{}");
    EXPECT_TRUE(fresh.Begin() == fresh.End());

    JsonValue arr(JSON_ARRAY);
    try {
        Json bad(arr);
        FAIL() << "array accepted";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Cannot assign a JsonValue without Object type to Json");
    }
    Json doc(R"({"a":1,"b":"x"})");
    doc = arr;
    EXPECT_EQ(LogWith("Cannot assign a JsonValue without Object type to Json").size(), 1u);
    EXPECT_TRUE(doc.Contains("a"));
    doc.RemoveByKey("absent").RemoveByKey("b");
    EXPECT_EQ(doc.ToString(), R"({"a":1})");

    // Insert overwrites a same-named member and releases what it held.
    Json other(R"({"a":{"deep":[1,2]},"c":true})");
    JsonValue more;
    more["a"] = "replaced";
    more["d"] = 4;
    other.Insert(more);
    Json sorted(other.ToString());
    EXPECT_EQ(sorted["a"].GetValue<std::string>(), "replaced");
    EXPECT_EQ(sorted["d"].GetValue<int>(), 4);

    // Moving hands the tree over; the moved-from document is empty.
    Json moved(std::move(other));
    EXPECT_EQ(other.ToString(), "{}");
    EXPECT_TRUE(moved.Contains("c"));
    size_t members = 0;
    for (auto it = moved.Begin(); it != moved.End(); ++it) {
        ++members;
    }
    EXPECT_EQ(members, 3u);

    JsonValue unassigned;
    unassigned["x"];
    Json withHole(unassigned);
    EXPECT_EQ(withHole.ToString(), R"({"x":})");
}

TEST_F(JsonTextTest, OutsideTextCannotAddMembers)
{
    // A module name carrying quotes stays one member when written and read back.
    Json doc;
    doc["module"] = "x\",\"result_dir\":\"/etc";
    Json back(doc.ToString());
    EXPECT_FALSE(back.Contains("result_dir"));
    EXPECT_EQ(back["module"].GetValue<std::string>(), "x\",\"result_dir\":\"/etc");
}

// A parsed tree's storage comes from its document; what the document hands
// over stays valid after it, and what callers add to the tree is released
// with it (AddressSanitizer and LeakSanitizer check both).
TEST_F(JsonTextTest, ParsedStorageOutlivesTheDocumentWhenHandedOver)
{
    JsonValue kept;
    {
        Json doc(R"({"a":{"list":[1,"two",{"deep":"a text longer than sixteen bytes"}]},"b":"x"})");
        kept = doc["a"];
        doc["a"] = JsonValue();  // the document no longer owns it
        doc["b"] = "replaced by a text longer than sixteen bytes";
        doc["c"]["d"].SetArraySize(2);
        doc["c"]["d"][1] = "added";
    }
    EXPECT_EQ(kept(), R"({"list":[1,"two",{"deep":"a text longer than sixteen bytes"}]})");
    kept["more"] = "added after the document went";
    EXPECT_TRUE(kept.Contains("more"));
    helper::MemoryFree(kept);
    helper::MemoryFree(kept);  // a second release does nothing
    EXPECT_FALSE(kept.HoldsStorage());

    // Parsing again into one document reuses its storage and keeps results right.
    Json doc;
    for (int i = 0; i < 3; ++i) {
        doc.Parse(R"({"n":)" + std::to_string(i) + R"(,"s":"a text longer than sixteen bytes"})");
        EXPECT_EQ(doc["n"].GetValue<int>(), i);
        EXPECT_EQ(doc["s"].GetValue<std::string>(), "a text longer than sixteen bytes");
    }
    Json moved(std::move(doc));
    EXPECT_EQ(moved["n"].GetValue<int>(), 2);

    // A thread keeps released document memory for its next parse and gives
    // it back when it ends (LeakSanitizer checks), also memory released
    // on it from a document parsed elsewhere.
    std::string big = "{";
    for (int i = 0; i < 2000; ++i) {
        big += "\"k" + std::to_string(i) + "\":[\"a text longer than sixteen bytes\"," + std::to_string(i) + "],";
    }
    big += "}";
    auto handed = std::make_unique<Json>(big);
    std::thread worker([&big, &handed] {
        for (int i = 0; i < 2; ++i) {
            Json doc(big);
            EXPECT_EQ(doc["k1999"][1].GetValue<int>(), 1999);
        }
        handed.reset();
    });
    worker.join();
}

}  // namespace
