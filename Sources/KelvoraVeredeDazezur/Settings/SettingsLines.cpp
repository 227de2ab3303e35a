// The settings file's lines: what GLib makes of each, and the line editor that saving goes through.
#include "SettingsLines.h"

#include "Settings.h"

#include <map>
#include <memory>
#include <set>

namespace kelvora::settings {

namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Translations are kept so that comparing two parses sees every localised key.
constexpr GKeyFileFlags parseFlags = G_KEY_FILE_KEEP_TRANSLATIONS;

bool glibParses(GKeyFile* file, const std::string& text, GError** error = nullptr)
{
    return g_key_file_load_from_data(file, text.data(), text.size(), parseFlags, error);
}

std::string joinLines(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& line : lines)
        text += line.text + line.end;
    return text;
}

// The text GLib is given: each key map group it would refuse gets a name of no meaning, numbered in
// the order of the file, so that the same file gives the same names before and after an edit.
std::string forGLib(const std::string& text)
{
    std::vector<Line> lines = splitLines(text);
    int refused = 0;
    for (Line& line : lines) {
        const LineKind kind = classify(line.text);
        if (kind.kind == LineKind::refusedGroup && isKeyMapGroupName(kind.name))
            line.text = "[Kelvora Arcade unreadable key map " + std::to_string(++refused) + "]";
    }
    return refused ? joinLines(lines) : text;
}

// Adds lines after lines[at], in the file's own line ending; a last line without an ending keeps that
// state by handing it on to the last added line.
void insertAfter(std::vector<Line>& lines, std::size_t at, const std::vector<std::string>& added)
{
    const std::string newline = lines[0].end == "\r\n" ? "\r\n" : "\n";
    const std::string lastEnd = lines[at].end.empty() ? "" : newline;
    if (lines[at].end.empty()) lines[at].end = newline;
    std::vector<Line> block;
    for (const std::string& text : added)
        block.push_back({text, newline});
    block.back().end = lastEnd;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, block.begin(), block.end());
}

std::vector<std::string> groupsOf(GKeyFile* file)
{
    std::vector<std::string> groups;
    gchar** names = g_key_file_get_groups(file, nullptr);
    for (gchar** name = names; name && *name; ++name)
        groups.emplace_back(*name);
    g_strfreev(names);
    return groups;
}

Pairs pairsOf(GKeyFile* file, const std::string& group)
{
    Pairs pairs;
    gchar** keys = g_key_file_get_keys(file, group.c_str(), nullptr, nullptr);
    for (gchar** key = keys; key && *key; ++key)
        pairs.emplace_back(*key, taken(g_key_file_get_value(file, group.c_str(), *key, nullptr)));
    g_strfreev(keys);
    return pairs;
}

} // namespace

std::vector<Line> splitLines(const std::string& text)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string::npos) {
            lines.push_back({text.substr(start), ""});
            break;
        }
        const bool carriage = newline > start && text[newline - 1] == '\r';
        const std::size_t textEnd = carriage ? newline - 1 : newline;
        lines.push_back({text.substr(start, textEnd - start), carriage ? "\r\n" : "\n"});
        start = newline + 1;
    }
    return lines;
}

bool isSpace(char c) { return g_ascii_isspace(c); }

LineKind classify(const std::string& text)
{
    const std::string line = text.substr(0, text.find('\0'));
    std::size_t start = 0;
    while (start < line.size() && isSpace(line[start]))
        ++start;
    LineKind kind;
    if (start == line.size() || line[start] == '#') return kind;
    if (line[start] == '[') {
        const std::size_t close = line.rfind(']');
        if (close != std::string::npos && close > start) {
            // GLib alone says which names it takes: a group line read by itself.
            kind.kind = glibParses(KeyFile(g_key_file_new()).get(), line + "\n") ? LineKind::group
                                                                                 : LineKind::refusedGroup;
            kind.name = line.substr(start + 1, close - start - 1);
            return kind;
        }
    }
    const std::size_t equals = line.find('=', start);
    if (equals == std::string::npos) return kind; // cannot happen in a file that parses
    std::size_t keyEnd = equals;
    while (keyEnd > start && isSpace(line[keyEnd - 1]))
        --keyEnd;
    std::size_t valueStart = equals + 1;
    while (valueStart < line.size() && isSpace(line[valueStart]))
        ++valueStart;
    kind.kind = LineKind::pair;
    kind.name = line.substr(start, keyEnd - start);
    kind.valueStart = valueStart;
    return kind;
}

bool isKeyMapGroupName(const std::string& name)
{
    const std::string keys = Settings::keysGroup;
    return name == keys || name.starts_with(keys + " ");
}

bool parses(GKeyFile* file, const std::string& text, GError** error)
{
    return glibParses(file, forGLib(text), error);
}

// GLib names the offending line by its text, not its number. It stops at the first bad line, so a
// prefix of the file parses exactly when it ends before that line: a bisection over the line ends
// finds it.
std::optional<Problem> parseProblem(const std::string& path, const std::string& original)
{
    const std::string text = forGLib(original); // line for line the same
    GError* error = nullptr;
    if (glibParses(KeyFile(g_key_file_new()).get(), text, &error)) return std::nullopt;
    const std::string message = error->message;
    g_error_free(error);

    std::vector<std::size_t> ends; // the length of the text up to and including each line
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ends.push_back(at + 1);
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    std::size_t good = 0, bad = ends.size(); // lines [1, good] parse, lines [1, bad] do not
    while (bad - good > 1) {
        const std::size_t middle = good + (bad - good) / 2;
        if (glibParses(KeyFile(g_key_file_new()).get(), text.substr(0, ends[middle - 1])))
            good = middle;
        else
            bad = middle;
    }
    // GLib's message quotes the line, which only standard error is told.
    return lineProblem(path, bad, printable(message, 300), "the line does not read");
}

std::string withGroupValues(
    const std::string& text, const GroupTest& isGroup, const std::string& newGroup, const Pairs& keys)
{
    std::vector<Line> lines = splitLines(text);
    std::set<std::string> seen;
    std::optional<std::size_t> lastInGroup;
    bool inGroup = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineKind kind = classify(lines[i].text);
        if (kind.kind == LineKind::group || kind.kind == LineKind::refusedGroup) {
            inGroup = kind.kind == LineKind::group && isGroup(kind.name);
            if (inGroup) lastInGroup = i;
            continue;
        }
        if (!inGroup || kind.kind != LineKind::pair) continue;
        lastInGroup = i;
        for (const auto& [key, value] : keys) {
            if (kind.name != key) continue;
            lines[i].text = lines[i].text.substr(0, kind.valueStart) + value;
            seen.insert(key);
        }
    }
    std::vector<std::string> missing;
    for (const auto& [key, value] : keys)
        if (!seen.count(key)) missing.push_back(key + "=" + value);
    if (!lastInGroup) {
        missing.insert(missing.begin(), "[" + newGroup + "]");
        if (lines.empty()) {
            for (const std::string& added : missing)
                lines.push_back({added, "\n"});
            return joinLines(lines);
        }
        // A blank line before the new group, as GLib writes groups, unless the file ends in one.
        if (lines.back().text.find_first_not_of(" \t\r\v\f") != std::string::npos)
            missing.insert(missing.begin(), "");
        lastInGroup = lines.size() - 1;
    }
    if (!missing.empty()) insertAfter(lines, *lastInGroup, missing);
    return joinLines(lines);
}

bool editIsFaithful(const std::string& beforeText, const std::string& afterText, const GroupTest& isGroup,
    const std::string& newGroup, const Pairs& keys)
{
    KeyFile before(g_key_file_new()), after(g_key_file_new());
    if (!parses(before.get(), beforeText) || !parses(after.get(), afterText)) return false;
    std::vector<std::string> groups = groupsOf(before.get());
    std::set<std::string> edited;
    for (const std::string& group : groups)
        if (isGroup(group)) edited.insert(group);
    if (edited.empty()) {
        groups.push_back(newGroup);
        edited.insert(newGroup);
    }
    if (groupsOf(after.get()) != groups) return false;
    const std::map<std::string, std::string> wanted(keys.begin(), keys.end());
    auto isEdited = [&](const auto& pair) { return wanted.count(pair.first) > 0; };
    std::set<std::string> found;
    for (const std::string& group : groups) {
        auto expected = pairsOf(before.get(), group);
        auto actual = pairsOf(after.get(), group);
        if (edited.count(group)) {
            for (const auto& [key, value] : actual) {
                const auto want = wanted.find(key);
                if (want == wanted.end()) continue;
                if (value != want->second) return false;
                found.insert(key);
            }
            std::erase_if(expected, isEdited);
            std::erase_if(actual, isEdited);
        }
        if (actual != expected) return false;
    }
    return found.size() == wanted.size();
}

} // namespace kelvora::settings
