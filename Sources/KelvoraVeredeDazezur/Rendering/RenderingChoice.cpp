// The rendering choice as plain values: parsing, the software-renderer test, the decision and its log line.
#include "RenderingChoice.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kelvora {

namespace {

std::string lowercase(std::string_view text)
{
    std::string lower(text);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

} // namespace

std::optional<RenderingChoice> parseRenderingChoice(std::string_view text)
{
    // The comparison is exact: "GPU" or " gpu" gives nothing, and the caller decides what that
    // means.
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
    // The table holds lower-case names and GL renderer strings vary in case and carry details, so
    // the name is lowered and searched. "llvmpipe (LLVM 15.0.6, 256 bits)" matches on its first
    // word.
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
    // Only the automatic choice gets here. An absent renderer counts as CPU, and testing it first
    // keeps the dereference valid.
    return !glRenderer || isSoftwareGLRenderer(*glRenderer);
}

WindowRenderer windowRenderer(
    RenderingChoice choice, const std::optional<std::string>& glRenderer, bool environmentSaysRenderer)
{
    // The environment is tested before the choice, so an existing setting wins even when the page
    // is drawn on the CPU.
    if (environmentSaysRenderer) return WindowRenderer::fromEnvironment;
    return drawsOnCPU(choice, glRenderer) ? WindowRenderer::cairo : WindowRenderer::gtkDefault;
}

namespace {

std::string pageLine(RenderingChoice choice, const std::optional<std::string>& glRenderer)
{
    const std::string drawing = drawsOnCPU(choice, glRenderer) ? "cpu" : "gpu";
    // An explicit choice returns before the renderer is looked at, as it may well be absent then.
    if (choice != RenderingChoice::automatic)
        return "rendering: " + drawing + " (set by --rendering or the settings file)";
    // This has to come before the two lines below, which dereference the renderer. The texts
    // repeat the outcome of drawsOnCPU for the automatic choice, so a change there needs one here.
    if (!glRenderer) return "rendering: cpu (auto: no GL context could be made)";
    if (isSoftwareGLRenderer(*glRenderer))
        return "rendering: cpu (auto: the GL renderer is " + *glRenderer + ", drawn in software)";
    return "rendering: gpu (auto: the GL renderer is " + *glRenderer + ")";
}

} // namespace

std::string renderingLogLine(
    RenderingChoice choice, const std::optional<std::string>& glRenderer, WindowRenderer window)
{
    switch (window) {
    case WindowRenderer::gtkDefault:
        // GTK's default renderer adds nothing to the line; the page's part stands alone.
        break;
    case WindowRenderer::cairo:
        return pageLine(choice, glRenderer) + "; the window drawn by GTK's cairo renderer";
    case WindowRenderer::fromEnvironment:
        return pageLine(choice, glRenderer) + "; the window drawn as GSK_RENDERER says";
    }
    return pageLine(choice, glRenderer);
}

} // namespace kelvora
