// jsString on arbitrary bytes: always one well-formed double-quoted literal in valid UTF-8, with only
// the designed escapes, that decodes back to the input whenever the input was valid UTF-8.
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <glib.h>
#include <string>

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1; // upper case is not what the encoder writes
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string literal = kelvora::jsString(input);
    if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') std::abort();
    const std::string inner = literal.substr(1, literal.size() - 2);
    if (!g_utf8_validate_len(inner.data(), inner.size(), nullptr)) std::abort();

    std::string decoded;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) std::abort(); // must have been escaped
        if (c != '\\') {
            decoded += c;
            continue;
        }
        if (++i == inner.size()) std::abort();
        switch (inner[i]) {
        case 't':
            decoded += '\t';
            break;
        case 'n':
            decoded += '\n';
            break;
        case 'r':
            decoded += '\r';
            break;
        case '"':
            decoded += '"';
            break;
        case '\\':
            decoded += '\\';
            break;
        case 'u': {
            if (i + 4 >= inner.size()) std::abort();
            int value = 0;
            for (int k = 1; k <= 4; ++k) {
                const int digit = hexValue(inner[i + static_cast<std::size_t>(k)]);
                if (digit < 0) std::abort();
                value = value * 16 + digit;
            }
            if (value >= 0x20 || value == '\t' || value == '\n' || value == '\r') std::abort();
            decoded += static_cast<char>(value);
            i += 4;
            break;
        }
        default:
            std::abort();
        }
    }
    // GLib's validator refuses NUL, which the encoder handles like any control character.
    bool valid = true;
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\0', start), input.size());
        valid = valid && g_utf8_validate_len(input.data() + start, end - start, nullptr);
        start = end + 1;
    }
    if (valid && decoded != input) std::abort();
    return 0;
}
