// Runs a program with its standard output a non-blocking pipe that is full
// when it starts, as a busy reader can leave it, and drains the pipe
// half a second later. Prints the program's exit status, then what it
// wrote after the filling.
// usage: full_pipe PROGRAM [ARG...]
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: full_pipe PROGRAM [ARG...]\n");
        return 2;
    }
    int ends[2];
    if (pipe(ends) != 0)
        return 2;
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    size_t filled = 0;
    for (char fill[4096] = {}; write(ends[1], fill, sizeof fill) > 0 || write(ends[1], fill, 1) > 0;)
        filled += 1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    close(ends[1]);
    usleep(500000);
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    printf("status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    const size_t start = got.find_first_not_of('\0');
    fputs(start == std::string::npos ? "" : got.c_str() + start, stdout);
    return filled > 0 ? 0 : 2;
}
