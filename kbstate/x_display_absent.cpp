// A build without libX11: the X display layer says so instead.
#include "kbstate/x_display.h"

#include "console/report.h"

namespace {

[[noreturn]] void unsupported()
{
    fail("KBSTATE_FILE is not set, and this build has no X display support", 2);
}

} // namespace

uint8_t x_display_read(const char*)
{
    unsupported();
}

void x_display_write(const char*, uint8_t)
{
    unsupported();
}

void x_display_hold(const char*)
{
    unsupported();
}

void x_display_release()
{
}
