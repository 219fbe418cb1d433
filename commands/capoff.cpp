// capoff: switch Caps Lock off, keep every other flag.
#include "output/output.h"
#include "kbstate/kbstate.h"

int main()
{
    {
        shift_state_guard held;
        write_shift_state(read_shift_state() & ~CAPS_LOCK_ON);
    }
    return put_message<"cap lock is off\n">();
}
