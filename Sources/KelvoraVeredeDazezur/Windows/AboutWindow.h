// The About window: the version, the licence, the website and where to report a problem.
#pragma once

#include <gtk/gtk.h>

namespace kelvora {

inline constexpr const char* websiteURL = "https://kelvora.org/arcade/";
inline constexpr const char* issuesURL = "https://kelvora.org/arcade/issues/";

// Shows it over `parent` (or alone, without one).
void showAboutWindow(GtkWindow* parent);

} // namespace kelvora
