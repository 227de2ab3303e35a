// Parsing of the command line; every mistake becomes one line of text and exit status 2.
#include "CommandLine.h"

#include <glib.h>

#include <string_view>

namespace kelvora {

// Turns the launch arguments into options or an error, and settles what an address argument means.
// The parsing loop collects text and returns at the first mistake; checks on the rendering choice
// and on options that exclude each other wait until everything is read. The address is not judged
// during parsing: urlOfArgument makes a URL of a URL or a file path, and arcadeURLProblem says why
// a URL cannot be opened. Both use hasScheme to tell an address from a path, and nothing is kept
// between calls.
std::variant<LaunchOptions, CommandLineError> parseCommandLine(std::span<const char* const> arguments)
{
    LaunchOptions options;
    std::optional<std::string> rendering; // read as text like the others, checked once all are read
    // Index 0 holds the program's name. An empty span runs no pass and yields the default options.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // A string_view cannot be made from a null pointer, so a null entry reads as empty text
        // and ends as an unknown option.
        const std::string_view argument = arguments[i] ? arguments[i] : "";
        if (argument == "--help" || argument == "-h") {
            options.help = true;
            continue;
        }
        if (argument == "--version") {
            options.version = true;
            continue;
        }
        if (argument == "--fullscreen") {
            options.fullscreen = true;
            continue;
        }
        std::optional<std::string>* target = nullptr;
        std::string_view name = argument;
        std::optional<std::string_view> inlineValue;
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != argument.npos) {
            name = argument.substr(0, equals);
            inlineValue = argument.substr(equals + 1);
        }
        if (name == "--url")
            target = &options.url;
        else if (name == "--replay")
            target = &options.replayFile;
        else if (name == "--record")
            target = &options.recordFile;
        else if (name == "--rendering")
            target = &rendering;
        if (!target) return CommandLineError {"unknown option '" + std::string(argument) + "' (try --help)"};

        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size() && arguments[i + 1]) {
            // Advancing the index keeps the value from being read as an option on the next pass.
            // It is taken whatever it looks like, even with leading dashes.
            value = arguments[++i];
        } else {
            return CommandLineError {std::string(name) + " needs a value (try --help)"};
        }
        // Covers both --url= and a separate empty argument, so an option that is set holds text.
        if (value.empty()) return CommandLineError {std::string(name) + " needs a value (try --help)"};
        if (*target) return CommandLineError {std::string(name) + " given twice"};
        *target = std::move(value);
    }
    // Checked after the loop, so in "--rendering fast --bogus" the unknown option is what gets
    // reported.
    if (rendering) {
        options.rendering = parseRenderingChoice(*rendering);
        if (!options.rendering)
            return CommandLineError {"--rendering '" + *rendering + "' is not auto, gpu or cpu (try --help)"};
    }
    if (options.replayFile && options.recordFile)
        return CommandLineError {
            "--replay and --record cannot be used together: a replay has no real stick to record"};
    return options;
}

std::string usageText()
{
    return "Usage: kelvora-arcade [OPTION...]\n"
           "Play a web arcade with the 8BitDo Arcade Stick for Xbox.\n"
           "\n"
           "  --url URL       open this arcade (an http, https or file URL, or the path of\n"
           "                  a file) instead of the arcade-url setting or the demo arcade\n"
           "  --replay FILE   play recorded stick traffic from FILE instead of a real stick\n"
           "  --record FILE   write what the real stick sends to FILE, for --replay\n"
           "  --rendering auto|gpu|cpu\n"
           "                  draw the page on the GPU or the CPU; auto (the default) draws on\n"
           "                  the CPU when the only GL is software, such as llvmpipe\n"
           "  --fullscreen    start in fullscreen (F11 or Escape leaves it)\n"
           "  --version       print the version and exit\n"
           "  --help          print this help and exit\n"
           "\n"
           "Settings: $XDG_CONFIG_HOME/kelvora-arcade/settings.ini, group [Kelvora Arcade]:\n"
           "  arcade-url=URL and rendering=auto|gpu|cpu; --url and --rendering override them.\n";
}

namespace {

// Whether the text starts with a scheme and its colon, as RFC 3986 spells one (ALPHA *( ALPHA / DIGIT /
// "+" / "-" / "." ) ":"). GLib's own look interns every scheme it sees, for the life of the process.
bool hasScheme(std::string_view text)
{
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !alpha(text[0])) return false;
    // A character outside the scheme set before any colon makes the text a path: games/a:b is one,
    // while a:b counts as an address. A file of that name can be given as ./a:b, as a dot cannot
    // start a scheme.
    for (std::size_t at = 1; at < text.size(); ++at) {
        const char c = text[at];
        if (c == ':') return true;
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    return false;
}

} // namespace

std::optional<std::string> arcadeURLProblem(const std::string& url)
{
    // Unsigned, because bytes of 0x80 and up would be negative in a signed char and pass for
    // control characters.
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) return "the address holds a space or a control character";
    }
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        // The message names what is wrong without saying again that it is no URL of the kinds taken.
        std::string problem = !hasScheme(url) ? "it names no scheme, such as https://"
            : error && error->message         ? error->message
                                              : "not a URL";
        g_clear_error(&error);
        return problem;
    }
    const std::string_view scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool web = scheme == "http" || scheme == "https";
    std::optional<std::string> problem;
    if (!web && scheme != "file")
        problem = "its scheme is " + std::string(scheme);
    else if (web && (!host || !*host))
        problem = "the address has no host";
    g_uri_unref(uri);
    return problem;
}

std::optional<std::string> urlOfArgument(const std::string& argument, const std::string& folder)
{
    if (hasScheme(argument)) return argument;
    // The folder counts only for a relative path: ../a.html in /srv/games becomes /srv/a.html.
    gchar* path = g_path_is_absolute(argument.c_str())
        ? g_canonicalize_filename(argument.c_str(), nullptr)
        : g_canonicalize_filename(argument.c_str(), folder.c_str());
    std::optional<std::string> url;
    // A missing file or a folder leaves the result empty.
    if (g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
        if (gchar* uri = g_filename_to_uri(path, nullptr, nullptr)) {
            url = uri;
            g_free(uri);
        }
    }
    g_free(path);
    return url;
}

} // namespace kelvora
