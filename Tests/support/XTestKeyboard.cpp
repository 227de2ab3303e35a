// XTestFakeKeyEvent through dlopen on a connection of our own, apart from GTK's.
#include <support/XTestKeyboard.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <vector>

namespace kelvora::testing {

// Owns what open() acquires step by step: the loaded libXtst, its key function, a display
// connection and the keycodes. Each early return in open() lets this destructor release what was
// obtained so far. The display is closed before the library is unloaded, because libXtst can leave
// a hook on the connection that runs on closing.
struct XTestKeyboard::Library {
    using FakeKeyEvent = int (*)(Display*, unsigned int, int, unsigned long);
    void* handle = nullptr;
    FakeKeyEvent fakeKeyEvent = nullptr;
    Display* display = nullptr;
    std::vector<unsigned int> keycodes;

    ~Library()
    {
        if (display) XCloseDisplay(display);
        if (handle) dlclose(handle);
    }
};

std::unique_ptr<XTestKeyboard> XTestKeyboard::open(
    const std::vector<std::string>& keysymNames, std::string& why)
{
    auto library = std::make_unique<Library>();
    library->handle = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library->handle) {
        why = "libXtst.so.6 is not installed";
        return nullptr;
    }
    library->fakeKeyEvent
        = reinterpret_cast<Library::FakeKeyEvent>(dlsym(library->handle, "XTestFakeKeyEvent"));
    library->display = XOpenDisplay(nullptr);
    if (!library->fakeKeyEvent || !library->display) {
        why = "no X display (run under xvfb-run -a)";
        return nullptr;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XQueryExtension(library->display, "XTEST", &major, &event, &error)) {
        why = "the X server has no XTEST extension";
        return nullptr;
    }
    (void)minor;
    for (const std::string& name : keysymNames) {
        const KeySym keysym = XStringToKeysym(name.c_str());
        // Both lookups report failure as 0. A keycode names a physical key without Shift, so "A"
        // and "a" press the same one.
        const unsigned int keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(library->display, keysym);
        if (keycode == 0) {
            why = "the keyboard map has no key for " + name;
            return nullptr;
        }
        // Kept in the order of the names, which is what the index in send() relies on.
        library->keycodes.push_back(keycode);
    }
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<XTestKeyboard> keyboard(new XTestKeyboard);
    keyboard->library_ = std::move(library);
    return keyboard;
}

// Defined here because the unique_ptr needs the complete Library to delete it.
XTestKeyboard::~XTestKeyboard() = default;

void XTestKeyboard::focus(unsigned long window)
{
    XSetInputFocus(library_->display, window, RevertToParent, CurrentTime);
    // Waits until the server has handled the focus change, so keys sent afterwards go to the new
    // window.
    XSync(library_->display, False);
}

void XTestKeyboard::send(std::size_t index, bool down)
{
    // at() throws std::out_of_range for an index beyond the names given to open().
    library_->fakeKeyEvent(library_->display, library_->keycodes.at(index), down ? True : False, CurrentTime);
    XFlush(library_->display);
}

} // namespace kelvora::testing
