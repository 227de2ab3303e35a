// One line of the settings file and what GLib makes of it, for the settings code: saving changes lines
// in place, and the key map reader names each mistake with its line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kelvora::settings {

struct KeyFileLine {
    std::string text; // without its ending
    std::string end; // "\n", "\r\n", or "" for a last line without one

    // Split as GLib splits: at '\n', with a '\r' before it belonging to the ending.
    static std::vector<KeyFileLine> split(const std::string& text);
    static std::string join(const std::vector<KeyFileLine>& lines);

    enum Kind {
        comment,
        group,
        refusedGroup, // "[…]" with a name GLib refuses, such as one holding "[" or "]"
        pair,
    };
    // What GLib makes of a line of a file that parses.
    struct Reading {
        Kind kind = comment;
        std::string name; // the group's name or the pair's key
        std::size_t valueStart = 0; // for a pair: where the value starts in the line's text
    };
    // GLib reads each line as a C string, so a NUL ends it.
    Reading read() const;

    // The white space GLib trims around keys and values.
    static bool isSpace(char c);
};

} // namespace kelvora::settings
