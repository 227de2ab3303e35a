// The page side in a real WebKitGTK web view under a display server: jsString against the engine's
// own parser, the panel in the document, the panel's texts, the channel's life and the gamepad.
#include "RoadFixture.h"

#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/Page/GLibMainQueue.h>
#include <KelvoraVeredeDazezur/Page/PageChannel.h>
#include <KelvoraVeredeDazezur/Page/WebViewScriptEvaluator.h>
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>
#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelScript.h>
#include <support/ReportBytes.h>

#include <random>
#include <thread>

using corvane::ArcadeKey;
using corvane::StickStatus;
using kelvora::AppDelegate;
using kelvora::DOMKey;
using kelvora::GLibMainQueue;
using kelvora::jsString;
using kelvora::PageChannel;
using kelvora::PageDelivery;
using kelvora::PageScript;
using kelvora::PanelScript;
using kelvora::ScriptEvaluator;
using kelvora::WebViewScriptEvaluator;
using kelvora::testing::LogCapture;
using kelvora::testing::Road;
using kelvora::testing::TestPageServer;
using kelvora::testing::WebPage;
using kelvora::testing::WebViewFixture;
using Messages = std::vector<std::string>;

namespace {

const char* const plainPage = "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
                              "<body><p id=\"game\">game</p></body></html>";

std::string hexCodePoints(const std::u32string& text)
{
    std::string out;
    char buffer[16];
    for (char32_t c : text) {
        if (!out.empty()) out += ' ';
        std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(c));
        out += buffer;
    }
    return out;
}

std::u32string codePointsOf(const std::string& utf8) // through GLib, not the encoder under test
{
    std::u32string out;
    for (const char* p = utf8.c_str(); *p; p = g_utf8_next_char(p))
        out += static_cast<char32_t>(g_utf8_get_char(p));
    return out;
}

// Asks the engine to parse every literal and give back each string's code points in hex.
std::string engineCodePointsScript(const std::vector<std::string>& literals)
{
    std::string script = "(function(){var all=[";
    for (std::size_t i = 0; i < literals.size(); ++i)
        script += (i ? ",\n" : "\n") + literals[i];
    script += "];return all.map(function(s){return Array.from(s).map(function(c){"
              "return c.codePointAt(0).toString(16);}).join(' ');}).join('|');})()";
    return script;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "|" : "") + parts[i];
    return out;
}

} // namespace

// Random texts full of the characters that break literals, encoded by jsString and parsed by the
// engine, come back with exactly the code points they had. Invalid UTF-8 comes back as GLib's
// g_utf8_make_valid would have repaired it: one U+FFFD per byte that begins no valid sequence.
TEST_P(WebPage, JsStringRoundTripsThroughTheEngine)
{
    if (GetParam() == Road::channel) GTEST_SKIP() << "no delegate here: one road is enough";
    server.page("/", plainPage);
    load(server.url("/"));
    const unsigned seed = 20240521;
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    std::vector<char32_t> pool = {U' ', U'"', U'\\', U'\'', U'`', U'$', U'{', U'}', U'<', U'/', U'>', U'a',
        U'Z', U'0', 0x7F, 0x80, 0x9F, 0xA0, 0xE9, 0x2014, 0x2026, 0x2028, 0x2029, 0xD7FF, 0xE000, 0xFEFF,
        0xFFFD, 0xFFFF, 0x4E2D, 0x1F579, 0xFE0F, 0x1F600, 0x10FFFF};
    for (char32_t c = 0; c < 0x20; ++c)
        pool.push_back(c);

    std::vector<std::string> literals, expected;
    for (int n = 0; n < 400; ++n) {
        std::u32string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i)
            text += pool[random() % pool.size()];
        std::string utf8;
        for (char32_t c : text) {
            char buffer[8];
            utf8.append(
                buffer, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buffer)));
        }
        literals.push_back(jsString(utf8));
        expected.push_back(hexCodePoints(text));
    }
    EXPECT_EQ(evaluate(engineCodePointsScript(literals)), joined(expected));

    literals.clear();
    expected.clear();
    const std::string pieces[] = {"\xe2\x80\xa8", "\xf0\x9f\x98\x80", "\"", "\\", "\n", "\xc3\xa9", "\x1b"};
    for (int n = 0; n < 400; ++n) {
        std::string bytes;
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) {
            if (random() % 2) {
                bytes += pieces[random() % std::size(pieces)];
            } else {
                bytes += static_cast<char>(1 + random() % 255); // no NUL: GLib's repair treats it as invalid
            }
        }
        literals.push_back(jsString(bytes));
        char* repaired = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
        expected.push_back(hexCodePoints(codePointsOf(repaired)));
        g_free(repaired);
    }
    EXPECT_EQ(evaluate(engineCodePointsScript(literals)), joined(expected));
}

namespace {

const std::string panelQuery = R"((function(){
  var h = document.getElementById('__kelvora_hud');
  if (!h) return 'no panel';
  var t = function(id) { var e = document.getElementById(id); return e ? e.textContent : '(missing)'; };
  return [h.parentNode === document.documentElement, document.documentElement.lastElementChild === h,
    h.style.display, t('__kelvora_hud_status'), t('__kelvora_hud_raw'), t('__kelvora_hud_keys'),
    t('__kelvora_hud_hits')].join('|');
})())";

std::string panel(bool display, const std::string& status, const std::string& raw, const std::string& keys,
    const std::string& hits)
{
    return std::string("true|true|") + (display ? "block" : "none") + "|" + status + "|" + raw + "|" + keys
        + "|" + hits;
}

} // namespace

// The panel is the document element's last child with the designed texts and styles, and its
// lines follow status changes, reports and key-downs as designed, across a hide and a reload.
TEST_P(WebPage, PanelAppearsAndFollowsTheStick)
{
    server.page("/", plainPage);
    open(server.url("/"));
    delegate->markReady();
    auto status = AppDelegate::statusObserver(delegate, mainQueue);
    auto report = AppDelegate::reportObserver(delegate);

    status(StickStatus::connected("8BitDo Arcade Stick (2dc8:2004)"));
    const std::string connected = "stick: CONNECTED \u2014 8BitDo Arcade Stick (2dc8:2004)";
    EXPECT_EQ(waitFor(panelQuery, panel(true, connected, "reports: 0", "keys: (press a button)", "")),
        panel(true, connected, "reports: 0", "keys: (press a button)", ""));

    EXPECT_EQ(evaluate(R"((function(){
  var h = document.getElementById('__kelvora_hud'), s = getComputedStyle(h);
  var head = h.firstElementChild, hs = getComputedStyle(head), span = head.querySelector('span');
  var c = function(id, p) { return getComputedStyle(document.getElementById(id))[p]; };
  return [s.position, s.zIndex, s.right, s.bottom, s.width, s.pointerEvents, s.whiteSpace, s.overflow,
    s.fontSize, s.color, s.backgroundColor, s.borderTopWidth + ' ' + s.borderTopStyle + ' ' + s.borderTopColor,
    s.borderTopLeftRadius, s.paddingTop + ' ' + s.paddingLeft, h.style.maxHeight,
    head.textContent, hs.color, hs.fontWeight, hs.marginBottom,
    getComputedStyle(span).cssFloat, getComputedStyle(span).color,
    c('__kelvora_hud_raw', 'color'), c('__kelvora_hud_raw', 'marginTop'),
    c('__kelvora_hud_keys', 'color'), c('__kelvora_hud_keys', 'marginTop'),
    c('__kelvora_hud_hits', 'color'), c('__kelvora_hud_hits', 'marginTop'), c('__kelvora_hud_hits', 'fontSize'),
    h.children.length].join('|');
})())"),
        "fixed|2147483647|10px|10px|360px|none|pre-wrap|hidden|11px|rgb(167, 243, 255)|rgba(6, 8, 22, 0.92)|"
        "1px solid rgb(18, 64, 106)|8px|8px 10px|60vh|"
        "\U0001F579\uFE0F CONTROLLER DEBUGF1 to hide|rgb(0, 231, 255)|700|4px|right|rgb(107, 114, 166)|"
        "rgb(136, 255, 238)|3px|rgb(51, 255, 136)|3px|rgb(201, 209, 255)|4px|10px|5");

    report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp});
    delegate->dispatch(ArcadeKey::space, true);
    delegate->dispatch(ArcadeKey::space, false);
    delegate->dispatch(ArcadeKey::space, true);
    delegate->dispatch(ArcadeKey::z, true);
    delegate->dispatch(ArcadeKey::z, false);
    const std::string raw = "reports: 1234   b4=00000101 b5=10000000";
    const std::string held = "held: 1 ArrowUp Space";
    EXPECT_EQ(waitFor(panelQuery, panel(true, connected, raw, held, "hits  Space:2  z:1")),
        panel(true, connected, raw, held, "hits  Space:2  z:1"));

    // Hidden: reports are not shown (nor kept), key-downs still are.
    delegate->togglePanel();
    report(1300, 0, 0, {});
    delegate->dispatch(ArcadeKey::x, true);
    EXPECT_EQ(waitFor(panelQuery, panel(false, connected, raw, held, "hits  Space:2  x:1  z:1")),
        panel(false, connected, raw, held, "hits  Space:2  x:1  z:1"));

    // A status change shows it again, without "debug panel shown".
    status(StickStatus::searching());
    const std::string searching
        = "stick: searching \u2014 plug in the 8BitDo Arcade Stick for Xbox (mode switch = X)";
    EXPECT_EQ(waitFor(panelQuery, panel(true, searching, raw, held, "hits  Space:2  x:1  z:1")),
        panel(true, searching, raw, held, "hits  Space:2  x:1  z:1"));
    report(1301, 0, 0, {});
    EXPECT_EQ(waitFor(panelQuery,
                  panel(true, searching, "reports: 1301   b4=00000000 b5=00000000", "held: (none)",
                      "hits  Space:2  x:1  z:1")),
        panel(true, searching, "reports: 1301   b4=00000000 b5=00000000", "held: (none)",
            "hits  Space:2  x:1  z:1"));

    // A reload removes the panel; the next toggle brings it back hidden, with its first texts.
    reopen();
    EXPECT_EQ(evaluate(panelQuery), "no panel");
    EXPECT_TRUE(delegate->panelVisible());
    delegate->togglePanel();
    const std::string fresh
        = panel(false, "stick: (starting\u2026)", "reports: 0", "keys: (press a button)", "");
    EXPECT_EQ(waitFor(panelQuery, fresh), fresh);
    EXPECT_EQ(evaluate("document.getElementById('game').textContent"), "game");

    EXPECT_EQ(log.messages(),
        (Messages {"stick: " + connected.substr(7), "debug panel hidden", "stick: " + searching.substr(7),
            "debug panel hidden"}));
    expectNothingEvaluatedOnTheChannelsRoad();
}

namespace {

// The code points of UTF-8 text, NULs included, in hex: through GLib, not the code under test.
std::string hexOfUTF8(const std::string& utf8)
{
    std::u32string points;
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p))
        points += static_cast<char32_t>(g_utf8_get_char(p));
    return hexCodePoints(points);
}

const std::string statusLineCodePoints
    = "Array.from(document.getElementById('__kelvora_hud_status').textContent)"
      ".map(function(c){return c.codePointAt(0).toString(16);}).join(' ')";

} // namespace

// Texts from outside (a device's name, a settings file's line) reach the status line as they are,
// whatever they hold; bytes that are not UTF-8 become U+FFFD each.
TEST_P(WebPage, PanelTextsArriveAsTheyAre)
{
    server.page("/", plainPage);
    open(server.url("/"));
    delegate->markReady();
    struct Case {
        std::string text;
        std::string shown; // UTF-8
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"it's \"quoted\" \\ back", "it's \"quoted\" \\ back"},
        {"</script><!--${`x`}", "</script><!--${`x`}"},
        {"'+alert(1)+'\";document.body.remove();//", "'+alert(1)+'\";document.body.remove();//"},
        {"line\nbreak\r\t\u2028sep\u2029", "line\nbreak\r\t\u2028sep\u2029"},
        {"nul\0inside\x1b"s, "nul\0inside\x1b"s},
        {"bad \xff\xc0\xaf bytes \xe2\x82", "bad \uFFFD\uFFFD\uFFFD bytes \uFFFD\uFFFD"},
        {"\U0001F579\uFE0F caf\u00e9", "\U0001F579\uFE0F caf\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        delegate->panelNotice(c.text);
        EXPECT_EQ(waitFor(statusLineCodePoints, hexOfUTF8(c.shown)), hexOfUTF8(c.shown));
        delegate->panelStatus(c.text);
        EXPECT_EQ(
            waitFor(statusLineCodePoints, hexOfUTF8("stick: " + c.shown)), hexOfUTF8("stick: " + c.shown));
    }
    EXPECT_EQ(evaluate("String(!!document.body && document.getElementById('game').textContent)"), "game");
    expectNothingEvaluatedOnTheChannelsRoad();
}

// Each new document gets a channel of its own: after a reload, after a navigation to another site (a
// new web process) and after the web process died and the page was loaded again; a press reaches each.
TEST_P(WebPage, TheChannelComesBackForEveryNewDocument)
{
    if (GetParam() == Road::evaluation) GTEST_SKIP() << "the channel's own life";
    const char* listener = "<!doctype html><html><body><script>window.__log = [];"
                           "document.addEventListener('keydown', function(e) { __log.push(e.key); });"
                           "</script></body></html>";
    server.page("/", listener);
    TestPageServer otherSite;
    ASSERT_TRUE(otherSite.listening());
    otherSite.page("/", listener);
    delegate->markReady();
    std::uint64_t generation = 0;
    auto pressReachesANewChannel = [&](ArcadeKey key, const std::string& expected) {
        EXPECT_TRUE(runUntil([&] { return delivery->channelGeneration() > generation; })) << expected;
        generation = delivery->channelGeneration();
        delegate->dispatch(key, true);
        EXPECT_EQ(waitFor("__log.join(',')", expected), expected);
    };

    open(server.url("/"));
    pressReachesANewChannel(ArcadeKey::z, "z");
    reload();
    pressReachesANewChannel(ArcadeKey::x, "x");
    // Another site is another web process.
    std::string elsewhere = otherSite.url("/");
    elsewhere.replace(elsewhere.find("127.0.0.1"), 9, "localhost");
    load(elsewhere);
    pressReachesANewChannel(ArcadeKey::c, "c");
    ASSERT_TRUE(killWebProcess());
    ASSERT_TRUE(runUntil([&] { return !delivery->channelInUse(); }));
    reload();
    pressReachesANewChannel(ArcadeKey::h, "h");
    EXPECT_EQ(page->completed, 0) << "every press went through the channel";
    EXPECT_EQ(log.messages(), Messages {});
}

INSTANTIATE_TEST_SUITE_P(Roads, WebPage, ::testing::Values(Road::evaluation, Road::channel),
    [](const ::testing::TestParamInfo<Road>& info) {
        return std::string(info.param == Road::evaluation ? "Evaluation" : "Channel");
    });
