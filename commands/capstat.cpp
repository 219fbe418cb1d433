// capstat: report Caps Lock; changes nothing. The exit status does not tell
// the state, only the message does.
#include "output/output.h"
#include "kbstate/kbstate.h"

int main()
{
    return put_message_either<"cap lock is on\n", "cap lock is off\n">(read_shift_state() & CAPS_LOCK_ON);
}
