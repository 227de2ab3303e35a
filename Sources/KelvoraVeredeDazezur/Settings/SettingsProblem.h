// Something wrong with the settings file, for Settings alone: as standard error is told it (quoting the
// file) and as a page may be shown it. A page can read the debug panel, so the page text never holds a
// path or anything the file says.
#pragma once

#include <cstddef>
#include <string>

namespace kelvora::settings {

struct SettingsProblem {
    std::string text;
    std::string pageText;

    // "FILE: what" and "settings.ini: what", for a problem with the file as a whole.
    static SettingsProblem ofFile(const std::string& path, const std::string& what);
    // "FILE:LINE: what" and "settings.ini line LINE: pageWhat".
    static SettingsProblem ofLine(
        const std::string& path, std::size_t line, const std::string& what, const std::string& pageWhat);

    // Nothing from the file reaches a terminal or a label raw: invalid UTF-8 becomes U+FFFD, control and
    // line-breaking characters become escapes, and a text longer than `limit` characters is cut.
    static std::string printable(const std::string& text, std::size_t limit = std::string::npos);
};

} // namespace kelvora::settings
