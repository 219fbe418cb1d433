// Runs a program with its standard output (or, with --stderr, its standard
// error) a non-blocking pipe that is full when it starts, as a busy reader
// can leave it, and drains the pipe half a second later (--drain-after MS:
// that many milliseconds). Prints the program's exit status, then what it
// wrote after the filling. With --reader-gone the pipe's reader has gone
// before the program starts; with --blocking the program's end blocks.
// With --cpu it says, after the status, whether the program waited for
// the reader or spun: "waited", or "spun: N ms of CPU" where its CPU time
// was a fifth of the wait or more (a wait in poll takes well under 1 ms).
// usage: full_pipe [--stderr] [--reader-gone] [--blocking] [--cpu] [--drain-after MS] PROGRAM [ARG...]
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv)
{
    int target = STDOUT_FILENO;
    bool reader_gone = false;
    bool blocking = false;
    bool cpu = false;
    unsigned drain_after_ms = 500;
    int first = 1;
    for (; first < argc && strncmp(argv[first], "--", 2) == 0; ++first) {
        if (strcmp(argv[first], "--stderr") == 0)
            target = STDERR_FILENO;
        else if (strcmp(argv[first], "--reader-gone") == 0)
            reader_gone = true;
        else if (strcmp(argv[first], "--blocking") == 0)
            blocking = true;
        else if (strcmp(argv[first], "--cpu") == 0)
            cpu = true;
        else if (strcmp(argv[first], "--drain-after") == 0 && first + 1 < argc)
            drain_after_ms = static_cast<unsigned>(atoi(argv[++first]));
    }
    if (first >= argc) {
        fprintf(stderr,
                "usage: full_pipe [--stderr] [--reader-gone] [--blocking] [--cpu] [--drain-after MS] PROGRAM [ARG...]\n");
        return 2;
    }
    int ends[2];
    if (pipe(ends) != 0)
        return 2;
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    size_t filled = 0;
    for (char fill[4096] = {}; write(ends[1], fill, sizeof fill) > 0 || write(ends[1], fill, 1) > 0;)
        filled += 1;
    if (reader_gone)
        close(ends[0]);
    if (blocking)
        fcntl(ends[1], F_SETFL, 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], target);
        close(ends[0]);
        close(ends[1]);
        execv(argv[first], argv + first);
        _exit(127);
    }
    close(ends[1]);
    std::string got;
    if (!reader_gone) {
        usleep(drain_after_ms * 1000);
        char buffer[4096];
        for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    rusage used{};
    wait4(child, &status, 0, &used);
    printf("status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    if (cpu) {
        const long ms = (used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000
                        + (used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000;
        if (ms * 5 >= static_cast<long>(drain_after_ms))
            printf("spun: %ld ms of CPU\n", ms);
        else
            puts("waited");
    }
    const size_t start = got.find_first_not_of('\0');
    fputs(start == std::string::npos ? "" : got.c_str() + start, stdout);
    return filled > 0 ? 0 : 2;
}
