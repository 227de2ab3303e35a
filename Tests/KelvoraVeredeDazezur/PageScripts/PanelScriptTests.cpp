// The debug panel's scripts byte for byte, its texts, its updates as values and its functions.
#include <KelvoraVeredeDazezur/PageScripts/JsString.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelScript.h>
#include <KelvoraVeredeDazezur/PageScripts/PanelUpdate.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

using corvane::ArcadeKey;
using corvane::KeySet;
using kelvora::PanelScript;
using kelvora::PanelUpdate;

namespace {

// What every panel script and function does with its paint: keeps it as its part's newest, for the
// next animation frame to run the newest of each part in the panel's order.
std::string kept(const std::string& part)
{
    // The text stops inside an open function body, which painted closes, so the two belong around
    // every paint. The first script to run builds the shared object on window and later ones reuse
    // it. In the frame, the flag is cleared and due is swapped for an empty map before the paints
    // run, so a paint stored meanwhile waits for a new frame. 'v' comes first, so the elements it
    // builds exist when the other parts look theirs up.
    return "var p=window.__kelvoraPanel||(window.__kelvoraPanel=(function(){var q={due:{},frame:0},"
           "c=new MessageChannel();c.port1.onmessage=function(){requestAnimationFrame(function(){q.frame=0;"
           "var d=q.due;q.due={};['v','s','r','h','i'].forEach(function(k){if(d[k])d[k]();});});};"
           "q.port=c.port2;return q;})());p.due['"
        + part + "']=function(){";
}
// The flag stays 1 from the message until the animation frame starts, so updates in between post
// nothing more. Three status updates before one frame overwrite due['s'] twice, send one message
// and paint once, with the last text.
const std::string painted = "};if(!p.frame){p.frame=1;p.port.postMessage(0);}";

} // namespace

TEST(PageScript, PanelVisibilityScript)
{
    // A hex escape in C++ takes in every hex digit after it, so the byte escapes below must be
    // followed by something else, here a space and a closing parenthesis. Each quote inside the
    // markup is expected with a backslash before it, because the comparison is of the script's
    // bytes, not of what they evaluate to.
    const std::string shown = "(function(){" + kept("v")
        + "\n"
          "  var h = document.getElementById('__kelvora_hud');\n"
          "  if(!h){\n"
          "    h = document.createElement('div'); h.id='__kelvora_hud';\n"
          "    h.style.cssText='position:fixed;z-index:2147483647;right:10px;bottom:10px;"
          "width:360px;'\n"
          "      +'max-height:60vh;overflow:hidden;background:rgba(6,8,22,.92);color:#a7f3ff;'\n"
          "      +'font:11px/1.45 ui-monospace,Menlo,monospace;border:1px solid #12406a;"
          "border-radius:8px;'\n"
          "      +'padding:8px 10px;box-shadow:0 6px 30px rgba(0,0,0,.5);pointer-events:none;"
          "white-space:pre-wrap';\n"
          "    h.innerHTML='<div style=\\\"color:#00e7ff;font-weight:700;margin-bottom:4px\\\">"
          "\xF0\x9F\x95\xB9\xEF\xB8\x8F CONTROLLER DEBUG'\n"
          "      +'<span style=\\\"float:right;color:#6b72a6\\\">F1 to hide</span></div>'\n"
          "      +'<div id=\\\"__kelvora_hud_status\\\">stick: (starting\xE2\x80\xA6)</div>'\n"
          "      +'<div id=\\\"__kelvora_hud_raw\\\" style=\\\"color:#8fe;margin-top:3px\\\">"
          "reports: 0</div>'\n"
          "      +'<div id=\\\"__kelvora_hud_keys\\\" style=\\\"color:#33ff88;margin-top:3px\\\">"
          "keys: (press a button)</div>'\n"
          "      +'<div id=\\\"__kelvora_hud_hits\\\" style=\\\"color:#c9d1ff;margin-top:4px;"
          "font-size:10px\\\"></div>';\n"
          "    document.documentElement.appendChild(h);\n"
          "  }\n"
          "  h.style.display = true ? 'block':'none';\n"
        + painted + "\n  return true;\n})();";
    EXPECT_EQ(PanelScript::visibility(true), shown);
    // Hiding differs from showing in one word. The hiding script therefore also builds a missing
    // panel and leaves it undisplayed, which gives later updates their elements to write to.
    std::string hidden = shown;
    // The search text must match the expected script exactly: if it were not found, replace would
    // be given npos and throw.
    const std::string line17 = "h.style.display = true ?";
    hidden.replace(hidden.find(line17), line17.size(), "h.style.display = false ?");
    EXPECT_EQ(PanelScript::visibility(false), hidden);
    EXPECT_EQ(shown.find('%'), std::string::npos);
}

TEST(PageScript, UpdateScriptsInsertTheirTextsThroughJsString)
{
    // Each line's text is set only when it is new: one set again is laid out and painted again.
    const auto line = [](const std::string& name, const std::string& id, const std::string& text) {
        // The text argument is a JavaScript expression, not plain text, so a caller can pass
        // 'stick: '+"x" as well as a single literal. The check on the element makes the update do
        // nothing while the panel has not been built.
        return "var " + name + "=document.getElementById('" + id + "'),_" + name + "=" + text + ";if(" + name
            + "&&" + name + ".textContent!==_" + name + ")" + name + ".textContent=_" + name + ";";
    };
    // The quotes and the line break arrive escaped inside the literal, while the dash stays as its
    // own UTF-8 bytes. The prefix is a separate literal joined on in the page.
    EXPECT_EQ(PanelScript::status("ERROR \u2014 \"quoted\"\nnext"),
        "(function(){" + kept("s")
            + line("e", "__kelvora_hud_status", "'stick: '+\"ERROR \u2014 \\\"quoted\\\"\\nnext\"") + painted
            + "})();");
    // Both lines are set in one paint under 'r', so the counts and the held keys change in the
    // same frame. They need different variable names, e and k, because they share one function
    // body.
    EXPECT_EQ(PanelScript::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}),
        "(function(){" + kept("r")
            + line("e", "__kelvora_hud_raw", "\"reports: 1234   b4=00000101 b5=10000000\"")
            + line("k", "__kelvora_hud_keys", "'held: '+\"1 ArrowUp Space\"") + painted + "})();");
    EXPECT_EQ(PanelScript::hits({{"Space", 2}, {"z", 1}}),
        "(function(){" + kept("h") + line("e", "__kelvora_hud_hits", "\"hits  Space:2  z:1\"") + painted
            + "})();");
    // History is checked by fragments rather than as a whole: position 0 pins the opening, and the
    // rest pin the display switch, the rows literal and the guarded figures line.
    const std::string history = PanelScript::history(true, "6 \u2192  x", "report rate 1000 Hz");
    EXPECT_EQ(history.find("(function(){" + kept("i")), 0u);
    EXPECT_NE(history.find("x.style.display=true?'block':'none';"), std::string::npos);
    EXPECT_NE(history.find("var L=\"6 \u2192  x\","), std::string::npos);
    EXPECT_NE(history.find(line("f", "__kelvora_hud_history_figures", "\"report rate 1000 Hz\"")),
        std::string::npos);
}

TEST(PageScript, ReportAndHeldTexts)
{
    EXPECT_EQ(PanelScript::reportText(0, 0, 0), "reports: 0   b4=00000000 b5=00000000");
    EXPECT_EQ(PanelScript::reportText(1234, 5, 128), "reports: 1234   b4=00000101 b5=10000000");
    // The count here is above 4294967295, so a 32-bit counter would not print it. The bytes show
    // that bits are written highest first and padded to eight: 0x01 gives 00000001.
    EXPECT_EQ(
        PanelScript::reportText(9876543210, 0xff, 0x01), "reports: 9876543210   b4=11111111 b5=00000001");
    EXPECT_EQ(PanelScript::heldText({}), "(none)");
    // The order is by code point and not by insertion: '1' is 0x31, 'A' is 0x41 and 'S' is 0x53.
    EXPECT_EQ(
        PanelScript::heldText({ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}), "1 ArrowUp Space");
    KeySet arcadeKeys;
    for (std::size_t index = 0; index < ArcadeKey::arcadeCount; ++index)
        arcadeKeys.insert(ArcadeKey::allCases[index]);
    // Code point order puts digits first, then capitals, then the brackets (0x5B and 0x5D), then
    // small letters, so Space comes before [ and c after ].
    EXPECT_EQ(PanelScript::heldText(arcadeKeys),
        "1 2 ArrowDown ArrowLeft ArrowRight ArrowUp Enter Escape Shift "
        "Space [ ] c h x z");
}

TEST(PageScript, HitsTextIsInCodePointOrder)
{
    std::map<std::string, std::int64_t> hits;
    // Each key's raw value serves as its count. The values all differ, so a count printed beside
    // the wrong name would fail the comparison.
    for (std::size_t index = 0; index < ArcadeKey::arcadeCount; ++index)
        hits[std::string(ArcadeKey::allCases[index].name())] = ArcadeKey::allCases[index].rawValue();
    EXPECT_EQ(PanelScript::hitsText(hits),
        "hits  1:18  2:19  ArrowDown:125  ArrowLeft:123  ArrowRight:124  "
        "ArrowUp:126  Enter:36  Escape:53  Shift:56  Space:49  [:33  ]:30  "
        "c:8  h:4  x:7  z:6");
    EXPECT_EQ(PanelScript::hitsText({{"Space", 2}, {"z", 1}}), "hits  Space:2  z:1");
}

// Each panel update as values gives, for evaluation, its script byte for byte; notices and statuses
// rewrite the same line.
TEST(PanelUpdate, ScriptsAreTheUpdateScripts)
{
    using kelvora::PanelUpdate;
    using Part = PanelUpdate::Part;
    const std::map<std::string, std::int64_t> hits {{"Space", 2}, {"z", 1}};
    // One text with an invalid byte, quotes and a line break, so both the replacement and the
    // escaping have to agree between the two ways of making a script.
    const std::string broken = "pad \xff \"x\"\n";
    struct Case {
        PanelUpdate update;
        std::string script;
        Part part;
    };
    // The order matters: the report at index 4 is looked up by position after the loop. A notice
    // has the status part, so in the page it takes the place of a status still waiting for its
    // frame.
    const Case cases[] = {
        {PanelUpdate::visibility(true), PanelScript::visibility(true), Part::visibility},
        {PanelUpdate::visibility(false), PanelScript::visibility(false), Part::visibility},
        {PanelUpdate::status(broken), PanelScript::status(broken), Part::status},
        {PanelUpdate::notice(broken), PanelScript::notice(broken), Part::status},
        {PanelUpdate::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}),
            PanelScript::report(1234, 5, 128, {ArcadeKey::space, ArcadeKey::one, ArcadeKey::arrowUp}),
            Part::report},
        {PanelUpdate::report(0, 0, 0, {}), PanelScript::report(0, 0, 0, {}), Part::report},
        {PanelUpdate::hits(hits), PanelScript::hits(hits), Part::hits},
        {PanelUpdate::history(true, broken, "figures"), PanelScript::history(true, broken, "figures"),
            Part::history},
        {PanelUpdate::history(false, "", ""), PanelScript::history(false, "", ""), Part::history},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(c.update.script(), c.script);
        EXPECT_EQ(c.update.part(), c.part);
    }
    // The value already has U+FFFD for the invalid byte, but its quotes and line break are bare,
    // since escaping belongs to the literal in the script and not to the text.
    EXPECT_EQ(PanelUpdate::status(broken).first, "pad \xef\xbf\xbd \"x\"\n");
    // A report carries two texts, the counts in first and the held keys in second, without the
    // 'held: ' prefix that the script adds.
    EXPECT_EQ(std::tie(cases[4].update.first, cases[4].update.second),
        std::make_tuple(
            std::string("reports: 1234   b4=00000101 b5=10000000"), std::string("1 ArrowUp Space")));
}

// The panel's functions take every value as a parameter: their text is the same whatever the panel
// shows, and holds each update script's logic with the literal replaced by its parameter.
TEST(PageScript, PanelFunctionsHoldTheUpdateScriptsLogic)
{
    const std::string functions = PanelScript::functions();
    const auto withoutCall
        = [](std::string script, const std::string& literal, const std::string& parameter) {
              // Only the first match is replaced, so the sample values must give literals that
              // occur nowhere earlier in the script, such as "S" with its quotes.
              script.replace(script.find(literal), literal.size(), parameter);
              return script.substr(0, script.size() - 3); // "();"
          };
    std::string status = withoutCall(PanelScript::status("S"), "\"S\"", "text");
    // The 11 characters are "(function()" at the very start, the outer wrapper. The functions
    // nested inside it keep their empty parameter lists.
    status.replace(status.find("(function()"), 11, "(function(text)");
    std::string visibility = withoutCall(PanelScript::visibility(true), "display = true", "display = show");
    visibility.replace(0, 11, "(function(show)");
    std::string report = withoutCall(PanelScript::report(0, 0, 0, {}), "\"(none)\"", "held");
    // Each pass cuts three characters off the end, so the call is put back before the next pass.
    // Without that, the second pass would cut into the function itself.
    report = withoutCall(report + "();", "\"reports: 0   b4=00000000 b5=00000000\"", "line");
    report.replace(0, 11, "(function(line, held)");
    std::string history = withoutCall(PanelScript::history(true, "R", "F"), "\"R\"", "rows");
    history = withoutCall(history + "();", "\"F\"", "figures");
    // History writes display=true without spaces, unlike the visibility script, so the search text
    // differs from the one used there.
    history = withoutCall(history + "();", "display=true", "display=show");
    history.replace(0, 11, "(function(show, rows, figures)");
    for (const std::string& function : {status, visibility, report, history}) {
        SCOPED_TRACE(function);
        EXPECT_NE(functions.find(function), std::string::npos);
    }
    EXPECT_EQ(functions.front(), '[');
    EXPECT_EQ(functions.back(), ']');
}
