// The About window, libadwaita's.
#include "AboutWindow.h"

#include "ArcadeWindow.h"

#include <adwaita.h>

namespace kelvora {

// Builds a new window on every call, fills it from constants, ties it to the parent if there is
// one and presents it last, keeping no pointer to it.
void showAboutWindow(GtkWindow* parent)
{
    // The null entry ends the list: the setter is given no count.
    static const char* developers[] = {"The Kelvora Arcade developers", nullptr};
    GtkWidget* about = adw_about_window_new();
    AdwAboutWindow* window = ADW_ABOUT_WINDOW(about);
    adw_about_window_set_application_name(window, "Kelvora Arcade");
    adw_about_window_set_application_icon(window, ArcadeWindow::applicationID);
    adw_about_window_set_version(window, KELVORA_VERSION);
    adw_about_window_set_comments(window, "Play a web arcade with the 8BitDo Arcade Stick for Xbox.");
    adw_about_window_set_developer_name(window, "The Kelvora Arcade developers");
    adw_about_window_set_developers(window, developers);
    adw_about_window_set_license_type(window, GTK_LICENSE_MIT_X11);
    adw_about_window_set_copyright(window, "\u00a9 2026 The Kelvora Arcade developers");
    adw_about_window_set_website(window, websiteURL);
    adw_about_window_set_issue_url(window, issuesURL);
    // Modal blocks input to the parent until this window closes, so it is set only together with a
    // parent.
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(about), parent);
        gtk_window_set_modal(GTK_WINDOW(about), TRUE);
    }
    // GTK owns a toplevel window until it is destroyed, so there is no reference to release here.
    gtk_window_present(GTK_WINDOW(about));
}

} // namespace kelvora
