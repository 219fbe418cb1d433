// For the host's platform layers: how they report a problem.
#pragma once

// A line naming the program and the problem on standard error, then the end
// of the process with the given status.
[[noreturn]] void fail(const char* problem, int status);

// The same line, without ending the process.
void report(const char* problem);
