// The state of the keyboard's lock keys, as the X server's keyboard
// extension (XKB) keeps it: the indicators named "Caps Lock", "Num Lock"
// and "Scroll Lock". Other platforms (Wayland, a screen without a display
// server) tell a program no lock state, and then there is none to read.
#pragma once

#include <optional>

namespace ui {

struct LockKeys {
  bool caps = false;
  bool num = false;
  bool scroll = false;
  bool operator==(const LockKeys&) const = default;
};

// Through the X11 display the application runs on; nothing when it runs
// on another platform.
std::optional<LockKeys> readLockKeys();
// Through an X11 `Display*` of the caller's; nothing for a null one or a
// server without the keyboard extension.
std::optional<LockKeys> readLockKeys(void* x11Display);

}  // namespace ui
