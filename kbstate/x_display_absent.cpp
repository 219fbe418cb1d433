// A build without libX11: the X display layer says so instead.
#include "kbstate/x_display.h"

#include "console/report.h"

namespace {

[[noreturn]] void unsupported()
{
    fail("this build cannot act on an X display", 2);
}

} // namespace

const bool x_display_built = false;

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
