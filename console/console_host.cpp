// The console on a POSIX host: file descriptor 1, written until all of the
// message is out or the write fails.
#include "console/console.h"
#include "console/report.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void report(const char* problem)
{
    dprintf(STDERR_FILENO, "%s: %s\n", program_invocation_short_name, problem);
}

void fail(const char* problem, int status)
{
    report(problem);
    _exit(status);
}

const char* printable_name(const char* name, char (&buffer)[printable_name_size])
{
    constexpr char ellipsis[] = "...";
    constexpr size_t limit = printable_name_size - sizeof ellipsis;
    size_t at = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != '\0'; ++c) {
        char piece[5] = {static_cast<char>(*c), '\0'};
        if (*c == '\\')
            memcpy(piece, "\\\\", 3);
        else if (*c == '\n')
            memcpy(piece, "\\n", 3);
        else if (*c == '\t')
            memcpy(piece, "\\t", 3);
        else if (*c < 0x20 || *c == 0x7f)
            snprintf(piece, sizeof piece, "\\x%02x", *c);
        // C1 controls, as UTF-8 encodes them: some terminals obey them too.
        else if (*c == 0xc2 && c[1] >= 0x80 && c[1] <= 0x9f)
            snprintf(piece, sizeof piece, "\\x%02x", *++c);
        // A character is cut whole or not at all: the bytes of a UTF-8
        // sequence after its first are 10xxxxxx.
        size_t whole = strlen(piece);
        if (*c >= 0xc0)
            while ((c[whole] & 0xc0) == 0x80)
                ++whole;
        if (at + whole > limit) {
            memcpy(buffer + at, ellipsis, sizeof ellipsis);
            return buffer;
        }
        memcpy(buffer + at, piece, strlen(piece));
        at += strlen(piece);
    }
    buffer[at] = '\0';
    return buffer;
}

void fail_on(const char* what, const char* name, const char* why)
{
    char shown[printable_name_size];
    // Room for a reason that is itself a printable name (Xlib's words).
    char problem[sizeof shown * 2 + 64];
    snprintf(problem, sizeof problem, "%s %s%s%s", what, printable_name(name, shown), why ? ": " : "",
             why ? why : "");
    fail(problem, 2);
}

int put_bytes(const char* bytes, unsigned length)
{
    // A reader that has gone away is a failed write like any other: an
    // error to report, not a signal that ends the program without a word.
    signal(SIGPIPE, SIG_IGN);
    while (length > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            char problem[160];
            snprintf(problem, sizeof problem, "cannot write to standard output: %s",
                     written < 0 ? strerror(errno) : "nothing written");
            report(problem);
            return 1;
        }
        bytes += written;
        length -= static_cast<unsigned>(written);
    }
    return 0;
}
