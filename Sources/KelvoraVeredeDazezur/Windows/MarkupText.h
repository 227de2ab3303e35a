// Text set into HTML or GtkBuilder markup, escaped as GLib escapes it, for the windows' own pages and
// descriptions.
#pragma once

#include <glib.h>

#include <string>

namespace kelvora {

inline std::string markupEscaped(const std::string& text)
{
    gchar* markup = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
    std::string result = markup;
    g_free(markup);
    return result;
}

} // namespace kelvora
