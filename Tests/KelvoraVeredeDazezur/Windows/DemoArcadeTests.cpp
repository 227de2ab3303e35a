// The built-in demo arcade in a real web view: its tiles follow the key map the application shows it.
#include <KelvoraVeredeDazezur/Windows/DemoKeyMap.h>

#include <KelvoraVeredeDazezur/Page/WebViewFixture.h>
#include <support/TestPageServer.h>

#include <fstream>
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

// The demo's page with its script inline, served from loopback.
std::string demoPage()
{
    std::string page = demoFile("index.html");
    const std::string tag = "<script src=\"demo.js\"></script>";
    page.replace(page.find(tag), tag.size(), "<script>" + demoFile("demo.js") + "</script>");
    return page;
}

class DemoArcade : public kelvora::testing::WebViewFixture { };

const char* tilesQuery
    = "Array.from(document.querySelectorAll('#keys .key')).map(function (t) {"
      "  return t.querySelector('.label').textContent + '=' + t.querySelector('.dom').textContent;"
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
          "A=Space|B=KeyZ|X=KeyX|Y=KeyC|LB=ShiftLeft|RB=Digit2|Menu · LT=Escape|"
          "RT=Digit1|View · LS=BracketLeft|RS=BracketRight|Sync=KeyH";
    EXPECT_EQ(evaluate(tilesQuery), standardTiles);

    KeyMap map = KeyMap::standard();
    map.assign(StickControl::a, ArcadeKey::enter);
    map.assign(StickControl::b, ArcadeKey::enter);
    map.assign(StickControl::up, ArcadeKey::w);
    map.assign(StickControl::sync, std::nullopt);
    map.assign(StickControl::lt, ArcadeKey::quote);
    evaluate(demoKeyMapScript(map));
    EXPECT_EQ(evaluate(tilesQuery),
        "Lever ↑=KeyW|Lever ↓=ArrowDown|Lever ←=ArrowLeft|Lever →=ArrowRight|A · B=Enter|X=KeyX|Y=KeyC|"
        "LB=ShiftLeft|RB=Digit2|Menu=Escape|LT=Quote|RT=Digit1|View · LS=BracketLeft|RS=BracketRight");
    // A press of the key the map gives A lights its tile.
    evaluate("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter'}))");
    EXPECT_EQ(evaluate("document.querySelector('#keys .key.down .dom').textContent"), "Enter");

    evaluate(demoKeyMapScript(KeyMap::standard()));
    EXPECT_EQ(evaluate(tilesQuery), standardTiles);
}

TEST(DemoKeyMapScript, DoesNothingOnAPageWithoutTheDemo)
{
    EXPECT_EQ(demoKeyMapScript(KeyMap()), "window.kelvoraDemo && window.kelvoraDemo.showKeyMap({});");
    EXPECT_EQ(demoKeyMapScript(KeyMap::standard())
                  .rfind("window.kelvoraDemo && window.kelvoraDemo.showKeyMap({\"A\":\"Space\",", 0),
        0u);
}
