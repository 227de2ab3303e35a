// The demo's key map as a script: names and codes pass through jsString like every text put in a script.
#include "DemoKeyMap.h"

#include <KelvoraVeredeDazezur/PageScripts/DOMKey.h>
#include <KelvoraVeredeDazezur/PageScripts/PageScript.h>

namespace kelvora {

std::string demoKeyMapScript(const corvane::KeyMap& map)
{
    std::string shown;
    for (std::size_t index = 0; index < corvane::StickControl::count; ++index) {
        const corvane::StickControl control(static_cast<corvane::StickControl::Case>(index));
        if (const auto key = map.key(control))
            shown.append(shown.empty() ? "" : ",")
                .append(jsString(control.name()))
                .append(":")
                .append(jsString(DOMKey::code(*key)));
    }
    return "window.kelvoraDemo && window.kelvoraDemo.showKeyMap({" + shown + "});";
}

} // namespace kelvora
