// The panel in a real WebKitGTK web view, on both roads: laid out at most once an animation frame with
// the newest text of each part, and its input history with each press's latency.
#include "RoadFixture.h"

#include <KelvoraVeredeDazezur/Page/AppDelegate.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelScript.h>

#include <CorvaneCore/KeyMap.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using corvane::ArcadeKey;
using kelvora::AppDelegate;
using kelvora::PanelScript;
using kelvora::testing::Road;
using kelvora::testing::WebPage;

namespace {

class PanelFrames : public WebPage { };

// Counts the page's animation frames, the panel's line changes and what a listener sees at each
// key-down: the report number the panel shows then.
const char* const countingPage = R"(<!doctype html><html><head><meta charset="utf-8"></head><body><script>
window.__frames = 0;
(function tick() { __frames++; requestAnimationFrame(tick); })();
window.__rawChanges = 0;
new MutationObserver(function (records) {
  records.forEach(function (r) { if (r.target.id === '__kelvora_hud_raw') __rawChanges++; });
}).observe(document.documentElement, { subtree: true, childList: true });
window.__seen = [];
document.addEventListener('keydown', function () {
  var e = document.getElementById('__kelvora_hud_raw');
  __seen.push(e ? Number((/reports: (\d+)/.exec(e.textContent) || [0, 0])[1]) : 0);
});
</script></body></html>)";

std::int64_t monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Hundreds of reports reach the page faster than it draws: the report line changes at most once a
// frame, and the frame after the last shows the last.
TEST_P(PanelFrames, ThePanelIsLaidOutAtMostOnceAFrameWithTheNewestTexts)
{
    server.page("/", countingPage);
    open(server.url("/"));
    delegate->markReady();
    delegate->togglePanel();
    ASSERT_EQ(waitFor("String(!!document.getElementById('__kelvora_hud'))", "true"), "true");
    const std::string framesBefore = evaluate("String(__frames)");
    auto report = AppDelegate::reportObserver(delegate);
    const int reports = 300;
    for (int n = 1; n <= reports; ++n)
        report(n, static_cast<std::uint8_t>(n), 0, {});
    const std::string last = PanelScript::reportText(reports, static_cast<std::uint8_t>(reports), 0);
    ASSERT_EQ(waitFor("document.getElementById('__kelvora_hud_raw').textContent", last), last);
    const int frames = std::atoi(evaluate("String(__frames)").c_str()) - std::atoi(framesBefore.c_str());
    const int changes = std::atoi(evaluate("String(__rawChanges)").c_str());
    EXPECT_GE(changes, 1);
    EXPECT_LE(changes, frames + 1) << frames << " frames";
    EXPECT_LT(changes, reports);
    expectNothingEvaluatedOnTheChannelsRoad();
}

// A listener sees at each key-down the panel of a frame before it: never a later report's lines; the
// frame after the last press shows the newest report, held keys and hits.
TEST_P(PanelFrames, AKeyDownNeverFindsALaterReportsLines)
{
    server.page("/", countingPage);
    open(server.url("/"));
    delegate->markReady();
    delegate->togglePanel();
    auto report = AppDelegate::reportObserver(delegate);
    const int presses = 40;
    for (int press = 1; press <= presses; ++press) {
        const ArcadeKey key = press % 2 ? ArcadeKey::z : ArcadeKey::x;
        report(2 * press - 1, static_cast<std::uint8_t>(press), 0, {key});
        delegate->dispatch(key, true);
        report(2 * press, 0, 0, {});
        delegate->dispatch(key, false);
    }
    ASSERT_EQ(waitFor("String(__seen.length)", std::to_string(presses)), std::to_string(presses));
    std::istringstream seen(evaluate("__seen.join(' ')"));
    int shown = 0, before = 0;
    for (int press = 1; seen >> shown; ++press) {
        SCOPED_TRACE(press);
        EXPECT_LE(shown, 2 * press - 1);
        EXPECT_GE(shown, before);
        before = shown;
    }
    const std::string newest = PanelScript::reportText(2 * presses, 0, 0) + "|held: (none)|hits  x:20  z:20";
    const std::string query = "['raw','keys','hits'].map(function(id){"
                              "return document.getElementById('__kelvora_hud_'+id).textContent;}).join('|')";
    EXPECT_EQ(waitFor(query, newest), newest);
    expectNothingEvaluatedOnTheChannelsRoad();
}

// The history lists what the page got, newest first, with the latency of each press: measured where
// the channel carries the press (from its report's arrival to its firing in the page), and plausible.
TEST_P(PanelFrames, TheInputHistoryShowsThePagesKeysAndEachPressesLatency)
{
    server.page("/", countingPage);
    open(server.url("/"));
    if (delivery)
        delivery->setPressDispatched([this](std::int64_t arrival, std::int64_t dispatched) {
            delegate->pressDispatched(arrival, dispatched);
        });
    delegate->markReady();
    delegate->useKeyMap(corvane::KeyMap::standard());
    delegate->toggleHistory();
    EXPECT_TRUE(delegate->panelVisible());
    // The reports arrived a while ago, 100 ms apart.
    const std::int64_t start = monotonicNow() - 300'000;
    delegate->dispatch(ArcadeKey::arrowDown, true, start);
    delegate->dispatch(ArcadeKey::arrowDown, false, start + 100'000);
    delegate->dispatch(ArcadeKey::arrowRight, true, start + 100'000);
    delegate->dispatch(ArcadeKey::x, true, start + 200'000);
    const std::string rows = "document.getElementById('__kelvora_hud_history_rows').textContent";
    const std::string figures = "document.getElementById('__kelvora_hud_history_figures').textContent";
    const std::string presses = delivery ? "(3 presses)" : "(0 presses)";
    ASSERT_TRUE(runUntil([&] { return evaluate(figures).find(presses) != std::string::npos; }))
        << evaluate(figures);
    std::istringstream lines(evaluate(rows));
    std::vector<std::string> shown;
    for (std::string line; std::getline(lines, line);)
        shown.push_back(line);
    ASSERT_EQ(shown.size(), 3u) << evaluate(rows);
    const std::string noButtons(18, ' ');
    EXPECT_EQ(shown[0].substr(0, 8), "6 \u2192  x");
    EXPECT_EQ(shown[1].substr(0, 31), "6 \u2192  " + noButtons + "    6f");
    EXPECT_EQ(shown[2].substr(0, 31), "2 \u2193  " + noButtons + "    6f");
    for (const std::string& line : shown) {
        SCOPED_TRACE(line);
        const std::size_t ms = line.rfind(" ms");
        ASSERT_NE(ms, std::string::npos);
        const std::string value = line.substr(line.rfind(' ', ms - 1) + 1, ms - line.rfind(' ', ms - 1) - 1);
        if (!delivery) {
            EXPECT_EQ(value, "-"); // script evaluation does not say when it fired
            continue;
        }
        const double latency = std::atof(value.c_str());
        EXPECT_GT(latency, 0.0);
        EXPECT_LT(latency, 1300.0);
    }
    // A new row moves the others down: their elements stay, each one line high, and only the new
    // row's text is laid out.
    const std::string marked = "var c=document.getElementById('__kelvora_hud_history_rows').children;"
                               "for(var i=0;i<c.length;i++)c[i].__row=i;String(c.length)";
    ASSERT_EQ(evaluate(marked), "3");
    delegate->dispatch(ArcadeKey::x, false, start + 250'000);
    const std::string rowsKept = "var c=document.getElementById('__kelvora_hud_history_rows').children;"
                                 "Array.prototype.map.call(c,function(e){return String(e.__row)+':'+"
                                 "(e.offsetHeight===c[0].offsetHeight);}).join(' ')";
    EXPECT_EQ(
        waitFor(rowsKept, "undefined:true 0:true 1:true 2:true"), "undefined:true 0:true 1:true 2:true");

    // Shown, the panel is taller and has no shadow; hidden, it is the panel it was, shadow and all.
    const std::string display = "var h=document.getElementById('__kelvora_hud');"
                                "document.getElementById('__kelvora_hud_history').style.display"
                                "+' '+h.style.maxHeight+' '+h.style.boxShadow";
    EXPECT_EQ(evaluate(display), "block 95vh none");
    delegate->toggleHistory();
    const std::string hidden = "none 60vh rgba(0, 0, 0, 0.5) 0px 6px 30px";
    EXPECT_EQ(waitFor(display, hidden), hidden);
    EXPECT_EQ(log.messages(),
        (std::vector<std::string> {"debug panel shown", "input history shown", "input history hidden"}));
    expectNothingEvaluatedOnTheChannelsRoad();
}

INSTANTIATE_TEST_SUITE_P(Roads, PanelFrames, ::testing::Values(Road::evaluation, Road::channel),
    [](const ::testing::TestParamInfo<Road>& info) {
        return std::string(info.param == Road::evaluation ? "Evaluation" : "Channel");
    });
