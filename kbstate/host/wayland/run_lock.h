// One changing run at a time on a machine: an exclusive flock on
// /dev/uinput, held from before the read until after the last press is
// confirmed, as the state file's lock and the X layer's server grab are.
#pragma once

#include <stddef.h>

// Waits at most seconds for the lock on the open uinput. False where the
// bound passed; holder then names who holds it ("capon, process 123"), or
// is empty where that cannot be seen.
bool take_run_lock(int uinput, unsigned seconds, char (&holder)[64]);
