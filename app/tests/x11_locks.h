// Sets the lock keys of an X server for the tests, through a connection of
// their own (the window under test runs offscreen). Kept apart from the
// tests because X11's headers define macros that clash with Qt's names.
#pragma once

namespace x11test {

// The display that DISPLAY names, or null without one (or without X11).
void* openDisplay();
void closeDisplay(void* display);
// Locks or unlocks Caps Lock and Num Lock, and waits until the server did.
void setLocks(void* display, bool caps, bool num);

}  // namespace x11test
