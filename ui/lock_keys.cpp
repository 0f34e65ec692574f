/*
 * Reads the three lock indicators from the X server, either through the application's own X11
 * connection or through one the caller gives. Both overloads return nothing when X11 support is
 * not compiled in, when the program runs on another platform, or when the server lacks the
 * keyboard extension.
 */
#include "lock_keys.h"

#include <QGuiApplication>

#ifdef OSTREL_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace ui {

std::optional<LockKeys> readLockKeys() {
#ifdef OSTREL_HAVE_X11
  // qGuiApp is null before the application object exists, and nativeInterface is null off X11;
  // either leads to nullopt.
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
    return readLockKeys(x11->display());
#endif
  return std::nullopt;
}

std::optional<LockKeys> readLockKeys(void* x11Display) {
#ifdef OSTREL_HAVE_X11
  auto* display = static_cast<Display*>(x11Display);
  if (!display) return std::nullopt;
  int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) return std::nullopt;
  // By name: which indicator bit a lock lights differs between keymaps.
  auto on = [display](const char* name) {
    Bool state = False;
    // With only_if_exists set, a name the server never made gives None and reads as off, without
    // creating the atom.
    Atom atom = XInternAtom(display, name, True);
    // A failed indicator lookup also counts as off.
    return atom != None && XkbGetNamedIndicator(display, atom, nullptr, &state, nullptr, nullptr) && state;
  };
  return LockKeys{on("Caps Lock"), on("Num Lock"), on("Scroll Lock")};
#else
  (void)x11Display;
  return std::nullopt;
#endif
}

}  // namespace ui
