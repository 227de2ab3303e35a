// The editor that saving goes through, for Settings alone: it changes a group's values in the raw text
// of the settings file and keeps every other byte, as GLib's own writer would normalise the user's
// comments, spacing and order.
#pragma once

#include "ParsedKeyFile.h"

#include <functional>
#include <string>

namespace kelvora::settings {

class KeyFileEditor {
public:
    using Pairs = ParsedKeyFile::Pairs;
    // Which group names an edit is for: one group may be written in several parts, and spelled in several
    // ways (a key map group's origin).
    using GroupTest = std::function<bool(const std::string& name)>;

    // An edit that sets `keys` in the group `isGroup` names, added as `newGroup` when the file lacks it.
    KeyFileEditor(GroupTest isGroup, std::string newGroup, Pairs keys);

    // Sets the keys in every part of the group and every copy of a key (GLib merges a group written
    // twice, and the last of a repeated key wins; the key map reader takes the first, so all of them
    // change), then adds the missing ones at the end of the group's last part, after its last key so
    // that comments above the next group stay with it. Without the group, it is added at the end.
    std::string edited(const std::string& text) const;

    // The edit checked the way the next start will read it: the same groups and values as before, apart
    // from the edited keys of the edited group, which now hold their new values. A file this editor
    // misreads is refused rather than damaged.
    bool isFaithful(const std::string& before, const std::string& after) const;

    // The text with every header of the group `from` naming `to` instead; every other byte stays.
    static std::string renamed(const std::string& text, const std::string& from, const std::string& to);

private:
    GroupTest isGroup_;
    std::string newGroup_;
    Pairs keys_;
};

} // namespace kelvora::settings
