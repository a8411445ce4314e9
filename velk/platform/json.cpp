#include "velk/platform/json.h"

#include <algorithm>

namespace velk::platform {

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
    return JsonType::null;
}

void JsonValue::fail(const char* message) { throw Exception(message); }

std::size_t JsonArray::countElements() const noexcept {
    std::size_t count = 0;
    for (auto it = array_.begin(), end = array_.end(); it != end; ++it) ++count;
    return count;
}

JsonValue JsonArray::operator[](std::size_t index) const {
    if (index >= size_) [[unlikely]]
        throw Exception("JSON array index " + std::to_string(index) + " out of range (size " +
                        std::to_string(size_) + ")");
    simdjson::dom::element element;
    if (array_.at(index).get(element)) [[unlikely]]
        throw Exception("JSON array index " + std::to_string(index) + " out of range");
    return JsonValue(element);
}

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

std::size_t JsonObject::size() const noexcept {
    std::size_t count = object_.size();
    if (count == 0xFFFFFF) {
        count = 0;
        for (auto it = object_.begin(), end = object_.end(); it != end; ++it) ++count;
    }
    return count;
}

JsonParser::JsonParser() : parser_(std::make_unique<simdjson::dom::parser>()) {}
JsonParser::~JsonParser() = default;
JsonParser::JsonParser(JsonParser&& other) noexcept = default;
JsonParser& JsonParser::operator=(JsonParser&& other) noexcept = default;

std::size_t JsonParser::capacity() const noexcept { return parser_ ? parser_->capacity() : 0; }

JsonValue JsonParser::parse(std::string_view text, bool padded) {
    if (!parser_) parser_ = std::make_unique<simdjson::dom::parser>(); // moved from
    simdjson::error_code error = simdjson::SUCCESS;
    // Room is made only when the text outgrows it (or on first use, to set the depth limit); the
    // library's own growth would keep its default depth.
    if (parser_->capacity() < text.size() || parser_->max_depth() != maxDepth)
        error = parser_->allocate(std::max(text.size(), parser_->capacity()), maxDepth);
    simdjson::dom::element root;
    if (!error) error = parser_->parse(text.data(), text.size(), !padded).get(root);
    if (error) throw Exception(std::string("JSON parse error: ") + simdjson::error_message(error));
    return JsonValue(root);
}

JsonDocument::JsonDocument() : root_(simdjson::dom::element()) {}
JsonDocument::~JsonDocument() = default;
JsonDocument::JsonDocument(JsonDocument&& other) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept = default;

JsonDocument JsonDocument::parse(std::string_view text, bool padded) {
    JsonDocument document;
    document.root_ = document.parser_.parse(text, padded);
    return document;
}

} // namespace velk::platform
