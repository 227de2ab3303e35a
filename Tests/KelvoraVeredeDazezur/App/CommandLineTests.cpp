// The command line and the settings file: options, addresses, the rendering choice and the remembered
// window frame.
#include <KelvoraVeredeDazezur/App/CommandLine.h>
#include <KelvoraVeredeDazezur/App/LaunchPlan.h>
#include <KelvoraVeredeDazezur/Settings/Settings.h>
#include <KelvoraVeredeDazezur/Windows/ArcadeWindow.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace kelvora;

namespace {

// Checks the argument parser, the address check, the settings file and the launch decision that
// joins them, by their return values rather than by a running program. Parser cases go through one
// helper that puts the program name in front; the result holds either options or an error, so a
// test checks which before reading it. File cases put text in a temporary folder of their own and
// read it through a Settings object. The last ones hand such an object, an argument array and a
// working folder to LaunchPlan::make, where options, file values and defaults meet.
std::variant<LaunchOptions, CommandLineError> parse(std::vector<const char*> arguments)
{
    // The parser expects a whole argument array with the program name first. The vector is a copy,
    // so the caller's list keeps its order and arguments.back() still names the failing case
    // afterwards.
    arguments.insert(arguments.begin(), "kelvora-arcade");
    return parseCommandLine(arguments);
}

} // namespace

TEST(CommandLine, ReadsEachOptionInBothSpellings)
{
    auto result = parse({"--url", "https://arcade.example/", "--replay=session.txt", "--version"});
    // ASSERT ends the test here on a mistake; std::get on the wrong alternative below would throw
    // instead.
    ASSERT_TRUE(std::holds_alternative<LaunchOptions>(result));
    const auto& options = std::get<LaunchOptions>(result);
    EXPECT_EQ(options.url, "https://arcade.example/");
    EXPECT_EQ(options.replayFile, "session.txt");
    EXPECT_TRUE(options.version);
    EXPECT_FALSE(options.help);
    EXPECT_FALSE(options.recordFile);
    // Not given is kept apart from auto: the option stays empty rather than holding
    // RenderingChoice::automatic.
    EXPECT_FALSE(options.rendering);
}

TEST(CommandLine, ReadsEachRenderingChoice)
{
    const std::vector<std::pair<std::vector<const char*>, RenderingChoice>> cases = {
        {{"--rendering", "auto"}, RenderingChoice::automatic},
        {{"--rendering=gpu"}, RenderingChoice::gpu},
        {{"--url", "https://arcade.example/", "--rendering", "cpu"}, RenderingChoice::cpu},
    };
    for (const auto& [arguments, choice] : cases) {
        auto result = parse(arguments);
        ASSERT_TRUE(std::holds_alternative<LaunchOptions>(result)) << arguments.back();
        EXPECT_EQ(std::get<LaunchOptions>(result).rendering, choice) << arguments.back();
    }
}

TEST(CommandLine, ABadRenderingChoiceIsNamedWithTheOnesThatWork)
{
    auto result = parse({"--rendering", "turbo"});
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(result));
    const auto& message = std::get<CommandLineError>(result).message;
    // The quotes around 'turbo' show that the message repeats the value as typed, next to the
    // option and the three values it takes.
    for (const char* part : {"--rendering", "'turbo'", "auto", "gpu", "cpu"})
        EXPECT_NE(message.find(part), std::string::npos) << message;
}

TEST(CommandLine, HelpListsEveryOption)
{
    const std::string usage = usageText();
    // The last entry is the settings file's spelling. "--rendering auto|gpu|cpu" has a space where
    // this has an equals sign, so the option's own line cannot satisfy it.
    for (const char* option : {"--url URL", "--replay FILE", "--record FILE", "--rendering auto|gpu|cpu",
             "--version", "--help", "rendering=auto|gpu|cpu"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

TEST(CommandLine, RefusesWhatItDoesNotKnowWithOneLine)
{
    // In turn: unknown options and a stray word, options with no value, a value in the wrong case,
    // an option standing where a value belongs, an option given twice, and two options that
    // exclude each other. "--rendering --help" must be an error, not a request for help.
    const std::vector<std::vector<const char*>> cases = {
        {"--frobnicate"},
        {"-x"},
        {"stray"},
        {"--url"},
        {"--url="},
        {"--record"},
        {"--rendering"},
        {"--rendering="},
        {"--rendering", "CPU"},
        {"--rendering", "--help"},
        {"--rendering", "cpu", "--rendering", "gpu"},
        {"--url", "a", "--url", "b"},
        {"--replay", "a", "--record", "b"},
    };
    for (const auto& arguments : cases) {
        auto result = parse(arguments);
        ASSERT_TRUE(std::holds_alternative<CommandLineError>(result)) << arguments[0];
        const auto& message = std::get<CommandLineError>(result).message;
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(message.find('\n'), std::string::npos);
    }
}

TEST(ArcadeURL, AcceptsOnlyAbsoluteHttpHttpsAndFileAddresses)
{
    // The last address shows that the scheme is compared without regard to case; the file address
    // shows that an empty host is fine there.
    for (const char* good : {"https://arcade.example/", "http://127.0.0.1:8080/games?x=1",
             "file:///home/p/arcade.html", "HTTPS://ARCADE.EXAMPLE"}) {
        // The function returns the problem, so an empty optional means the address is accepted.
        EXPECT_FALSE(arcadeURLProblem(good)) << good;
    }
    for (const char* bad :
        {"", "arcade.example", "/home/p/arcade.html", "ftp://arcade.example/", "javascript:alert(1)",
            "https://", "http:///path", "kelvora-demo://arcade/index.html", "https://exa mple"}) {
        EXPECT_TRUE(arcadeURLProblem(bad)) << bad;
    }
    // Each says what is wrong, not again that it is no http, https or file URL.
    EXPECT_EQ(arcadeURLProblem("arcade.example"), "it names no scheme, such as https://");
    EXPECT_EQ(arcadeURLProblem("ftp://arcade.example/"), "its scheme is ftp");
    EXPECT_EQ(arcadeURLProblem("https://"), "the address has no host");
}

// Gives each test a settings path of its own and removes everything under its folder afterwards.
// Nothing exists at that path until a test calls write or saves a frame.
class SettingsFile : public testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test runs side by side apart, and the test's name keeps tests
        // within one process apart.
        folder = std::filesystem::temp_directory_path()
            / ("kelvora-settings-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed before TearDown may have left a folder of the same name, and its
        // file would spoil the tests that count on having none. Removing a folder that is not
        // there is no error.
        std::filesystem::remove_all(folder);
        // Only the path is worked out here. Creating the folder would take the point out of
        // SavingCreatesTheFolder.
        path = folder / "kelvora-arcade" / "settings.ini";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void write(const std::string& text)
    {
        // An ofstream creates a file but not its folders; without this the write would fail
        // silently.
        std::filesystem::create_directories(path.parent_path());
        // The unnamed stream replaces any earlier text and closes at the end of the statement, so
        // the text is in the file before a Settings object is made.
        std::ofstream(path) << text;
    }

    // The launch tests also use this as the working folder, from which relative paths are
    // resolved.
    std::filesystem::path folder;
    std::filesystem::path path;
};

TEST_F(SettingsFile, MissingFileMeansDefaults)
{
    Settings settings(path.string());
    EXPECT_FALSE(settings.arcadeURL());
    EXPECT_FALSE(settings.rendering());
    const WindowFrame frame = settings.windowFrame();
    EXPECT_EQ(frame.width, 1280);
    EXPECT_EQ(frame.height, 860);
    EXPECT_FALSE(frame.maximized);
}

TEST_F(SettingsFile, ReadsTheArcadeAddress)
{
    write("# mine\n[Kelvora Arcade]\narcade-url=https://arcade.example/play\n");
    EXPECT_EQ(Settings(path.string()).arcadeURL(), "https://arcade.example/play");
}

TEST_F(SettingsFile, ReadsTheRenderingChoiceAsWritten)
{
    // Two stages are checked: the text as rendering() returns it, and what parseRenderingChoice
    // makes of that text. "turbo" passes the first and has no choice in the second, so the bad
    // value can still be quoted to the user.
    struct Case {
        const char* text;
        std::optional<std::string> written;
        std::optional<RenderingChoice> choice;
    };
    const std::vector<Case> cases = {
        {"[Kelvora Arcade]\nrendering=cpu\n", "cpu", RenderingChoice::cpu},
        {"[Kelvora Arcade]\narcade-url=https://arcade.example/\nrendering=auto\n", "auto",
            RenderingChoice::automatic},
        {"[Kelvora Arcade]\nrendering=turbo\n", "turbo", std::nullopt},
        {"[Kelvora Arcade]\nrendering=\n", "", std::nullopt},
        {"[Kelvora Arcade]\narcade-url=https://arcade.example/\n", std::nullopt, std::nullopt},
        // The key belongs to [Kelvora Arcade]; the same key in another group is not it.
        {"[KelvoraVeredeDazezurWindow]\nrendering=cpu\n", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        write(c.text);
        const auto written = Settings(path.string()).rendering();
        EXPECT_EQ(written, c.written) << c.text;
        // A missing key leaves nothing to parse, and dereferencing an empty optional is undefined,
        // hence the condition.
        EXPECT_EQ(written ? parseRenderingChoice(*written) : std::nullopt, c.choice) << c.text;
    }
}

TEST_F(SettingsFile, WindowFrameIsRememberedWithoutLosingOtherSettings)
{
    write("# mine\n[Kelvora Arcade]\narcade-url=https://arcade.example/\n");
    Settings settings(path.string());
    // saveWindowFrame returns a problem or nothing, so false is success.
    ASSERT_FALSE(settings.saveWindowFrame({.width = 1500, .height = 900, .maximized = true}));
    const WindowFrame frame = settings.windowFrame();
    EXPECT_EQ(frame.width, 1500);
    EXPECT_EQ(frame.height, 900);
    EXPECT_TRUE(frame.maximized);
    // The address sits in another group of the same file, and saving the frame must carry it over.
    EXPECT_EQ(settings.arcadeURL(), "https://arcade.example/");
}

TEST_F(SettingsFile, AFileWithAMistakeIsNotRewritten)
{
    // The group header lacks its closing bracket, so the file does not parse. Writing it back from
    // what could be read would lose the user's text.
    const std::string text = "[Kelvora Arcade\narcade-url=https://arcade.example/\n";
    write(text);
    Settings settings(path.string());
    const auto problem = settings.saveWindowFrame({.width = 1500, .height = 900, .maximized = false});
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("not rewritten"), std::string::npos);
    std::ifstream file(path);
    // The stream-buffer iterators skip no white space, so even a changed line end would show.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), text);
}

TEST_F(SettingsFile, SavingCreatesTheFolder)
{
    // No write came before, so saving has to create both the test's folder and kelvora-arcade
    // inside it.
    Settings settings(path.string());
    EXPECT_FALSE(settings.saveWindowFrame({.width = 800, .height = 600, .maximized = false}));
    EXPECT_EQ(settings.windowFrame().width, 800);
}

TEST_F(SettingsFile, NonsenseSizesAndGarbageFallBackToDefaults)
{
    // Sizes out of range, sizes that are words, and a file that is no key file. A bad size is
    // replaced by the default, not moved to the nearest limit: -5 gives 1280.
    for (const char* text : {"[KelvoraVeredeDazezurWindow]\nwidth=-5\nheight=99999999\n",
             "[KelvoraVeredeDazezurWindow]\nwidth=wide\nheight=tall\n", "\x01\x02 not a key file [[[\n"}) {
        write(text);
        const WindowFrame frame = Settings(path.string()).windowFrame();
        EXPECT_EQ(frame.width, 1280) << text;
        EXPECT_EQ(frame.height, 860) << text;
    }
}

// A bad value in the settings file keeps no window from opening: the default takes its place, standard
// error names the setting, its file and value, and the page's notice names neither; a bad option still
// ends the launch.
TEST_F(SettingsFile, ABadSettingOpensWithTheDefaultAndSaysSo)
{
    // Both values can be read but not used: the address has no scheme, and "fast" is no rendering
    // choice.
    write("[Kelvora Arcade]\narcade-url=www.arcade.example\nrendering=fast\n");
    const Settings settings(path.string());
    const char* const noOptions[] = {"kelvora-arcade"};
    auto made = LaunchPlan::make(noOptions, settings, folder.string());
    ASSERT_TRUE(std::holds_alternative<LaunchPlan>(made));
    const LaunchPlan& plan = std::get<LaunchPlan>(made);
    EXPECT_EQ(plan.url, ArcadeWindow::demoArcadeURL);
    EXPECT_EQ(plan.rendering, RenderingChoice::automatic);
    // The fixed indexes below need both entries, the address first and the rendering second.
    ASSERT_EQ(plan.settingsProblems.size(), 2u);
    for (const char* part : {"arcade-url", "\"www.arcade.example\"", "(opening the demo arcade)"})
        EXPECT_NE(plan.settingsProblems[0].find(part), std::string::npos) << part;
    for (const char* part : {"rendering", "\"fast\"", "(drawing as auto)"})
        EXPECT_NE(plan.settingsProblems[1].find(part), std::string::npos) << part;
    for (const std::string& problem : plan.settingsProblems)
        EXPECT_NE(problem.find(path.string()), std::string::npos) << problem;
    ASSERT_TRUE(plan.notice);
    EXPECT_EQ(plan.notice->find("www.arcade.example"), std::string::npos) << *plan.notice;
    EXPECT_EQ(plan.notice->find(path.string()), std::string::npos) << *plan.notice;

    // The command line wins over the file, and its own mistakes still end the launch.
    const char* const good[] = {"kelvora-arcade", "--url", "https://arcade.example/", "--rendering", "cpu"};
    // This assignment replaces the plan that the reference above points into, so plan must not be
    // read from here on.
    made = LaunchPlan::make(good, settings, folder.string());
    ASSERT_TRUE(std::holds_alternative<LaunchPlan>(made));
    // The file still holds both bad values, but with both options given neither is needed, so
    // neither is reported.
    EXPECT_TRUE(std::get<LaunchPlan>(made).settingsProblems.empty());
    // The same address that was only reported as a setting ends the launch as an option, with
    // status 2.
    const char* const bad[] = {"kelvora-arcade", "--url", "www.arcade.example"};
    made = LaunchPlan::make(bad, settings, folder.string());
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(made));
    EXPECT_EQ(std::get<EarlyExit>(made).status, 2);
}

// As a browser takes it: a path without a scheme opens that file, from the launch's working folder; one
// that names no file is still a mistake, said once.
TEST_F(SettingsFile, AURLWithoutASchemeIsAFileInTheWorkingFolder)
{
    std::filesystem::create_directories(folder / "games");
    write("");
    // The space in the name is there to be escaped: it has to come back as %20.
    std::ofstream(folder / "games" / "page one.html") << "<p>hi</p>";
    // Only the file's name is escaped by hand; the folder goes in as it is, so its path must hold
    // nothing that needs escaping.
    const std::string expected = "file://" + (folder / "games" / "page%20one.html").string();
    struct Case {
        std::string argument;
        std::optional<std::string> url;
    };
    // The second path goes through "./games/../games" and must give the same address with the dots
    // resolved. The third is absolute, so the working folder plays no part.
    const Case cases[] = {
        {"games/page one.html", expected}, {"./games/../games/page one.html", expected},
        {(folder / "games" / "page one.html").string(), expected},
        {"https://arcade.example/", "https://arcade.example/"}, {"games/missing.html", std::nullopt},
        {"games", std::nullopt}, // a folder is no page
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.argument);
        EXPECT_EQ(kelvora::urlOfArgument(item.argument, folder.string()), item.url);
    }
    const Settings settings(path.string());
    const char* const relative[] = {"kelvora-arcade", "--url", "games/page one.html", "--fullscreen"};
    auto made = LaunchPlan::make(relative, settings, folder.string());
    ASSERT_TRUE(std::holds_alternative<LaunchPlan>(made));
    EXPECT_EQ(std::get<LaunchPlan>(made).url, expected);
    EXPECT_TRUE(std::get<LaunchPlan>(made).fullscreen);
    // This looks like a host name, but without a scheme it is taken as a path, and the folder has
    // no such file.
    const char* const missing[] = {"kelvora-arcade", "--url", "arcade.example.com"};
    made = LaunchPlan::make(missing, settings, folder.string());
    ASSERT_TRUE(std::holds_alternative<EarlyExit>(made));
    // The whole text is compared, so a second mention of the problem would fail.
    EXPECT_EQ(std::get<EarlyExit>(made).message,
        "kelvora-arcade: --url \"arcade.example.com\" is no file, and names no scheme such as https://");
}
