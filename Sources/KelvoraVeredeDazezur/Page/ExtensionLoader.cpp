// Finds the extension beside the binary (or in the build tree) and hands its folder to WebKit.
#include "ExtensionLoader.h"

#include "ExecutablePath.h"

#include <KelvoraPageExtension/ChannelMessage.h>

#include <string_view>

#ifndef KELVORA_EXTENSION_BUILD_DIR
#define KELVORA_EXTENSION_BUILD_DIR ""
#define KELVORA_EXTENSION_FROM_BINDIR ""
#define KELVORA_BUILD_DIR ""
#endif

namespace kelvora {

namespace {

constexpr const char* moduleName = "libkelvora-page-extension.so";

std::string executableFolder()
{
    const std::string path = executablePath().value_or("");
    return path.substr(0, path.rfind('/'));
}

} // namespace

std::optional<std::string> ExtensionLoader::folder()
{
    const std::string_view buildTree = KELVORA_BUILD_DIR;
    const std::string binaries = executableFolder();
    const std::string folder = !buildTree.empty() && binaries.starts_with(buildTree)
        ? std::string(KELVORA_EXTENSION_BUILD_DIR)
        : binaries + "/" + KELVORA_EXTENSION_FROM_BINDIR;
    const std::string module = folder + "/" + moduleName;
    if (!g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
    return folder;
}

void ExtensionLoader::load(WebKitWebContext* context, const std::string& folder, bool monotonicClock)
{
    // The web process's sandbox sees only what it is given; the folder is read-only there.
    webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
    struct Setup {
        std::string folder;
        bool monotonicClock;
    };
    g_signal_connect_data(
        context, "initialize-web-process-extensions",
        G_CALLBACK(+[](WebKitWebContext* initialized, gpointer data) {
            const auto* setup = static_cast<const Setup*>(data);
            webkit_web_context_set_web_process_extensions_directory(initialized, setup->folder.c_str());
            if (!setup->monotonicClock) return;
            GVariantDict options;
            g_variant_dict_init(&options, nullptr);
            g_variant_dict_insert(&options, channel::monotonicClockOption, "b", TRUE);
            webkit_web_context_set_web_process_extensions_initialization_user_data(
                initialized, g_variant_dict_end(&options));
        }),
        new Setup {folder, monotonicClock},
        [](gpointer data, GClosure*) { delete static_cast<Setup*>(data); }, static_cast<GConnectFlags>(0));
}

} // namespace kelvora
