/*
 * Tests the JSON reader. JsonDocument::parse returns a document whose root JsonValue is typed by
 * how each token is written, and typed accessors raise an Exception naming the type they need.
 * Objects keep every member, but lookups give a repeated key's first value and compare keys by
 * exact bytes. Malformed text is reported by line and column, and nesting is capped at maxDepth. A
 * reused JsonParser must give the same result or message as a fresh parse for each text.
 */
#include "support/message_of.h"
#include "velk/platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using velk::platform::JsonDocument;
using velk::platform::JsonParser;
using velk::platform::JsonType;
using velk::platform::JsonValue;
using velk::test::kNothingRaised;
using velk::test::messageOf;

TEST(Json, NumbersAreClassedByHowTheyAreWritten) {
    struct Case {
        const char* text;
        JsonType type;
    };
    // Integers that fit int64 are integer, and larger ones up to the uint64 maximum are
    // unsignedInteger. A decimal point or an exponent makes floating, even for whole values such
    // as 0.0 or 1e3.
    for (Case c :
         {Case{"0", JsonType::integer}, Case{"-0", JsonType::integer}, Case{"12", JsonType::integer},
          Case{"-9223372036854775808", JsonType::integer}, Case{"9223372036854775807", JsonType::integer},
          Case{"9223372036854775808", JsonType::unsignedInteger},
          Case{"18446744073709551615", JsonType::unsignedInteger}, Case{"0.0", JsonType::floating},
          Case{"-0.0", JsonType::floating}, Case{"1e3", JsonType::floating}, Case{"1E3", JsonType::floating},
          Case{"1e-3", JsonType::floating}, Case{"12.5", JsonType::floating}}) {
        SCOPED_TRACE(c.text);
        JsonDocument document = JsonDocument::parse(c.text);
        JsonValue value = document.root();
        EXPECT_EQ(value.type(), c.type);
        // Each class answers only its own accessor, and an unsignedInteger answers neither integer
        // nor floating.
        if (c.type == JsonType::integer) {
            // std::stoll reads the same text, so integers are checked against the standard
            // library; for example, -0 becomes plain 0.
            EXPECT_EQ(value.integer(), std::stoll(c.text));
            EXPECT_EQ(messageOf<velk::Exception>([&] { value.floating(); }),
                      "JSONValue is not a floating type");
        } else if (c.type == JsonType::floating) {
            EXPECT_EQ(value.floating(), std::stod(c.text));
            EXPECT_EQ(messageOf<velk::Exception>([&] { value.integer(); }), "JSONValue is not an integer");
        } else {
            EXPECT_EQ(messageOf<velk::Exception>([&] { value.integer(); }), "JSONValue is not an integer");
            EXPECT_EQ(messageOf<velk::Exception>([&] { value.floating(); }),
                      "JSONValue is not a floating type");
        }
    }
    // EXPECT_EQ cannot tell -0.0 from 0.0, so signbit checks that the sign of a floating -0.0
    // survives parsing.
    EXPECT_TRUE(std::signbit(JsonDocument::parse("-0.0").root().floating()));
}

TEST(Json, NumberReadsFloatingAndIntegerLiterals) {
    struct Case {
        const char* text;
        double expected;
    };
    // number() widens every numeric class to double, so 18446744073709551615 compares equal to its
    // rounded double.
    for (Case c : {Case{"0", 0.0}, Case{"-7", -7.0}, Case{"2.5", 2.5}, Case{"1e3", 1000.0},
                   Case{"9223372036854775807", 9223372036854775807.0},
                   Case{"18446744073709551615", 18446744073709551615.0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonDocument::parse(c.text).root().number(), c.expected);
    }
    // For non-numbers, number() fails with the same message as floating().
    for (const char* text : {"\"1\"", "true", "null", "[]", "{}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(messageOf<velk::Exception>([&] { JsonDocument::parse(text).root().number(); }),
                  "JSONValue is not a floating type");
    }
}

TEST(Json, AccessorsRefuseEveryOtherType) {
    // texts and types are parallel arrays, and texts[t] must parse to types[t] before any accessor
    // is tried on it.
    const char* texts[] = {"{}", "[]", "\"s\"", "1", "18446744073709551615", "1.0", "true", "null"};
    const JsonType types[] = {
        JsonType::object,          JsonType::array,    JsonType::string,  JsonType::integer,
        JsonType::unsignedInteger, JsonType::floating, JsonType::boolean, JsonType::null};
    struct Accessor {
        JsonType accepts;
        std::function<void(const JsonValue&)> read;
        const char* message;
    };
    // hasKey and operator[] both need an object. operator[] for the absent key k is the only read
    // on the right type that may still raise.
    const Accessor accessors[] = {
        {JsonType::string, [](const JsonValue& v) { v.str(); }, "JSONValue is not a string"},
        {JsonType::integer, [](const JsonValue& v) { v.integer(); }, "JSONValue is not an integer"},
        {JsonType::floating, [](const JsonValue& v) { v.floating(); }, "JSONValue is not a floating type"},
        {JsonType::array, [](const JsonValue& v) { v.array(); }, "JSONValue is not an array"},
        {JsonType::object, [](const JsonValue& v) { v.object(); }, "JSONValue is not an object"},
        {JsonType::object, [](const JsonValue& v) { v.hasKey("k"); }, "JSONValue is not an object"},
        {JsonType::object, [](const JsonValue& v) { v["k"]; }, "JSONValue is not an object"},
    };
    for (std::size_t t = 0; t < std::size(texts); ++t) {
        JsonDocument document = JsonDocument::parse(texts[t]);
        ASSERT_EQ(document.root().type(), types[t]) << texts[t];
        for (const Accessor& accessor : accessors) {
            SCOPED_TRACE(std::string(texts[t]) + " / " + accessor.message);
            std::string message = messageOf<velk::Exception>([&] { accessor.read(document.root()); });
            // An accessor on its own type must raise nothing, except a lookup of the missing key,
            // which reports Key not found.
            if (accessor.accepts == types[t]) {
                if (message != kNothingRaised) {
                    EXPECT_EQ(message, "Key not found: k");
                }
            } else {
                EXPECT_EQ(message, accessor.message);
            }
        }
    }
}

TEST(Json, ObjectsAndArrays) {
    // Meshpartid differs from meshpartid only in case, dup appears twice, and the string holds an
    // escaped tab, an escaped quote and an escaped NUL.
    JsonDocument document = JsonDocument::parse(
        R"({"a": 1, "Meshpartid": "x", "n": null, "dup": 1, "dup": 2, "s": "tab\tq\"\u0000z", "arr": [1, 2.5, "x"]})");
    JsonValue root = document.root();
    EXPECT_EQ(root["a"].integer(), 1);
    EXPECT_TRUE(root.hasKey("n"));
    EXPECT_EQ(messageOf<velk::Exception>([&] { root["n"].str(); }), "JSONValue is not a string");
    EXPECT_FALSE(root.hasKey("meshpartid"));
    EXPECT_EQ(messageOf<velk::Exception>([&] { root["meshpartid"]; }), "Key not found: meshpartid");
    EXPECT_EQ(root["dup"].integer(), 1);
    // The explicit length of 8 keeps the decoded NUL byte, which a C string would cut off.
    EXPECT_EQ(root["s"].str(), std::string_view("tab\tq\"\0z", 8));
    // Both dup members are counted, giving seven, even though lookups see only the first.
    EXPECT_EQ(root.object().size(), 7u);

    velk::platform::JsonArray array = root["arr"].array();
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[1].floating(), 2.5);
    EXPECT_EQ(array[2].str(), "x");
    // An index one past the end raises with both the index and the size.
    EXPECT_EQ(messageOf<velk::Exception>([&] { array[3]; }), "JSON array index 3 out of range (size 3)");
    int count = 0;
    for (JsonValue v : array) {
        (void)v;
        ++count;
    }
    EXPECT_EQ(count, 3);
}

TEST(Json, MalformedTextIsNamedByLineAndColumnAndDepthIsLimited) {
    // Where a text stops being JSON: lines and columns count from 1, a column in characters (a tab or
    // a two-byte character is one).
    const std::pair<const char*, const char*> cases[] = {
        {"", "line 1, column 1: JSON parse error: the text ends where a value was expected"},
        {"{", "line 1, column 2: JSON parse error: the text ends inside an object"},
        {"[1, [2", "line 1, column 7: JSON parse error: the text ends inside an array"},
        {"{\"a\":}", "line 1, column 6: JSON parse error: expected a value, found '}'"},
        {"[1,]", "line 1, column 4: JSON parse error: expected a value, found ']'"},
        {"[tru]", "line 1, column 2: JSON parse error: expected a value, found 't'"},
        {"01", "line 1, column 1: JSON parse error: a number cannot start with 0 followed by digits"},
        {"1.", "line 1, column 1: JSON parse error: a number needs digits after its decimal point"},
        {"[-]", "line 1, column 2: JSON parse error: a number needs a digit after '-'"},
        {"[1e+]", "line 1, column 2: JSON parse error: a number needs digits in its exponent"},
        {"{\"a\":1}x", "line 1, column 8: JSON parse error: unexpected 'x' after the JSON value"},
        {"{\n  \"a\": 1\n  \"b\": 2\n}",
         "line 3, column 3: JSON parse error: expected ',' or '}' after an object member, found '\"'"},
        {"[1\n\t2]",
         "line 2, column 2: JSON parse error: expected ',' or ']' after an array element, found '2'"},
        {"[\"\xC3\xA9\", x]", "line 1, column 7: JSON parse error: expected a value, found 'x'"},
        {"{\"a\" 1}", "line 1, column 6: JSON parse error: expected ':' after an object key, found '1'"},
        {"{\"a\": 1, }",
         "line 1, column 10: JSON parse error: expected a string in double quotes as the key, found '}'"},
        {"[\"abc", "line 1, column 2: JSON parse error: the string that starts here is never closed"},
        {"[\"a\\qb\"]", "line 1, column 4: JSON parse error: unknown escape sequence '\\q'"},
        {"[\"\\u12\"]", "line 1, column 3: JSON parse error: '\\u' needs four hexadecimal digits"},
        {"[\"a\tb\"]",
         "line 1, column 4: JSON parse error: a string cannot hold the control character U+0009; write it "
         "escaped"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(messageOf<velk::Exception>([&] { JsonDocument::parse(text); }), message);
    }
    // Grammatical text the parser refuses for another reason keeps the parser's own words.
    for (const char* text : {"\"\xC3\x28\"", "18446744073709551616"}) {
        SCOPED_TRACE(text);
        // rfind at position 0 checks that the message begins with the prefix, so no line and
        // column are put in front of it.
        EXPECT_EQ(
            messageOf<velk::Exception>([&] { JsonDocument::parse(text); }).rfind("JSON parse error: ", 0),
            0u);
    }
    // nested(n) is n opening brackets then n closing ones; for example, nested(2) is [[]].
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(JsonDocument::parse(nested(JsonDocument::maxDepth)));
    // With maxDepth 512, nested(513) fails at column 513, the bracket that opens the 513th level.
    EXPECT_EQ(messageOf<velk::Exception>([&] { JsonDocument::parse(nested(JsonDocument::maxDepth + 1)); }),
              "line 1, column 513: JSON parse error: containers nest deeper than 512 levels");
}

TEST(Json, PaddedTextIsParsedInPlaceAndDocumentsMove) {
    std::string text = R"({"k": [1.5]})";
    const std::size_t size = text.size();
    // The string grows by padding spaces, while the view passed to parse still ends at size, so
    // the spaces are not read as JSON.
    text.resize(size + JsonDocument::padding, ' ');
    JsonDocument document = JsonDocument::parse(std::string_view(text.data(), size), true);
    // The moved-to document must still hold the parsed values.
    JsonDocument moved = std::move(document);
    EXPECT_EQ(moved.root()["k"].array()[0].floating(), 1.5);
}

TEST(JsonParser, KeptParserReadsEachTextAsAFreshOneWould) {
    // Texts in turn, larger and smaller, failing ones among them: a kept parser grows to the largest
    // and keeps its depth limit after growing; a failed text leaves nothing behind for the next.
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    std::string large = "[";
    // large holds 20001 elements, so the kept parser must grow well past the small texts before
    // it.
    for (int i = 0; i < 20000; ++i) large += std::to_string(i) + ".5,";
    large += "7]";
    struct Case {
        std::string text;
        std::string expected; // the last element of the root array as text, or the start of the failure
    };
    // A small text, the large one, then a small one after growth; then a too-deep and a truncated
    // text, then the full depth limit after growth. Large text with trailing junk follows, and a
    // plain text last shows that a failure leaves nothing behind.
    const Case cases[] = {
        {"[1, 2]", "2"},
        {large, "7"},
        {"[3.5]", "3.5"},
        {nested(JsonParser::maxDepth + 1), "line 1, column 513: JSON parse error: containers nest deeper"},
        {"[1, ", "line 1, column 5: JSON parse error: the text ends inside an array"},
        {nested(JsonParser::maxDepth), "[...]"},
        {large + " x",
         "line 1, column " + std::to_string(large.size() + 2) + ": JSON parse error: unexpected 'x'"},
        {"[\"end\"]", "end"},
    };
    // lastOf turns the root array's last element into text. Floats are cut to three characters
    // because to_string prints six decimals; for example, 3.5 gives 3.500000 and then 3.5.
    auto lastOf = [](JsonValue root) -> std::string {
        const JsonValue last = root.array()[root.array().size() - 1];
        switch (last.type()) {
            case JsonType::integer: return std::to_string(last.integer());
            case JsonType::floating: return std::to_string(last.floating()).substr(0, 3);
            case JsonType::string: return std::string(last.str());
            // At the depth limit the last element is a non-empty nested array, shown as [...].
            default: return last.array().empty() ? "[]" : "[...]";
        }
    };
    JsonParser kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        std::string fresh, reused;
        // A failure becomes its message, so a throwing fresh parse and a throwing kept parse
        // compare the same way as successful ones.
        try {
            fresh = lastOf(JsonDocument::parse(c.text).root());
        } catch (const velk::Exception& e) {
            fresh = e.what();
        }
        try {
            reused = lastOf(kept.parse(c.text));
        } catch (const velk::Exception& e) {
            reused = e.what();
        }
        EXPECT_EQ(reused, fresh);
        // rfind(expected, 0) == 0 holds when the result starts with expected, so long messages
        // need only their start in the table.
        EXPECT_EQ(reused.rfind(c.expected, 0), 0u) << reused;
    }
    // The largest text seen is large plus " x", two characters longer than large.
    EXPECT_GE(kept.capacity(), large.size() + 2);

    JsonParser moved = std::move(kept);
    EXPECT_EQ(lastOf(moved.parse("[4]")), "4");
    EXPECT_EQ(lastOf(kept.parse("[5]")), "5"); // a moved-from parser makes itself anew
}

TEST(JsonObject, FindEachAgreesWithFindForEveryKeyLength) {
    // Keys of 0 to 20 bytes, each with a twin that differs in one byte (first, middle or last), so
    // that comparing keys word by word is tried at every length and at both ends of each word.
    std::string text = "{";
    std::vector<std::string> keys;
    // For length 3, the key kkk gets the twins xkk, kxk and kkx. Length 0 gives only the empty
    // key, and length 1 gives x three times.
    for (std::size_t length = 0; length <= 20; ++length) {
        const std::string key(length, 'k');
        keys.push_back(key);
        if (length == 0) continue;
        for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
            std::string twin = key;
            twin[at] = 'x';
            keys.push_back(twin);
        }
    }
    std::vector<std::string> present;
    // Only even indexes go into the text, so a key at an odd index is absent unless the same
    // string also sits at an even index. Both lookups must agree either way.
    for (std::size_t i = 0; i < keys.size(); i += 2) present.push_back(keys[i]); // originals and twins
    for (std::size_t i = 0; i < present.size(); ++i)
        text += (i ? ", \"" : "\"") + present[i] + "\": " + std::to_string(i);
    text += ", \"kkkk\": 99, \"\\u006b\\u006bq\": 98}"; // a repeated key (the first counts), an escaped one
    const JsonDocument document = JsonDocument::parse(text);
    const velk::platform::JsonObject object = document.root().object();
    for (const std::string& key : keys) {
        SCOPED_TRACE("\"" + key + "\"");
        // findEach returns one optional per requested key, in request order, and the escaped key
        // must be found by its decoded bytes kkq for every first key.
        const auto found = object.findEach<2>({std::string_view(key), std::string_view("kkq")});
        const auto expected = object.find(key);
        ASSERT_EQ(found[0].has_value(), expected.has_value());
        if (expected) {
            EXPECT_EQ(found[0]->integer(), expected->integer());
        }
        ASSERT_TRUE(found[1].has_value());
        EXPECT_EQ(found[1]->integer(), 98);
    }
    // For the repeated kkkk, findEach must return the first value, as operator[] does.
    EXPECT_EQ(object.findEach<1>({"kkkk"})[0]->integer(), object["kkkk"].integer());
}

} // namespace
