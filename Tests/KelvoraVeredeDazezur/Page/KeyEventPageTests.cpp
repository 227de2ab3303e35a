// Key presses from the stick in a real web view, on both roads into the page: where each event goes
// and how often, a frame of another origin that holds the focus, user activation, and a page that
// cannot break them.
#include "KeyPage.h"

#include <KelvoraVeredeDazezur/PageScripts/GamepadScript.h>

#include <chrono>
#include <string_view>

using corvane::ArcadeKey;
using kelvora::PageChannel;
using kelvora::testing::KeyPage;
using kelvora::testing::Road;
using kelvora::testing::TestPageServer;
using Messages = std::vector<std::string>;

using kelvora::testing::recordingPage;

// Each document the press reaches gets one event, at its focused element (else its body), bubbling to
// the document and the window: the top document's focused field, the same-origin frame's body; the
// frame of another origin, which does not hold the focus, gets nothing. Each key's fields are as the
// table and a keyboard give them, with a keypress after the keydown of a key that types a character.
TEST_P(KeyPage, EachDocumentGetsOnePressAtItsFocusedElement)
{
    TestPageServer otherOrigin;
    ASSERT_TRUE(otherOrigin.listening());
    otherOrigin.page("/other",
        recordingPage(
            "other", "<p>other</p><script>parent.postMessage({ record: 'other ready' }, '*');</script>"));
    server.page("/frame", recordingPage("frame", "<p>frame</p>"));
    server.page("/",
        recordingPage("top",
            "<input id=\"field\"><iframe id=\"same\" src=\"/frame\"></iframe>"
            "<iframe id=\"other\" src=\""
                + otherOrigin.url("/other")
                + "\"></iframe>"
                  "<script>document.getElementById('field').focus();</script>"));
    open(server.url("/"));
    ASSERT_EQ(waitFor("String(__log.indexOf('other ready') >= 0 && !!frames[0].document.body && "
                      "document.activeElement.id)",
                  "field"),
        "field");
    evaluate("__log = []");

    tap(ArcadeKey::space);
    const std::string space = " \" \" Space 32 32 0 0 false false false false false false false false false "
                              "true true true 0 true true false ";
    const std::string spacePress = " \" \" Space 32 32 32 0 false false false false false false false false "
                                   "false true true true 0 true true false ";
    // Six records in each document: the document's and the window's, for the keydown, keypress and keyup.
    ASSERT_EQ(waitFor("String(__log.length)", "12"), "12");
    const std::string log = evaluate("__log.join('|')");
    for (const char* line : {"top window keydown", "top window keypress", "top window keyup",
             "frame window keydown", "frame window keypress", "frame window keyup"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " in " << log;
    }
    EXPECT_EQ(log.find("other"), std::string::npos) << log;
    // Each document's own records in order (the frame's come by message, so among documents they may
    // interleave either way): the keydown, its keypress, then the keyup, each at the document first.
    const std::string top = evaluate("__log.filter(function (l) { return l.startsWith('top'); }).join('|')");
    const std::string frame
        = evaluate("__log.filter(function (l) { return l.startsWith('frame'); }).join('|')");
    EXPECT_NE(
        top.find("top window keydown" + space + "field|top document|top window keypress"), std::string::npos)
        << log;
    EXPECT_NE(frame.find("frame window keypress" + spacePress + "body|frame document|frame window keyup"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("keyup \" \" Space 32 32 0 0 false false false false false false false false false "
                       "true true true 0 true true false field"),
        log.find("top window keyup") + std::string("top window ").size())
        << log;
    EXPECT_EQ(this->log.messages(), Messages {});
}

namespace {

// A page shaped like a game portal: the portal on one origin, the game on another in a frame that the
// game focuses (as a click on it would). Every listener of the game counts what reaches it; the portal
// notes each keydown's target.
// Holds what the page channel tells the delivery until released: a document whose channel comes late.
class HoldingQueue final : public corvane::MainQueue {
public:
    explicit HoldingQueue(corvane::MainQueue& inner)
        : inner_(inner)
    {
    }
    void post(Work work) override
    {
        if (holding && passing_ == 0)
            held_.push_back(std::move(work));
        else
            inner_.post(std::move(work));
        if (passing_ > 0) --passing_;
    }
    // Lets the next `count` pass, then holds what follows.
    void holdAfter(int count)
    {
        passing_ = count;
        holding = true;
    }
    void release()
    {
        holding = false;
        for (Work& work : held_)
            inner_.post(std::move(work));
        held_.clear();
    }
    bool holding = false;

private:
    corvane::MainQueue& inner_;
    int passing_ = 0;
    std::vector<Work> held_;
};

class PortalPage : public KeyPage {
protected:
    void SetUp() override
    {
        KeyPage::SetUp();
        ASSERT_TRUE(gameOrigin.listening());
        gameOrigin.page(
            "/game", R"(<!doctype html><html><body><canvas id="game" tabindex="1"></canvas><script>
var seen = {};
function count(where) { return function (e) { var k = where + ' ' + e.type; seen[k] = (seen[k] || 0) + 1; }; }
['keydown', 'keypress', 'keyup'].forEach(function (type) {
  window.addEventListener(type, count('window'));
  document.addEventListener(type, count('document'));
  document.getElementById('game').addEventListener(type, count('canvas'));
});
addEventListener('message', function (e) {
  if (e.data === 'focus') { window.focus(); document.getElementById('game').focus(); parent.postMessage('focused', '*'); }
  if (e.data === 'count') parent.postMessage(JSON.stringify(seen), '*');
});
</script></body></html>)");
        server.page("/",
            "<!doctype html><html><body><script>var got = [], portal = [];"
            "addEventListener('message', function (e) { got.push(e.data); });"
            "addEventListener('keydown', function (e) { portal.push(e.target.id + ' ' + (e.view === "
            "window)); "
            "});"
            "</script><iframe id=\"play\" allow=\"gamepad\" src=\""
                + gameOrigin.url("/game") + "\"></iframe></body></html>");
    }

    void focusGame()
    {
        ASSERT_TRUE(runUntil([&] {
            evaluate("frames[0].postMessage('focus', '*')");
            return evaluate("String(got.indexOf('focused') >= 0)") == "true";
        }));
    }

    // The game's counts, once they hold `until` (or at the deadline); "{}" before any event.
    std::string gameCounts(const std::string& until)
    {
        const std::string counted
            = "(function(){ got = []; frames[0].postMessage('count', '*'); return ''; })()";
        std::string answer;
        runUntil([&] {
            evaluate(counted);
            runUntil([&] { return evaluate("String(got.length)") != "0"; });
            answer = evaluate("got[0]");
            return answer.find(until) != std::string::npos;
        });
        return answer;
    }

    // The portal loaded with the game focused, while its document's channel is held back by `late`.
    void openWithLateChannel(HoldingQueue& late);

    TestPageServer gameOrigin;
};

void PortalPage::openWithLateChannel(HoldingQueue& late)
{
    channel = std::make_unique<PageChannel>(view(), delivery, late, nullptr);
    runFor(std::chrono::milliseconds(10));
    late.holdAfter(1); // the document's start passes, its channel is held
    load(server.url("/"));
    focusGame();
}

} // namespace

// The game gets every press once at each of its listeners; the portal gets its own one, at the frame;
// nothing is logged.
TEST_P(PortalPage, AFocusedFrameOfAnotherOriginGetsEveryPressOnce)
{
    open(server.url("/"));
    focusGame();
    for (ArcadeKey key : {ArcadeKey::space, ArcadeKey::arrowLeft, ArcadeKey::z})
        tap(key);
    // Space and z type a character: a keypress each.
    EXPECT_EQ(gameCounts("\"window keyup\":3"),
        R"({"canvas keydown":3,"document keydown":3,"window keydown":3,"canvas keypress":2,"document keypress":2,)"
        R"("window keypress":2,"canvas keyup":3,"document keyup":3,"window keyup":3})");
    EXPECT_EQ(evaluate("portal.join('|')"), "play true|play true|play true");
    EXPECT_EQ(log.messages(), Messages {});
}

// Presses made before the document's channel is up, while the game's frame holds the focus, wait for
// the channel and then reach the game as on it, in order; the portal sees nothing before that.
TEST_P(PortalPage, PressesBeforeTheChannelWaitForIt)
{
    HoldingQueue late(mainQueue);
    openWithLateChannel(late);
    tap(ArcadeKey::space);
    tap(ArcadeKey::z);
    runFor(std::chrono::milliseconds(300));
    EXPECT_EQ(evaluate("portal.length"), "0");
    EXPECT_EQ(gameCounts("{}"), "{}");

    late.release();
    EXPECT_EQ(gameCounts("\"window keyup\":2"),
        R"({"canvas keydown":2,"document keydown":2,"window keydown":2,"canvas keypress":2,"document keypress":2,)"
        R"("window keypress":2,"canvas keyup":2,"document keyup":2,"window keyup":2})");
    EXPECT_EQ(evaluate("portal.join('|')"), "play true|play true");
    EXPECT_EQ(log.messages(), Messages {});
    channel.reset();
}

// A channel that never comes holds the presses back for a second at most: they then reach the
// documents script evaluation reaches (the portal), and one line says the focused frame missed them.
TEST_P(PortalPage, PressesWaitForAChannelASecondAtMost)
{
    HoldingQueue late(mainQueue);
    openWithLateChannel(late);
    const gint64 pressed = g_get_monotonic_time();
    tap(ArcadeKey::x);
    tap(ArcadeKey::c);
    EXPECT_EQ(waitFor("portal.join('|')", "play true|play true"), "play true|play true");
    EXPECT_GE(g_get_monotonic_time() - pressed, 900 * 1000);
    EXPECT_EQ(gameCounts("{}"), "{}");
    EXPECT_EQ(log.messages(),
        Messages {"the page's channel did not come within a second: key events reach the top document and "
                  "the frames of its origin, not a focused frame of another origin"});
    channel.reset();
}

// Script evaluation cannot enter another origin's frame: only the channel reaches the game.
INSTANTIATE_TEST_SUITE_P(
    Roads, PortalPage, ::testing::Values(Road::channel), [](const auto&) { return "Channel"; });

// Every keydown counts as user activation, as a key press does: in its handler the page is active, its
// audio starts and fullscreen opens; and the activation lasts after it (still there 2 s later, gone
// after the five seconds a key press gives). The test waits on the page's title: a script the web view
// evaluates ends the page's activation, as every one does.
TEST_P(KeyPage, AKeyDownIsAUserActivation)
{
    server.page("/", R"(<!doctype html><html><body><p>game</p><script>
var seen = [], audio = new AudioContext(), pressedAt = 0, sampled = {};
// Sampled from outside the handler, by a timer the press did not make.
setInterval(function () {
  if (!pressedAt) return;
  var since = performance.now() - pressedAt;
  [500, 2000, 5600].forEach(function (at) {
    if (since >= at && !(at in sampled)) { sampled[at] = navigator.userActivation.isActive; seen.push(at + 'ms ' + sampled[at]); }
  });
  if (5600 in sampled) document.title = 'sampled';
}, 20);
addEventListener('keydown', function (e) {
  seen.push(e.key + ' active ' + navigator.userActivation.isActive);
  if (e.key === 'z') {
    audio.resume().then(function () { seen.push('audio ' + audio.state); });
    pressedAt = performance.now();
  }
  if (e.key === 'f') document.documentElement.requestFullscreen().then(function () { seen.push('fullscreen'); },
    function (error) { seen.push('no fullscreen: ' + error.message); });
});
</script></body></html>)");
    open(server.url("/"));
    ASSERT_EQ(evaluate("audio.state"), "suspended");
    tap(ArcadeKey::f);
    ASSERT_TRUE(runUntil([&] { return evaluate("String(seen.length)") == "2"; }))
        << evaluate("seen.join('|')");
    EXPECT_EQ(evaluate("seen.join('|')"), "f active true|fullscreen");
    evaluate("document.exitFullscreen(); seen = []");
    tap(ArcadeKey::z);
    ASSERT_TRUE(
        runUntil([&] { return std::string_view(webkit_web_view_get_title(view()) ?: "") == "sampled"; }));
    EXPECT_EQ(evaluate("seen.join('|')"), "z active true|audio running|500ms true|2000ms true|5600ms false");
}

// A page that replaces what scripts build events with cannot break the presses: they are made in the
// application's own script world.
TEST_P(KeyPage, APageThatReplacesWhatScriptsUseStillGetsEveryPress)
{
    server.page("/", R"(<!doctype html><html><body><p>game</p><script>
var seen = [];
addEventListener('keydown', function (e) { seen.push(e.key + ' ' + e.code + ' ' + (e instanceof KeyboardEvent)); });
var Real = KeyboardEvent;
window.KeyboardEvent = function () { throw new TypeError('no events here'); };
window.KeyboardEvent.prototype = Real.prototype;
EventTarget.prototype.dispatchEvent = function () { throw new TypeError('dispatchEvent is off limits'); };
document.querySelectorAll = function () { throw new TypeError('querySelectorAll is off limits'); };
Array.prototype.slice = function () { return []; };
window.setTimeout = function () { throw new TypeError('no timers'); };
</script></body></html>)");
    open(server.url("/"));
    tap(ArcadeKey::x);
    ASSERT_TRUE(runUntil([&] { return evaluate("String(seen.length)") == "1"; }));
    EXPECT_EQ(evaluate("seen.join('|')"), "x KeyX true");
    EXPECT_EQ(log.messages(), Messages {});
}

INSTANTIATE_TEST_SUITE_P(Roads, KeyPage, ::testing::Values(Road::evaluation, Road::channel),
    [](const ::testing::TestParamInfo<Road>& info) {
        return std::string(info.param == Road::evaluation ? "Evaluation" : "Channel");
    });

// A key event on its way to the last document when the next one starts reaches neither: it was made
// for the last one, with its key map. The application learns of the new document late here (what
// the page channel tells the delivery is held back) and sends on the last document's channel.
TEST_P(KeyPage, NoKeyEventOfTheLastDocumentReachesTheNext)
{
    if (GetParam() == Road::evaluation) GTEST_SKIP() << "a script evaluated goes to the document there is";
    HoldingQueue late(mainQueue);
    channel = std::make_unique<PageChannel>(view(), delivery, late, nullptr);
    server.page("/",
        "<!doctype html><html><body><script>var got = [];"
        "addEventListener('keydown', function (e) { got.push(e.key); });</script></body></html>");
    open(server.url("/"));
    late.holding = true;
    reload();
    const std::uint64_t before = delivery->channelGeneration();
    tap(ArcadeKey::z);
    runFor(std::chrono::milliseconds(200));
    late.release();
    ASSERT_TRUE(runUntil([&] { return delivery->channelGeneration() > before; }));
    tap(ArcadeKey::x);
    EXPECT_EQ(waitFor("got.join()", "x"), "x");
    EXPECT_EQ(log.messages(), Messages {});
    channel.reset();
}

// The pad reaches frames of every origin, as browsers give it by default, but not a frame whose
// embedder withholds it: the portal's game frame sees the pad arrive and each state, while a frame with
// allow="gamepad 'none'" keeps the engine's own, which refuses it.
TEST_P(KeyPage, ThePadReachesFramesOfEveryOriginUnlessWithheld)
{
    if (GetParam() == Road::evaluation)
        GTEST_SKIP() << "script evaluation cannot enter another origin's frame";
    WebKitUserScript* script = webkit_user_script_new(kelvora::GamepadScript::documentStart().c_str(),
        WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()), script);
    webkit_user_script_unref(script);
    TestPageServer gameOrigin;
    ASSERT_TRUE(gameOrigin.listening());
    const std::string game = R"(<!doctype html><html><body><script>
var events = [];
addEventListener('gamepadconnected', function (e) { events.push('connected ' + (e.gamepad instanceof Gamepad)); });
addEventListener('message', function () {
  var answer;
  try { var pads = navigator.getGamepads(); answer = pads.length && pads[0] ? 'B ' + pads[0].buttons[1].pressed : 'none'; }
  catch (e) { answer = e.name; }
  parent.postMessage(location.pathname + ' ' + answer + ' ' + events.join(','), '*');
});
</script></body></html>)";
    gameOrigin.page("/open", game);
    gameOrigin.page("/withheld", game);
    server.page("/",
        "<!doctype html><html><body><script>var got = [];"
        "addEventListener('message', function (e) { got.push(e.data); });</script>"
        "<iframe allow=\"gamepad\" src=\""
            + gameOrigin.url("/open") + "\"></iframe><iframe allow=\"gamepad 'none'\" src=\""
            + gameOrigin.url("/withheld") + "\"></iframe></body></html>");
    open(server.url("/"));
    delegate->markReady();
    corvane::GamepadState state;
    state.productID = 0x2004;
    state.pressed = 1u << 1; // B
    delegate->gamepad(state);
    const std::string ask = "got = []; frames[0].postMessage('', '*'); frames[1].postMessage('', '*'); ''";
    std::string answer;
    ASSERT_TRUE(runUntil([&] {
        evaluate(ask);
        runUntil([&] { return evaluate("String(got.length)") == "2"; });
        answer = evaluate("got.sort().join('|')");
        return answer.find("B true") != std::string::npos;
    })) << answer;
    EXPECT_EQ(answer, "/open B true connected true|/withheld SecurityError ");
}
