// The install kind from the facts of this run.
#include "StickNoticeInstall.h"

#include <KelvoraVeredeDazezur/Page/ExecutablePath.h>

#include <glib.h>

#include <string_view>

#ifndef KELVORA_BUILD_TREE
// Works out how the running program was installed and which udev rule path goes with that.
// thisRun() gathers the facts and is the one place that looks at the disk; decide() then weighs
// them as plain values, and the first match wins. Both get the path beside the binary from
// ruleBesideBinary(), so the file tested is the file named.
#define KELVORA_BUILD_TREE ""
// Only KELVORA_BUILD_TREE is tested, so a build that defines it has to define the other three too.
#define KELVORA_SOURCE_TREE ""
#define KELVORA_INSTALL_PREFIX ""
#define KELVORA_UDEV_RULES_DIR ""
#endif

namespace kelvora {

namespace {

// True when `path` is `folder` or inside it ("/usr/bin" is not inside "/usr/b").
bool inside(std::string_view path, std::string_view folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.remove_suffix(1);
    // Every path starts with an empty folder, so that is ruled out first. Paths are compared as
    // text, with no links or ".." resolved.
    if (folder.empty() || !path.starts_with(folder)) return false;
    // The root needs its own case: in "/usr" the character after "/" is "u", not a slash.
    return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The install's rules folder: absolute, or relative to the prefix (the build's default when unset).
std::string rulesFolderUnder(const std::string& prefix, const std::string& rulesDir)
{
    if (!rulesDir.empty() && rulesDir.front() == '/') return rulesDir;
    return joined(prefix, rulesDir.empty() ? "lib/udev/rules.d" : rulesDir);
}

} // namespace

StickNoticeInstall StickNoticeInstall::decide(const Facts& facts)
{
    // A rule already in place decides before the program's location does, even for a program run
    // from the build folder.
    if (facts.packagedRuleExists) return {Kind::package, packagedRule};
    if (facts.copiedRuleExists) return {Kind::copiedRule, copiedRule};
    const std::string sourceRule = "packaging/udev/" + std::string(ruleName);
    if (inside(facts.executable, facts.buildDir))
        return {Kind::sourceTree, facts.sourceDir.empty() ? sourceRule : joined(facts.sourceDir, sourceRule)};
    if (facts.ruleBesideBinaryExists) {
        const std::string beside = ruleBesideBinary(facts.executable, facts.rulesDir);
        if (!beside.empty()) return {Kind::cmakeInstall, beside};
    }
    // This path is worked out from the prefix, not checked: the rule may not be there.
    if (!facts.installPrefix.empty() && inside(facts.executable, facts.installPrefix))
        return {Kind::cmakeInstall, joined(rulesFolderUnder(facts.installPrefix, facts.rulesDir), ruleName)};
    return {Kind::unknown, sourceRule};
}

// With a relative rules folder "lib/udev/rules.d", "/opt/arcade/bin/app" gives the prefix
// "/opt/arcade" and a rule in "/opt/arcade/lib/udev/rules.d". The result is empty when the program
// is not directly in a "bin" folder.
std::string StickNoticeInstall::ruleBesideBinary(const std::string& executable, const std::string& rulesDir)
{
    const std::size_t slash = executable.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string_view folder = std::string_view(executable).substr(0, slash);
    if (!folder.ends_with("/bin")) return {};
    const std::string prefix(folder.substr(0, folder.size() - 4));
    // "/bin/app" leaves an empty prefix; "/" keeps the result absolute.
    return joined(rulesFolderUnder(prefix.empty() ? "/" : prefix, rulesDir), ruleName);
}

StickNoticeInstall::Facts StickNoticeInstall::thisRun()
{
    Facts facts;
    facts.executable = executablePath().value_or("");
    facts.buildDir = KELVORA_BUILD_TREE;
    facts.sourceDir = KELVORA_SOURCE_TREE;
    facts.installPrefix = KELVORA_INSTALL_PREFIX;
    facts.rulesDir = KELVORA_UDEV_RULES_DIR;
    facts.packagedRuleExists = g_file_test(packagedRule, G_FILE_TEST_EXISTS);
    facts.copiedRuleExists = g_file_test(copiedRule, G_FILE_TEST_EXISTS);
    // Needs the executable and rules folder set above.
    const std::string beside = ruleBesideBinary(facts.executable, facts.rulesDir);
    facts.ruleBesideBinaryExists = !beside.empty() && g_file_test(beside.c_str(), G_FILE_TEST_EXISTS);
    return facts;
}

} // namespace kelvora
