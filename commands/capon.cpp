// capon: switch Caps Lock on. Of the other flags only Right Shift survives:
// Num Lock, Scroll Lock and Insert go off and the held-key bits are cleared.
#include "output/output.h"
#include "kbstate/kbstate.h"

int main()
{
    {
        shift_state_guard held;
        write_shift_state((read_shift_state() & RIGHT_SHIFT_DOWN) | CAPS_LOCK_ON);
    }
    return put_message<"cap lock is on\n">();
}
