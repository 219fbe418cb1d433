// Preloaded by the tests to play a machine without libX11 at run time:
// dlopen of any libX11 fails, as it would with the library not installed.
#include <dlfcn.h>
#include <string.h>

namespace {
bool refused = false;
}

extern "C" void* dlopen(const char* name, int flags)
{
    static auto real = reinterpret_cast<void* (*)(const char*, int)>(dlsym(RTLD_NEXT, "dlopen"));
    if (name != nullptr && strncmp(name, "libX11.", 7) == 0) {
        refused = true;
        return nullptr;
    }
    return real(name, flags);
}

extern "C" char* dlerror()
{
    static auto real = reinterpret_cast<char* (*)()>(dlsym(RTLD_NEXT, "dlerror"));
    static char missing[] = "libX11.so.6: cannot open shared object file: No such file or directory";
    if (refused) {
        refused = false;
        return missing;
    }
    return real();
}
