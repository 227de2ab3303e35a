// The settings file with arbitrary contents, read through kelvora::Settings: never crashes, gives a
// window frame within the sane sizes, names a problem exactly when the file does not parse (on one
// printable line starting with the file's name), and saving a frame keeps the arcade address and
// reads back from a fresh read of the file, or, for a file that does not parse, is refused and leaves
// the file untouched. Key map lines are each taken or named with their line, and a saved map reads back.
#include <KelvoraVeredeDazezur/Settings/Settings.h>

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

void check(bool condition)
{
    if (!condition) std::abort();
}

bool sane(const kelvora::WindowFrame& frame)
{
    return frame.width >= 200 && frame.width <= 16384 && frame.height >= 200 && frame.height <= 16384;
}

std::string folder;

// One throwaway folder for the life of the process, removed at exit.
const std::string& settingsPath()
{
    static const std::string path = [] {
        gchar* made = g_dir_make_tmp("settings-fuzz-XXXXXX", nullptr);
        if (!made) std::abort();
        folder = made;
        g_free(made);
        std::atexit([] {
            std::remove((folder + "/settings.ini").c_str());
            std::remove(folder.c_str());
        });
        return folder + "/settings.ini";
    }();
    return path;
}

// GLib's parser is not instrumented, so libFuzzer cannot find the key file's shape by itself: an
// input whose first byte is even is spliced into a well-formed file (its NUL-separated parts become
// the address, the width, the height, the maximized flag and trailing lines); an odd one is the
// whole file as it stands.
std::string contents(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (input.empty() || (input[0] & 1) != 0) return input.empty() ? input : input.substr(1);
    std::string parts[5];
    std::size_t part = 0;
    for (std::size_t i = 1; i < input.size(); ++i) {
        if (input[i] == '\0' && part < 4)
            ++part;
        else
            parts[part] += input[i];
    }
    return "# settings\n[Kelvora Arcade]\narcade-url=" + parts[0] + "\n[KelvoraVeredeDazezurWindow]\nwidth="
        + parts[1] + "\nheight=" + parts[2] + "\nmaximized=" + parts[3] + "\n[Keys]\n" + parts[4];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& path = settingsPath();
    const std::string text = contents(data, size);
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) std::abort();
        if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file) != text.size()) std::abort();
        std::fclose(file);
    }
    kelvora::Settings settings(path);
    const std::optional<std::string> url = settings.arcadeURL();
    const std::optional<std::string> rendering = settings.rendering();
    const kelvora::WindowFrame frame = settings.windowFrame();
    check(sane(frame));
    if (const std::optional<std::string> problem = settings.problem()) {
        check(problem->rfind(path + ":", 0) == 0);
        for (const unsigned char c : *problem)
            check(c >= 0x20 && c != 0x7f);
        check(settings.keyMapProblems().empty());
    }
    for (const std::string& problem : settings.keyMapProblems()) {
        check(problem.rfind(path + ":", 0) == 0);
        for (const unsigned char c : problem)
            check(c >= 0x20 && c != 0x7f);
    }
    const auto keyMap = settings.keyMap(std::nullopt);

    kelvora::WindowFrame saved;
    saved.width = 200 + static_cast<int>(size % 1000);
    saved.height = 860;
    saved.maximized = size % 2 == 1;
    const bool refused = settings.saveWindowFrame(saved).has_value();
    // The file did not change between the read and the save, so both judge it alike.
    check(refused == settings.problem().has_value());
    if (refused) {
        // Refused: only a file that does not parse is refused, and it is left exactly as it was.
        GKeyFile* keys = g_key_file_new();
        check(!g_key_file_load_from_file(keys, path.c_str(), G_KEY_FILE_NONE, nullptr));
        g_key_file_unref(keys);
        gchar* now = nullptr;
        gsize length = 0;
        check(g_file_get_contents(path.c_str(), &now, &length, nullptr));
        check(std::string(now, length) == text);
        g_free(now);
        return 0;
    }
    // A fresh read, as the next start sees the file; the object that saved keeps what it wrote.
    const kelvora::Settings again(path);
    check(!again.problem());
    for (const kelvora::Settings* read : {&std::as_const(settings), &again}) {
        const kelvora::WindowFrame reread = read->windowFrame();
        check(reread.width == saved.width && reread.height == saved.height
            && reread.maximized == saved.maximized);
        check(read->arcadeURL() == url && read->rendering() == rendering);
        check(read->keyMap(std::nullopt) == keyMap);
    }
    // Saving the map it read keeps the file readable and the map as it was. Lines it does not know stay
    // as the user wrote them, so their problems may stay too, but none is added.
    if (keyMap && !settings.saveKeyMap(std::nullopt, *keyMap)) {
        const kelvora::Settings saved(path);
        check(!saved.problem() && saved.keyMap(std::nullopt) == keyMap);
        check(saved.keyMapProblems().size() <= settings.keyMapProblems().size());
    }
    return 0;
}
