// A string GLib hands over, for the settings code: copied out and freed at once, so no path or value
// taken from GLib is left to be freed later.
#pragma once

#include <glib.h>

#include <string>

namespace kelvora::settings {

// NULL reads as empty.
inline std::string taken(gchar* text)
{
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

} // namespace kelvora::settings
