// Problems on a POSIX host: one line on standard error, naming the program,
// with every name from outside made printable.
#include "output/host/report.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace {

// How many bytes of valid UTF-8 start at c (a whole character, not
// overlong, no surrogate, at most U+10FFFF), or 0.
size_t utf8_length(const unsigned char* c)
{
    size_t length = 0;
    unsigned lowest = 0;
    if (*c < 0x80)
        return 1;
    if ((*c & 0xe0) == 0xc0)
        length = 2, lowest = 0x80;
    else if ((*c & 0xf0) == 0xe0)
        length = 3, lowest = 0x800;
    else if ((*c & 0xf8) == 0xf0)
        length = 4, lowest = 0x10000;
    else
        return 0;
    unsigned code = *c & (0x7fu >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((c[i] & 0xc0) != 0x80)
            return 0;
        code = code << 6 | (c[i] & 0x3fu);
    }
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return code >= lowest && code <= 0x10ffff && !surrogate ? length : 0;
}

// Each program's name when its argv[0] says nothing.
constexpr char fallback_name[] = "lockkeys";

} // namespace

const char* printable_name(const char* name, char (&buffer)[printable_name_size])
{
    constexpr char ellipsis[] = "...";
    constexpr size_t limit = printable_name_size - sizeof ellipsis;
    size_t at = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c != '\0';) {
        char piece[8] = {};
        size_t whole = utf8_length(c);
        if (*c == '\\')
            memcpy(piece, "\\\\", 3);
        else if (*c == '\n')
            memcpy(piece, "\\n", 3);
        else if (*c == '\t')
            memcpy(piece, "\\t", 3);
        // C0 controls, DEL, and C1 controls as UTF-8 encodes them: some
        // terminals obey those too.
        else if (*c < 0x20 || *c == 0x7f)
            snprintf(piece, sizeof piece, "\\x%02x", *c);
        else if (whole == 2 && c[0] == 0xc2 && c[1] <= 0x9f)
            snprintf(piece, sizeof piece, "\\x%02x", c[1]);
        else if (whole != 0)
            memcpy(piece, c, whole);
        // Not UTF-8: a raw 0x9b is CSI to an 8-bit terminal.
        else
            snprintf(piece, sizeof piece, "\\x%02x", *c);
        if (whole == 0)
            whole = 1;
        // A character is cut whole or not at all.
        const size_t shown = strlen(piece);
        if (at + shown > limit) {
            memcpy(buffer + at, ellipsis, sizeof ellipsis);
            return buffer;
        }
        memcpy(buffer + at, piece, shown);
        at += shown;
        c += whole;
    }
    buffer[at] = '\0';
    return buffer;
}

size_t report_line(const char* problem, char (&line)[report_line_size])
{
    const char* name = program_invocation_short_name;
    char shown[printable_name_size];
    const int length = snprintf(line, sizeof line, "%s: %s\n",
                                printable_name(*name != '\0' ? name : fallback_name, shown), problem);
    if (length < 0)
        return 0;
    if (static_cast<size_t>(length) < sizeof line)
        return static_cast<size_t>(length);
    line[sizeof line - 2] = '\n';
    return sizeof line - 1;
}

const char* problem_on(const char* what, const char* name, const char* why, char (&problem)[report_line_size])
{
    char shown[printable_name_size];
    snprintf(problem, sizeof problem, "%s %s%s%s", what, printable_name(name, shown), why ? ": " : "",
             why ? why : "");
    return problem;
}

// A reader that has gone away is a failed write like any other, on either
// output and at any point of the run (an X server's closed connection
// among them): an error to handle, not a signal that ends the program
// without a word.
__attribute__((constructor)) static void ignore_sigpipe()
{
    signal(SIGPIPE, SIG_IGN);
}

bool write_whole(int fd, const char* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        // Non-blocking and full for now: wait for the reader, as a
        // blocking descriptor would.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out = {fd, POLLOUT, 0};
            if (poll(&out, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (written <= 0) {
            if (written == 0)
                errno = 0;
            return false;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

void report(const char* problem)
{
    char line[report_line_size];
    const size_t length = report_line(problem, line);
    // Built whole first, so that the line is not split among other output.
    write_whole(STDERR_FILENO, line, length);
}

void fail(const char* problem, int status)
{
    report(problem);
    _exit(status);
}

void fail_on(const char* what, const char* name, const char* why)
{
    char problem[report_line_size];
    fail(problem_on(what, name, why, problem), 2);
}

