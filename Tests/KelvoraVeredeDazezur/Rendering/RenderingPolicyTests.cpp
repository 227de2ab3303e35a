// The rendering choice: its spelling, GPU or CPU for each choice and GL renderer, the log line, and
// what it sets on WebKit.
#include <KelvoraVeredeDazezur/Rendering/RenderingPolicy.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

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
    }
}

// WebKit settings need a display. Whatever GL that display has (llvmpipe under Xvfb, a GPU, or none),
// what is set and logged is what the decision says.
TEST(RenderingChoice, AppliesTheDecisionToWebKitAndLogsItOnce)
{
    ASSERT_TRUE(gtk_init_check()) << "no display: run the app tests under xvfb-run -a";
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
        EXPECT_EQ(lines, std::vector<std::string> {renderingLogLine(choice, renderer)});
        g_object_unref(settings);
    }
}
