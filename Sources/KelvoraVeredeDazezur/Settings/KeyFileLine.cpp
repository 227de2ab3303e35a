// The settings file's lines as GLib splits and reads them.
#include "KeyFileLine.h"

#include "ParsedKeyFile.h"

#include <glib.h>

namespace kelvora::settings {

// Cuts the text so that join() gives back the same bytes: each line keeps its own ending, even
// where a file mixes "\r\n" and "\n". An empty text gives no lines, and "a\n" gives one, with no
// empty line after it.
std::vector<KeyFileLine> KeyFileLine::split(const std::string& text)
{
    std::vector<KeyFileLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        // The test against start keeps an empty first line from looking at the character before
        // the text.
        const bool carriage = newline > start && text[newline - 1] == '\r';
        const std::size_t textEnd = carriage ? newline - 1 : newline;
        lines.push_back({text.substr(start, textEnd - start), carriage ? "\r\n" : "\n"});
        start = newline + 1;
    }
    return lines;
}

std::string KeyFileLine::join(const std::vector<KeyFileLine>& lines)
{
    std::string text;
    for (const KeyFileLine& line : lines)
        text += line.text + line.end;
    return text;
}

bool KeyFileLine::isSpace(char c) { return g_ascii_isspace(c); }

KeyFileLine::Reading KeyFileLine::read() const
{
    // Only the tail is cut off, so positions found in this copy, valueStart among them, also hold
    // in `text`.
    const std::string line = text.substr(0, text.find('\0'));
    std::size_t start = 0;
    while (start < line.size() && isSpace(line[start]))
        ++start;
    Reading reading;
    if (start == line.size() || line[start] == '#') return reading;
    if (line[start] == '[') {
        // The name runs to the last ']', so "[a]b]" names "a]b". A '[' with no ']' after it falls
        // through and is read as a possible pair.
        const std::size_t close = line.rfind(']');
        if (close != std::string::npos && close > start) {
            // GLib alone says which names it takes: a group line read by itself.
            reading.kind = ParsedKeyFile::takesAsWritten(line + "\n") ? group : refusedGroup;
            reading.name = line.substr(start + 1, close - start - 1);
            return reading;
        }
    }
    const std::size_t equals = line.find('=', start);
    if (equals == std::string::npos) return reading; // cannot happen in a file that parses
    // In "a b = c" the '=' is at 4, keyEnd moves back to 3 and valueStart goes on to 6, so the key
    // is "a b". With nothing after the '=', valueStart is the line's length and the value is
    // empty.
    std::size_t keyEnd = equals;
    while (keyEnd > start && isSpace(line[keyEnd - 1]))
        --keyEnd;
    std::size_t valueStart = equals + 1;
    while (valueStart < line.size() && isSpace(line[valueStart]))
        ++valueStart;
    reading.kind = pair;
    reading.name = line.substr(start, keyEnd - start);
    reading.valueStart = valueStart;
    return reading;
}

} // namespace kelvora::settings
