// Reads org.gnome.desktop.peripherals.keyboard once, if its schema is installed; values out of any
// sensible range keep the defaults.
#include "DesktopKeyRepeat.h"

#include <gio/gio.h>

namespace kelvora {

AppDelegate::KeyRepeat desktopKeyRepeat()
{
    AppDelegate::KeyRepeat repeat;
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // Looked up first because g_settings_new ends the process when a schema is not installed;
    // without one the defaults go back unchanged.
    GSettingsSchema* schema = source
        ? g_settings_schema_source_lookup(source, "org.gnome.desktop.peripherals.keyboard", TRUE)
        : nullptr;
    if (!schema) return repeat;
    // Reading a key that the schema lacks would end the process too, so both must exist before
    // either is read.
    if (g_settings_schema_has_key(schema, "delay") && g_settings_schema_has_key(schema, "repeat-interval")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        const guint delay = g_settings_get_uint(settings, "delay");
        const guint interval = g_settings_get_uint(settings, "repeat-interval");
        // Each value is judged alone: a delay of 50 keeps the default delay, while an interval of
        // 20 beside it is still taken.
        if (delay >= 100 && delay <= 5000) repeat.delay = std::chrono::milliseconds(delay);
        if (interval >= 5 && interval <= 2000) repeat.interval = std::chrono::milliseconds(interval);
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return repeat;
}

} // namespace kelvora
