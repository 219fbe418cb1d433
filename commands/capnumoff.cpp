// capnumoff: switch Caps Lock and Num Lock off in one write, keep the rest.
#include "output/output.h"
#include "kbstate/kbstate.h"

int main()
{
    {
        shift_state_guard held;
        write_shift_state(read_shift_state() & ~(CAPS_LOCK_ON | NUM_LOCK_ON));
    }
    return put_message<"caplock is off and num lock is off\n">();
}
