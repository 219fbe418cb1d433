// capstat: report Caps Lock; changes nothing. The exit status does not tell
// the state, only the message does.
#include "console/console.h"
#include "kbstate/kbstate.h"

int main()
{
    // Bit 7 (Insert) lands above the Caps Lock bit here and plays no part.
    const bool caps_on = (read_shift_state() >> 6) & 1;
    return caps_on ? put_message<"cap lock is on\n">() : put_message<"cap lock is off\n">();
}
