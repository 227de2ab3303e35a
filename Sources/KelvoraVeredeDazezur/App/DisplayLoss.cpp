// X11: Xlib calls its I/O error handler when the server's connection breaks, and GDK's handler exits;
// ours replaces it. Wayland: GDK exits when reading the broken socket fails; a watch on the same socket
// at a higher priority runs first, since GLib checks lower-priority sources only when no higher one is
// ready.
#include "DisplayLoss.h"

#include <gdk/wayland/gdkwayland.h>
#include <gdk/x11/gdkx.h>
#include <glib-unix.h>
#include <wayland-client.h>

namespace kelvora {

namespace {

void (*whenLost)() = nullptr;

int onXlibConnectionLost(Display*)
{
    whenLost();
    return 0; // not reached: `lost` ends the process
}

gboolean onWaylandSocketHungUp(int, GIOCondition, gpointer)
{
    whenLost();
    return G_SOURCE_REMOVE;
}

} // namespace

void watchForDisplayLoss(GdkDisplay* display, void (*lost)())
{
    if (!display || whenLost) return;
    whenLost = lost;
    if (GDK_IS_X11_DISPLAY(display)) {
        XSetIOErrorHandler(onXlibConnectionLost);
    } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
        const int socket = wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
        g_unix_fd_add_full(G_PRIORITY_HIGH, socket, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
            onWaylandSocketHungUp, nullptr, nullptr);
    }
}

} // namespace kelvora
