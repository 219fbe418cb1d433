// libX11 as the X display layer reaches it: loaded at run time, when that
// layer is chosen, so that a run on a file or a console loads libc alone.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

// Every Xlib function used, written once: the table and its loading come
// from this list.
#define LOCKKEYS_XLIB_FUNCTIONS(F)                                                                               \
    F(XkbOpenDisplay)                                                                                            \
    F(XSetIOErrorHandler)                                                                                        \
    F(XSetErrorHandler)                                                                                          \
    F(XGetErrorText)                                                                                             \
    F(XkbKeysymToModifiers)                                                                                      \
    F(XInternAtom)                                                                                               \
    F(XkbGetNamedIndicator)                                                                                      \
    F(XQueryKeymap)                                                                                              \
    F(XDisplayKeycodes)                                                                                          \
    F(XkbKeycodeToKeysym)                                                                                        \
    F(XkbGetState)                                                                                               \
    F(XkbLockModifiers)                                                                                          \
    F(XkbSetNamedIndicator)                                                                                      \
    F(XGrabServer)                                                                                               \
    F(XUngrabServer)                                                                                             \
    F(XCloseDisplay)

struct xlib_table {
#define LOCKKEYS_XLIB_POINTER(name) decltype(&::name) name;
    LOCKKEYS_XLIB_FUNCTIONS(LOCKKEYS_XLIB_POINTER)
#undef LOCKKEYS_XLIB_POINTER
};


// The functions, once load_xlib has found them.
extern xlib_table xlib;

// Loads libX11 and looks its functions up; where it cannot, why_not says
// why, on a line of its own.
bool load_xlib(const char*& why_not);
