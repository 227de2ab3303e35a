// The built-in demo arcade in a real web view: its tiles follow the key map the application shows it,
// naming each key as the settings do, and its game is drawn only while it is played.
#include <KelvoraVeredeDazezur/Settings/KeyMapSection.h>
#include <KelvoraVeredeDazezur/Windows/DemoKeyMap.h>

#include <KelvoraVeredeDazezur/Page/WebViewFixture.h>
#include <support/TestPageServer.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

using namespace kelvora;
using corvane::ArcadeKey;
using corvane::KeyMap;
using corvane::StickControl;

namespace {

std::string demoFile(const std::string& name)
{
    std::ifstream file(std::string(KELVORA_DEMO_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The demo's page with its script inline, served from loopback; `before` runs before the demo's own.
std::string demoPage(const std::string& before = "")
{
    std::string page = demoFile("index.html");
    const std::string tag = "<script src=\"demo.js\"></script>";
    page.replace(page.find(tag), tag.size(),
        "<script>" + before + "</script><script>" + demoFile("demo.js") + "</script>");
    return page;
}

class DemoArcade : public kelvora::testing::WebViewFixture {
protected:
    // Lets the page run for a while: for what must not happen.
    void runFor(std::chrono::milliseconds time)
    {
        const gint64 until = g_get_monotonic_time() + std::chrono::microseconds(time).count();
        runUntil([&] { return g_get_monotonic_time() >= until; });
    }
};

const char* tilesQuery
    = "Array.from(document.querySelectorAll('#keys .key')).map(function (t) {"
      "  return t.querySelector('.label').textContent + '=' + t.querySelector('.sends').textContent;"
      "}).join('|')";

} // namespace

TEST_F(DemoArcade, TilesNameTheControlsThatSendEachKeyUnderTheMapInUse)
{
    kelvora::testing::TestPageServer server;
    ASSERT_TRUE(server.listening());
    server.page("/", demoPage());
    load(server.url("/"));
    const std::string standardTiles
        = "Lever ↑=ArrowUp|Lever ↓=ArrowDown|Lever ←=ArrowLeft|Lever →=ArrowRight|"
          "A=Space|B=z|X=x|Y=c|LB=Shift|RB=2|Menu · LT=Escape|RT=1|View · LS=[|RS=]|Sync=h";
    EXPECT_EQ(evaluate(tilesQuery), standardTiles);

    KeyMap map = KeyMap::standard();
    map.assign(StickControl::a, ArcadeKey::enter);
    map.assign(StickControl::b, ArcadeKey::enter);
    map.assign(StickControl::up, ArcadeKey::w);
    map.assign(StickControl::sync, std::nullopt);
    map.assign(StickControl::lt, ArcadeKey::quote);
    evaluate(demoKeyMapScript(map));
    EXPECT_EQ(evaluate(tilesQuery),
        "Lever ↑=w|Lever ↓=ArrowDown|Lever ←=ArrowLeft|Lever →=ArrowRight|A · B=Enter|X=x|Y=c|"
        "LB=Shift|RB=2|Menu=Escape|LT='|RT=1|View · LS=[|RS=]");
    // A press of the key the map gives A lights its tile.
    evaluate("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter'}))");
    EXPECT_EQ(evaluate("document.querySelector('#keys .key.down .sends').textContent"), "Enter");

    evaluate(demoKeyMapScript(KeyMap::standard()));
    EXPECT_EQ(evaluate(tilesQuery), standardTiles);
}

// Every key a map can give is named on its tile as a key map line names it (z, 2, Shift, ShiftRight,
// [, \\, F5), not by its DOM code.
TEST_F(DemoArcade, EachKeyIsNamedAsTheSettingsNameIt)
{
    kelvora::testing::TestPageServer server;
    ASSERT_TRUE(server.listening());
    server.page("/", demoPage());
    load(server.url("/"));
    for (ArcadeKey key : ArcadeKey::allCases) {
        SCOPED_TRACE(std::string(key.name()));
        KeyMap map;
        map.assign(StickControl::a, key);
        evaluate(demoKeyMapScript(map));
        EXPECT_EQ(evaluate(tilesQuery), "A=" + settings::KeyMapSection::keyName(key));
    }
}

// At rest (the title, a pause) the canvas is drawn once for each change, a press or a resize, and then
// not again; while the game is played, every frame.
TEST_F(DemoArcade, TheGameIsDrawnEveryFrameOnlyWhileItIsPlayed)
{
    kelvora::testing::TestPageServer server;
    ASSERT_TRUE(server.listening());
    // Counts the canvas's drawings: the game clears it before each.
    server.page("/",
        demoPage("var draws = 0, clear = CanvasRenderingContext2D.prototype.clearRect;"
                 "CanvasRenderingContext2D.prototype.clearRect = function () {"
                 "  draws++; return clear.apply(this, arguments); };"));
    load(server.url("/"));
    const auto draws = [this] { return std::stoi(evaluate("String(draws)")); };
    const auto press = [this](const char* code) {
        evaluate(std::string("document.dispatchEvent(new KeyboardEvent('keydown', {code: '") + code
            + "'})); document.dispatchEvent(new KeyboardEvent('keyup', {code: '" + code + "'}))");
    };
    // Drawn until nothing changes (or for a few seconds at most), then not for a while.
    const auto settles = [&] {
        int before = -1, now = draws();
        for (int round = 0; round < 10 && before != now; ++round) {
            before = now;
            runFor(std::chrono::milliseconds(300));
            now = draws();
        }
        return now;
    };
    struct Step {
        const char* what;
        std::function<void()> act; // nothing: the page as it loaded
        bool playing;
    };
    const Step steps[] = {
        {"the title after loading", nullptr, false},
        {"a press on the title that starts nothing", [&] { press("KeyX"); }, false},
        {"a resize", [&] { evaluate("window.dispatchEvent(new Event('resize'))"); }, false},
        {"A starts the game", [&] { press("Space"); }, true},
        {"Menu pauses it", [&] { press("Escape"); }, false},
        {"Menu goes on", [&] { press("Escape"); }, true},
    };
    bool wasPlaying = false;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = step.act ? draws() : 0;
        if (step.act) step.act();
        if (step.playing) {
            // Frame after frame: many drawings, and more still.
            ASSERT_TRUE(runUntil([&] { return draws() > before + 20; }));
            const int playing = draws();
            ASSERT_TRUE(runUntil([&] { return draws() > playing + 20; }));
        } else {
            // Drawn at least once for the change, however long a loaded machine takes to get there.
            ASSERT_TRUE(runUntil([&] { return draws() >= before + 1; }));
            const int after = settles();
            // A game that was playing may draw a few frames more before the press reaches it.
            if (!wasPlaying) {
                EXPECT_LE(after, before + 2) << "drawn once for the change";
            }
            const int rest = draws();
            runFor(std::chrono::milliseconds(500));
            EXPECT_EQ(draws(), rest) << "nothing drawn at rest";
        }
        wasPlaying = step.playing;
    }
}

TEST(DemoKeyMapScript, DoesNothingOnAPageWithoutTheDemo)
{
    EXPECT_EQ(demoKeyMapScript(KeyMap()), "window.kelvoraDemo && window.kelvoraDemo.showKeyMap({});");
    EXPECT_EQ(demoKeyMapScript(KeyMap::standard())
                  .rfind("window.kelvoraDemo && window.kelvoraDemo.showKeyMap({\"A\":\"Space\",", 0),
        0u);
}
