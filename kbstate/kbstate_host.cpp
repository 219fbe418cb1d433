// The byte on a host without a BIOS data area: the layer is chosen at run
// time from the environment. KBSTATE_FILE wins, so tests and scripts never
// touch the desktop they run on.
#include "kbstate/kbstate.h"

#include "console/report.h"
#include "kbstate/state_file.h"
#include "kbstate/x_display.h"

#include <stdlib.h>

namespace {

struct layer {
    const char* where;  // the state file or the X display
    bool x_display;
};

const char* setting(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

layer chosen_layer()
{
    if (const char* path = setting("KBSTATE_FILE"))
        return {path, false};
    if (const char* display = setting("DISPLAY"))
        return {display, true};
    fail("neither KBSTATE_FILE nor DISPLAY is set", 2);
}

} // namespace

uint8_t read_shift_state()
{
    const layer l = chosen_layer();
    return l.x_display ? x_display_read(l.where) : state_file_read(l.where);
}

void write_shift_state(uint8_t value)
{
    const layer l = chosen_layer();
    if (l.x_display)
        x_display_write(l.where, value);
    else
        state_file_write(l.where, value);
}

shift_state_guard::shift_state_guard()
    : held_(0)
{
    const layer l = chosen_layer();
    if (l.x_display)
        x_display_hold(l.where);
    else
        state_file_hold(l.where);
    held_ = l.x_display;
}

shift_state_guard::~shift_state_guard()
{
    if (held_)
        x_display_release();
    else
        state_file_release();
}
