// The settings file's lines as GLib reads them, and the editor that changes a group's values in the raw
// text, for Settings alone: GLib's own writer would normalise the user's comments, spacing and order.
#pragma once

#include "SettingsFile.h"

#include <glib.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::settings {

struct Line {
    std::string text; // without its ending
    std::string end; // "\n", "\r\n", or "" for a last line without one
};

// Split as GLib splits: at '\n', with a '\r' before it belonging to the ending.
std::vector<Line> splitLines(const std::string& text);

bool isSpace(char c);

// What GLib makes of a line of a file that parses. GLib reads each line as a C string, so a NUL ends
// it.
struct LineKind {
    enum {
        comment,
        group,
        refusedGroup, // "[…]" with a name GLib refuses, such as one holding "[" or "]"
        pair,
    } kind
        = comment;
    std::string name; // the group's name or the pair's key
    std::size_t valueStart = 0; // for a pair: where the value starts in the line's text
};
LineKind classify(const std::string& text);

// "Keys" or "Keys <origin>".
bool isKeyMapGroupName(const std::string& name);

// Parses the text as the rest of Settings reads it: a key map group whose name GLib refuses costs only
// its own lines (the key map reader names it), so GLib is given a stand-in name for it.
bool parses(GKeyFile* file, const std::string& text, GError** error = nullptr);
// Why the text does not parse, with the line: nothing when it does.
std::optional<Problem> parseProblem(const std::string& path, const std::string& text);

using Pairs = std::vector<std::pair<std::string, std::string>>;
// Which group names an edit is for: one group may be written in several parts, and spelled in several
// ways (a key map group's origin).
using GroupTest = std::function<bool(const std::string& name)>;

// Sets the keys in every part of the group and every copy of a key (GLib merges a group written twice,
// and the last of a repeated key wins; the key map reader takes the first, so all of them change),
// then adds the missing ones at the end of the group's last part, after its last key so that comments
// above the next group stay with it. Without the group, `newGroup` is added at the end of the file.
std::string withGroupValues(
    const std::string& text, const GroupTest& isGroup, const std::string& newGroup, const Pairs& keys);

// The edit checked the way the next start will read it: the same groups and values as before, apart
// from the edited keys of the edited group, which now hold their new values. A file this editor
// misreads is refused rather than damaged.
bool editIsFaithful(const std::string& before, const std::string& after, const GroupTest& isGroup,
    const std::string& newGroup, const Pairs& keys);

} // namespace kelvora::settings
