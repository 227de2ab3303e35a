// Reading and writing the settings key file. GLib parses it; saving edits the raw text line by line,
// because GLib's own writer would normalise the user's comments, spacing and order.
#include "Settings.h"

#include "DOMKey.h"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvora {

namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// Translations are kept so that comparing two parses sees every localised key.
constexpr GKeyFileFlags parseFlags = G_KEY_FILE_KEEP_TRANSLATIONS;

// A string GLib hands over, freed here; NULL reads as empty.
std::string taken(gchar* text)
{
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// Nothing from the file reaches a terminal or a label raw: invalid UTF-8 becomes U+FFFD, control and
// line-breaking characters become escapes, and a very long line quoted by GLib is cut.
std::string printable(const std::string& text, std::size_t limit = std::string::npos)
{
    const std::string valid = taken(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
    std::string result;
    std::size_t characters = 0;
    for (const char* p = valid.c_str(); *p; p = g_utf8_next_char(p)) {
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

std::string problemAt(const std::string& path, const std::string& what)
{
    return printable(path) + ": " + printable(what);
}

// A missing file reads as empty text without a problem.
struct FileText {
    std::string text;
    std::optional<std::string> problem;
};

// Checks the kind before opening, so that a FIFO or a device is never opened at all; the descriptor
// is checked again in case the path was swapped in between.
FileText readFile(const std::string& path)
{
    FileText result;
    auto fail = [&](const std::string& what) {
        result.problem = problemAt(path, what);
        return result;
    };
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return result;
        return fail(std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");
    if (static_cast<std::uintmax_t>(info.st_size) > Settings::maximumFileSize)
        return fail("larger than 1 MiB");

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return result;
        return fail(std::strerror(errno));
    }
    std::optional<std::string> problem;
    if (::fstat(fd, &info) != 0) {
        problem = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else {
        // One byte past the limit tells a file that grew since the stat.
        char buffer[65536];
        while (result.text.size() <= Settings::maximumFileSize) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                problem = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            result.text.append(buffer, static_cast<std::size_t>(got));
        }
        if (!problem && result.text.size() > Settings::maximumFileSize) problem = "larger than 1 MiB";
    }
    ::close(fd);
    if (problem) {
        result.text.clear();
        return fail(*problem);
    }
    return result;
}

bool parses(GKeyFile* file, const std::string& text, GError** error = nullptr)
{
    return g_key_file_load_from_data(file, text.data(), text.size(), parseFlags, error);
}

// GLib names the offending line by its text, not its number. It stops at the first bad line, so a
// prefix of the file parses exactly when it ends before that line: a bisection over the line ends
// finds it.
std::optional<std::string> parseProblem(const std::string& path, const std::string& text)
{
    GError* error = nullptr;
    if (parses(KeyFile(g_key_file_new()).get(), text, &error)) return std::nullopt;
    const std::string message = error->message;
    g_error_free(error);

    std::vector<std::size_t> ends; // the length of the text up to and including each line
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ends.push_back(at + 1);
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    std::size_t good = 0, bad = ends.size(); // lines [1, good] parse, lines [1, bad] do not
    while (bad - good > 1) {
        const std::size_t middle = good + (bad - good) / 2;
        if (parses(KeyFile(g_key_file_new()).get(), text.substr(0, ends[middle - 1])))
            good = middle;
        else
            bad = middle;
    }
    return printable(path) + ":" + std::to_string(bad) + ": " + printable(message, 300);
}

std::optional<std::string> readString(GKeyFile* file, const char* group, const char* key)
{
    gchar* value = g_key_file_get_string(file, group, key, nullptr);
    if (!value) return std::nullopt;
    return taken(value);
}

std::optional<int> readInt(GKeyFile* file, const char* group, const char* key)
{
    GError* error = nullptr;
    const int value = g_key_file_get_integer(file, group, key, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return value;
}

// --- The line editor -------------------------------------------------------------------------------

struct Line {
    std::string text; // without its ending
    std::string end; // "\n", "\r\n", or "" for a last line without one
};

// Split as GLib splits: at '\n', with a '\r' before it belonging to the ending.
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

std::string joinLines(const std::vector<Line>& lines)
{
    std::string text;
    for (const Line& line : lines)
        text += line.text + line.end;
    return text;
}

bool isSpace(char c) { return g_ascii_isspace(c); }

// What GLib makes of a line of a file that parses. GLib reads each line as a C string, so a NUL ends
// it.
struct LineKind {
    enum { comment, group, pair } kind = comment;
    std::string name; // the group's name or the pair's key
    std::size_t valueStart = 0; // for a pair: where the value starts in the line's text
};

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
            kind.kind = LineKind::group;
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

// Every line of the given keys in the group (GLib merges a group written twice, and the last of a
// repeated key wins, so all of them change), then the missing ones at the end of the group's last part,
// after its last key so that comments above the next group stay with it.
std::string withGroupValues(const std::string& text, const std::string& group,
    const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::vector<Line> lines = splitLines(text);
    std::set<std::string> seen;
    std::optional<std::size_t> lastInGroup;
    bool inGroup = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineKind kind = classify(lines[i].text);
        if (kind.kind == LineKind::group) {
            inGroup = kind.name == group;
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
        missing.insert(missing.begin(), "[" + group + "]");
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

std::vector<std::string> groupsOf(GKeyFile* file)
{
    std::vector<std::string> groups;
    gchar** names = g_key_file_get_groups(file, nullptr);
    for (gchar** name = names; name && *name; ++name)
        groups.emplace_back(*name);
    g_strfreev(names);
    return groups;
}

std::vector<std::pair<std::string, std::string>> pairsOf(GKeyFile* file, const std::string& group)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    gchar** keys = g_key_file_get_keys(file, group.c_str(), nullptr, nullptr);
    for (gchar** key = keys; key && *key; ++key)
        pairs.emplace_back(*key, taken(g_key_file_get_value(file, group.c_str(), *key, nullptr)));
    g_strfreev(keys);
    return pairs;
}

// The edit is checked the way the next start will read it: the same groups and values as before,
// apart from the edited keys, which now hold their new values. A file this editor misreads is refused
// rather than damaged.
bool editIsFaithful(GKeyFile* before, GKeyFile* after, const std::string& edited,
    const std::vector<std::pair<std::string, std::string>>& keys)
{
    std::vector<std::string> groups = groupsOf(before);
    if (std::find(groups.begin(), groups.end(), edited) == groups.end()) groups.emplace_back(edited);
    if (groupsOf(after) != groups) return false;
    auto isFrameKey = [&](const auto& pair) {
        return std::any_of(
            keys.begin(), keys.end(), [&](const auto& key) { return key.first == pair.first; });
    };
    for (const std::string& group : groups) {
        auto expected = pairsOf(before, group);
        auto actual = pairsOf(after, group);
        if (group == edited) {
            for (const auto& [key, value] : keys) {
                if (taken(g_key_file_get_value(after, group.c_str(), key.c_str(), nullptr)) != value)
                    return false;
            }
            std::erase_if(expected, isFrameKey);
            std::erase_if(actual, isFrameKey);
        }
        if (actual != expected) return false;
    }
    return true;
}

// Follows links one by one, so that a link whose target does not exist yet still gets its target
// written, not the link replaced.
std::optional<std::string> resolveLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info { };
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return std::nullopt;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
        if (length < 0) return std::string(std::strerror(errno));
        if (static_cast<std::size_t>(length) >= link.size()) return std::string(std::strerror(ENAMETOOLONG));
        link.resize(static_cast<std::size_t>(length));
        if (!g_path_is_absolute(link.c_str())) link = taken(g_path_get_dirname(target.c_str())) + "/" + link;
        target = link;
    }
    return std::string(std::strerror(ELOOP));
}

// A temporary file beside the target, made whole and flushed to disk before it takes the target's
// name, so that a crash or a full disk leaves either the old file or the new one.
std::optional<std::string> replaceFile(const std::string& target, const std::string& text)
{
    const std::string folder = taken(g_path_get_dirname(target.c_str()));
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return "cannot create the folder " + folder + ": " + std::strerror(errno);
    struct stat old { };
    const bool existed = ::stat(target.c_str(), &old) == 0;

    std::string temporary = folder + "/." + taken(g_path_get_basename(target.c_str())) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return "cannot write in " + folder + ": " + std::strerror(errno);
    auto failed = [&](const char* doing, int code) -> std::optional<std::string> {
        ::unlink(temporary.c_str());
        return std::string("cannot ") + doing + " " + target + ": " + std::strerror(code);
    };
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            const int code = errno;
            ::close(fd);
            return failed("write", code);
        }
        written += static_cast<std::size_t>(put);
    }
    if ((existed && ::fchmod(fd, old.st_mode & 07777) != 0) || ::fsync(fd) != 0) {
        const int code = errno;
        ::close(fd);
        return failed("write", code);
    }
    if (::close(fd) != 0) return failed("write", errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return failed("replace", errno);
    // The rename is done; flushing the folder only makes it survive a power cut, so a failure here is
    // not worth reporting.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return std::nullopt;
}

} // namespace

std::string Settings::defaultPath()
{
    return taken(g_build_filename(g_get_user_config_dir(), "kelvora-arcade", "settings.ini", nullptr));
}

Settings::Values Settings::valuesOf(const std::string& text) const
{
    Values values;
    keyMapProblems_.clear();
    KeyFile file(g_key_file_new());
    if (!parses(file.get(), text)) return values;
    values.arcadeURL = readString(file.get(), group, arcadeURLKey);
    values.rendering = readString(file.get(), group, renderingKey);
    // Sizes outside what a screen can hold are ignored rather than trusted.
    auto sane = [](std::optional<int> size) { return size && *size >= 200 && *size <= 16384; };
    const auto width = readInt(file.get(), windowGroup, "width");
    const auto height = readInt(file.get(), windowGroup, "height");
    if (sane(width) && sane(height)) {
        values.frame.width = *width;
        values.frame.height = *height;
    }
    values.frame.maximized = g_key_file_get_boolean(file.get(), windowGroup, "maximized", nullptr);
    values.keyMaps = keyMapsOf(text);
    return values;
}

// Key map groups are read from the raw lines, which know their numbers, so that each mistake can be
// named with its line; GLib has already checked that the file parses.
std::vector<Settings::KeyMapGroup> Settings::keyMapsOf(const std::string& text) const
{
    std::vector<KeyMapGroup> groups;
    KeyMapGroup* current = nullptr;
    std::vector<std::pair<KeyMapGroup*, std::string>> given; // what each group has already set
    const std::vector<Line> lines = splitLines(text);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        auto problem = [&](const std::string& what) {
            keyMapProblems_.push_back(problemAt(path_ + ":" + std::to_string(index + 1), what));
        };
        const LineKind kind = classify(lines[index].text);
        if (kind.kind == LineKind::group) {
            current = nullptr;
            std::optional<std::string> origin;
            if (kind.name != keysGroup) {
                if (!kind.name.starts_with(std::string(keysGroup) + " ")) continue;
                const std::string written = kind.name.substr(std::string_view(keysGroup).size() + 1);
                origin = originOf(written);
                if (!origin) {
                    problem("[" + kind.name + "]: \"" + written
                        + "\" is not an origin such as https://arcade.example; its keys are not used");
                    continue;
                }
            }
            auto found = std::find_if(groups.begin(), groups.end(),
                [&](const KeyMapGroup& group) { return group.origin == origin; });
            if (found == groups.end()) {
                groups.push_back({origin, corvane::KeyMap::standard()});
                found = groups.end() - 1;
            }
            current = &*found;
            continue;
        }
        if (!current || kind.kind != LineKind::pair) continue;
        const std::string& name = kind.name;
        std::string value = lines[index].text.substr(kind.valueStart);
        while (!value.empty() && isSpace(value.back()))
            value.pop_back();
        if (value == "\\\\") value = "\\"; // the backslash key, as a key file escapes it
        const bool twice
            = std::find(given.begin(), given.end(), std::make_pair(current, name)) != given.end();
        // A line of one of the map's own settings: its value one of a few names.
        auto takeChoice = [&](auto choice, const char* choices, auto apply) {
            if (!choice) {
                problem(name + " is \"" + value + "\"; it takes " + choices);
            } else if (twice) {
                problem(name + " is given twice; the first is used");
            } else {
                apply(*choice);
                given.emplace_back(current, name);
            }
        };
        if (name == modeKey) {
            takeChoice(corvane::outputModeFromName(value), "keys, gamepad or both",
                [&](corvane::OutputMode mode) { current->map.setMode(mode); });
            continue;
        }
        if (name == oppositesKey) {
            takeChoice(corvane::oppositesFromName(value), "both, neutral or last",
                [&](corvane::Opposites rule) { current->map.setOpposites(rule); });
            continue;
        }
        if (name == repeatKey) {
            const std::optional<bool> on = value == "on" ? std::optional(true)
                : value == "off"                         ? std::optional(false)
                                                         : std::nullopt;
            takeChoice(on, "off or on", [&](bool repeats) { current->map.setRepeat(repeats); });
            continue;
        }
        const auto control = corvane::StickControl::fromName(name);
        if (!control) {
            problem("unknown stick control \"" + name
                + "\" (A, B, X, Y, LB, RB, LT, RT, View, Menu, Sync, LS, RS, Up, Down, Left, Right, "
                  "opposites, mode or repeat)");
            continue;
        }
        if (twice) {
            problem(name + " is given twice; the first is used");
            continue;
        }
        std::optional<corvane::ArcadeKey> key;
        if (!value.empty()) {
            key = keyFromName(value);
            if (!key) {
                problem(value == "F1" ? "F1 opens the debug panel and cannot be given to " + name
                                      : "unknown key \"" + value + "\" for " + name
                            + " (a key name such as Space, Enter, a, 5, ArrowUp, F5, or nothing for none)");
                continue;
            }
        }
        current->map.assign(*control, key);
        given.emplace_back(current, name);
    }
    return groups;
}

std::string Settings::keyMapGroup(const std::optional<std::string>& origin)
{
    return origin ? std::string(keysGroup) + " " + *origin : std::string(keysGroup);
}

std::optional<std::string> Settings::originOf(const std::string& uri)
{
    GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return std::nullopt;
    const std::string scheme = taken(g_ascii_strdown(g_uri_get_scheme(parsed), -1));
    std::optional<std::string> origin;
    const char* host = g_uri_get_host(parsed);
    if (scheme == "file") {
        origin = "file://";
    } else if (host && *host) {
        std::string name = taken(g_ascii_strdown(host, -1));
        if (name.find(':') != std::string::npos) name = "[" + name + "]";
        const int port = g_uri_get_port(parsed);
        const bool defaultPort = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
        origin = scheme + "://" + name + (port > 0 && !defaultPort ? ":" + std::to_string(port) : "");
    }
    g_uri_unref(parsed);
    return origin;
}

std::string Settings::keyName(corvane::ArcadeKey key) { return std::string(key.name()); }

std::optional<corvane::ArcadeKey> Settings::keyFromName(const std::string& name)
{
    if (auto key = corvane::ArcadeKey::fromName(name)) return key;
    // A letter in capitals is the same key: the event's key stays lower case as on the keyboard.
    if (name.size() == 1 && name[0] >= 'A' && name[0] <= 'Z')
        return corvane::ArcadeKey::fromName(std::string(1, static_cast<char>(name[0] - 'A' + 'a')));
    for (corvane::ArcadeKey key : corvane::ArcadeKey::allCases)
        if (DOMKey::code(key) == name) return key;
    return std::nullopt;
}

std::optional<corvane::KeyMap> Settings::keyMap(const std::optional<std::string>& origin) const
{
    for (const KeyMapGroup& group : values_.keyMaps)
        if (group.origin == origin) return group.map;
    return std::nullopt;
}

corvane::KeyMap Settings::keyMapFor(const std::string& uri) const
{
    if (auto origin = originOf(uri)) {
        if (auto map = keyMap(origin)) return *map;
    }
    return keyMap(std::nullopt).value_or(corvane::KeyMap::standard());
}

std::optional<std::string> Settings::saveKeyMap(
    const std::optional<std::string>& origin, const corvane::KeyMap& map) const
{
    std::vector<std::pair<std::string, std::string>> keys;
    for (std::size_t index = 0; index < corvane::StickControl::count; ++index) {
        const corvane::StickControl control(static_cast<corvane::StickControl::Case>(index));
        const auto key = map.key(control);
        // The backslash is written escaped, as a key file holds it.
        const std::string value = !key ? "" : *key == corvane::ArcadeKey::backslash ? "\\\\" : keyName(*key);
        keys.emplace_back(std::string(control.name()), value);
    }
    keys.emplace_back(oppositesKey, std::string(corvane::oppositesName(map.opposites())));
    keys.emplace_back(modeKey, std::string(corvane::outputModeName(map.mode())));
    keys.emplace_back(repeatKey, map.repeats() ? "on" : "off");
    return saveGroup(keyMapGroup(origin), keys);
}

Settings::Settings(std::string path)
    : path_(std::move(path))
{
    FileText file = readFile(path_);
    problem_ = file.problem;
    if (!problem_) problem_ = parseProblem(path_, file.text);
    if (!problem_) values_ = valuesOf(file.text);
}

std::optional<std::string> Settings::arcadeURL() const { return values_.arcadeURL; }

std::optional<std::string> Settings::rendering() const { return values_.rendering; }

WindowFrame Settings::windowFrame() const { return values_.frame; }

std::optional<std::string> Settings::saveWindowFrame(const WindowFrame& frame) const
{
    return saveGroup(windowGroup,
        {
            {"width", std::to_string(frame.width)},
            {"height", std::to_string(frame.height)},
            {"maximized", frame.maximized ? "true" : "false"},
        });
}

std::optional<std::string> Settings::saveGroup(
    const std::string& groupName, const std::vector<std::pair<std::string, std::string>>& keys) const
{
    std::string target;
    if (auto problem = resolveLinks(path_, target))
        return "cannot follow the link " + path_ + ": " + *problem;
    // The file as it is now, not as it was at the start: the user may have edited it meanwhile.
    const FileText file = readFile(target);
    // A file that does not read back whole is left as it is: rewriting it from what could be read
    // would lose every line after the first mistake.
    std::optional<std::string> problem = file.problem ? file.problem : parseProblem(path_, file.text);
    if (problem) return *problem + "; the file was not rewritten";

    const std::string edited = withGroupValues(file.text, groupName, keys);
    KeyFile before(g_key_file_new()), after(g_key_file_new());
    if (!parses(before.get(), file.text) || !parses(after.get(), edited)
        || !editIsFaithful(before.get(), after.get(), groupName, keys))
        return path_ + " was not rewritten: its layout could not be edited safely";
    if (edited.size() > maximumFileSize) return path_ + " was not rewritten: it would grow past 1 MiB";

    if (auto failure = replaceFile(target, edited)) return failure;
    problem_ = std::nullopt;
    values_ = valuesOf(edited);
    return std::nullopt;
}

} // namespace kelvora
