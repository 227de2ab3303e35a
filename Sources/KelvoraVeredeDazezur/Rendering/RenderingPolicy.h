// Finding the GL renderer and applying the rendering choice to WebKit: what needs a display.
#pragma once

#include "RenderingChoice.h"

#include <functional>
#include <optional>
#include <string>

// The same typedef as WebKit's own, so this header does not pull in WebKit.
typedef struct _WebKitSettings WebKitSettings;

namespace kelvora {

// The renderer name of a GL context made on the default display, or absent when there is no display
// or no GL context can be made and realized. Needs GTK to be initialized; main thread only.
std::optional<std::string> findGLRenderer();

// How GTK draws the process's windows from now on, decided once per process: it tells GTK (through
// GSK_RENDERER, which GTK reads as it realizes its first window) to draw with its cairo renderer where
// the page is drawn on the CPU. Call it before the first window is realized and before other threads
// start, as it may change the environment; later calls give the first decision.
WindowRenderer chooseWindowRenderer(RenderingChoice choice);

// Decides (looking for the GL renderer, once per process, only for the automatic choice), sets
// WebKit's hardware acceleration policy to never when drawing on the CPU, leaves WebKit's default
// otherwise, chooses the window renderer if that is not done yet, and hands the one line of
// renderingLogLine to `log`.
void applyRendering(
    WebKitSettings* settings, RenderingChoice choice, std::function<void(const std::string&)> log);

} // namespace kelvora
