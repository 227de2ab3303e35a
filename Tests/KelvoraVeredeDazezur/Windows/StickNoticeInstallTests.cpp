// How this copy was installed, from the facts of a run: the rule in place wins, then the build tree,
// then the install prefix.
#include <gtest/gtest.h>

#include <KelvoraVeredeDazezur/Windows/StickNoticeInstall.h>

namespace kelvora {
namespace {

using Kind = StickNoticeInstall::Kind;

// Checks StickNoticeInstall first on made-up paths and then on the running test itself. The first
// test lays each case's differences over one base set of facts and compares the kind and rule path
// that decide() returns. The second checks the path ruleBesideBinary() derives from an executable
// and a rules folder. The last passes the facts of thisRun() through decide(), so its outcome
// depends on the machine and on where the test binary lies.
TEST(StickNoticeInstall, isDecidedFromTheRuleFilesAndWhereTheBinaryRuns)
{
    // A build in /src/kelvora/build/dev, made for /usr/local.
    StickNoticeInstall::Facts built;
    built.buildDir = "/src/kelvora/build/dev";
    built.sourceDir = "/src/kelvora";
    built.installPrefix = "/usr/local";
    built.rulesDir = "lib/udev/rules.d";
    struct Case {
        const char* what;
        const char* executable;
        bool packagedRule;
        bool copiedRule;
        const char* prefix;
        const char* rulesDir;
        StickNoticeInstall expected;
        // Comes last and has a default, so a case may leave it out; only the case with the rule
        // beside the binary sets it.
        bool ruleBesideBinary = false;
    };
    // Several cases differ in one fact. With /usr/bin/kelvora-arcade and prefix /usr, packagedRule
    // alone turns cmakeInstall into package, though the rule path stays the same. Folders must
    // match as whole components: /usr/localbin begins with the text /usr/local, and build/dev2
    // with build/dev, yet both give unknown.
    const Case cases[] = {
        {"the package", "/usr/bin/kelvora-arcade", true, false, "/usr", "lib/udev/rules.d",
            {Kind::package, "/usr/lib/udev/rules.d/70-kelvora-arcade.rules"}},
        {"the package's rule also serves a build run from its tree",
            "/src/kelvora/build/dev/Sources/KelvoraVeredeDazezur/kelvora-arcade", true, true, nullptr,
            nullptr, {Kind::package, "/usr/lib/udev/rules.d/70-kelvora-arcade.rules"}},
        {"a rule copied by hand", "/src/kelvora/build/dev/Sources/KelvoraVeredeDazezur/kelvora-arcade", false,
            true, nullptr, nullptr, {Kind::copiedRule, "/etc/udev/rules.d/70-kelvora-arcade.rules"}},
        {"a build run from its tree", "/src/kelvora/build/dev/Sources/KelvoraVeredeDazezur/kelvora-arcade",
            false, false, nullptr, nullptr,
            {Kind::sourceTree, "/src/kelvora/packaging/udev/70-kelvora-arcade.rules"}},
        {"another build beside it is not its tree", "/src/kelvora/build/dev2/kelvora-arcade", false, false,
            "/opt/ka", nullptr, {Kind::unknown, "packaging/udev/70-kelvora-arcade.rules"}},
        {"cmake --install into its prefix", "/usr/local/bin/kelvora-arcade", false, false, nullptr, nullptr,
            {Kind::cmakeInstall, "/usr/local/lib/udev/rules.d/70-kelvora-arcade.rules"}},
        {"an install with the rules elsewhere", "/usr/local/bin/kelvora-arcade", false, false, nullptr,
            "/usr/local/etc/udev", {Kind::cmakeInstall, "/usr/local/etc/udev/70-kelvora-arcade.rules"}},
        {"an install to a prefix of /usr whose rule went missing", "/usr/bin/kelvora-arcade", false, false,
            "/usr", "lib/udev/rules.d",
            {Kind::cmakeInstall, "/usr/lib/udev/rules.d/70-kelvora-arcade.rules"}},
        {"cmake --install --prefix elsewhere: the rule beside the binary", "/opt/ka/bin/kelvora-arcade",
            false, false, nullptr, nullptr,
            {Kind::cmakeInstall, "/opt/ka/lib/udev/rules.d/70-kelvora-arcade.rules"}, true},
        {"a prefix is a folder, not the start of a name", "/usr/localbin/kelvora-arcade", false, false,
            nullptr, nullptr, {Kind::unknown, "packaging/udev/70-kelvora-arcade.rules"}},
        {"a binary copied elsewhere", "/home/player/bin/kelvora-arcade", false, false, nullptr, nullptr,
            {Kind::unknown, "packaging/udev/70-kelvora-arcade.rules"}},
        {"the binary's path unknown", "", false, false, nullptr, nullptr,
            {Kind::unknown, "packaging/udev/70-kelvora-arcade.rules"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that a prefix or rules folder set by one case does not
        // carry over into the next.
        StickNoticeInstall::Facts facts = built;
        facts.executable = c.executable;
        facts.packagedRuleExists = c.packagedRule;
        facts.copiedRuleExists = c.copiedRule;
        facts.ruleBesideBinaryExists = c.ruleBesideBinary;
        // A null prefix or rulesDir keeps the base value, here /usr/local and lib/udev/rules.d.
        if (c.prefix) facts.installPrefix = c.prefix;
        if (c.rulesDir) facts.rulesDir = c.rulesDir;
        const StickNoticeInstall install = StickNoticeInstall::decide(facts);
        EXPECT_EQ(static_cast<int>(install.kind), static_cast<int>(c.expected.kind));
        EXPECT_EQ(install.rulePath, c.expected.rulePath);
    }
}

TEST(StickNoticeInstall, anInstallPutsTheRuleBesideItsBinFolder)
{
    struct Case {
        const char* executable;
        const char* rulesDir;
        const char* rule;
    };
    // The executable must sit directly in a folder named bin, whose parent becomes the prefix:
    // /opt/ka/bin/kelvora-arcade gives /opt/ka, and /bin/kelvora-arcade gives the root. A relative
    // rules folder is appended to that prefix, an absolute one replaces it, and an empty one
    // counts as lib/udev/rules.d. With sbin, no bin folder or a bare file name the result is
    // empty.
    const Case cases[] = {
        {"/opt/ka/bin/kelvora-arcade", "lib/udev/rules.d",
            "/opt/ka/lib/udev/rules.d/70-kelvora-arcade.rules"},
        {"/opt/ka/bin/kelvora-arcade", "", "/opt/ka/lib/udev/rules.d/70-kelvora-arcade.rules"},
        {"/opt/ka/bin/kelvora-arcade", "/etc/udev/rules.d", "/etc/udev/rules.d/70-kelvora-arcade.rules"},
        {"/bin/kelvora-arcade", "lib/udev/rules.d", "/lib/udev/rules.d/70-kelvora-arcade.rules"},
        {"/opt/ka/sbin/kelvora-arcade", "lib/udev/rules.d", ""},
        {"/opt/ka/kelvora-arcade", "lib/udev/rules.d", ""},
        {"kelvora-arcade", "lib/udev/rules.d", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StickNoticeInstall::ruleBesideBinary(c.executable, c.rulesDir), c.rule) << c.executable;
}

TEST(StickNoticeInstall, thisTestRunsFromTheBuildTree)
{
    const StickNoticeInstall::Facts facts = StickNoticeInstall::thisRun();
    // An installed rule outranks the build tree in decide(), so on such a machine the kind would
    // rightly not be sourceTree.
    if (facts.packagedRuleExists || facts.copiedRuleExists) GTEST_SKIP() << "this machine has the rule";
    const StickNoticeInstall install = StickNoticeInstall::decide(facts);
    EXPECT_EQ(install.kind, Kind::sourceTree) << facts.executable;
    // Only the end of the path is compared, because the folder holding the sources differs between
    // machines.
    EXPECT_TRUE(install.rulePath.ends_with("/packaging/udev/70-kelvora-arcade.rules")) << install.rulePath;
}

} // namespace
} // namespace kelvora
