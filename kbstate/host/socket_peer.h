// The process at the other end of a Unix socket, as the kernel tells it
// (SO_PEERCRED): a compositor behind its Wayland socket. Connecting tells
// the listener nothing but that a client came and went. The pid is of the
// process that called listen(): it may have gone since, its number taken
// by another, or it may have passed the socket on.
#pragma once

#include <stdio.h>
#include <string.h>
#include <sys/types.h>

// Connects to the socket at path (a leading @: the abstract namespace);
// -1 where nothing answers.
pid_t socket_peer(const char* path);

// A connection to the socket at path, close-on-exec; -1 where nothing
// answers.
int connect_socket(const char* path);

// Who listened on the connected socket: false where it cannot be told.
bool connection_peer(int fd, pid_t& pid, uid_t& uid);

// Calls each(path, inode) for every listening Unix socket in
// /proc/net/unix (found without connecting: a connection would be one more
// client to an X server, and to a proxy the one it waits for), its path as
// the table gives it (@ for the abstract namespace), until it returns
// true. False where the table cannot be read.
template <typename Each>
bool each_listening_socket(Each each)
{
    FILE* table = fopen("/proc/net/unix", "re");
    if (table == nullptr)
        return false;
    char line[512];
    while (fgets(line, sizeof line, table) != nullptr) {
        unsigned long flags = 0;
        unsigned long inode = 0;
        int name_at = 0;
        // Listening: __SO_ACCEPTCON in the flags. The name is the rest of
        // the line, spaces and all: cut at one, it would be another's.
        if (sscanf(line, "%*s %*s %*s %lx %*s %*s %lu %n", &flags, &inode, &name_at) != 2 || !(flags & 0x10000))
            continue;
        char* name = line + name_at;
        name[strcspn(name, "\n")] = '\0';
        if (each(static_cast<const char*>(name), inode))
            break;
    }
    fclose(table);
    return true;
}
