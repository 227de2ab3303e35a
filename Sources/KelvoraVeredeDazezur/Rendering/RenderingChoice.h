// How the page is drawn, as a plain value: on the GPU, or on the CPU where the only GL is software
// (llvmpipe and the like) or there is none, since WebKit's accelerated drawing through a software GL
// costs most of a core. The choice, the decision and its log line need no display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelvora {

// As written on the command line (--rendering) and in the settings file (rendering=).
enum class RenderingChoice { automatic, gpu, cpu };

// "auto", "gpu" or "cpu", exactly; anything else is absent.
std::optional<RenderingChoice> parseRenderingChoice(std::string_view text);

// A renderer name that draws on the CPU: llvmpipe, softpipe, SwiftShader or a "Software Rasterizer".
bool isSoftwareGLRenderer(std::string_view renderer);

// Whether WebKit is told never to use the GPU. `glRenderer` is the GL renderer name, absent when no GL
// context could be made; only the automatic choice looks at it.
bool drawsOnCPU(RenderingChoice choice, const std::optional<std::string>& glRenderer);

// How GTK draws the application's windows: its default (GL) renderer, or its cairo renderer on the CPU
// wherever the page is drawn on the CPU (GTK's GL drawing through a software GL costs most of a core
// at rest), unless GSK_RENDERER in the environment already says which.
enum class WindowRenderer { gtkDefault, cairo, fromEnvironment };
WindowRenderer windowRenderer(
    RenderingChoice choice, const std::optional<std::string>& glRenderer, bool environmentSaysRenderer);

// One line saying how the page and the window are drawn and why, e.g.
// "rendering: cpu (auto: the GL renderer is llvmpipe (LLVM 15.0.6, 256 bits), drawn in software); the
// window drawn by GTK's cairo renderer".
std::string renderingLogLine(RenderingChoice choice, const std::optional<std::string>& glRenderer,
    WindowRenderer window = WindowRenderer::gtkDefault);

} // namespace kelvora
