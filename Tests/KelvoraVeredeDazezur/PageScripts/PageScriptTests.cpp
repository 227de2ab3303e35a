// The key-event script the page receives, byte for byte.
#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

using corvane::ArcadeKey;
using kelvora::DOMKey;
using kelvora::KeyStroke;
using kelvora::PageScript;

// The key-event script is the key functions every document of the extension's road is given, called
// once with the event's values; it keeps the activation it runs with.
TEST(PageScript, KeyEventScriptCallsTheKeyFunctionsWithTheEventsValues)
{
    using K = ArcadeKey;
    const struct {
        KeyStroke stroke;
        const char* call;
    } cases[] = {
        {{K::space, true}, R"(keys.page("keydown", " ", "Space", 32, 0, 0, 32, false);)"},
        {{K::rightBracket, false}, R"(keys.page("keyup", "]", "BracketRight", 221, 0, 0, 0, false);)"},
        {{K::z, true, DOMKey::shiftFlag}, R"(keys.page("keydown", "z", "KeyZ", 90, 0, 1, 90, false);)"},
        {{K::shift, false, DOMKey::shiftFlag},
            R"(keys.page("keyup", "Shift", "ShiftLeft", 16, 1, 1, 0, false);)"},
        {{K::controlRight, false}, R"(keys.page("keyup", "Control", "ControlRight", 17, 2, 0, 0, false);)"},
        {{K::backslash, true, DOMKey::controlFlag | DOMKey::altFlag},
            R"(keys.page("keydown", "\\", "Backslash", 220, 0, 6, 92, false);)"},
        {{K::arrowUp, true, 0, true}, R"(keys.page("keydown", "ArrowUp", "ArrowUp", 38, 0, 0, 0, true);)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string expected = "(function(){\n  var keys = " + PageScript::keyFunctions() + ";\n  "
            + c.call + "\n  keys.keep();\n  return true;\n})();";
        EXPECT_EQ(PageScript::keyEvent(c.stroke), expected);
        EXPECT_EQ(expected.find('\r'), std::string::npos);
    }
}
