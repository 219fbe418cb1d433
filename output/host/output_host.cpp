// Standard output on a POSIX host: file descriptor 1, written until all of
// the message is out or the write fails.
#include "output/output.h"
#include "output/host/report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int put_bytes(const char* bytes, unsigned length)
{
    if (write_whole(STDOUT_FILENO, bytes, length))
        return 0;
    char problem[160];
    snprintf(problem, sizeof problem, "cannot write to standard output: %s",
             errno != 0 ? strerror(errno) : "nothing written");
    report(problem);
    return 1;
}

int put_bytes_either(const char* both, unsigned first_length, unsigned second_length, bool first)
{
    return first ? put_bytes(both, first_length) : put_bytes(both + first_length, second_length);
}
