// Finding the GL renderer and telling WebKit how to draw; the choice itself is in RenderingChoice.cpp.
#include "RenderingPolicy.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace kelvora {

std::optional<std::string> findGLRenderer()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (!context) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::string> renderer;
    if (gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        if (name && *name) renderer = name;
        gdk_gl_context_clear_current();
    } else {
        g_clear_error(&error);
    }
    g_object_unref(context);
    return renderer;
}

namespace {

// A GL context is only made when the choice depends on it, and once: making one can take a noticeable
// moment, and on a broken driver it is the part most likely to go wrong.
std::optional<std::string> glRendererFor(RenderingChoice choice)
{
    if (choice != RenderingChoice::automatic) return std::nullopt;
    static const std::optional<std::string> renderer = findGLRenderer();
    return renderer;
}

} // namespace

WindowRenderer chooseWindowRenderer(RenderingChoice choice)
{
    static const WindowRenderer chosen = [choice] {
        const WindowRenderer window
            = windowRenderer(choice, glRendererFor(choice), g_getenv("GSK_RENDERER") != nullptr);
        if (window == WindowRenderer::cairo) g_setenv("GSK_RENDERER", "cairo", TRUE);
        return window;
    }();
    return chosen;
}

void applyRendering(
    WebKitSettings* settings, RenderingChoice choice, std::function<void(const std::string&)> log)
{
    const std::optional<std::string> renderer = glRendererFor(choice);
    const WindowRenderer window = chooseWindowRenderer(choice);
    if (drawsOnCPU(choice, renderer))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (log) log(renderingLogLine(choice, renderer, window));
}

} // namespace kelvora
