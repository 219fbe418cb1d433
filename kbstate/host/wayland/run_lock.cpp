#include "kbstate/host/wayland/run_lock.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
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

// Whether a line of /proc/locks, or of a descriptor's fdinfo after its
// "lock:", is a flock on the file ("1: FLOCK ADVISORY WRITE PID
// MAJ:MIN:INODE 0 EOF"; waiters' lines start "->"); taker is the PID, the
// process that took it, which may have handed it on to a child and gone.
bool flock_on(const char* line, const struct stat& file, int& taker)
{
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long inode = 0;
    return sscanf(line, "%*d: FLOCK %*s %*s %d %x:%x:%lu", &taker, &major_number, &minor_number, &inode) == 4
           && inode == file.st_ino && makedev(major_number, minor_number) == file.st_dev;
}

// Whether the process holds the flock: a descriptor of the locked open
// file, its fdinfo listing the lock. 1 yes, 0 no, -1 its descriptors
// cannot be seen (another user's process, without root).
int holds_flock(int pid, const struct stat& file)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/fdinfo", pid);
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return -1;
    int holds = 0;
    while (const dirent* entry = holds ? nullptr : readdir(dir)) {
        const int fd = entry->d_name[0] != '.' ? openat(dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC) : -1;
        FILE* info = fd >= 0 ? fdopen(fd, "re") : nullptr;
        if (info == nullptr) {
            if (fd >= 0)
                close(fd);
            continue;
        }
        char line[256];
        int taker = 0;
        while (!holds && fgets(line, sizeof line, info) != nullptr)
            holds = strncmp(line, "lock:", 5) == 0 && flock_on(line + 5, file, taker);
        fclose(info);
    }
    closedir(dir);
    return holds;
}

// The process holding the flock on the file, in holder ("sleep, process
// 123"): the one /proc/locks names where it still holds it, else the
// first that does; where none can be seen to, the one /proc/locks names
// if it is there. Empty where none is found.
void name_holder(int fd, char (&holder)[64])
{
    holder[0] = '\0';
    struct stat file {};
    if (fstat(fd, &file) != 0)
        return;
    int taker = 0;
    if (FILE* locks = fopen("/proc/locks", "re")) {
        char line[256];
        for (int each = 0; taker == 0 && fgets(line, sizeof line, locks) != nullptr;)
            if (flock_on(line, file, each) && each != getpid())
                taker = each;
        fclose(locks);
    }
    const int taker_holds = taker > 0 ? holds_flock(taker, file) : 0;
    int pid = taker_holds > 0 ? taker : 0;
    if (pid == 0) {
        if (DIR* processes = opendir("/proc")) {
            while (const dirent* entry = pid == 0 ? readdir(processes) : nullptr) {
                const int each = atoi(entry->d_name);
                if (each > 0 && each != getpid() && holds_flock(each, file) > 0)
                    pid = each;
            }
            closedir(processes);
        }
    }
    char path[48];
    snprintf(path, sizeof path, "/proc/%d", taker);
    if (pid == 0 && taker_holds < 0 && access(path, F_OK) == 0)
        pid = taker;
    if (pid == 0)
        return;
    char command[24] = "";
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    if (FILE* comm = fopen(path, "re")) {
        if (fgets(command, sizeof command, comm) != nullptr)
            command[strcspn(command, "\n")] = '\0';
        fclose(comm);
    }
    snprintf(holder, sizeof holder, "%s%sprocess %d", command, command[0] != '\0' ? ", " : "", pid);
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
