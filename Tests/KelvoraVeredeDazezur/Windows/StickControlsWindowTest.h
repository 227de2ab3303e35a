// The Stick Controls window's test fixture: a real window under a display server, its handlers as
// the settings would answer, and a way to find its parts by name and read what a screen reader is told.
#pragma once

#include <KelvoraVeredeDazezur/Windows/StickControlsWindow.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvora::testing {

inline GtkWidget* findNamed(GtkWidget* widget, const char* name)
{
    if (std::string(gtk_widget_get_name(widget)) == name) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = findNamed(child, name)) return found;
    return nullptr;
}

// Empty when the widget's accessible label is `expected`, else what GTK says it is.
inline std::string labelProblem(GtkWidget* widget, const std::string& expected)
{
    char* value = gtk_test_accessible_check_property(
        GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, expected.c_str());
    std::string problem = value ? "label is \"" + std::string(value) + "\", not \"" + expected + "\"" : "";
    g_free(value);
    return problem;
}

// The value of the widget's own accessible label, empty when it has none.
inline std::string ownLabel(GtkWidget* widget)
{
    if (!gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL)) return {};
    // The check answers with the value it found when that is not the one asked for.
    char* value
        = gtk_test_accessible_check_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, "\x01");
    std::string label = value ? value : "\x01";
    g_free(value);
    return label;
}

inline void collectLabels(GtkWidget* widget, std::vector<GtkWidget*>& labels)
{
    if (GTK_IS_LABEL(widget)) labels.push_back(widget);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child))
        collectLabels(child, labels);
}

// What a screen reader is told `widget` is called, put together as GTK 4.8 does: its own label, then
// the label of the widget it is labelled by, joined by a space. `sources` counts the two; a name that
// comes from both is said twice ("Scope Scope:").
struct SpokenName {
    std::string name;
    int sources = 0;
};

inline SpokenName spokenName(GtkWidget* widget, GtkWidget* window)
{
    SpokenName spoken;
    auto add = [&spoken](const std::string& name) {
        spoken.name += (spoken.name.empty() ? "" : " ") + name;
        ++spoken.sources;
    };
    if (gtk_test_accessible_has_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL))
        add(ownLabel(widget));
    if (gtk_test_accessible_has_relation(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY)) {
        std::vector<GtkWidget*> labels;
        collectLabels(window, labels);
        std::string by = "(labelled by something else than one label of the window)";
        for (GtkWidget* label : labels) {
            char* differs = gtk_test_accessible_check_relation(
                GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_RELATION_LABELLED_BY, label, nullptr);
            if (!differs) by = ownLabel(label);
            g_free(differs);
        }
        add(by);
    }
    return spoken;
}

inline std::string roleName(GtkWidget* widget)
{
    char* name = g_enum_to_string(
        GTK_TYPE_ACCESSIBLE_ROLE, gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget)));
    std::string role = name;
    g_free(name);
    const std::string prefix = "GTK_ACCESSIBLE_ROLE_";
    return role.rfind(prefix, 0) == 0 ? role.substr(prefix.size()) : role;
}

// Empty when the widget's accessible description is `expected`, else what GTK says it is.
inline std::string descriptionProblem(GtkWidget* widget, const std::string& expected)
{
    char* value = gtk_test_accessible_check_property(
        GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, expected.c_str());
    std::string problem
        = value ? "description is \"" + std::string(value) + "\", not \"" + expected + "\"" : "";
    g_free(value);
    return problem;
}

struct Change {
    std::optional<std::string> origin;
    corvane::KeyMap map;
};

class StickControlsWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // GTK's own accessibility backend for tests keeps what a screen reader would be told.
        g_setenv("GTK_A11Y", "test", TRUE);
        ASSERT_TRUE(gtk_init_check()) << "no display: run the app tests under xvfb-run -a";
    }

    StickControlsWindow::Handlers handlers()
    {
        StickControlsWindow::Handlers handlers;
        handlers.mapOf = [this](const std::optional<std::string>& origin) -> std::optional<corvane::KeyMap> {
            auto found = written.find(origin.value_or(""));
            if (found == written.end()) return std::nullopt;
            return found->second;
        };
        // As the settings do: the scope's map is the one changed, saved or not.
        handlers.change = [this](const std::optional<std::string>& origin, const corvane::KeyMap& map) {
            changes.push_back({origin, map});
            written[origin.value_or("")] = map;
            if (elsewhere) elsewhere(written[origin.value_or("")]);
            return saveProblem;
        };
        return handlers;
    }

    std::unique_ptr<StickControlsWindow> open(std::optional<std::string> origin = std::nullopt)
    {
        auto window = std::make_unique<StickControlsWindow>(nullptr, std::move(origin), handlers());
        window->present();
        return window;
    }

    GtkWidget* part(const StickControlsWindow& window, const char* name)
    {
        GtkWidget* widget = findNamed(GTK_WIDGET(window.window()), name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    GtkListBoxRow* row(const StickControlsWindow& window, corvane::StickControl control)
    {
        return gtk_list_box_get_row_at_index(
            GTK_LIST_BOX(part(window, StickControlsWindow::controlsName)), static_cast<int>(control.index()));
    }

    // A key pressed in the window, as its key handler is told of it; whether the window took it.
    static bool pressKey(StickControlsWindow& window, guint keyval)
    {
        GListModel* controllers = gtk_widget_observe_controllers(GTK_WIDGET(window.window()));
        gboolean handled = FALSE;
        for (guint index = 0; index < g_list_model_get_n_items(controllers); ++index) {
            auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, index));
            // The window's own handler, not GTK's.
            if (GTK_IS_EVENT_CONTROLLER_KEY(controller)
                && g_signal_handler_find(controller, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &window))
                g_signal_emit_by_name(
                    controller, "key-pressed", keyval, 0u, static_cast<GdkModifierType>(0), &handled);
            g_object_unref(controller);
        }
        g_object_unref(controllers);
        return handled;
    }

    GtkListBoxRow* selectedRow(const StickControlsWindow& window)
    {
        return gtk_list_box_get_selected_row(GTK_LIST_BOX(part(window, StickControlsWindow::controlsName)));
    }

    static guint keyPosition(std::optional<corvane::ArcadeKey> key)
    {
        return key ? key->orderIndex() + 1 : 0;
    }

    std::map<std::string, corvane::KeyMap> written; // "" for all sites
    std::vector<Change> changes;
    std::optional<std::string> saveProblem;
    // What a save finds changed in the file meanwhile (another instance, a hand edit).
    std::function<void(corvane::KeyMap&)> elsewhere;
};

} // namespace kelvora::testing
