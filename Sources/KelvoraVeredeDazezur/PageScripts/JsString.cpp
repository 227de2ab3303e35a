// The UTF-8 reading shared by the script string encoder and the text repair.
#include "JsString.h"

#include <cstdint>

namespace kelvora {

namespace {

// Does no checking of its own: callers pass code points decodeUTF8 accepted, or U+FFFD. U+00E9
// becomes C3 A9.
void appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

constexpr std::string_view hexDigits = "0123456789abcdef";

// Each code point of the text in order, a byte that starts no valid UTF-8 sequence as U+FFFD.
template <class Each> void forEachCodePoint(std::string_view text, Each each)
{
    while (!text.empty()) {
        char32_t c;
        // The text is not empty here, so 0 means a malformed start. Dropping just one byte keeps
        // the loop moving and retries from the next: a truncated E2 82 gives two U+FFFD.
        std::size_t length = decodeUTF8(text, c);
        if (length == 0) {
            c = U'\uFFFD';
            length = 1;
        }
        text.remove_prefix(length);
        each(c);
    }
}

} // namespace

// Writes c only on success; after a return of 0 the caller must set it itself.
std::size_t decodeUTF8(std::string_view text, char32_t& c)
{
    if (text.empty()) return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = at(0);
    if (b0 < 0x80) {
        c = b0;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    // C0 and C1 are left out because they could only begin overlong forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) low = 0xA0; // no overlong forms
        if (b0 == 0xED) high = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) low = 0x90; // no overlong forms
        if (b0 == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end of a truncated
    // sequence.
    if (text.size() < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    // The second byte was held to its narrower range above; later bytes may be any continuation
    // byte.
    for (std::size_t i = 2; i < length; ++i) {
        if (!continuation(at(i))) return 0;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82 AC
    // goes 0x2, 0x82, 0x20AC.
    char32_t value = b0 & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (at(i) & 0x3F);
    c = value;
    return length;
}

std::string jsString(std::string_view text)
{
    std::string out;
    // Room for the text and its two quotes; escapes and replaced bytes may still make it grow.
    out.reserve(text.size() + 2);
    out += '"';
    forEachCodePoint(text, [&out](char32_t c) {
        switch (c) {
        case U'\t':
            out += "\\t";
            break;
        case U'\n':
            out += "\\n";
            break;
        case U'\r':
            out += "\\r";
            break;
        case U'"':
            out += "\\\"";
            break;
        case U'\\':
            out += "\\\\";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hexDigits[c >> 4];
                out += hexDigits[c & 0xF];
            } else {
                appendUTF8(out, c);
            }
        }
    });
    out += '"';
    return out;
}

std::string validText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t c) { appendUTF8(out, c); });
    return out;
}

} // namespace kelvora
