// Which of the page's keys a GDK key symbol stands for: the table the Stick Controls window reads a key
// press with. Plain functions of GDK's key symbols, any thread.
#pragma once

#include <gdk/gdk.h>

#include <CorvaneCore/ArcadeKey.h>

#include <optional>

namespace kelvora {

struct GdkKeyTable {
    // The key a key press on the player's keyboard stands for: what the key shows without modifiers
    // (`unmodified`, when the layout gives one), else the symbol it gave. F1 and keys the page is never
    // sent give nothing.
    static std::optional<corvane::ArcadeKey> arcadeKeyFor(guint keyval, std::optional<guint> unmodified = {});
    // The key one symbol names, if it is one the page can be sent.
    static std::optional<corvane::ArcadeKey> arcadeKey(guint keyval);
};

} // namespace kelvora
