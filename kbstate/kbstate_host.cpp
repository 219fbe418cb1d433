// The byte on a host without a BIOS data area: the layer is chosen at run
// time, in this order.
//   1. KBSTATE_FILE: a file holding the byte. It wins, so that tests and
//      scripts never touch the keyboard they run on.
//   2. WAYLAND_DISPLAY: refused. The compositor keeps a Wayland session's
//      locks; Xwayland's view of them is not the compositor's, so acting
//      through DISPLAY there would report a change that did not happen.
//   3. DISPLAY: that X display's keyboard. Before the console, since a
//      program started from an X session can inherit a console as its
//      standard input.
//   4. A virtual console on standard input.
#include "kbstate/kbstate.h"

#include "console/report.h"
#include "kbstate/state_file.h"
#include "kbstate/virtual_console.h"
#include "kbstate/x_display.h"

#include <stdlib.h>
#include <unistd.h>

namespace {

struct layer {
    uint8_t (*read)(const char* where);
    void (*write)(const char* where, uint8_t value);
    void (*hold)(const char* where);
    void (*release)();
};

enum layer_id : uint16_t { state_file, x_display, virtual_console };

constexpr layer layers[] = {
    {state_file_read, state_file_write, state_file_hold, state_file_release},
    {x_display_read, x_display_write, x_display_hold, x_display_release},
    {virtual_console_read, virtual_console_write, virtual_console_hold, virtual_console_release},
};

struct choice {
    layer_id id;
    const char* where;  // the file, the display or the console, for messages
};

const char* setting(const char* name)
{
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

choice choose_layer()
{
    if (const char* path = setting("KBSTATE_FILE"))
        return {state_file, path};
    if (setting("WAYLAND_DISPLAY"))
        fail("a Wayland session's lock keys are kept by its compositor, and cannot be set or read from "
             "outside it",
             2);
    if (const char* display = setting("DISPLAY"); display != nullptr && x_display_built)
        return {x_display, display};
    if (virtual_console_on_stdin()) {
        const char* name = ttyname(STDIN_FILENO);
        return {virtual_console, name != nullptr ? name : "the console on standard input"};
    }
    if (!x_display_built)
        fail(setting("DISPLAY") ? "this build cannot act on an X display: set KBSTATE_FILE, or run it at a "
                                  "virtual console"
                                : "no keyboard to act on: set KBSTATE_FILE, or run it at a virtual console",
             2);
    fail("no keyboard to act on: set KBSTATE_FILE or DISPLAY, or run it at a virtual console", 2);
}

// Chosen once: a command's guard, read and write all use the one layer, and
// the console's test and name need asking only once.
const choice& chosen_layer()
{
    static const choice chosen = choose_layer();
    return chosen;
}

} // namespace

uint8_t read_shift_state()
{
    const choice& c = chosen_layer();
    return layers[c.id].read(c.where);
}

void write_shift_state(uint8_t value)
{
    const choice& c = chosen_layer();
    layers[c.id].write(c.where, value);
}

shift_state_guard::shift_state_guard()
{
    const choice& c = chosen_layer();
    layers[c.id].hold(c.where);
}

shift_state_guard::~shift_state_guard()
{
    layers[chosen_layer().id].release();
}
