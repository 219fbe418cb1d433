// Preloaded into the host programs by the X tests: logs the Xlib calls that
// take or change the keyboard state, in order, one a line, to the file
// named by XLIB_CALLS_LOG; and on XLIB_CALLS_FAULT makes one of them fail
// as a server might, to show what the program does then.
//   XLIB_CALLS_FAULT=state     XkbGetState returns BadImplementation
//   XLIB_CALLS_FAULT=protocol  a request the server refuses (BadPixmap)
//   XLIB_CALLS_FAULT=lock      XkbLockModifiers returns False, as where
//                              XKB is not usable
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

template <typename Function>
Function real(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void log_call(const char* format, ...) __attribute__((format(printf, 1, 2)));

void log_call(const char* format, ...)
{
    const char* path = getenv("XLIB_CALLS_LOG");
    if (path == nullptr)
        return;
    FILE* log = fopen(path, "a");
    if (log == nullptr)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(log, format, args);
    va_end(args);
    fputc('\n', log);
    fclose(log);
}

bool fault(const char* which)
{
    const char* chosen = getenv("XLIB_CALLS_FAULT");
    return chosen != nullptr && strcmp(chosen, which) == 0;
}

} // namespace

extern "C" {

int XGrabServer(Display* display)
{
    log_call("XGrabServer");
    return real<int (*)(Display*)>("XGrabServer")(display);
}

int XUngrabServer(Display* display)
{
    log_call("XUngrabServer");
    return real<int (*)(Display*)>("XUngrabServer")(display);
}

Status XkbGetState(Display* display, unsigned device, XkbStatePtr state)
{
    log_call("XkbGetState");
    if (fault("state"))
        return BadImplementation;
    if (fault("protocol")) {
        XFreePixmap(display, 1);
        XSync(display, False);
    }
    return real<Status (*)(Display*, unsigned, XkbStatePtr)>("XkbGetState")(display, device, state);
}

Bool XkbLockModifiers(Display* display, unsigned device, unsigned affect, unsigned values)
{
    log_call("XkbLockModifiers affect=%#x values=%#x", affect, values);
    if (fault("lock"))
        return False;
    return real<Bool (*)(Display*, unsigned, unsigned, unsigned)>("XkbLockModifiers")(display, device, affect,
                                                                                    values);
}

Bool XkbSetNamedIndicator(Display* display, Atom name, Bool change_state, Bool state, Bool create_new,
                          XkbIndicatorMapPtr map)
{
    log_call("XkbSetNamedIndicator state=%d", state);
    return real<Bool (*)(Display*, Atom, Bool, Bool, Bool, XkbIndicatorMapPtr)>("XkbSetNamedIndicator")(
        display, name, change_state, state, create_new, map);
}

Atom XInternAtom(Display* display, const char* name, Bool only_if_exists)
{
    log_call("XInternAtom %s only_if_exists=%d", name, only_if_exists);
    return real<Atom (*)(Display*, const char*, Bool)>("XInternAtom")(display, name, only_if_exists);
}

} // extern "C"
