// arcadeURLProblem on arbitrary bytes: never crashes, and accepts only absolute http, https or file
// URLs without spaces or control characters.
#include <KelvoraVeredeDazezur/App/CommandLine.h>

#include <glib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string url(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> problem = kelvora::arcadeURLProblem(url);
    if (problem) {
        if (problem->empty()) std::abort();
        return 0;
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F) std::abort();
    }
    gchar* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) std::abort();
    gchar* folded = g_ascii_strdown(scheme, -1);
    const std::string name = folded;
    g_free(folded);
    g_free(scheme);
    if (name != "http" && name != "https" && name != "file") std::abort();
    return 0;
}
