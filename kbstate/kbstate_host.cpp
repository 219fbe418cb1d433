// The byte on a host without a BIOS data area: the platform layer is chosen
// at run time from the environment.
#include "kbstate/kbstate.h"

#include "console/console_host.h"
#include "kbstate/state_file.h"

#include <stdlib.h>

namespace {

const char* state_file_path()
{
    const char* path = getenv("KBSTATE_FILE");
    if (path == nullptr || *path == '\0')
        fail("KBSTATE_FILE is not set", 2);
    return path;
}

} // namespace

uint8_t read_shift_state()
{
    return state_file_read(state_file_path());
}

void write_shift_state(uint8_t value)
{
    state_file_write(state_file_path(), value);
}

shift_state_guard::shift_state_guard()
    : held_(1)
{
    state_file_hold(state_file_path());
}

shift_state_guard::~shift_state_guard()
{
    state_file_release();
}
