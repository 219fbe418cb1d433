#include "kbstate/host/x/xlib.h"

#include "kbstate/host/dlopen_note.h"
#include "output/host/report.h"

#include <dlfcn.h>
#include <stdio.h>

// The library is loaded by the soname the build found (LOCKKEYS_XLIB_SONAME,
// set by CMake). A package that ships these programs depends on it; the
// ELF note below says so to tools that read it (freedesktop.org's dlopen
// notes), since no DT_NEEDED entry does.
LOCKKEYS_DLOPEN_NOTE("[{\\\"soname\\\":[\\\"" LOCKKEYS_XLIB_SONAME "\\\"],\\\"feature\\\":\\\"x11\\\","
                     "\\\"description\\\":\\\"Lock keys on an X display\\\",\\\"priority\\\":\\\"recommended\\\"}]");

xlib_table xlib{};

// Looked up in the global scope, not in the library alone, so that a
// library preloaded in front of libX11 (a test's, a debugging tool's) is
// the one called, as it would be were libX11 linked in.
bool load_xlib(const char*& why_not)
{
    static char why[report_line_size];
    if (dlopen(LOCKKEYS_XLIB_SONAME, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        // The loader's words hold a path from outside (LD_LIBRARY_PATH's).
        char shown[printable_name_size];
        snprintf(why, sizeof why, "cannot act on an X display: %s", printable_name(dlerror(), shown));
        why_not = why;
        return false;
    }
#define LOCKKEYS_XLIB_LOOKUP(name)                                                                               \
    xlib.name = reinterpret_cast<decltype(xlib.name)>(dlsym(RTLD_DEFAULT, #name));                               \
    if (xlib.name == nullptr) {                                                                                  \
        snprintf(why, sizeof why, "cannot act on an X display: %s lacks %s", LOCKKEYS_XLIB_SONAME, #name);       \
        why_not = why;                                                                                           \
        return false;                                                                                            \
    }
    LOCKKEYS_XLIB_FUNCTIONS(LOCKKEYS_XLIB_LOOKUP)
#undef LOCKKEYS_XLIB_LOOKUP
    return true;
}
