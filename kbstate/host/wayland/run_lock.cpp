#include "kbstate/host/wayland/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t rang = 0;
void on_alarm(int)
{
    rang = 1;
}

// The process holding a flock on the file, from /proc/locks ("1: FLOCK
// ADVISORY WRITE PID MAJ:MIN:INODE 0 EOF"; waiters' lines start "->").
void name_holder(int fd, char (&holder)[64])
{
    holder[0] = '\0';
    struct stat file {};
    FILE* locks = fopen("/proc/locks", "re");
    if (locks == nullptr || fstat(fd, &file) != 0) {
        if (locks != nullptr)
            fclose(locks);
        return;
    }
    char line[256];
    while (fgets(line, sizeof line, locks) != nullptr) {
        int pid = 0;
        unsigned major_number = 0;
        unsigned minor_number = 0;
        unsigned long inode = 0;
        if (sscanf(line, "%*d: FLOCK %*s %*s %d %x:%x:%lu", &pid, &major_number, &minor_number, &inode) != 4
            || inode != file.st_ino || makedev(major_number, minor_number) != file.st_dev || pid == getpid())
            continue;
        char path[48];
        char command[24] = "";
        snprintf(path, sizeof path, "/proc/%d/comm", pid);
        if (FILE* comm = fopen(path, "re")) {
            if (fgets(command, sizeof command, comm) != nullptr)
                command[strcspn(command, "\n")] = '\0';
            fclose(comm);
        }
        snprintf(holder, sizeof holder, "%s%sprocess %d", command, command[0] != '\0' ? ", " : "", pid);
        break;
    }
    fclose(locks);
}

} // namespace

bool take_run_lock(int uinput, unsigned seconds, char (&holder)[64])
{
    holder[0] = '\0';
    if (flock(uinput, LOCK_EX | LOCK_NB) == 0)
        return true;
    // Waited for with SIGALRM to end the wait: no SA_RESTART, so that
    // flock returns when it rings. A mask blocking SIGALRM survives exec.
    struct sigaction ring {};
    struct sigaction before {};
    ring.sa_handler = on_alarm;
    sigaction(SIGALRM, &ring, &before);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
    rang = 0;
    alarm(seconds);
    int taken;
    // Another signal's interruption is waited on again; the alarm's ends it.
    while ((taken = flock(uinput, LOCK_EX)) != 0 && errno == EINTR && !rang) {
    }
    alarm(0);
    sigaction(SIGALRM, &before, nullptr);
    if (taken == 0)
        return true;
    name_holder(uinput, holder);
    return false;
}
