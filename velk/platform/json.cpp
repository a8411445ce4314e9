/*
 * Implements the JSON reader on the simdjson DOM parser. JsonParser owns one heap-allocated
 * simdjson parser whose buffers grow only when a text outgrows them. Its parse answers a root
 * JsonValue that views into those buffers, while JsonValue, JsonArray and JsonObject wrap
 * simdjson's element, array and object views with typed accessors that throw velk::Exception. When
 * simdjson rejects a text, parse rescans it with findSyntaxError, a separate grammar scan, to
 * report the place as a line and column and the reason; only when that scan finds nothing is
 * simdjson's own message used. JsonDocument pairs a parser with its root.
 */
#include "velk/platform/json.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace velk::platform {

namespace {

/// Where a text stops being JSON and why: a byte offset and the reason.
struct SyntaxError {
    // May equal the text size when the text ends where more was needed.
    std::size_t offset;
    std::string reason;
};

/// How a message shows the byte at `offset` of `text`.
std::string describeAt(std::string_view text, std::size_t offset) {
    // A printable ASCII byte is shown in single quotes, a single quote itself in double quotes,
    // and a control byte by its code point, so a tab (0x09) reads "the control character U+0009".
    if (offset >= text.size()) return "the end of the text";
    const auto c = static_cast<unsigned char>(text[offset]);
    if (c >= 0x20 && c < 0x7F) return std::string(c == '\'' ? "\"'\"" : "'" + std::string(1, char(c)) + "'");
    if (c >= 0x80) return "a non-ASCII character";
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string("the control character U+00") + hex[c >> 4] + hex[c & 15];
}

/// The first place where `text` breaks the JSON grammar, or nothing when it follows it (the parser
/// then refused it for another reason). Only a failed parse asks, so a plain scan is enough; it keeps
/// its own stack, so no nesting reaches the call stack's end.
std::optional<SyntaxError> findSyntaxError(std::string_view text, std::size_t maxDepth) {
    // Each state says what the next token may be. The ...OrClose states hold only right after '['
    // or '{', so "[]" and "{}" close at once, while after a comma only a value or key is allowed
    // and "[1,]" fails.
    enum class Expect { value, valueOrClose, key, keyOrClose, colon, commaOrClose, end };
    // Its size is the current nesting depth, checked against maxDepth before each push.
    std::vector<char> open; // '[' or '{' per container entered and not yet closed
    Expect expect = Expect::value;
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto fail = [&](std::size_t at, std::string reason) {
        return std::optional<SyntaxError>(SyntaxError{at, std::move(reason)});
    };
    const auto isDigit = [&](std::size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
    // Each pass skips whitespace and then consumes exactly one token, or returns.
    while (true) {
        while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
        // The end of the text is only accepted once a complete top-level value has been read.
        if (i == n) {
            if (expect == Expect::end) return std::nullopt;
            if (open.empty()) return fail(i, "the text ends where a value was expected");
            return fail(i, open.back() == '[' ? "the text ends inside an array"
                                              : "the text ends inside an object");
        }
        const char c = text[i];
        switch (expect) {
            case Expect::end: return fail(i, "unexpected " + describeAt(text, i) + " after the JSON value");
            case Expect::colon:
                if (c != ':')
                    return fail(i, "expected ':' after an object key, found " + describeAt(text, i));
                ++i;
                expect = Expect::value;
                continue;
            case Expect::commaOrClose: {
                // commaOrClose is only set while a container is open, so open.back() has an
                // element to read.
                const bool inObject = open.back() == '{';
                if (c == ',') {
                    ++i;
                    expect = inObject ? Expect::key : Expect::value;
                    continue;
                }
                if (c == (inObject ? '}' : ']')) {
                    ++i;
                    open.pop_back();
                    expect = open.empty() ? Expect::end : Expect::commaOrClose;
                    continue;
                }
                return fail(i, std::string(inObject ? "expected ',' or '}' after an object member, found "
                                                    : "expected ',' or ']' after an array element, found ") +
                                   describeAt(text, i));
            }
            case Expect::keyOrClose:
            case Expect::valueOrClose:
                // A ']' after '{' or a '}' after '[' is not taken here and fails below as a bad
                // key or value.
                if (c == (expect == Expect::keyOrClose ? '}' : ']')) {
                    ++i;
                    open.pop_back();
                    expect = open.empty() ? Expect::end : Expect::commaOrClose;
                    continue;
                }
                break;
            case Expect::key:
            case Expect::value: break;
        }
        // States that reach this point after the close check need the start of a key or value.
        const bool key = expect == Expect::key || expect == Expect::keyOrClose;
        if (key && c != '"')
            return fail(i, "expected a string in double quotes as the key, found " + describeAt(text, i));
        if (c == '{' || c == '[') {
            // With maxDepth 512, the 513th nested opener fails at its own offset.
            if (open.size() >= maxDepth)
                return fail(i, "containers nest deeper than " + std::to_string(maxDepth) + " levels");
            open.push_back(c);
            ++i;
            expect = c == '{' ? Expect::keyOrClose : Expect::valueOrClose;
            continue;
        }
        if (c == '"') {
            const std::size_t start = i++;
            while (true) {
                // An unclosed string is reported where it starts, not at the end of the text.
                if (i == n) return fail(start, "the string that starts here is never closed");
                const auto b = static_cast<unsigned char>(text[i]);
                if (b == '"') break;
                if (b < 0x20)
                    return fail(i, "a string cannot hold " + describeAt(text, i) + "; write it escaped");
                if (b == '\\') {
                    if (i + 1 == n) return fail(start, "the string that starts here is never closed");
                    const char e = text[i + 1];
                    if (e == 'u') {
                        // The four digits sit at i+2 to i+5; a short or non-hex run is reported at
                        // the backslash.
                        for (std::size_t h = i + 2; h < i + 6; ++h)
                            if (h >= n || !std::isxdigit(static_cast<unsigned char>(text[h])))
                                return fail(i, "'\\u' needs four hexadecimal digits");
                        i += 6;
                        continue;
                    }
                    if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos)
                        return fail(i, "unknown escape sequence '\\" + std::string(1, e) + "'");
                    i += 2;
                    continue;
                }
                ++i;
            }
            ++i;
            expect = key ? Expect::colon : (open.empty() ? Expect::end : Expect::commaOrClose);
            continue;
        }
        // The grammar is checked here, not the magnitude, and failures point at the number's first
        // byte: "-", "01", "1." and "1e" each fail.
        if (c == '-' || isDigit(i)) {
            const std::size_t start = i;
            if (c == '-') ++i;
            if (!isDigit(i)) return fail(start, "a number needs a digit after '-'");
            if (text[i] == '0' && isDigit(i + 1))
                return fail(start, "a number cannot start with 0 followed by digits");
            while (isDigit(i)) ++i;
            if (i < n && text[i] == '.') {
                if (!isDigit(++i)) return fail(start, "a number needs digits after its decimal point");
                while (isDigit(i)) ++i;
            }
            if (i < n && (text[i] == 'e' || text[i] == 'E')) {
                ++i;
                if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
                if (!isDigit(i)) return fail(start, "a number needs digits in its exponent");
                while (isDigit(i)) ++i;
            }
            // What follows a number is judged as the next token: "[1x]" fails with "expected ','
            // or ']' after an array element, found 'x'".
            expect = open.empty() ? Expect::end : Expect::commaOrClose;
            continue;
        }
        bool literal = false;
        // Only an exact prefix matches, so "nul" fails as an unexpected value.
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text.substr(i, word.size()) == word) {
                i += word.size();
                literal = true;
                break;
            }
        }
        // For "[1,]" the ']' arrives while a value is expected, giving "expected a value, found
        // ']'" at offset 3.
        if (!literal) return fail(i, "expected a value, found " + describeAt(text, i));
        expect = open.empty() ? Expect::end : Expect::commaOrClose;
    }
}

/// "line L, column C" of byte `offset`: both count from 1, columns in characters.
std::string lineAndColumn(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column; // a UTF-8 continuation byte is part of the character before it
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

} // namespace

const char* toString(JsonType type) noexcept {
    switch (type) {
        case JsonType::object: return "object";
        case JsonType::array: return "array";
        case JsonType::string: return "string";
        case JsonType::integer: return "integer";
        case JsonType::unsignedInteger: return "unsigned integer";
        case JsonType::floating: return "floating";
        case JsonType::boolean: return "boolean";
        case JsonType::null: return "null";
    }
    return "unknown";
}

// Maps simdjson's element type one to one.
JsonType JsonValue::type() const noexcept {
    using simdjson::dom::element_type;
    switch (element_.type()) {
        case element_type::OBJECT: return JsonType::object;
        case element_type::ARRAY: return JsonType::array;
        case element_type::STRING: return JsonType::string;
        case element_type::INT64: return JsonType::integer;
        case element_type::UINT64: return JsonType::unsignedInteger;
        case element_type::DOUBLE: return JsonType::floating;
        case element_type::BOOL: return JsonType::boolean;
        case element_type::NULL_VALUE: return JsonType::null;
    }
    // Reached only for a value outside the switch, which is read as null.
    return JsonType::null;
}

void JsonValue::fail(const char* message) { throw Exception(message); }

// Walks the whole array; the constructor calls this only when the stored count is saturated.
std::size_t JsonArray::countElements() const noexcept {
    std::size_t count = 0;
    for (auto it = array_.begin(), end = array_.end(); it != end; ++it) ++count;
    return count;
}

// The index is checked against the cached size first, so the message can give the size. A failed
// at() after that check also throws.
JsonValue JsonArray::operator[](std::size_t index) const {
    if (index >= size_) [[unlikely]]
        throw Exception("JSON array index " + std::to_string(index) + " out of range (size " +
                        std::to_string(size_) + ")");
    simdjson::dom::element element;
    if (array_.at(index).get(element)) [[unlikely]]
        throw Exception("JSON array index " + std::to_string(index) + " out of range");
    return JsonValue(element);
}

// The key must match exactly; a missing key throws, and its text is part of the message.
JsonValue JsonObject::operator[](std::string_view key) const {
    simdjson::dom::element element;
    if (object_.at_key(key).get(element)) [[unlikely]]
        throw Exception("Key not found: " + std::string(key));
    return JsonValue(element);
}

bool JsonObject::hasKey(std::string_view key) const noexcept {
    simdjson::dom::element element;
    return !object_.at_key(key).get(element);
}

std::optional<JsonValue> JsonObject::find(std::string_view key) const noexcept {
    simdjson::dom::element element;
    if (object_.at_key(key).get(element)) return std::nullopt;
    return JsonValue(element);
}

// Object counts saturate at 0xFFFFFF the same way array counts do, so such an object is counted
// field by field.
std::size_t JsonObject::size() const noexcept {
    std::size_t count = object_.size();
    if (count == 0xFFFFFF) {
        count = 0;
        for (auto it = object_.begin(), end = object_.end(); it != end; ++it) ++count;
    }
    return count;
}

// A moved-from JsonParser holds a null parser_: capacity answers 0, and parse builds a new
// simdjson parser.
JsonParser::JsonParser() : parser_(std::make_unique<simdjson::dom::parser>()) {}
JsonParser::~JsonParser() = default;
JsonParser::JsonParser(JsonParser&& other) noexcept = default;
JsonParser& JsonParser::operator=(JsonParser&& other) noexcept = default;

std::size_t JsonParser::capacity() const noexcept { return parser_ ? parser_->capacity() : 0; }

// For a capacity of 1000 bytes, the tape is 8 × roundUp(1003) = 8192 bytes and the structure index
// is 4 × (1024 + 9) = 4132 bytes, plus the padded string buffer.
std::size_t JsonParser::roomBytes() const noexcept {
    const std::size_t text = capacity();
    if (text == 0) return 0;
    // What the library allocates for a capacity: the tape (8 bytes per structural character), the
    // string buffer (5/3 of the text) and the structure index (4 bytes per structural character).
    const auto roundUp = [](std::size_t n) { return (n + 63) / 64 * 64; };
    return 8 * roundUp(text + 3) + roundUp(5 * text / 3 + simdjson::SIMDJSON_PADDING) +
           4 * (roundUp(text) + 9);
}

// Room only grows, to the larger of the text and the current capacity: after a 5 MB text, a 1 KB
// text allocates nothing. On first use, or whenever the depth differs from maxDepth, allocate runs
// as well.
JsonValue JsonParser::parse(std::string_view text, bool padded) {
    if (!parser_) parser_ = std::make_unique<simdjson::dom::parser>(); // moved from
    simdjson::error_code error = simdjson::SUCCESS;
    // Room is made only when the text outgrows it (or on first use, to set the depth limit); the
    // library's own growth would keep its default depth.
    if (parser_->capacity() < text.size() || parser_->max_depth() != maxDepth)
        error = parser_->allocate(std::max(text.size(), parser_->capacity()), maxDepth);
    simdjson::dom::element root;
    // The third argument asks simdjson to copy an unpadded text into its own buffer before
    // parsing.
    if (!error) error = parser_->parse(text.data(), text.size(), !padded).get(root);
    // The grammar scan runs only after a failure, so texts that parse cleanly pay nothing for it.
    if (error) [[unlikely]] {
        if (const std::optional<SyntaxError> syntax = findSyntaxError(text, maxDepth))
            throw Exception(lineAndColumn(text, syntax->offset) + ": JSON parse error: " + syntax->reason);
        throw Exception(std::string("JSON parse error: ") + simdjson::error_message(error));
    }
    return JsonValue(root);
}

// root_ holds a default element until parse assigns the parsed root.
JsonDocument::JsonDocument() : root_(simdjson::dom::element()) {}
JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&& other) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept = default;

// root_ points into the heap parser that parser_ owns. Moving the document moves only the
// unique_ptr, so the root stays valid after it is returned.
JsonDocument JsonDocument::parse(std::string_view text, bool padded) {
    JsonDocument document;
    document.root_ = document.parser_.parse(text, padded);
    return document;
}

} // namespace velk::platform
