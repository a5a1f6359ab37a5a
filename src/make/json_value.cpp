/*
 * A recursive-descent parser over one string view, and forgiving accessors for the tree it builds.
 * Parser::value picks a branch by the first character and calls string, word or itself, all moving
 * the shared cursor `at`; the first false travels up and parseJson then returns nothing. The
 * accessors report no errors: a missing member or a wrong kind gives a null value or the fallback,
 * so lookups can be chained without checks.
 */
#include "make/json_value.h"

#include <cstdint>
#include <cstdlib>

#include "make/utf8_text.h"

namespace {

// operator[] returns a reference, so a miss needs an object that outlives the call.
const JsonValue nullValue{};

// A false from value, string or hex4 leaves `at` and `depth` wherever they stood, so the parse has
// to be given up, not resumed.
struct Parser {
    std::string_view text;
    std::size_t at = 0;
    int depth = 0;

    void skipBlanks() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
            ++at;
    }

    // Blanks are passed even when `c` is not there; only the character itself stays unread.
    bool take(char c) {
        skipBlanks();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }

    // The length is checked once up front, so the loop can read without a check. Each digit shifts
    // the code by four bits: "00e9" gives 0xe9.
    bool hex4(std::uint32_t* code) {
        if (at + 4 > text.size())
            return false;
        *code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            *code <<= 4;
            if (c >= '0' && c <= '9')
                *code |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                *code |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                *code |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Appends to `out`, which callers pass in empty. Bytes outside escapes are copied as they
    // stand, UTF-8 included; text that ends before the closing quote is a failure.
    bool string(std::string* out) {
        if (!take('"'))
            return false;
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (at >= text.size())
                return false;
            const char escaped = text[at++];
            switch (escaped) {
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            case 'r': out->push_back('\r'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(&code))
                    return false;
                if (code >= 0xd800 && code < 0xdc00 && at + 1 < text.size() && text[at] == '\\' &&
                    text[at + 1] == 'u') {
                    at += 2;
                    std::uint32_t low = 0;
                    if (!hex4(&low))
                        return false;
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                }
                appendUtf8(code, out);
                break;
            }
            // A quote, a backslash and a slash stand for themselves, and so does a character with
            // no meaning as an escape.
            default: out->push_back(escaped); break;
            }
        }
        return false;
    }

    // Moves the cursor only on a match. What follows the word is left to the caller, which fails
    // if it is neither a separator, a closing bracket nor the end.
    bool word(std::string_view expected) {
        if (text.substr(at, expected.size()) != expected)
            return false;
        at += expected.size();
        return true;
    }

    // `out` must be a fresh JsonValue: the null branch sets nothing and relies on the default
    // kind. `depth` goes down again only at the end, since an early false ends the whole parse.
    bool value(JsonValue* out) {
        // ffprobe nests a few levels; a deeper document is no output of it.
        if (++depth > 64)
            return false;
        skipBlanks();
        if (at >= text.size())
            return false;
        const char c = text[at];
        bool ok = true;
        if (c == '{') {
            ++at;
            out->kind = JsonValue::Kind::Object;
            // The empty object is settled first because the loop demands a member before each '}';
            // a comma just before the brace therefore fails. Arrays work the same way.
            if (!take('}')) {
                do {
                    std::string name;
                    JsonValue member;
                    if (!string(&name) || !take(':') || !value(&member))
                        return false;
                    // When a name comes twice, the later value replaces the earlier one.
                    out->members.insert_or_assign(std::move(name), std::move(member));
                } while (take(','));
                ok = take('}');
            }
        } else if (c == '[') {
            ++at;
            out->kind = JsonValue::Kind::Array;
            if (!take(']')) {
                do {
                    JsonValue item;
                    if (!value(&item))
                        return false;
                    out->items.push_back(std::move(item));
                } while (take(','));
                ok = take(']');
            }
        } else if (c == '"') {
            out->kind = JsonValue::Kind::String;
            ok = string(&out->text);
        } else if (c == 't' || c == 'f') {
            out->kind = JsonValue::Kind::Bool;
            out->text = c == 't' ? "true" : "false";
            ok = word(out->text);
        } else if (c == 'n') {
            ok = word("null");
        } else {
            // The digits stay text here and are converted in number(). A character that starts no
            // value also ends up in this branch, where the empty run makes it a failure.
            const std::size_t start = at;
            while (at < text.size() && (std::string_view("+-.eE").find(text[at]) != std::string_view::npos ||
                                        (text[at] >= '0' && text[at] <= '9')))
                ++at;
            out->kind = JsonValue::Kind::Number;
            out->text = std::string(text.substr(start, at - start));
            ok = at > start;
        }
        --depth;
        return ok;
    }
};

}  // namespace

// The map's std::less<> lets find take the view without building a string. The reference to a
// member is good only while this object lives unchanged.
const JsonValue& JsonValue::operator[](std::string_view name) const {
    if (kind != Kind::Object)
        return nullValue;
    const auto found = members.find(name);
    return found == members.end() ? nullValue : found->second;
}

std::string JsonValue::str(std::string_view fallback) const {
    return kind == Kind::String || kind == Kind::Number ? text : std::string(fallback);
}

// Strings are converted too, for numbers that come in quotes. strtod stops at the first character
// it cannot use, so "25/1" gives 25; if it used none, `end` has not moved and the fallback is
// returned.
double JsonValue::number(double fallback) const {
    if (kind != Kind::String && kind != Kind::Number)
        return fallback;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return end != text.c_str() ? value : fallback;
}

std::optional<JsonValue> parseJson(std::string_view text) {
    Parser parser{text};
    JsonValue root;
    if (!parser.value(&root))
        return std::nullopt;
    // Blanks may follow the root value, anything else may not: "{} x" is refused.
    parser.skipBlanks();
    if (parser.at != text.size())
        return std::nullopt;
    return root;
}
