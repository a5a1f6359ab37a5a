// UTF-8 as the owner's names and keywords hold it, or fail to: the tool
// takes any bytes and must know where a character starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of the UTF-8 sequence at `at` and its code point in `code`;
// 0 for a byte that starts none (a stray continuation byte, an overlong
// form, a surrogate, a sequence cut short or past U+10FFFF).
std::size_t decodeUtf8(std::string_view text, std::size_t at, std::uint32_t* code);

void appendUtf8(std::uint32_t code, std::string* out);

bool isUtf8(std::string_view text);
