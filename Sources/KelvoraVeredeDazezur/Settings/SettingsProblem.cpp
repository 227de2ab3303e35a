// The texts of a problem with the settings file, and the one escaping that makes them printable.
#include "SettingsProblem.h"

#include "GLibString.h"
#include "Settings.h"

#include <cstdio>

namespace kelvora::settings {

SettingsProblem SettingsProblem::ofFile(const std::string& path, const std::string& what)
{
    return {
        printable(path) + ": " + printable(what), std::string(Settings::fileName) + ": " + printable(what)};
}

SettingsProblem SettingsProblem::ofLine(
    const std::string& path, std::size_t line, const std::string& what, const std::string& pageWhat)
{
    // The same line number goes into both texts, but only `what` passes through printable.
    // `pageWhat` is used as given, so a caller must pass wording of its own there and nothing read
    // from the file.
    const std::string number = std::to_string(line);
    return {printable(path) + ":" + number + ": " + printable(what),
        std::string(Settings::fileName) + " line " + number + ": " + pageWhat};
}

std::string SettingsProblem::printable(const std::string& text, std::size_t limit)
{
    // The explicit length makes GLib treat an embedded NUL as invalid and replace it, so the loop
    // below, which stops at a NUL, still sees the whole text.
    const std::string valid = taken(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    std::string result;
    std::size_t characters = 0;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
        // The limit counts characters before escaping: with a limit of 300, a text of exactly 300
        // stays whole and the 301st becomes the ellipsis.
        if (++characters > limit) {
            result += "…";
            break;
        }
        const gunichar c = g_utf8_get_char(p);
        const GUnicodeType type = g_unichar_type(c);
        if (g_unichar_iscntrl(c) || type == G_UNICODE_LINE_SEPARATOR
            || type == G_UNICODE_PARAGRAPH_SEPARATOR) {
            char escape[16];
            if (c < 0x100)
                std::snprintf(escape, sizeof escape, "\\x%02X", c);
            else
                std::snprintf(escape, sizeof escape, "\\u%04X", c);
            result += escape;
        } else {
            result.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        }
    }
    return result;
}

} // namespace kelvora::settings
