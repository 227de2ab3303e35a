// The settings file on disk, for Settings alone: read only when it is a regular file of a sane size,
// and replaced whole through a temporary file.
#pragma once

#include "SettingsProblem.h"

#include <optional>
#include <string>

namespace kelvora::settings {

class SettingsFile {
public:
    // A missing file reads as empty text without a problem.
    struct Text {
        std::string text;
        std::optional<SettingsProblem> problem;
    };
    static Text read(const std::string& path);

    // Follows links one by one to the file they end at; a message when they cannot be followed.
    static std::optional<std::string> resolveLinks(const std::string& path, std::string& target);

    // Whether the file is there and is not to be written: its mode gives no one write permission (which
    // stops the superuser too), or this user may not write it.
    static bool isReadOnly(const std::string& path);

    // Replaces the file whole through a temporary file beside it, keeping its mode; a message on failure,
    // and then the file is as it was.
    static std::optional<std::string> replace(const std::string& target, const std::string& text);
};

} // namespace kelvora::settings
