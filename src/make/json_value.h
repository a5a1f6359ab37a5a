// Just enough JSON to read what ffprobe prints: objects, arrays, strings,
// numbers (kept as their text), true, false and null.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct JsonValue {
    enum class Kind : std::int8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    std::string text;  // a string's value, a number's digits, "true" or "false"
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue, std::less<>> members;

    // The member `name` of an object, or a null value.
    const JsonValue& operator[](std::string_view name) const;
    // A string's or a number's text; `fallback` for anything else.
    std::string str(std::string_view fallback = "") const;
    double number(double fallback = 0) const;
};

// The document, or nothing when it is not JSON.
std::optional<JsonValue> parseJson(std::string_view text);
