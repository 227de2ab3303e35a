// The rendering choice: its spelling, GPU or CPU for each choice and GL renderer, the log line, and
// what it sets on WebKit.
#include <KelvoraVeredeDazezur/Rendering/RenderingPolicy.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kelvora;

TEST(RenderingChoice, ReadsOnlyTheThreeExactSpellings)
{
    EXPECT_EQ(parseRenderingChoice("auto"), RenderingChoice::automatic);
    EXPECT_EQ(parseRenderingChoice("gpu"), RenderingChoice::gpu);
    EXPECT_EQ(parseRenderingChoice("cpu"), RenderingChoice::cpu);
    for (const char* bad : {"", "automatic", "AUTO", "Cpu", " cpu", "gpu ", "cpu\n", "none", "software"})
        EXPECT_FALSE(parseRenderingChoice(bad)) << '"' << bad << '"';
}

TEST(RenderingChoice, KnowsSoftwareRenderersByName)
{
    for (const char* software :
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "LLVMPIPE", "softpipe", "Google SwiftShader",
            "ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)",
            "Software Rasterizer", "Mesa DRI software rasterizer"}) {
        EXPECT_TRUE(isSoftwareGLRenderer(software)) << software;
    }
    // Hardware drivers that are built with LLVM name it too, but never as llvmpipe.
    for (const char* hardware : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
             "AMD Radeon RX 6600 (navi23, LLVM 15.0.7, DRM 3.49, 6.1.0-18-amd64)",
             "NVIDIA GeForce GTX 1650/PCIe/SSE2", "virgl (ANGLE)", "Apple M1", "pipe", "soft"}) {
        EXPECT_FALSE(isSoftwareGLRenderer(hardware)) << hardware;
    }
}

TEST(RenderingChoice, DecidesAndSaysWhyForEachChoiceAndRenderer)
{
    const std::optional<std::string> noGL;
    const std::optional<std::string> software = "llvmpipe (LLVM 15.0.6, 256 bits)";
    const std::optional<std::string> hardware = "Mesa Intel(R) UHD Graphics 620";
    struct Case {
        RenderingChoice choice;
        std::optional<std::string> renderer;
        bool onCPU;
        std::string line;
    };
    const std::vector<Case> cases = {
        {RenderingChoice::automatic, noGL, true, "rendering: cpu (auto: no GL context could be made)"},
        {RenderingChoice::automatic, software, true,
            "rendering: cpu (auto: the GL renderer is llvmpipe (LLVM 15.0.6, 256 bits), drawn in software)"},
        {RenderingChoice::automatic, hardware, false,
            "rendering: gpu (auto: the GL renderer is Mesa Intel(R) UHD Graphics 620)"},
        // A choice that is set is followed whatever the renderer, even with no GL at all.
        {RenderingChoice::gpu, noGL, false, "rendering: gpu (set by --rendering or the settings file)"},
        {RenderingChoice::gpu, software, false, "rendering: gpu (set by --rendering or the settings file)"},
        {RenderingChoice::gpu, hardware, false, "rendering: gpu (set by --rendering or the settings file)"},
        {RenderingChoice::cpu, noGL, true, "rendering: cpu (set by --rendering or the settings file)"},
        {RenderingChoice::cpu, software, true, "rendering: cpu (set by --rendering or the settings file)"},
        {RenderingChoice::cpu, hardware, true, "rendering: cpu (set by --rendering or the settings file)"},
    };
    for (const Case& c : cases) {
        const std::string label = c.line + " / " + c.renderer.value_or("no GL");
        EXPECT_EQ(drawsOnCPU(c.choice, c.renderer), c.onCPU) << label;
        EXPECT_EQ(renderingLogLine(c.choice, c.renderer), c.line) << label;
        // The window is drawn on the CPU with the page, unless the environment says how.
        EXPECT_EQ(windowRenderer(c.choice, c.renderer, false),
            c.onCPU ? WindowRenderer::cairo : WindowRenderer::gtkDefault)
            << label;
        EXPECT_EQ(windowRenderer(c.choice, c.renderer, true), WindowRenderer::fromEnvironment) << label;
    }
    EXPECT_EQ(renderingLogLine(RenderingChoice::automatic, software, WindowRenderer::cairo),
        "rendering: cpu (auto: the GL renderer is llvmpipe (LLVM 15.0.6, 256 bits), drawn in software); "
        "the window drawn by GTK's cairo renderer");
    EXPECT_EQ(renderingLogLine(RenderingChoice::gpu, noGL, WindowRenderer::fromEnvironment),
        "rendering: gpu (set by --rendering or the settings file); the window drawn as GSK_RENDERER says");
}

// WebKit settings need a display. Whatever GL that display has (llvmpipe under Xvfb, a GPU, or none),
// what is set and logged is what the decision says.
TEST(RenderingChoice, AppliesTheDecisionToWebKitAndLogsItOnce)
{
    ASSERT_TRUE(gtk_init_check()) << "no display: run the app tests under xvfb-run -a";
    const bool environmentSaysRenderer = g_getenv("GSK_RENDERER") != nullptr;
    WebKitSettings* fresh = webkit_settings_new();
    const auto webKitDefault = webkit_settings_get_hardware_acceleration_policy(fresh);
    g_object_unref(fresh);
    const std::optional<std::string> renderer = findGLRenderer();
    if (renderer) {
        EXPECT_FALSE(renderer->empty());
    }

    for (RenderingChoice choice : {RenderingChoice::automatic, RenderingChoice::gpu, RenderingChoice::cpu}) {
        WebKitSettings* settings = webkit_settings_new();
        std::vector<std::string> lines;
        applyRendering(settings, choice, [&](const std::string& line) { lines.push_back(line); });
        const auto expectedPolicy
            = drawsOnCPU(choice, renderer) ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER : webKitDefault;
        EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), expectedPolicy);
        // The window renderer is chosen once, by the first choice (automatic).
        const WindowRenderer window
            = windowRenderer(RenderingChoice::automatic, renderer, environmentSaysRenderer);
        EXPECT_EQ(lines, std::vector<std::string> {renderingLogLine(choice, renderer, window)});
        g_object_unref(settings);
    }
}

namespace {

// The renderer GTK draws a new window with, after the rendering choice is applied in a process of its
// own (GTK takes its renderer from the environment once, as it realizes its first window): the
// child exits 0 when it is `expected`.
void expectWindowRenderer(RenderingChoice choice, const char* environment, const char* expected)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (environment)
                g_setenv("GSK_RENDERER", environment, TRUE);
            else
                g_unsetenv("GSK_RENDERER");
            if (!gtk_init_check()) std::exit(2);
            chooseWindowRenderer(choice);
            WebKitSettings* settings = webkit_settings_new();
            applyRendering(settings, choice, {});
            g_object_unref(settings);
            GtkWidget* window = gtk_window_new();
            gtk_widget_realize(window);
            const char* drawnBy = G_OBJECT_TYPE_NAME(gtk_native_get_renderer(GTK_NATIVE(window)));
            std::fprintf(stderr, "drawn by %s\n", drawnBy);
            std::exit(std::string(drawnBy) == expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "drawn by");
}

bool hasGL()
{
    if (!gtk_init_check()) return false;
    return findGLRenderer().has_value();
}

} // namespace

// Where the page is drawn on the CPU, so is the window: GTK's GL drawing through a software GL costs
// most of a core at rest.
TEST(WindowRenderer, DrawnByCairoWhereThePageIsDrawnOnTheCPU)
{
    expectWindowRenderer(RenderingChoice::cpu, nullptr, "GskCairoRenderer");
}

TEST(WindowRenderer, GtksOwnWhereThePageIsDrawnOnTheGPU)
{
    if (!hasGL()) GTEST_SKIP() << "no GL here: GTK itself falls back to cairo";
    expectWindowRenderer(RenderingChoice::gpu, nullptr, "GskGLRenderer");
}

TEST(WindowRenderer, TheRendererTheEnvironmentNamesIsKept)
{
    if (!hasGL()) GTEST_SKIP() << "no GL here: GTK itself falls back to cairo";
    expectWindowRenderer(RenderingChoice::cpu, "gl", "GskGLRenderer");
}
