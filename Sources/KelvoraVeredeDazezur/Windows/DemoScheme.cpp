// The demo arcade's pages from the resources compiled into the binary; any other path fails as not found.
#include "DemoScheme.h"

#include <gio/gio.h>

#include <string>
#include <string_view>

// Generated from DemoArcade/demo.gresource.xml.
extern "C" void kelvora_demo_register_resource(void);

namespace kelvora {

namespace {

// Serves the demo's pages to WebKit from resources in the binary, under a URI scheme of their own.
// Registration ties the scheme to a handler, which turns each request's path into a resource path
// below this prefix and answers with the bytes or an error.
constexpr const char* resourcePrefix = "/org/kelvora/Arcade/demo";

const char* mimeTypeOf(const std::string& resource)
{
    return resource.ends_with(".html") ? "text/html"
        : resource.ends_with(".css")   ? "text/css"
        : resource.ends_with(".js")    ? "text/javascript"
                                       : "application/octet-stream";
}

} // namespace

void DemoScheme::registerOnce()
{
    // A static's initializer runs once, so later calls neither register the scheme again nor
    // repeat the resources.
    static const bool registered = [] {
        kelvora_demo_register_resource();
        webkit_web_context_register_uri_scheme(
            webkit_web_context_get_default(), name, serve, nullptr, nullptr);
        return true;
    }();
    (void)registered;
}

bool DemoScheme::serves(const char* uri)
{
    // The colon keeps out longer schemes that merely begin with the same name.
    return uri && std::string_view(uri).starts_with(std::string(name) + ":");
}

void DemoScheme::serve(WebKitURISchemeRequest* request, gpointer)
{
    const std::string_view path = webkit_uri_scheme_request_get_path(request);
    // "/" becomes "/org/kelvora/Arcade/demo/index.html", so the type below is also chosen from the
    // real file name.
    std::string resource
        = std::string(resourcePrefix) + std::string(path.empty() || path == "/" ? "/index.html" : path);
    GError* error = nullptr;
    GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
    if (!bytes) {
        if (!error)
            error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the demo arcade");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(
        request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), mimeTypeOf(resource));
    // The stream keeps its own reference to the bytes, and WebKit one to the stream.
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace kelvora
