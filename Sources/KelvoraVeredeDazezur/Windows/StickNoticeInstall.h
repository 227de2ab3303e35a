// How this copy of Kelvora Arcade was installed, as far as the stick notice needs it: where the udev
// rule that lets the player open the stick is, or where to copy it from. Decided from facts (which
// rule files exist, where the binary runs from), never guessed.
#pragma once

#include <string>

namespace kelvora {

struct StickNoticeInstall {
    enum class Kind {
        package, // the rule is in /usr/lib/udev/rules.d, where the package puts it
        copiedRule, // the rule is in /etc/udev/rules.d, copied there by hand
        sourceTree, // a build run from its build tree; the rule is in the source tree
        cmakeInstall, // a binary under the install prefix it was built for; the rule was installed beside it
        unknown, // none of these: the rule is named as the source tree has it
    };

    // What is known about this run; thisRun() reads them.
    struct Facts {
        std::string executable; // the running binary's path
        std::string buildDir; // the build tree it was built in
        std::string sourceDir; // the source tree it was built from
        std::string installPrefix; // the install prefix it was built for
        std::string rulesDir; // where the install puts the rule, relative to the prefix or absolute
        bool packagedRuleExists = false; // packagedRule exists
        bool copiedRuleExists = false; // copiedRule exists
        bool ruleBesideBinaryExists = false; // ruleBesideBinary(executable, rulesDir) exists
    };

    static constexpr const char* ruleName = "70-kelvora-arcade.rules";
    static constexpr const char* packagedRule = "/usr/lib/udev/rules.d/70-kelvora-arcade.rules";
    static constexpr const char* copiedRule = "/etc/udev/rules.d/70-kelvora-arcade.rules";
    // Where a rule copied by hand goes.
    static constexpr const char* rulesFolder = "/etc/udev/rules.d";

    // A rule that is in place wins (the stick needs only plugging in again), then the build tree, then
    // an install: the rule where it put it beside the binary, or under the prefix it was built for.
    static StickNoticeInstall decide(const Facts& facts);
    // Where an install into any prefix put the rule, from the binary in its bin folder
    // ("/opt/ka/bin/kelvora-arcade" gives "/opt/ka/lib/udev/rules.d/70-kelvora-arcade.rules"); empty
    // for a binary that is not in a bin folder.
    static std::string ruleBesideBinary(const std::string& executable, const std::string& rulesDir);
    // The facts of this process: its binary, the build's own paths, the two rule files.
    static Facts thisRun();

    Kind kind = Kind::unknown;
    // package, copiedRule: the rule in place; sourceTree, cmakeInstall: the rule to copy; unknown: the
    // rule's path in the source tree.
    std::string rulePath;

    bool ruleInPlace() const { return kind == Kind::package || kind == Kind::copiedRule; }
    bool operator==(const StickNoticeInstall&) const = default;
};

} // namespace kelvora
