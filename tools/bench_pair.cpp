// Times a program against its peer, whole process and side by side:
// BATCHES pairs of batches of RUNS runs each, the program's batch and the
// peer's in turn, so that whatever else the machine does falls on both.
// Prints the median of the pairs' time ratios (program / peer), then each
// one's median time per run in microseconds and peak memory in KiB.
// Every run's standard input is INPUT; its output goes to /dev/null.
// usage: bench_pair RUNS BATCHES INPUT PROGRAM [ARG...] -- PEER [ARG...]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

struct batch_result {
    double seconds = 0;
    long peak_kib = 0;
};

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

batch_result run_batch(char** command, int runs, const char* input)
{
    batch_result result;
    const double start = now();
    for (int i = 0; i < runs; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            const int in = open(input, O_RDONLY);
            const int out = open("/dev/null", O_WRONLY);
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            execv(command[0], command);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bench_pair: %s ended with status %d\n", command[0],
                    WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
            exit(1);
        }
        result.peak_kib = std::max(result.peak_kib, usage.ru_maxrss);
    }
    result.seconds = now() - start;
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    int split = 0;
    for (int i = 5; i < argc; ++i)
        if (strcmp(argv[i], "--") == 0)
            split = i;
    if (argc < 7 || split == 0 || split == argc - 1) {
        fprintf(stderr, "usage: bench_pair RUNS BATCHES INPUT PROGRAM [ARG...] -- PEER [ARG...]\n");
        return 2;
    }
    const int runs = atoi(argv[1]);
    const int batches = atoi(argv[2]);
    const char* input = argv[3];
    argv[split] = nullptr;
    char** program = argv + 4;
    char** peer = argv + split + 1;
    std::vector<double> ratios, ours, theirs;
    long our_peak = 0, their_peak = 0;
    for (int b = 0; b < batches; ++b) {
        const batch_result mine = run_batch(program, runs, input);
        const batch_result other = run_batch(peer, runs, input);
        ratios.push_back(mine.seconds / other.seconds);
        ours.push_back(mine.seconds / runs * 1e6);
        theirs.push_back(other.seconds / runs * 1e6);
        our_peak = std::max(our_peak, mine.peak_kib);
        their_peak = std::max(their_peak, other.peak_kib);
    }
    printf("%.2f %.0f %.0f %ld %ld\n", median(ratios), median(ours), median(theirs), our_peak, their_peak);
    return 0;
}
