// JSON reader: a whole text parsed into a document of values, read through strictly typed accessors.
//
// Numbers are classed by how they are written: one with a fraction or an exponent is floating
// ("1.0", "1e3"), one without is an integer ("12", "-0"); an integer of 2^63 or more is an unsigned
// integer, which the integer accessor refuses. `integer` and `floating` never convert between the
// classes; `number` reads either class as a double, for fields where a file may write 0 for 0.0.
//
// Every failure is a `velk::Exception` with the reader's message. Values, arrays and objects are views
// into their document and must not outlive it.
//
// Use:
//
//     const JsonDocument document = JsonDocument::parse(R"({"version": [0, 1], "id": "knight"})");
//     const std::int64_t major = document.root()["version"].array()[0].integer();
//     const std::string_view name = document.root()["id"].str();
#pragma once

#include "velk/error.h"

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velk::platform {

class JsonArray;
class JsonObject;

enum class JsonType { object, array, string, integer, unsignedInteger, floating, boolean, null };

/// Name of the type as used in messages ("object", "unsigned integer", ...).
const char* toString(JsonType type) noexcept;

class JsonValue {
public:
    explicit JsonValue(simdjson::dom::element element) noexcept : element_(element) {}

    JsonType type() const noexcept;

    /// "JSONValue is not a string" for any other type.
    std::string_view str() const {
        std::string_view text;
        if (element_.type() != simdjson::dom::element_type::STRING || element_.get_string().get(text))
            [[unlikely]]
            fail("JSONValue is not a string");
        return text;
    }
    /// "JSONValue is not an integer" for any other type, floating and unsigned integers included.
    int64_t integer() const {
        int64_t number = 0;
        if (element_.type() != simdjson::dom::element_type::INT64 || element_.get_int64().get(number))
            [[unlikely]]
            fail("JSONValue is not an integer");
        return number;
    }
    /// "JSONValue is not a floating type" for any other type, integers included.
    double floating() const {
        double number = 0;
        if (element_.type() != simdjson::dom::element_type::DOUBLE || element_.get_double().get(number))
            [[unlikely]]
            fail("JSONValue is not a floating type");
        return number;
    }
    /// A floating number, or an integer number (signed or unsigned) converted to the nearest double;
    /// "JSONValue is not a floating type" for any other type.
    double number() const {
        // The reader's own conversion takes integers to the nearest double and refuses other types.
        double number = 0;
        if (element_.get_double().get(number)) [[unlikely]]
            fail("JSONValue is not a floating type");
        return number;
    }
    /// "JSONValue is not an array" for any other type.
    JsonArray array() const;
    /// "JSONValue is not an object" for any other type.
    JsonObject object() const;

    /// Value of `key` in this object: "JSONValue is not an object" when this is no object,
    /// "Key not found: " followed by the key when it is missing.
    JsonValue operator[](std::string_view key) const;
    /// Whether this object has `key`; "JSONValue is not an object" when this is no object.
    bool hasKey(std::string_view key) const;

private:
    [[noreturn]] static void fail(const char* message);

    simdjson::dom::element element_;
};

class JsonArray {
public:
    class Iterator {
    public:
        explicit Iterator(simdjson::dom::array::iterator it) noexcept : it_(it) {}
        JsonValue operator*() const noexcept { return JsonValue(*it_); }
        Iterator& operator++() noexcept {
            ++it_;
            return *this;
        }
        bool operator!=(const Iterator& other) const noexcept { return it_ != other.it_; }
        bool operator==(const Iterator& other) const noexcept { return !(it_ != other.it_); }

    private:
        simdjson::dom::array::iterator it_;
    };

    explicit JsonArray(simdjson::dom::array array) noexcept : array_(array), size_(array.size()) {
        // The stored count saturates at 0xFFFFFF; larger arrays are counted element by element.
        if (size_ == 0xFFFFFF) [[unlikely]]
            size_ = countElements();
    }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    /// Element `index`; an index past the end raises an exception naming the index and the size.
    JsonValue operator[](std::size_t index) const;

    Iterator begin() const noexcept { return Iterator(array_.begin()); }
    Iterator end() const noexcept { return Iterator(array_.end()); }

private:
    std::size_t countElements() const noexcept;

    simdjson::dom::array array_;
    std::size_t size_;
};

class JsonObject {
public:
    explicit JsonObject(simdjson::dom::object object) noexcept : object_(object) {}

    /// First value of `key` (exact, case-sensitive); "Key not found: " followed by the key.
    JsonValue operator[](std::string_view key) const;
    bool hasKey(std::string_view key) const noexcept;
    /// First value of `key`, or none when the object lacks it: one search instead of `hasKey` and
    /// a lookup.
    std::optional<JsonValue> find(std::string_view key) const noexcept;
    /// The first value of each of `keys` (none where the object lacks it), in one pass over the
    /// object's fields instead of one search per key: for reading several keys of many small objects.
    template <std::size_t N>
    std::array<std::optional<JsonValue>, N>
    findEach(const std::array<std::string_view, N>& keys) const noexcept {
        std::array<std::optional<JsonValue>, N> found;
        std::size_t missing = N;
        for (auto field = object_.begin(), end = object_.end(); field != end && missing != 0; ++field) {
            const std::string_view key = field.key();
            for (std::size_t k = 0; k < N; ++k) {
                if (!found[k] && sameKey(key, keys[k])) {
                    found[k].emplace(field.value());
                    --missing;
                    break;
                }
            }
        }
        return found;
    }
    std::size_t size() const noexcept;

private:
    /// Key comparison kept inline: keys are a few bytes, shorter than a call to the library's compare.
    /// Keys of 4 to 16 bytes are compared as two words that overlap in the middle, never reading past
    /// either key.
    static bool sameKey(std::string_view a, std::string_view b) noexcept {
        const std::size_t size = a.size();
        if (size != b.size()) return false;
        const auto sameWords = [&](auto word) {
            decltype(word) a0, a1, b0, b1;
            std::memcpy(&a0, a.data(), sizeof word);
            std::memcpy(&a1, a.data() + size - sizeof word, sizeof word);
            std::memcpy(&b0, b.data(), sizeof word);
            std::memcpy(&b1, b.data() + size - sizeof word, sizeof word);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        };
        if (size >= 8 && size <= 16) return sameWords(std::uint64_t{});
        if (size >= 4 && size < 8) return sameWords(std::uint32_t{});
        return a == b;
    }

    simdjson::dom::object object_;
};

/// A JSON parser whose buffers are kept between texts: they grow to the largest text parsed and stay,
/// so parsing again pays for the text, not for fresh memory (a parser sized for a 5 MB text holds tens
/// of megabytes, which the system must map and clear each time they are made anew).
///
/// It holds one document at a time: parsing another text ends the values of the previous one. Keep a
/// parser where texts are parsed one after the other (one per thread); `JsonDocument` is a parser that
/// holds one document for as long as it lives. Movable, not copyable; one thread at a time.
///
/// The parser's layout depends on how the JSON library was configured (its threading switch), so
/// everything that creates, moves or destroys it lives in the library, never inline here: a program
/// compiled with other settings still frees the parser the library made.
class JsonParser {
public:
    JsonParser();
    ~JsonParser();
    JsonParser(JsonParser&& other) noexcept;
    JsonParser& operator=(JsonParser&& other) noexcept;
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    /// Containers nest at most this deep; a deeper text fails to parse.
    static constexpr std::size_t maxDepth = 512;

    /// Bytes that must be readable after the text for it to be parsed in place.
    static constexpr std::size_t padding = simdjson::SIMDJSON_PADDING;

    /// Parses `text` and answers its root, valid until the next parse or the parser's end. When
    /// `padded` is true the caller guarantees `padding` readable bytes after the text and it is parsed
    /// in place; otherwise it is copied into the parser's own room first. Text that breaks the JSON
    /// grammar (nesting beyond `maxDepth` included) raises "line L, column C: JSON parse error: "
    /// followed by what was expected and found there (lines and columns count from 1, columns in
    /// characters); text the parser refuses for another reason (invalid UTF-8, an integer beyond 64
    /// bits) raises "JSON parse error: " followed by the parser's reason.
    JsonValue parse(std::string_view text, bool padded = false);

    /// Bytes of text the parser has room for without growing.
    std::size_t capacity() const noexcept;

    /// Bytes of memory the parser holds for that room: some 14 per byte of text (its tape, string
    /// buffer and structure index), 0 before its first text.
    std::size_t roomBytes() const noexcept;

    /// The longest text it parses, in bytes; a longer one is refused.
    static constexpr std::size_t maxTextBytes = simdjson::SIMDJSON_MAXSIZE_BYTES;

private:
    std::unique_ptr<simdjson::dom::parser> parser_;
};

/// A parsed JSON text with a parser of its own. Owns the parsed values; movable, not copyable.
class JsonDocument {
public:
    ~JsonDocument();
    JsonDocument(JsonDocument&& other) noexcept;
    JsonDocument& operator=(JsonDocument&& other) noexcept;
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    /// Containers nest at most this deep; a deeper text fails to parse.
    static constexpr std::size_t maxDepth = JsonParser::maxDepth;

    /// Bytes that must be readable after the text for it to be parsed in place.
    static constexpr std::size_t padding = JsonParser::padding;

    /// Parses `text` with a parser made for it (`JsonParser::parse` says how). Where texts are parsed
    /// one after the other, a kept `JsonParser` saves making one each time.
    static JsonDocument parse(std::string_view text, bool padded = false);

    JsonValue root() const noexcept { return root_; }

private:
    JsonDocument();

    JsonParser parser_;
    JsonValue root_;
};

inline JsonArray JsonValue::array() const {
    simdjson::dom::array array;
    if (element_.type() != simdjson::dom::element_type::ARRAY || element_.get_array().get(array)) [[unlikely]]
        fail("JSONValue is not an array");
    return JsonArray(array);
}

inline JsonObject JsonValue::object() const {
    simdjson::dom::object object;
    if (element_.type() != simdjson::dom::element_type::OBJECT || element_.get_object().get(object))
        [[unlikely]]
        fail("JSONValue is not an object");
    return JsonObject(object);
}

inline JsonValue JsonValue::operator[](std::string_view key) const { return object()[key]; }
inline bool JsonValue::hasKey(std::string_view key) const { return object().hasKey(key); }

} // namespace velk::platform
