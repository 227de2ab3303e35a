// Real key presses through the X server's test extension (XTEST), as xdotool makes them. libXtst is
// loaded at run time, so only its shared library needs to be installed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace kelvora::testing {

class XTestKeyboard {
public:
    // On the display of $DISPLAY, pressing the keys of the keysym names (e.g. "z"); empty, with the
    // reason in `why`, when there is no X display, no XTEST or no key for one of the names.
    static std::unique_ptr<XTestKeyboard> open(const std::vector<std::string>& keysymNames, std::string& why);
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // Gives the X input focus to the window.
    void focus(unsigned long window);
    // Sends the press or release of the key at `index` of the names and flushes the connection;
    // returns at once. One thread at a time: the connection is this object's own.
    void send(std::size_t index, bool down);

private:
    struct Library;
    XTestKeyboard() = default;
    std::unique_ptr<Library> library_;
};

} // namespace kelvora::testing
