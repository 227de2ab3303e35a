// Noticing that the display (the X server or the Wayland compositor) is gone. GTK ends the process on
// the spot when that happens; the application gets a last word first, to give the stick back.
#pragma once

#include <gdk/gdk.h>

namespace kelvora {

// `lost` runs on the main thread once the display's connection has broken; it must end the process
// itself (with _exit: nothing that needs the display can run any more). Call once per process.
void watchForDisplayLoss(GdkDisplay* display, void (*lost)());

} // namespace kelvora
