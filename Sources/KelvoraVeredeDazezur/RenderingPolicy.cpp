// Choosing GPU or CPU drawing for the web view, and telling WebKit which.
#include "RenderingPolicy.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace kelvora {

namespace {

std::string lowercase(std::string_view text)
{
    std::string lower(text);
    // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative numbers,
    // for which it is undefined.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

} // namespace

std::optional<RenderingChoice> parseRenderingChoice(std::string_view text)
{
    // Only these exact lower-case words are accepted; an empty or differently cased text gives
    // nothing rather than a default.
    if (text == "auto") return RenderingChoice::automatic;
    if (text == "gpu") return RenderingChoice::gpu;
    if (text == "cpu") return RenderingChoice::cpu;
    return std::nullopt;
}

bool isSoftwareGLRenderer(std::string_view renderer)
{
    // Mesa's llvmpipe and softpipe, Google's SwiftShader, and Mesa's older "Software Rasterizer".
    static constexpr std::array<std::string_view, 4> softwareNames
        = {"llvmpipe", "softpipe", "swiftshader", "software rasterizer"};
    // Lowering the name once lets one substring search per table entry ignore case, so
    // "SwiftShader" is found inside a longer renderer string.
    const std::string lower = lowercase(renderer);
    return std::ranges::any_of(
        softwareNames, [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

bool drawsOnCPU(RenderingChoice choice, const std::optional<std::string>& glRenderer)
{
    switch (choice) {
    case RenderingChoice::gpu:
        return false;
    case RenderingChoice::cpu:
        return true;
    case RenderingChoice::automatic:
        break;
    }
    // For the automatic choice, no renderer means CPU; the short circuit also guards the
    // dereference.
    return !glRenderer || isSoftwareGLRenderer(*glRenderer);
}

std::string renderingLogLine(RenderingChoice choice, const std::optional<std::string>& glRenderer)
{
    const std::string drawing = drawsOnCPU(choice, glRenderer) ? "cpu" : "gpu";
    // With gpu or cpu set explicitly, the line never mentions the renderer, which applyRendering
    // leaves absent in that case.
    if (choice != RenderingChoice::automatic)
        return "rendering: " + drawing + " (set by --rendering or the settings file)";
    // The absent case must be handled first, since both lines after it dereference the renderer.
    if (!glRenderer) return "rendering: cpu (auto: no GL context could be made)";
    if (isSoftwareGLRenderer(*glRenderer))
        return "rendering: cpu (auto: the GL renderer is " + *glRenderer + ", drawn in software)";
    return "rendering: gpu (auto: the GL renderer is " + *glRenderer + ")";
}

std::optional<std::string> findGLRenderer()
{
    GdkDisplay* display = gdk_display_get_default();
    // Without a display there is nothing to make a context on, so the result is absent and the
    // automatic choice falls to the CPU.
    if (!display) return std::nullopt;
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (!context) {
        // Clearing frees the GError and sets the pointer back to null, as GLib requires before it
        // is passed to another call.
        g_clear_error(&error);
        return std::nullopt;
    }
    std::optional<std::string> renderer;
    if (gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        // glGetString answers for the current context only, hence the realize and make-current
        // steps before it. The string belongs to GL, so it is copied into renderer while the
        // context still exists.
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        // A null or empty name leaves the result absent, just like a failed context.
        if (name && *name) renderer = name;
        gdk_gl_context_clear_current();
    } else {
        g_clear_error(&error);
    }
    // Reached whether or not the context was realized, so the reference from
    // gdk_display_create_gl_context is dropped on both paths.
    g_object_unref(context);
    return renderer;
}

void applyRendering(
    WebKitSettings* settings, RenderingChoice choice, std::function<void(const std::string&)> log)
{
    // A GL context is only made when the choice depends on it: making one can take a noticeable
    // moment, and on a broken driver it is the part most likely to go wrong.
    const std::optional<std::string> renderer
        = choice == RenderingChoice::automatic ? findGLRenderer() : std::nullopt;
    // Only the CPU outcome touches the settings; for the GPU the policy stays as it was.
    if (drawsOnCPU(choice, renderer))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // Calling an empty std::function would throw, so a caller may pass none to go without the
    // line.
    if (log) log(renderingLogLine(choice, renderer));
}

} // namespace kelvora
