// The script that shows the key map in use on the built-in demo arcade's tiles.
#pragma once

#include <string>

#include <CorvaneCore/KeyMap.h>

namespace kelvora {

// Calls the demo page's kelvoraDemo.showKeyMap with {control name: DOM code} for each control that
// sends a key; on any other page it does nothing.
std::string demoKeyMapScript(const corvane::KeyMap& map);

} // namespace kelvora
