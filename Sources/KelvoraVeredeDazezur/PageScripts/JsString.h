// Every text value enters a script through jsString, and travels as a value through validText: both read
// UTF-8 code point by code point and repair what is not well formed. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvora {

// Length of the well-formed UTF-8 sequence at the start of text (Unicode's table of well-formed byte
// sequences), and its code point; 0 when the text is empty or its first byte does not begin one.
std::size_t decodeUTF8(std::string_view text, char32_t& codePoint);

// Encodes text as a double-quoted script string literal. The input is read as UTF-8, code point by
// code point; tab, line feed, carriage return, double quote and backslash get their short escapes,
// other code points below U+0020 become \u00xx, and every other code point is copied unchanged
// (U+2028 and U+2029 included: they are legal inside string literals). A byte that does not begin a
// well-formed UTF-8 sequence (a stray continuation byte, an overlong form, a surrogate, a value past
// U+10FFFF, a truncated sequence) is replaced by U+FFFD, one per such byte, so the result is always
// one well-formed literal in valid UTF-8.
std::string jsString(std::string_view text);

// The text a jsString literal stands for, as UTF-8: the same code points, each byte that does not begin
// a well-formed sequence replaced by U+FFFD. What a text value is when it travels as a value.
std::string validText(std::string_view text);

} // namespace kelvora
