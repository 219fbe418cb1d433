// What another process holds open, and who it is, as /proc shows it to
// root or to the process's own user: the target of each of its
// descriptors' links ("/dev/input/event3", "socket:[1234]"), its parent,
// its user and its name.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

// Calls each(target, number) for every descriptor, number as /proc/PID/fd
// names it, until it returns true. False where the descriptors cannot be
// seen.
template <typename Each>
bool each_descriptor(pid_t pid, Each each)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
    DIR* dir = opendir(path);
    if (dir == nullptr)
        return false;
    while (const dirent* entry = readdir(dir)) {
        char target[64];
        const ssize_t got = readlinkat(dirfd(dir), entry->d_name, target, sizeof target - 1);
        if (got <= 0)
            continue;
        target[got] = '\0';
        if (each(static_cast<const char*>(target), static_cast<const char*>(entry->d_name)))
            break;
    }
    closedir(dir);
    return true;
}

// The same, for a caller that needs the target alone.
template <typename Each>
bool each_descriptor_target(pid_t pid, Each each)
{
    return each_descriptor(pid, [&](const char* target, const char*) { return each(target); });
}

// A number from the process's /proc/PID/status, by the scanf format of
// its line ("PPid: %ld"); -1 where unread.
inline long status_number(pid_t pid, const char* format)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return -1;
    char line[256];
    long number = -1;
    while (number < 0 && fgets(line, sizeof line, file) != nullptr)
        if (sscanf(line, format, &number) != 1)
            number = -1;
    fclose(file);
    return number;
}

// Its parent.
inline pid_t parent_of(pid_t pid)
{
    return static_cast<pid_t>(status_number(pid, "PPid: %ld"));
}

// Its effective user, as SO_PEERCRED tells a listener's (the folder
// /proc/PID is root's where the process may not be dumped: one given file
// capabilities, or one that changed its user).
inline long process_user(pid_t pid)
{
    return status_number(pid, "Uid: %*d %ld");
}

// Its name, as /proc/PID/comm has it (at most 15 characters); false where
// unread.
inline bool process_name(pid_t pid, char (&name)[32])
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return false;
    const bool got = fgets(name, sizeof name, file) != nullptr;
    fclose(file);
    if (got)
        name[strcspn(name, "\n")] = '\0';
    return got;
}
