// JSON values copied out of and stored into trees, and numbers with
// exponents: a copy assigned a number leaves the tree it was read from whole;
// "5e-1" is 0.5.
#include <gtest/gtest.h>

#include <string>

#include "nano_json.h"
#include "prof_log_fixture.h"

namespace {

using namespace NanoJson;

class JsonCopyNumberTest : public devproftest::ProfLogTest {};

TEST_F(JsonCopyNumberTest, ShallowCopiesAssignedScalarsLeaveTheTreeReadable)
{
    JsonValue root;
    root["list"] = JsonValue(JSON_ARRAY);
    JsonValue inner;
    inner["deep"] = "text";
    root["list"].PushBack(inner);
    JsonValue word;
    word = "word";
    root["list"].PushBack(word);
    root["map"]["k"] = "v";
    const std::string before = root["list"]();

    JsonArray elements = root["list"].GetValue<JsonArray>();
    ASSERT_EQ(elements.size(), 2u);
    elements[0] = 5;
    elements[1] = true;
    JsonObject members = root["map"].GetValue<JsonObject>();
    members["k"] = 2.5;
    EXPECT_EQ(root["list"](), before);
    EXPECT_EQ(root["map"](), "{\"k\":\"v\"}");
    helper::MemoryFree(root);
}

TEST_F(JsonCopyNumberTest, ShallowCopiesOfAParsedDocument)
{
    Json doc(R"({"list":[{"a":[1,2]},"s",[3]]})");
    JsonArray elements = doc["list"].GetValue<JsonArray>();
    ASSERT_EQ(elements.size(), 3u);
    elements[0] = static_cast<uint64_t>(1);
    elements[1] = -1;
    elements[2] = false;
    EXPECT_EQ(doc.ToString(), R"({"list":[{"a":[1,2]},"s",[3]]})");
}

// A stored value belongs to its container: a scalar assigned afterwards to
// the handle that built it must leave the container's tree whole (the tree
// is printed and released under AddressSanitizer).
TEST_F(JsonCopyNumberTest, StoredValuesBelongToTheirContainer)
{
    {
        Json doc;
        doc["rows"] = JsonValue(JSON_ARRAY);
        JsonValue row;
        row["k"] = "v";
        doc["rows"].PushBack(row);
        row = 0;
        EXPECT_EQ(doc.ToString(), R"({"rows":[{"k":"v"}]})");
        EXPECT_EQ(row.type_, JSON_INT);
    }
    {
        Json doc;
        JsonValue sub;
        sub["inner"].SetArraySize(1);
        sub["inner"][0u] = "x";
        doc["m"] = sub;
        sub = false;
        EXPECT_EQ(doc.ToString(), R"({"m":{"inner":["x"]}})");
    }
    {
        // Through a copy of the handle, into an array element, and into a
        // document as its root.
        JsonValue made;
        made = "text";
        JsonValue copy = made;
        JsonValue arr;
        arr.SetArraySize(1);
        arr[0u] = copy;
        made = 1.5;
        copy = 2;
        EXPECT_EQ(arr(), R"(["text"])");
        JsonValue obj;
        obj["a"] = "b";
        Json whole(obj);
        obj = true;
        EXPECT_EQ(whole.ToString(), R"({"a":"b"})");
        JsonValue more;
        more["c"] = "d";
        whole.Insert(more);
        more = 3;
        EXPECT_EQ(whole["c"].GetValue<std::string>(), "d");
        helper::MemoryFree(arr);
    }
    {
        // The container's own handle still releases what it was given when
        // a number replaces it (LeakSanitizer checks), and a value read out
        // of a tree is a copy of its own.
        Json doc;
        JsonValue name;
        name = "n";
        doc["name"] = name;
        JsonValue view = doc["name"];
        view = 4;
        EXPECT_EQ(doc["name"].GetValue<std::string>(), "n");
        doc["name"] = 5;
        EXPECT_EQ(doc.ToString(), R"({"name":5})");
        JsonValue root = doc.GetJsonValue();
        root = 6;
        EXPECT_EQ(doc.ToString(), R"({"name":5})");
    }
}

// Whatever order handles are stored, copied, moved and assigned over in,
// each tree prints what was stored into it, and nothing is released twice
// or left behind (AddressSanitizer and LeakSanitizer check; the fuzz target
// over sequences of these calls drives the other orders).
TEST_F(JsonCopyNumberTest, EveryTreeOwnsWhatItHolds)
{
    {
        // One row pushed into arrays of two documents, then a number over it.
        Json one;
        Json two;
        JsonValue row;
        row["k"] = "v";
        JsonValue a(JSON_ARRAY);
        JsonValue b(JSON_ARRAY);
        a.PushBack(row);
        b.PushBack(row);
        one["a"] = a;
        one["b"] = b;
        two["a"] = a;
        row = 0;
        EXPECT_EQ(Json(one.ToString())["b"](), R"([{"k":"v"}])");
        EXPECT_EQ(two.ToString(), R"({"a":[{"k":"v"}]})");
    }
    {
        // A member of a handle stored elsewhere, then the handle released.
        Json doc;
        JsonValue b;
        b["c"]["d"] = "text";
        doc["z"] = b["c"];
        b = 0;
        EXPECT_EQ(doc.ToString(), R"({"z":{"d":"text"}})");
    }
    {
        // A copy taken before the store, then a number over the copy.
        Json doc;
        JsonValue row;
        row["k"] = "v";
        JsonValue copy = row;
        JsonValue arr(JSON_ARRAY);
        arr.PushBack(row);
        doc["list"] = arr;
        copy = 0;
        EXPECT_EQ(doc.ToString(), R"({"list":[{"k":"v"}]})");
        EXPECT_EQ(row(), R"({"k":"v"})");
    }
    {
        // A member moved out of a parsed tree leaves an empty one of its type.
        Json doc(R"({"m":{"k":"a text longer than sixteen bytes"},"s":"x"})");
        JsonValue h = std::move(doc["m"]);
        EXPECT_EQ(h(), R"({"k":"a text longer than sixteen bytes"})");
        h = 0;
        JsonValue s = std::move(doc["s"]);
        EXPECT_EQ(Json(doc.ToString())["m"](), "{}");
        EXPECT_EQ(Json(doc.ToString())["s"](), R"("")");
    }
    {
        // Assigning over a parsed member and over a built one releases it.
        Json doc(R"({"list":[1,2]})");
        JsonValue arr(JSON_ARRAY);
        arr.PushBack(JsonValue(JSON_NULL));
        doc["list"] = arr;
        JsonValue built;
        built["x"] = "y";
        doc["z"] = built;
        doc["z"] = arr;
        EXPECT_EQ(Json(doc.ToString())["z"](), "[null]");
        EXPECT_EQ(doc["list"](), "[null]");
        // A value stored into itself: the copy is made before the member is
        // written, and a member moved over its own tree's root.
        JsonValue self;
        self["a"] = 1;
        self["self"] = self;
        EXPECT_EQ(self["self"]["a"].GetValue<int>(), 1);
        self = std::move(self["self"]);
        EXPECT_EQ(self["a"].GetValue<int>(), 1);
    }
}

TEST_F(JsonCopyNumberTest, NumbersWithFractionOrExponentAreDoubles)
{
    struct Case {
        const char *text;
        JsonValueType type;
        double value;
    };
    const Case cases[] = {
        {"5e-1", JSON_DOUBLE, 0.5},     {"1E2", JSON_DOUBLE, 100.0},   {"-2.5e+3", JSON_DOUBLE, -2500.0},
        {"1.5E1", JSON_DOUBLE, 15.0},   {"0e5", JSON_DOUBLE, 0.0},     {"0.25", JSON_DOUBLE, 0.25},
        {"7", JSON_UINT, 7.0},          {"-3", JSON_INT, -3.0},
    };
    for (const auto &c : cases) {
        Json doc(std::string("{\"n\":") + c.text + "}");
        EXPECT_EQ(doc["n"].type_, c.type) << c.text;
        const double read = c.type == JSON_DOUBLE ? doc["n"].GetValue<double>() : doc["n"].GetValue<long>();
        EXPECT_DOUBLE_EQ(read, c.value) << c.text;
    }
}

}  // namespace
