// The desktop's keyboard repeat delay and interval, for the stick's key repeat: GNOME's keyboard
// settings where they are installed, else 500 ms and 33 ms.
#pragma once

#include <KelvoraVeredeDazezur/Page/AppDelegate.h>

namespace kelvora {

AppDelegate::KeyRepeat desktopKeyRepeat();

} // namespace kelvora
