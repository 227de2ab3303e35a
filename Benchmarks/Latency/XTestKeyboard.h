// Real key presses through the X server's test extension (XTEST), as xdotool makes them. libXtst is
// loaded at run time, so only its shared library needs to be installed.
#pragma once

#include <memory>
#include <string>

namespace kelvora::bench {

class XTestKeyboard {
public:
    // On the display of $DISPLAY, pressing the key of the keysym name (e.g. "z"); empty, with the
    // reason in `why`, when there is no X display or no XTEST.
    static std::unique_ptr<XTestKeyboard> open(const std::string& keysymName, std::string& why);
    ~XTestKeyboard();
    XTestKeyboard(const XTestKeyboard&) = delete;
    XTestKeyboard& operator=(const XTestKeyboard&) = delete;

    // Gives the X input focus to the window.
    void focus(unsigned long window);
    // Sends the key's press or release and flushes the connection; returns at once.
    void send(bool down);

private:
    struct Library;
    XTestKeyboard() = default;
    std::unique_ptr<Library> library_;
};

} // namespace kelvora::bench
