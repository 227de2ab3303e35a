// Parsing the settings file's text with GLib, and finding the line that stops it.
#include "ParsedKeyFile.h"

#include "GLibString.h"
#include "KeyFileLine.h"
#include "KeyMapSection.h"

namespace kelvora::settings {

namespace {

// Translations are kept so that comparing two parses sees every localised key.
constexpr GKeyFileFlags parseFlags = G_KEY_FILE_KEEP_TRANSLATIONS;

bool glibParses(GKeyFile* file, const std::string& text, GError** error = nullptr)
{
    return g_key_file_load_from_data(file, text.data(), text.size(), parseFlags, error);
}

bool glibParses(const std::string& text, GError** error = nullptr)
{
    GKeyFile* file = g_key_file_new();
    const bool parsed = glibParses(file, text, error);
    g_key_file_unref(file);
    return parsed;
}

// The text GLib is given: each key map group it would refuse gets a name of no meaning, numbered in
// the order of the file, so that the same file gives the same names before and after an edit.
std::string forGLib(const std::string& text)
{
    std::vector<KeyFileLine> lines = KeyFileLine::split(text);
    int refused = 0;
    for (KeyFileLine& line : lines) {
        const KeyFileLine::Reading reading = line.read();
        if (reading.kind == KeyFileLine::refusedGroup && KeyMapSection::isGroupName(reading.name))
            line.text = "[Kelvora Arcade unreadable key map " + std::to_string(++refused) + "]";
    }
    return refused ? KeyFileLine::join(lines) : text;
}

} // namespace

ParsedKeyFile::ParsedKeyFile(const std::string& text)
    : file_(g_key_file_new())
    , parses_(glibParses(file_.get(), forGLib(text)))
{
}

std::optional<std::string> ParsedKeyFile::string(const char* group, const char* key) const
{
    gchar* value = g_key_file_get_string(file_.get(), group, key, nullptr);
    if (!value) return std::nullopt;
    return taken(value);
}

std::optional<int> ParsedKeyFile::integer(const char* group, const char* key) const
{
    GError* error = nullptr;
    const int value = g_key_file_get_integer(file_.get(), group, key, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return value;
}

bool ParsedKeyFile::boolean(const char* group, const char* key) const
{
    return g_key_file_get_boolean(file_.get(), group, key, nullptr);
}

bool ParsedKeyFile::hasGroup(const char* group) const { return g_key_file_has_group(file_.get(), group); }

std::vector<std::string> ParsedKeyFile::groups() const
{
    std::vector<std::string> groups;
    gchar** names = g_key_file_get_groups(file_.get(), nullptr);
    for (gchar** name = names; name && *name; ++name)
        groups.emplace_back(*name);
    g_strfreev(names);
    return groups;
}

ParsedKeyFile::Pairs ParsedKeyFile::pairs(const std::string& group) const
{
    Pairs pairs;
    gchar** keys = g_key_file_get_keys(file_.get(), group.c_str(), nullptr, nullptr);
    for (gchar** key = keys; key && *key; ++key)
        pairs.emplace_back(*key, taken(g_key_file_get_value(file_.get(), group.c_str(), *key, nullptr)));
    g_strfreev(keys);
    return pairs;
}

bool ParsedKeyFile::takesAsWritten(const std::string& text) { return glibParses(text); }

// GLib names the offending line by its text, not its number. It stops at the first bad line, so a
// prefix of the file parses exactly when it ends before that line: a bisection over the line ends
// finds it.
std::optional<SettingsProblem> ParsedKeyFile::problemOf(const std::string& path, const std::string& original)
{
    const std::string text = forGLib(original); // line for line the same
    GError* error = nullptr;
    if (glibParses(text, &error)) return std::nullopt;
    const std::string message = error->message;
    g_error_free(error);

    std::vector<std::size_t> ends; // the length of the text up to and including each line
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        ends.push_back(at + 1);
    if (ends.empty() || ends.back() != text.size()) ends.push_back(text.size());
    std::size_t good = 0, bad = ends.size(); // lines [1, good] parse, lines [1, bad] do not
    while (bad - good > 1) {
        const std::size_t middle = good + (bad - good) / 2;
        if (glibParses(text.substr(0, ends[middle - 1])))
            good = middle;
        else
            bad = middle;
    }
    // GLib's message quotes the line, which only standard error is told.
    return SettingsProblem::ofLine(
        path, bad, SettingsProblem::printable(message, 300), "the line does not read");
}

} // namespace kelvora::settings
