// Standard output, standard error and the exit status, as the commands and
// the platform layers need them.
#pragma once

// Writes a message to standard output in text mode. Returns the exit status
// for the command to end with: 0, or 1 (after a line on standard error) when
// the output could not take the whole message.
int put_message(const char* text);

// For the platform layers: a line naming the program and the problem on
// standard error, then the end of the process with the given status.
[[noreturn]] void fail(const char* problem, int status);
