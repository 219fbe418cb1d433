// How the host's platform layers report a problem: one line on standard
// error, naming the program.
#pragma once

#include <stddef.h>

// A name from outside (a file, a display, the program's own) made fit for
// one line: control characters are escaped (\n, \x1b, ...), and so is
// every byte that is not part of valid UTF-8, so that the line stays one
// line and nothing reaches the terminal as a command; a backslash is
// doubled. A name too long for the buffer is cut, marked by "...", so
// that the reason after it still shows. Returns the buffer.
inline constexpr size_t printable_name_size = 256;
const char* printable_name(const char* name, char (&buffer)[printable_name_size]);

// The line for a problem, "PROGRAM: PROBLEM\n", into the buffer (cut to
// fit, still ending in a newline); returns its length. For a line that
// must be ready before it is needed (a signal handler writes it).
inline constexpr size_t report_line_size = printable_name_size * 3 + 64;
size_t report_line(const char* problem, char (&line)[report_line_size]);

// "WHAT NAME: WHY" (or "WHAT NAME" without a reason), the name made
// printable, into the buffer; returns it.
const char* problem_on(const char* what, const char* name, const char* why,
                       char (&problem)[report_line_size]);

// Writes all of the bytes to the descriptor, waiting out interruptions and
// a non-blocking descriptor that is full for now. False where it could not:
// errno says why, 0 where the descriptor took nothing.
bool write_whole(int fd, const char* bytes, size_t length);

// The line on standard error, then the end of the process with the given
// status.
[[noreturn]] void fail(const char* problem, int status);

// The same line, without ending the process.
void report(const char* problem);

// The byte could not be reached: problem_on's line, and the end with
// status 2.
[[noreturn]] void fail_on(const char* what, const char* name, const char* why = nullptr);
