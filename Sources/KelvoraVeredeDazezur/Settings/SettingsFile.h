// The settings file on disk, for Settings alone: read only when it is a regular file of a sane size,
// replaced whole through a temporary file, and every text taken from it made printable.
#pragma once

#include "Settings.h"

#include <glib.h>

#include <cstddef>
#include <optional>
#include <string>

namespace kelvora::settings {

// A string GLib hands over, freed here; NULL reads as empty.
std::string taken(gchar* text);

// Nothing from the file reaches a terminal or a label raw: invalid UTF-8 becomes U+FFFD, control and
// line-breaking characters become escapes, and a text longer than `limit` characters is cut.
std::string printable(const std::string& text, std::size_t limit = std::string::npos);

// A page can read the debug panel, so a problem's page text never holds a path or anything the file
// says.
using Problem = Settings::Problem;

// "FILE: what" and "settings.ini: what", for a problem with the file as a whole.
Problem fileProblem(const std::string& path, const std::string& what);
// "FILE:LINE: what" and "settings.ini line LINE: pageWhat".
Problem lineProblem(
    const std::string& path, std::size_t line, const std::string& what, const std::string& pageWhat);

// A missing file reads as empty text without a problem.
struct FileText {
    std::string text;
    std::optional<Problem> problem;
};
FileText readFile(const std::string& path);

// Follows links one by one to the file they end at; a message when they cannot be followed.
std::optional<std::string> resolveLinks(const std::string& path, std::string& target);

// Whether the file is there and is not to be written: its mode gives no one write permission (which
// stops the superuser too), or this user may not write it.
bool isReadOnly(const std::string& path);

// Replaces the file whole through a temporary file beside it, keeping its mode; a message on failure,
// and then the file is as it was.
std::optional<std::string> replaceFile(const std::string& target, const std::string& text);

} // namespace kelvora::settings
