// Building the header bar and following the page's title and the pointer.
#include "ArcadeHeaderBar.h"

#include <string>

namespace kelvora {

namespace {

GtkWidget* iconButton(const char* icon, const char* name, const std::string& action)
{
    GtkWidget* button = gtk_button_new_from_icon_name(icon);
    gtk_widget_set_tooltip_text(button, name);
    // An icon alone says nothing to a screen reader: the button is named once, by its label.
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
    gtk_actionable_set_action_name(GTK_ACTIONABLE(button), action.c_str());
    return button;
}

} // namespace

ArcadeHeaderBar::ArcadeHeaderBar(
    WebKitWebView* view, GtkWidget* content, GMenuModel* menu, const char* actionPrefix)
    : view_(view)
{
    const std::string prefix = std::string(actionPrefix) + ".";
    bar_ = adw_header_bar_new();
    adw_header_bar_pack_start(
        ADW_HEADER_BAR(bar_), iconButton("go-previous-symbolic", "Back", prefix + "back"));
    adw_header_bar_pack_start(
        ADW_HEADER_BAR(bar_), iconButton("view-refresh-symbolic", "Reload", prefix + "reload"));
    title_ = ADW_WINDOW_TITLE(adw_window_title_new("Kelvora Arcade", ""));
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(bar_), GTK_WIDGET(title_));

    menuButton_ = GTK_MENU_BUTTON(gtk_menu_button_new());
    gtk_menu_button_set_icon_name(menuButton_, "open-menu-symbolic");
    gtk_menu_button_set_menu_model(menuButton_, menu);
    // F10 opens it, as in every GNOME application.
    gtk_menu_button_set_primary(menuButton_, TRUE);
    gtk_widget_set_tooltip_text(GTK_WIDGET(menuButton_), "Main Menu");
    gtk_accessible_update_property(
        GTK_ACCESSIBLE(menuButton_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Main Menu", -1);
    adw_header_bar_pack_end(ADW_HEADER_BAR(bar_), GTK_WIDGET(menuButton_));

    // A flap at the top: beside the page (pushing it down) in a window, over it in fullscreen.
    flap_ = ADW_FLAP(g_object_ref_sink(adw_flap_new()));
    gtk_orientable_set_orientation(GTK_ORIENTABLE(flap_), GTK_ORIENTATION_VERTICAL);
    adw_flap_set_flap_position(flap_, GTK_PACK_START);
    adw_flap_set_flap(flap_, bar_);
    adw_flap_set_content(flap_, content);
    adw_flap_set_swipe_to_open(flap_, FALSE);
    adw_flap_set_swipe_to_close(flap_, FALSE);
    adw_flap_set_modal(flap_, FALSE);
    adw_flap_set_locked(flap_, TRUE);
    apply();

    g_signal_connect(view_, "notify::title", G_CALLBACK(onTitle), this);
}

ArcadeHeaderBar::~ArcadeHeaderBar()
{
    if (waitForSize_) gtk_widget_remove_tick_callback(GTK_WIDGET(flap_), waitForSize_);
    if (window_) {
        gtk_widget_remove_controller(GTK_WIDGET(window_), motion_);
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    }
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(flap_);
}

void ArcadeHeaderBar::watchPointer(GtkWindow* window)
{
    GtkEventController* motion = gtk_event_controller_motion_new();
    // Over the page too, which would otherwise keep its pointer to itself.
    gtk_event_controller_set_propagation_phase(motion, GTK_PHASE_CAPTURE);
    g_signal_connect(motion, "motion", G_CALLBACK(onMotion), this);
    g_signal_connect(motion, "leave", G_CALLBACK(onLeave), this);
    gtk_widget_add_controller(GTK_WIDGET(window), motion);
    // The window may go first (closed), or last: the controller, which calls this, goes with this.
    window_ = window;
    motion_ = motion;
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

void ArcadeHeaderBar::setFullscreen(bool on)
{
    if (on == reveal_.fullscreen) return;
    reveal_.setFullscreen(on);
    apply();
}

bool ArcadeHeaderBar::menuOpen() const
{
    GtkPopover* popover = gtk_menu_button_get_popover(menuButton_);
    return popover && gtk_widget_get_visible(GTK_WIDGET(popover));
}

void ArcadeHeaderBar::apply()
{
    // A flap folded before its first allocation is given no height to lay out in (a window that starts
    // in fullscreen, as a kiosk compositor makes every window): the fold waits for a frame with a size.
    if (gtk_widget_get_height(GTK_WIDGET(flap_)) <= 0) {
        if (!waitForSize_)
            waitForSize_ = gtk_widget_add_tick_callback(
                GTK_WIDGET(flap_),
                [](GtkWidget* flap, GdkFrameClock*, gpointer data) -> gboolean {
                    if (gtk_widget_get_height(flap) <= 0) return G_SOURCE_CONTINUE;
                    auto* self = static_cast<ArcadeHeaderBar*>(data);
                    self->waitForSize_ = 0;
                    self->apply();
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
        return;
    }
    adw_flap_set_fold_policy(
        flap_, reveal_.fullscreen ? ADW_FLAP_FOLD_POLICY_ALWAYS : ADW_FLAP_FOLD_POLICY_NEVER);
    adw_flap_set_reveal_flap(flap_, reveal_.shown);
}

void ArcadeHeaderBar::onTitle(WebKitWebView* view, GParamSpec*, gpointer data)
{
    auto* self = static_cast<ArcadeHeaderBar*>(data);
    const char* title = webkit_web_view_get_title(view);
    adw_window_title_set_subtitle(self->title_, title ? title : "");
}

void ArcadeHeaderBar::onMotion(GtkEventControllerMotion*, double, double y, gpointer data)
{
    auto* self = static_cast<ArcadeHeaderBar*>(data);
    if (!self->reveal_.fullscreen) return;
    const bool was = self->reveal_.shown;
    self->reveal_.pointerMoved(y, gtk_widget_get_height(self->bar_), self->menuOpen());
    if (self->reveal_.shown != was) self->apply();
}

void ArcadeHeaderBar::onLeave(GtkEventControllerMotion*, gpointer data)
{
    auto* self = static_cast<ArcadeHeaderBar*>(data);
    const bool was = self->reveal_.shown;
    self->reveal_.pointerLeft(self->menuOpen());
    if (self->reveal_.shown != was) self->apply();
}

} // namespace kelvora
