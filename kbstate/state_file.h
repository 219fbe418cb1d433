// The host's stand-in for the BIOS data area: a file, named by KBSTATE_FILE,
// that holds exactly the one byte. Another process that changes it plays the
// keyboard handler's part, so a guard holds an exclusive flock on it.
#pragma once

#include <stdint.h>

uint8_t state_file_read(const char* path);
void state_file_write(const char* path, uint8_t value);
void state_file_hold(const char* path);
void state_file_release();
