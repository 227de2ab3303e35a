// Asks the session bus who holds the application's name, and that process whether it answers, each
// with a bound of our own.
#include "RunningInstance.h"

#include <gio/gio.h>

namespace kelvora {

namespace {

constexpr const char* busName = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";

// A call that the bus daemon answers itself, whatever the instance does; absent on any error.
GVariant* askTheBus(GDBusConnection* bus, const char* method, const std::string& name, const char* type)
{
    const int timeout = static_cast<int>(RunningInstance::answerTimeout.count());
    return g_dbus_connection_call_sync(bus, busName, busPath, busName, method,
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, timeout, nullptr,
        nullptr);
}

} // namespace

std::string RunningInstance::objectPath(const std::string& applicationID)
{
    std::string path = "/" + applicationID;
    for (char& c : path) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    return path;
}

std::optional<std::string> RunningInstance::unanswered(const std::string& applicationID)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    std::optional<std::string> message;
    if (GVariant* owner = askTheBus(bus, "GetNameOwner", applicationID, "(s)")) {
        const char* unique = nullptr;
        g_variant_get(owner, "(&s)", &unique);
        // The first call a handing-over GApplication makes, answered by the instance's main loop: a
        // process that is stopped or hangs never answers it.
        GError* error = nullptr;
        GVariant* actions = g_dbus_connection_call_sync(bus, unique, objectPath(applicationID).c_str(),
            "org.gtk.Actions", "DescribeAll", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<int>(answerTimeout.count()), nullptr, &error);
        if (actions) g_variant_unref(actions);
        // Any other answer, even an error, came from a live process: GApplication deals with it.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
            std::optional<std::string> pid;
            if (GVariant* found = askTheBus(bus, "GetConnectionUnixProcessID", unique, "(u)")) {
                guint32 number = 0;
                g_variant_get(found, "(u)", &number);
                pid = std::to_string(number);
                g_variant_unref(found);
            }
            const std::string resume = pid ? "kill -CONT " + *pid : "pkill -CONT -x kelvora-arcade";
            const std::string end = pid ? "kill -9 " + *pid : "pkill -9 -x kelvora-arcade";
            message = "the running Kelvora Arcade" + (pid ? " (process " + *pid + ")" : std::string())
                + " does not answer. If it was stopped, `" + resume + "` lets it go on; `" + end
                + "` ends it. Then start Kelvora Arcade again.";
        }
        g_clear_error(&error);
        g_variant_unref(owner);
    }
    g_object_unref(bus);
    return message;
}

} // namespace kelvora
