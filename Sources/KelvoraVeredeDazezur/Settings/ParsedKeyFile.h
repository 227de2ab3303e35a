// The settings file's text as GLib parses it, for the settings code. A key map group whose name GLib
// refuses costs only its own lines (the key map reader names it), so GLib is given a stand-in name for
// it: every other setting still reads.
#pragma once

#include "SettingsProblem.h"

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvora::settings {

class ParsedKeyFile {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    explicit ParsedKeyFile(const std::string& text);

    // Whether the text parses; without that, nothing below finds anything.
    bool parses() const { return parses_; }
    std::optional<std::string> string(const char* group, const char* key) const;
    std::optional<int> integer(const char* group, const char* key) const;
    bool boolean(const char* group, const char* key) const; // false when missing
    bool hasGroup(const char* group) const;
    // In the order of the file; a group written in several parts is one.
    std::vector<std::string> groups() const;
    // Each key of the group with its raw value, translations included.
    Pairs pairs(const std::string& group) const;

    // Why the text does not parse, with the line: nothing when it does.
    static std::optional<SettingsProblem> problemOf(const std::string& path, const std::string& text);
    // Whether GLib takes the text as it stands, without stand-ins.
    static bool takesAsWritten(const std::string& text);

private:
    struct Unref {
        void operator()(GKeyFile* file) const { g_key_file_unref(file); }
    };
    std::unique_ptr<GKeyFile, Unref> file_;
    bool parses_ = false;
};

} // namespace kelvora::settings
