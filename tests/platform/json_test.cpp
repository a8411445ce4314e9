#include "support/message_of.h"
#include "velk/platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using velk::platform::JsonDocument;
using velk::platform::JsonType;
using velk::platform::JsonValue;
using velk::test::kNothingRaised;
using velk::test::messageOf;

TEST(Json, NumbersAreClassedByHowTheyAreWritten) {
    struct Case {
        const char* text;
        JsonType type;
    };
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
        if (c.type == JsonType::integer) {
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
    EXPECT_TRUE(std::signbit(JsonDocument::parse("-0.0").root().floating()));
}

TEST(Json, NumberReadsFloatingAndIntegerLiterals) {
    struct Case {
        const char* text;
        double expected;
    };
    for (Case c : {Case{"0", 0.0}, Case{"-7", -7.0}, Case{"2.5", 2.5}, Case{"1e3", 1000.0},
                   Case{"9223372036854775807", 9223372036854775807.0},
                   Case{"18446744073709551615", 18446744073709551615.0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonDocument::parse(c.text).root().number(), c.expected);
    }
    for (const char* text : {"\"1\"", "true", "null", "[]", "{}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(messageOf<velk::Exception>([&] { JsonDocument::parse(text).root().number(); }),
                  "JSONValue is not a floating type");
    }
}

TEST(Json, AccessorsRefuseEveryOtherType) {
    const char* texts[] = {"{}", "[]", "\"s\"", "1", "18446744073709551615", "1.0", "true", "null"};
    const JsonType types[] = {
        JsonType::object,          JsonType::array,    JsonType::string,  JsonType::integer,
        JsonType::unsignedInteger, JsonType::floating, JsonType::boolean, JsonType::null};
    struct Accessor {
        JsonType accepts;
        std::function<void(const JsonValue&)> read;
        const char* message;
    };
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
    JsonDocument document = JsonDocument::parse(
        R"({"a": 1, "Meshpartid": "x", "n": null, "dup": 1, "dup": 2, "s": "tab\tq\"\u0000z", "arr": [1, 2.5, "x"]})");
    JsonValue root = document.root();
    EXPECT_EQ(root["a"].integer(), 1);
    EXPECT_TRUE(root.hasKey("n"));
    EXPECT_EQ(messageOf<velk::Exception>([&] { root["n"].str(); }), "JSONValue is not a string");
    EXPECT_FALSE(root.hasKey("meshpartid"));
    EXPECT_EQ(messageOf<velk::Exception>([&] { root["meshpartid"]; }), "Key not found: meshpartid");
    EXPECT_EQ(root["dup"].integer(), 1);
    EXPECT_EQ(root["s"].str(), std::string_view("tab\tq\"\0z", 8));
    EXPECT_EQ(root.object().size(), 7u);

    velk::platform::JsonArray array = root["arr"].array();
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[1].floating(), 2.5);
    EXPECT_EQ(array[2].str(), "x");
    EXPECT_EQ(messageOf<velk::Exception>([&] { array[3]; }), "JSON array index 3 out of range (size 3)");
    int count = 0;
    for (JsonValue v : array) {
        (void)v;
        ++count;
    }
    EXPECT_EQ(count, 3);
}

TEST(Json, MalformedTextAndDepthLimit) {
    for (const char* text :
         {"", "{", "{\"a\":}", "[1,]", "01", "1.", "\"\xC3\x28\"", "{\"a\":1}x", "18446744073709551616"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(
            messageOf<velk::Exception>([&] { JsonDocument::parse(text); }).rfind("JSON parse error: ", 0),
            0u);
    }
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(JsonDocument::parse(nested(JsonDocument::maxDepth)));
    EXPECT_EQ(messageOf<velk::Exception>([&] {
                  JsonDocument::parse(nested(JsonDocument::maxDepth + 1));
              }).rfind("JSON parse error: ", 0),
              0u);
}

TEST(Json, PaddedTextIsParsedInPlaceAndDocumentsMove) {
    std::string text = R"({"k": [1.5]})";
    const std::size_t size = text.size();
    text.resize(size + JsonDocument::padding, ' ');
    JsonDocument document = JsonDocument::parse(std::string_view(text.data(), size), true);
    JsonDocument moved = std::move(document);
    EXPECT_EQ(moved.root()["k"].array()[0].floating(), 1.5);
}

} // namespace
