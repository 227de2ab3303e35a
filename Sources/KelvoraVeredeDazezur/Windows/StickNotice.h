// The stick notice: a full-window page over the arcade's web view that tells the player what to do
// about a stick Kelvora Arcade cannot use (no permission, or another program holds it), drawn by GTK
// above the web view so the page can neither read nor fake it. Main thread.
#pragma once

#include "StickNoticeText.h"

#include <gtk/gtk.h>

#include <optional>

namespace kelvora {

class StickNotice {
public:
    StickNotice();
    ~StickNotice();
    StickNotice(const StickNotice&) = delete;
    StickNotice& operator=(const StickNotice&) = delete;

    // The web view with the notice above it, to put where the web view would go. Call once.
    GtkWidget* over(GtkWidget* webView);

    // Shows this notice (a new text replaces the one shown), or takes it away. "Play without the
    // stick" hides it until the text changes.
    void show(const std::optional<StickNoticeText>& text);
    // The notice's text (also while it is dismissed), or none.
    const std::optional<StickNoticeText>& text() const { return text_; }
    // True while the notice covers the page.
    bool shown() const;

private:
    static void onDismiss(GtkButton* button, gpointer self);
    static void onCopy(GtkButton* button, gpointer self);

    GtkWidget* overlay_ = nullptr; // owned (a reference of ours), so show() after the window is harmless
    GtkWidget* page_ = nullptr; // the notice itself: the overlay's child above the web view
    GtkWidget* title_ = nullptr;
    GtkWidget* paragraphs_ = nullptr;
    GtkWidget* commands_ = nullptr;
    GtkWidget* commandsFrame_ = nullptr;
    GtkWidget* copy_ = nullptr;
    GtkWidget* dismiss_ = nullptr;
    GtkWidget* closing_ = nullptr;
    std::optional<StickNoticeText> text_;
    bool dismissed_ = false;
};

} // namespace kelvora
