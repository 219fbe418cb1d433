// Prints the shift-state byte as the host's platform layer reads it, in
// hex: the tests' view of what the commands see.
#include "kbstate/kbstate.h"

#include <stdio.h>

int main()
{
    printf("%02x\n", read_shift_state());
    return 0;
}
