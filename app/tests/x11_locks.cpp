/*
 * Sets Caps Lock and Num Lock on an X server through a raw Xlib display handle. Without X11,
 * opening yields null and the other functions do nothing.
 */
#include "x11_locks.h"

#ifdef OSTREL_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#endif

namespace x11test {

#ifdef OSTREL_HAVE_X11
void* openDisplay() { return XOpenDisplay(nullptr); }

void closeDisplay(void* display) {
  if (display) XCloseDisplay(static_cast<Display*>(display));
}

void setLocks(void* display, bool caps, bool num) {
  auto* d = static_cast<Display*>(display);
  // Num Lock has no fixed modifier bit, so its mask is looked up. Only the bits in affect change;
  // other modifiers stay as they are.
  const unsigned numMask = XkbKeysymToModifiers(d, XK_Num_Lock);
  const unsigned affect = LockMask | numMask;
  XkbLockModifiers(d, XkbUseCoreKbd, affect, (caps ? LockMask : 0u) | (num ? numMask : 0u));
  XSync(d, False);
}
#else
void* openDisplay() { return nullptr; }
void closeDisplay(void*) {}
void setLocks(void*, bool, bool) {}
#endif

}  // namespace x11test
