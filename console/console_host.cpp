// The console on a POSIX host: messages go to file descriptor 1 as they are,
// since "\n" already is the line end here.
#include "console/console.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

void report(const char* problem)
{
    dprintf(STDERR_FILENO, "%s: %s\n", program_invocation_short_name, problem);
}

} // namespace

int put_message(const char* text)
{
    size_t left = strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDOUT_FILENO, text, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            char problem[160];
            snprintf(problem, sizeof problem, "cannot write to standard output: %s",
                     written < 0 ? strerror(errno) : "nothing written");
            report(problem);
            return 1;
        }
        text += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

void fail(const char* problem, int status)
{
    report(problem);
    _exit(status);
}
