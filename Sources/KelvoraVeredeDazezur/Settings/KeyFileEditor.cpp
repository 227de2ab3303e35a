// Editing the settings file's text line by line, and checking the edit the way GLib reads it.
#include "KeyFileEditor.h"

#include "KeyFileLine.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

namespace kelvora::settings {

namespace {

// Adds lines after lines[at], in the file's own line ending; a last line without an ending keeps that
// state by handing it on to the last added line.
void insertAfter(std::vector<KeyFileLine>& lines, std::size_t at, const std::vector<std::string>& added)
{
    // The first line's ending stands for the whole file, and a first line without one gives "\n".
    // This reads lines[0], so the list must not be empty; edited() returns before coming here when
    // it has no lines.
    const std::string newline = lines[0].end == "\r\n" ? "\r\n" : "\n";
    // Read before the next line changes it. Adding "b=2" after a final "a=1" that has no ending
    // gives "a=1\nb=2", still without one at the end.
    const std::string lastEnd = lines[at].end.empty() ? "" : newline;
    if (lines[at].end.empty()) lines[at].end = newline;
    std::vector<KeyFileLine> block;
    for (const std::string& text : added)
        block.push_back({text, newline});
    // back() needs at least one added line, which edited() makes sure of by checking that
    // `missing` is not empty.
    block.back().end = lastEnd;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, block.begin(), block.end());
}

} // namespace

KeyFileEditor::KeyFileEditor(GroupTest isGroup, std::string newGroup, Pairs keys)
    : isGroup_(std::move(isGroup))
    , newGroup_(std::move(newGroup))
    , keys_(std::move(keys))
{
}

// Values are rewritten in place during one walk over the lines, and new lines go in only after it,
// so the index kept in lastInGroup stays right.
std::string KeyFileEditor::edited(const std::string& text) const
{
    std::vector<KeyFileLine> lines = KeyFileLine::split(text);
    std::set<std::string> seen;
    std::optional<std::size_t> lastInGroup;
    bool inGroup = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const KeyFileLine::Reading line = lines[i].read();
        // A refused header ends the group before it as well, so pairs below it are left alone.
        if (line.kind == KeyFileLine::group || line.kind == KeyFileLine::refusedGroup) {
            inGroup = line.kind == KeyFileLine::group && isGroup_(line.name);
            // The header counts as the last line until a pair follows, so a group without keys
            // gets its new ones right beneath it.
            if (inGroup) lastInGroup = i;
            continue;
        }
        if (!inGroup || line.kind != KeyFileLine::pair) continue;
        lastInGroup = i;
        for (const auto& [key, value] : keys_) {
            if (line.name != key) continue;
            // Everything up to the value stays as typed: "key = old" has its value at 6, so
            // setting "new" gives "key = new". Whatever followed the old value on the line goes
            // with it.
            lines[i].text = lines[i].text.substr(0, line.valueStart) + value;
            seen.insert(key);
        }
    }
    std::vector<std::string> missing;
    for (const auto& [key, value] : keys_)
        if (!seen.count(key)) missing.push_back(key + "=" + value);
    if (!lastInGroup) {
        missing.insert(missing.begin(), "[" + newGroup_ + "]");
        // An empty text has no line to insert after, so the header and its pairs are the whole
        // result here.
        if (lines.empty()) {
            for (const std::string& added : missing)
                lines.push_back({added, "\n"});
            return KeyFileLine::join(lines);
        }
        // A blank line before the new group, as GLib writes groups, unless the file ends in one.
        if (lines.back().text.find_first_not_of(" \t\r\v\f") != std::string::npos)
            missing.insert(missing.begin(), "");
        // Without the group, the new lines follow the last line: "[A]\nx=1\n" becomes
        // "[A]\nx=1\n\n[G]\nk=v\n" for a new group G.
        lastInGroup = lines.size() - 1;
    }
    if (!missing.empty()) insertAfter(lines, *lastInGroup, missing);
    return KeyFileLine::join(lines);
}

std::string KeyFileEditor::renamed(const std::string& text, const std::string& from, const std::string& to)
{
    std::vector<KeyFileLine> lines = KeyFileLine::split(text);
    for (KeyFileLine& line : lines) {
        const KeyFileLine::Reading reading = line.read();
        // The name must match exactly; isGroup_ has no part here, so another spelling of the same
        // group needs a call of its own.
        if (reading.kind != KeyFileLine::group || reading.name != from) continue;
        // The name as GLib reads it sits between the first '[' and the ']' after it.
        const std::size_t open = line.text.find('[');
        const std::size_t close = line.text.find(']', open);
        if (open == std::string::npos || close == std::string::npos) continue;
        // For "[Old]" the brackets are at 0 and 4, so the three characters from 1 are replaced,
        // and anything around the brackets stays.
        line.text.replace(open + 1, close - open - 1, to);
    }
    return KeyFileLine::join(lines);
}

// Both texts go through ParsedKeyFile rather than KeyFileLine, so a mistake in the line reading
// that edited() relies on shows up here as a difference.
bool KeyFileEditor::isFaithful(const std::string& beforeText, const std::string& afterText) const
{
    const ParsedKeyFile before(beforeText), after(afterText);
    if (!before.parses() || !after.parses()) return false;
    std::vector<std::string> groups = before.groups();
    std::set<std::string> edited;
    for (const std::string& group : groups)
        if (isGroup_(group)) edited.insert(group);
    // No group matched before the edit, so the new one is expected last in the list, where
    // edited() puts it.
    if (edited.empty()) {
        groups.push_back(newGroup_);
        edited.insert(newGroup_);
    }
    // The lists are compared in order, so a group that was lost, added or moved fails the check.
    if (after.groups() != groups) return false;
    const std::map<std::string, std::string> wanted(keys_.begin(), keys_.end());
    auto isEdited = [&](const auto& pair) { return wanted.count(pair.first) > 0; };
    std::set<std::string> found;
    for (const std::string& group : groups) {
        auto expected = before.pairs(group);
        auto actual = after.pairs(group);
        if (edited.count(group)) {
            for (const auto& [key, value] : actual) {
                const auto want = wanted.find(key);
                if (want == wanted.end()) continue;
                // An edited key must hold its new value in each edited group that has it, as
                // several spellings may match isGroup_.
                if (value != want->second) return false;
                found.insert(key);
            }
            // With the edited keys taken out of both sides, the remaining pairs must be equal.
            std::erase_if(expected, isEdited);
            std::erase_if(actual, isEdited);
        }
        if (actual != expected) return false;
    }
    // Each wanted key must have turned up in at least one edited group; one that was never written
    // makes the counts differ.
    return found.size() == wanted.size();
}

} // namespace kelvora::settings
