// How the host's platform layers report a problem: one line on standard
// error, naming the program.
#pragma once

#include <stddef.h>

// A line naming the program and the problem on standard error, then the end
// of the process with the given status.
[[noreturn]] void fail(const char* problem, int status);

// The same line, without ending the process.
void report(const char* problem);

// A name from outside (a file, a display) made fit for that one line:
// control characters are escaped (\n, \x1b, ...), so that the line stays
// one line and nothing reaches the terminal as a command; a backslash is
// doubled. A name too long for the buffer is cut, marked by "...", so
// that the reason after it still shows. Returns the buffer.
inline constexpr size_t printable_name_size = 256;
const char* printable_name(const char* name, char (&buffer)[printable_name_size]);

// The byte could not be reached: "WHAT NAME: WHY" (or "WHAT NAME" without a
// reason), the name made printable, and the end with status 2.
[[noreturn]] void fail_on(const char* what, const char* name, const char* why = nullptr);
