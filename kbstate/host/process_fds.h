// What another process holds open, as /proc shows it to root or to the
// process's own user: the target of each of its descriptors' links
// ("/dev/input/event3", "socket:[1234]").
#pragma once

#include <dirent.h>
#include <stdio.h>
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
