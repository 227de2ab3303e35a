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
