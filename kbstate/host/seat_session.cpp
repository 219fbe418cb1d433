#include "kbstate/host/seat_session.h"

#include "kbstate/host/process_fds.h"
#include "kbstate/host/socket_peer.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// KEY=VALUE from a logind state file, into value; false where absent, and
// where the file is not logind's (root's, writable by nobody else).
bool state_value(const char* path, const char* key, char* value, size_t size)
{
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return false;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0
        || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fclose(file);
        return false;
    }
    char line[512];
    const size_t length = strlen(key);
    bool found = false;
    while (!found && fgets(line, sizeof line, file) != nullptr) {
        if (strncmp(line, key, length) != 0 || line[length] != '=')
            continue;
        line[strcspn(line, "\n")] = '\0';
        found = strlen(line + length + 1) < size;
        if (found)
            strcpy(value, line + length + 1);
    }
    fclose(file);
    return found;
}

// A name made of what logind writes there (a session id, a uid): no
// slash, no dot first, so that it cannot lead out of its folder.
bool plain_name(const char* name)
{
    return name[0] != '\0' && name[0] != '.' && strchr(name, '/') == nullptr;
}

// A variable of another process's environment (root's to read, or its
// owner's), into value; false where absent.
bool environment_value(pid_t pid, const char* name, char* value, size_t size)
{
    char path[48];
    snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    FILE* file = fopen(path, "re");
    if (file == nullptr)
        return false;
    static char text[65536];
    const size_t got = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[got] = '\0';
    const size_t length = strlen(name);
    for (size_t at = 0; at < got; at += strlen(text + at) + 1) {
        if (strncmp(text + at, name, length) == 0 && text[at + length] == '=' && strlen(text + at + length + 1) < size) {
            strcpy(value, text + at + length + 1);
            return true;
        }
    }
    return false;
}

// The listening Unix sockets that matter here: the X server's, and every
// Wayland compositor's (a socket named wayland-N).
struct listening_sockets {
    unsigned long x_server = 0;
    unsigned long wayland[16] = {};
    char wayland_path[16][108] = {};
    int wayland_count = 0;
};

// A socket's descriptor link as /proc shows it: "socket:[INODE]".
struct socket_name {
    char text[40];
};
socket_name socket_target(unsigned long inode)
{
    socket_name name;
    snprintf(name.text, sizeof name.text, "socket:[%lu]", inode);
    return name;
}

bool is_wayland_socket(const char* path)
{
    const char* base = strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    if (strncmp(base, "wayland-", 8) != 0 || base[8] == '\0')
        return false;
    for (const char* c = base + 8; *c != '\0'; ++c)
        if (*c < '0' || *c > '9')
            return false;
    return true;
}

listening_sockets find_listening(unsigned long display)
{
    listening_sockets found;
    char x_path[48];
    snprintf(x_path, sizeof x_path, "/tmp/.X11-unix/X%lu", display);
    // The X server's socket may be in the abstract namespace (@) as well
    // as on the disk.
    each_listening_socket([&](const char* name, unsigned long inode) {
        if (strcmp(name, x_path) == 0 || (name[0] == '@' && strcmp(name + 1, x_path) == 0))
            found.x_server = inode;
        else if (is_wayland_socket(name) && name[0] == '/' && strlen(name) < sizeof found.wayland_path[0]
                 && found.wayland_count < 16) {
            strcpy(found.wayland_path[found.wayland_count], name);
            found.wayland[found.wayland_count++] = inode;
        }
        return false;
    });
    return found;
}

// Of the processes holding the X server's socket: one that is Xwayland,
// and one that also listens as a Wayland compositor (wlroots holds the X
// socket itself until a client comes, then hands it to the Xwayland it
// starts). Only the socket's owner's processes are looked into.
void x_socket_holders(const listening_sockets& sockets, uid_t owner, pid_t& xwayland, pid_t& compositor,
                      int& compositor_socket)
{
    xwayland = compositor = -1;
    const socket_name x_socket = socket_target(sockets.x_server);
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return;
    while (const dirent* process = readdir(processes)) {
        const pid_t pid = static_cast<pid_t>(atoi(process->d_name));
        struct stat info {};
        if (pid <= 0 || fstatat(dirfd(processes), process->d_name, &info, 0) != 0 || info.st_uid != owner)
            continue;
        bool holds_x = false;
        int listens_wayland = -1;
        each_descriptor_target(pid, [&](const char* target) {
            holds_x = holds_x || strcmp(target, x_socket.text) == 0;
            for (int i = 0; i < sockets.wayland_count && listens_wayland < 0; ++i)
                if (strcmp(target, socket_target(sockets.wayland[i]).text) == 0)
                    listens_wayland = i;
            return false;
        });
        char name[32];
        if (holds_x && listens_wayland >= 0)
            compositor = pid, compositor_socket = listens_wayland;
        else if (holds_x && process_name(pid, name) && strcmp(name, "Xwayland") == 0)
            xwayland = pid;
    }
    closedir(processes);
}

} // namespace

bool active_seat_session(seat_session& session)
{
    char id[64];
    char uid[16];
    if (!state_value("/run/systemd/seats/seat0", "ACTIVE", id, sizeof id) || !plain_name(id))
        return false;
    char path[128];
    snprintf(path, sizeof path, "/run/systemd/sessions/%s", id);
    // Its user as the session's own file has it: the seat's ACTIVE_UID is
    // written apart, and may lag a switch.
    if (!state_value(path, "TYPE", session.type, sizeof session.type) || !state_value(path, "UID", uid, sizeof uid)
        || uid[0] == '\0' || strspn(uid, "0123456789") != strlen(uid))
        return false;
    if (!state_value(path, "DISPLAY", session.display, sizeof session.display))
        session.display[0] = '\0';
    // A number, or nothing: it becomes part of a device's name.
    if (!state_value(path, "VTNR", session.vt, sizeof session.vt) || session.vt[0] == '\0'
        || strspn(session.vt, "0123456789") != strlen(session.vt))
        session.vt[0] = '\0';
    snprintf(path, sizeof path, "/run/systemd/users/%s", uid);
    if (!state_value(path, "RUNTIME", session.runtime, sizeof session.runtime))
        session.runtime[0] = '\0';
    session.uid = static_cast<uid_t>(strtoul(uid, nullptr, 10));
    return true;
}

bool wayland_socket_in(const char* runtime, char (&path)[108])
{
    DIR* dir = opendir(runtime);
    if (dir == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = !found ? readdir(dir) : nullptr) {
        const char* name = entry->d_name;
        if (strncmp(name, "wayland-", 8) != 0 || strchr(name, '.') != nullptr)
            continue;
        const int length = snprintf(path, sizeof path, "%s/%s", runtime, name);
        found = length > 0 && static_cast<size_t>(length) < sizeof path && socket_peer(path) > 0;
    }
    closedir(dir);
    return found;
}

pid_t xwayland_compositor(const char* display, char (&socket)[108], uid_t& owner)
{
    socket[0] = '\0';
    // Local displays only: ":N" or ":N.S", the server's socket named by N.
    if (display[0] != ':')
        return -1;
    char* end = nullptr;
    const unsigned long number = strtoul(display + 1, &end, 10);
    if (end == display + 1 || (*end != '\0' && *end != '.') || number > 65535)
        return -1;
    // A machine where no compositor listens has no Xwayland: it pays for
    // one look at the socket table alone.
    const listening_sockets sockets = find_listening(number);
    if (sockets.x_server == 0 || sockets.wayland_count == 0)
        return -1;
    char path[64];
    snprintf(path, sizeof path, "/tmp/.X11-unix/X%lu", number);
    struct stat socket_file {};
    owner = lstat(path, &socket_file) == 0 ? socket_file.st_uid : getuid();
    pid_t server = -1;
    pid_t compositor = -1;
    int compositor_socket = -1;
    x_socket_holders(sockets, owner, server, compositor, compositor_socket);
    if (compositor > 0) {
        strcpy(socket, sockets.wayland_path[compositor_socket]);
        return compositor;
    }
    if (server <= 0)
        return -1;
    // The compositor started it; where it was started through a second
    // fork (wlroots does so) and so is init's, the compositor is the one
    // answering on a Wayland socket in the runtime folder it was given.
    if (const pid_t started_by = parent_of(server); started_by > 1) {
        // Its socket: the Wayland socket it holds.
        const auto holds = [&](int i) {
            bool found = false;
            each_descriptor_target(started_by, [&](const char* target) {
                return found = strcmp(target, socket_target(sockets.wayland[i]).text) == 0;
            });
            return found;
        };
        for (int i = 0; i < sockets.wayland_count && socket[0] == '\0'; ++i)
            if (holds(i))
                strcpy(socket, sockets.wayland_path[i]);
        return started_by;
    }
    char runtime[256];
    if (environment_value(server, "XDG_RUNTIME_DIR", runtime, sizeof runtime) && wayland_socket_in(runtime, socket))
        return 0;
    return -2;
}
