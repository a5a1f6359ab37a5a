// The formatter: the input is the format text up to a zero byte, then the
// byte limit and the integer arguments. Each directive is given an argument
// of the type it reads, so every run is one a caller could make.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/format.h"

namespace {

enum class Kind { Int, Width, Text, Wide, Address };

constexpr int maxArguments = 4;

// Without a limit the destination must hold the whole output, so widths stay
// below this there; with a limit any width is fine.
constexpr int widestUnlimited = 256;
constexpr int widestLimited = 4096;

struct Arguments {
    Kind kinds[maxArguments];
    int count;
    int ints[maxArguments];
    int widestDigits;  // the widest width written in digits
};

const char narrowText[] = "abc\x80\xff";
const WideChar wideText[] = {0x41, 0x00E9, 0xFFFF, 0x0141, 0};

// The kinds of the arguments the format reads, in order; the format is cut
// before a directive that would need more than maxArguments.
std::size_t scanArguments(const std::string& format, Arguments* arguments) {
    arguments->count = 0;
    arguments->widestDigits = 0;
    std::size_t i = 0;
    auto add = [&](Kind kind) {
        if (arguments->count == maxArguments)
            return false;
        arguments->kinds[arguments->count++] = kind;
        return true;
    };
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        const std::size_t start = i++;
        const int before = arguments->count;
        int width = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            width = width > 100000 ? width : width * 10 + (format[i] - '0');
            ++i;
        }
        if (width > arguments->widestDigits)
            arguments->widestDigits = width;
        if (i < format.size() && format[i] == '*') {
            if (!add(Kind::Width))
                return start;
            ++i;
        }
        if (i >= format.size())
            break;
        bool fits = true;
        switch (format[i]) {
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'b':
        case 'c':
        case 'C': fits = add(Kind::Int); break;
        case 's': fits = add(Kind::Text); break;
        case 'S':
        case 'a':
        case 'U': fits = add(Kind::Wide); break;
        case 'p':
        case 'P': fits = add(Kind::Address); break;
        default: break;
        }
        if (!fits) {
            arguments->count = before;
            return start;
        }
        ++i;
    }
    return format.size();
}

template <typename... Values>
int callFormat(char* destination, int limit, const char* format, const Arguments& arguments, int next,
               Values... values) {
    if constexpr (sizeof...(Values) < maxArguments) {
        if (next < arguments.count) {
            switch (arguments.kinds[next]) {
            case Kind::Int:
            case Kind::Width:
                return callFormat(destination, limit, format, arguments, next + 1, values..., arguments.ints[next]);
            case Kind::Text:
                return callFormat(destination, limit, format, arguments, next + 1, values...,
                                  next % 2 ? narrowText : static_cast<const char*>(nullptr));
            case Kind::Wide:
                return callFormat(destination, limit, format, arguments, next + 1, values...,
                                  static_cast<const WideChar*>(wideText));
            case Kind::Address:
                return callFormat(destination, limit, format, arguments, next + 1, values...,
                                  static_cast<const void*>(next % 2 ? wideText : nullptr));
            }
        }
    }
    return formatText(destination, limit, format, values...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t formatEnd = std::strlen(std::string(bytes, size).c_str());
    std::string format(bytes, formatEnd);
    std::size_t at = formatEnd + 1;
    Arguments arguments{};
    format.resize(scanArguments(format, &arguments));
    // Callers' widths are small; a huge one only measures the heap.
    if (arguments.widestDigits > widestLimited)
        return 0;
    int limit = at < size ? static_cast<std::int8_t>(data[at++]) : -1;
    if (limit <= 0 && arguments.widestDigits > widestUnlimited)
        limit = 4096;
    for (int k = 0; k < maxArguments; ++k) {
        std::int32_t value = 0;
        if (at + 4 <= size) {
            std::memcpy(&value, data + at, 4);
            at += 4;
        }
        if (arguments.kinds[k] == Kind::Width)
            value %= (limit <= 0 ? widestUnlimited : widestLimited) + 1;
        arguments.ints[k] = value;
    }
    // Each directive writes at most its width or a short text of its own.
    const std::size_t room =
        limit > 0 ? static_cast<std::size_t>(limit) : format.size() * (widestUnlimited + 40) + 64;
    std::string destination(room + 1, '\x7f');
    const int result = callFormat(destination.data(), limit, format.c_str(), arguments, 0);
    if (result != 0 && result != -1)
        std::abort();
    // An empty format writes nothing at all; any other leaves a terminated
    // text that the limit holds, terminator included.
    if (!format.empty() && limit > 0 && std::strlen(destination.c_str()) >= static_cast<std::size_t>(limit))
        std::abort();
    return 0;
}
