// The roads a key-down takes to the page; each road's figures start with its name.
#pragma once

namespace kelvora::bench {

enum class Road { keypath, xtest, evaluation, gamepad };
inline const char* roadName(Road road)
{
    switch (road) {
    case Road::keypath:
        return "keypath";
    case Road::xtest:
        return "xtest";
    case Road::evaluation:
        return "evaluation";
    case Road::gamepad:
        return "gamepad";
    }
    return "?";
}

} // namespace kelvora::bench
