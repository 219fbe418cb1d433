#include "kbstate/host/wayland/trusted_compositor.h"

#include "kbstate/host/process_fds.h"
#include "kbstate/host/seat_session.h"
#include "kbstate/host/socket_peer.h"
#include "output/host/report.h"

#include <dirent.h>
#include <errno.h>
#include <linux/input.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

char aimed_socket[108] = "";
bool aimed_at_xwayland = false;
pid_t xwayland_lead = -1;
uid_t xwayland_owner = 0;

struct refusal {
    const char* what;
    const char* where;
    bool setting;

    [[noreturn]] void operator()(const char* why) const
    {
        char problem[report_line_size];
        snprintf(problem, sizeof problem, "%s%s", why, setting ? "; no key was pressed" : "");
        fail_on(what, where, problem);
    }
};

int pidfd_open(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Whether the process the pidfd stands for is still there: what was read
// of /proc/PID between the pidfd's opening and this was read of it, since
// its number could not be another's meanwhile.
bool still_there(int pidfd)
{
    return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

// The socket the run acts on: the one aimed at, else the environment's
// (WAYLAND_DISPLAY, a path or a name in XDG_RUNTIME_DIR, wayland-0 where
// unset, as libwayland has it). WAYLAND_SOCKET, a descriptor handed to a
// client its compositor started, is libwayland's own and never taken.
// Null where there is one, else why not.
const char* socket_path(char (&path)[108])
{
    if (aimed_socket[0] != '\0') {
        snprintf(path, sizeof path, "%s", aimed_socket);
        return nullptr;
    }
    const char* name = getenv("WAYLAND_DISPLAY");
    if (name == nullptr || *name == '\0')
        name = "wayland-0";
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (runtime == nullptr || *runtime == '\0'))
        return "its socket cannot be found (XDG_RUNTIME_DIR is not set)";
    const int length = name[0] == '/' ? snprintf(path, sizeof path, "%s", name)
                                      : snprintf(path, sizeof path, "%s/%s", runtime, name);
    return length > 0 && static_cast<size_t>(length) < sizeof path ? nullptr : "its socket's path is too long";
}

// The sockets listening at the path: more than one where one was bound
// there after another's file was removed, and as many as anyone binds
// under that name in a mount namespace of their own (the table names them
// all alike), none left out.
struct listening {
    unsigned long* inodes = nullptr;
    int count = 0;
    listening() = default;
    listening(const listening&) = delete;
    ~listening() { free(inodes); }
};

void listening_at(const char* path, listening& found)
{
    int room = 0;
    each_listening_socket([&](const char* name, unsigned long inode) {
        if (strcmp(name, path) != 0)
            return false;
        if (found.count == room) {
            room = room == 0 ? 8 : 2 * room;
            auto* more = static_cast<unsigned long*>(realloc(found.inodes, room * sizeof *found.inodes));
            if (more == nullptr)
                return true;
            found.inodes = more;
        }
        found.inodes[found.count++] = inode;
        return false;
    });
}

bool holds_listening(pid_t pid, const listening& sockets)
{
    bool holds = false;
    each_descriptor_target(pid, [&](const char* target) {
        unsigned long inode = 0;
        if (sscanf(target, "socket:[%lu]", &inode) == 1)
            for (int i = 0; i < sockets.count; ++i)
                holds = holds || sockets.inodes[i] == inode;
        return holds;
    });
    return holds;
}

// What the process holds of the machine's input devices (event nodes). A
// node logind or seatd took back (EVIOCREVOKE, a session switched away
// from) answers no ioctl: only live ones count. Where its descriptors
// cannot be taken (ptrace rules), they are unseen: a link's text alone is
// anyone's to forge (a tmpfs of one's own on /dev/input, in a namespace).
enum class input_held { unseen, none, revoked, live };

input_held holds_input(pid_t pid, int pidfd)
{
    bool any = false;
    bool live = false;
    bool denied = false;
    const bool listed = each_descriptor(pid, [&](const char* target, const char* number) {
        if (strncmp(target, "/dev/input/event", 16) != 0)
            return false;
        any = true;
        const int fd = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, atoi(number), 0));
        int version = 0;
        if (fd >= 0) {
            live = ioctl(fd, EVIOCGVERSION, &version) == 0;
            close(fd);
        } else {
            denied = errno == EPERM;
        }
        return live || denied;
    });
    return !listed || denied ? input_held::unseen
           : live            ? input_held::live
           : any             ? input_held::revoked
                             : input_held::none;
}

// A child of the listener, of its user, holding its socket too: the
// compositor a wrapper started and passed the socket to (Plasma's
// kwin_wayland_wrapper and its kwin_wayland, a launcher's). Where none is
// seen to, a child of that user's whose descriptors cannot be seen (kwin,
// given file capabilities, to its own user). -1 where none.
// Whether the process's descriptors cannot be listed (its own user's run,
// a compositor given file capabilities).
bool descriptors_hidden(pid_t pid)
{
    return !each_descriptor_target(pid, [](const char*) { return true; });
}

pid_t child_holding(pid_t parent, uid_t user, const listening& sockets)
{
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return -1;
    pid_t found = -1;
    pid_t unseen = -1;
    while (const dirent* process = found < 0 ? readdir(processes) : nullptr) {
        const pid_t pid = static_cast<pid_t>(atoi(process->d_name));
        if (pid <= 0 || parent_of(pid) != parent || process_user(pid) != static_cast<long>(user))
            continue;
        if (holds_listening(pid, sockets))
            found = pid;
        else if (descriptors_hidden(pid))
            unseen = pid;
    }
    closedir(processes);
    return found > 0 ? found : unseen;
}

// A folder of the user's alone, as XDG has a runtime folder.
bool users_own_folder(const char* path, uid_t user)
{
    struct stat info {};
    return lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user
           && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Whether the socket lies right in the folder.
bool socket_in(const char* socket, const char* folder)
{
    const size_t length = strlen(folder);
    return length > 0 && strncmp(socket, folder, length) == 0 && socket[length] == '/'
           && strchr(socket + length + 1, '/') == nullptr;
}

trusted_compositor check(const refusal& refuse)
{
    char path[108];
    if (aimed_at_xwayland && aimed_socket[0] == '\0')
        refuse("Xwayland's compositor answers on no Wayland socket it holds");
    if (const char* why_not = socket_path(path))
        refuse(why_not);
    seat_session seat;
    const bool seat_known = active_seat_session(seat);
    const uid_t user = getuid();
    trusted_compositor c;
    c.connection = connect_socket(path);
    pid_t listener = -1;
    uid_t owner = 0;
    if (c.connection < 0)
        refuse("its socket does not answer");
    if (!connection_peer(c.connection, listener, owner))
        refuse("who answers on its socket cannot be told");
    char problem[160];
    // Another user's socket: the seat's user's alone, and a user's own.
    if (seat_known && owner != seat.uid) {
        snprintf(problem, sizeof problem, "its socket is another user's (uid %u), not the seat's active session's (uid %u)",
                 owner, seat.uid);
        refuse(problem);
    }
    if (user != 0 && owner != user) {
        snprintf(problem, sizeof problem, "its socket is another user's (uid %u)", owner);
        refuse(problem);
    }
    struct stat socket_file {};
    if (path[0] != '@' && (lstat(path, &socket_file) != 0 || !S_ISSOCK(socket_file.st_mode) || socket_file.st_uid != owner))
        refuse("its socket's file is not its listener's");
    if (aimed_at_xwayland && owner != xwayland_owner)
        refuse("Xwayland and the compositor it leads to are different users'");
    // The listener as it is now: the number SO_PEERCRED gave may have
    // been the process's that called listen(), gone since.
    const int listener_fd = pidfd_open(listener);
    if (listener_fd < 0)
        refuse("the process that opened its socket is gone, so who answers on it cannot be told");
    listening sockets;
    listening_at(path, sockets);
    c.pid = listener;
    c.pidfd = listener_fd;
    input_held input = holds_input(listener, listener_fd);
    if (input != input_held::unseen && !holds_listening(listener, sockets))
        refuse("the process that opened its socket no longer holds it, so who answers on it cannot be told");
    // The process as it is now (read once the pidfd holds its number, as
    // still_there confirms at the end) must be of the listener's user, as
    // when it listened.
    if (process_user(listener) != static_cast<long>(owner))
        refuse("the process that opened its socket is now another user's");
    if (input == input_held::none) {
        if (const pid_t child = child_holding(listener, owner, sockets); child > 0) {
            c.pid = child;
            c.pidfd = pidfd_open(child);
            // Looked at again through the pidfd's process: the child found
            // may have ended and its number come to another.
            const bool same = c.pidfd >= 0 && parent_of(child) == listener
                              && process_user(child) == static_cast<long>(owner)
                              && (holds_listening(child, sockets) || descriptors_hidden(child));
            input = same ? holds_input(child, c.pidfd) : input_held::none;
        }
    }
    if (input == input_held::none)
        refuse("the process behind its socket holds none of the machine's input devices (a nested compositor?)");
    if (input == input_held::revoked)
        refuse("the process behind its socket holds input devices taken back from it (its session is not the one "
               "in front)");
    c.descriptors_seen = input == input_held::live;
    // Its descriptors unseen (a user's run, the compositor given file
    // capabilities; root's where ptrace's rules deny even root): the socket
    // the seat session's own, in its user's runtime folder, where nobody
    // else may put one; that user this run's, or the run root's.
    if (!c.descriptors_seen
        && !(seat_known && (seat.uid == user || user == 0) && socket_in(path, seat.runtime)
             && users_own_folder(seat.runtime, seat.uid)))
        refuse("the process behind its socket cannot be looked into, and its socket is not in the seat's active "
               "session's runtime folder");
    // An Xwayland started by a compositor leads to that one alone.
    if (aimed_at_xwayland && xwayland_lead > 0 && xwayland_lead != c.pid && xwayland_lead != listener)
        refuse("the compositor that started Xwayland is not the one answering on its socket");
    if (!still_there(c.pidfd) || !still_there(listener_fd))
        refuse("the compositor ended while it was being checked");
    c.uid = owner;
    return c;
}

} // namespace

void aim_at_socket(const char* path)
{
    snprintf(aimed_socket, sizeof aimed_socket, "%s", path);
}

void aim_at_xwayland(pid_t compositor, const char* socket, uid_t xwayland_user)
{
    aimed_at_xwayland = true;
    xwayland_lead = compositor;
    xwayland_owner = xwayland_user;
    aim_at_socket(socket);
}

const trusted_compositor& checked_compositor(const char* what, const char* where, bool setting)
{
    static trusted_compositor checked;
    static bool done = false;
    if (!done)
        checked = check(refusal{what, where, setting});
    done = true;
    return checked;
}

bool ordinary_key(int key)
{
    // The main block, Esc to the keypad's dot; the 102nd key, F11, F12 and
    // the Japanese keys to the keypad's Enter, Right Ctrl and its slash;
    // Right Alt; Home to Delete; the keypad's = and ±, Pause, its comma,
    // the Korean keys, Yen, the Meta keys and Compose; F13 to F24. Left
    // out: SysRq (the kernel's), Linefeed, the media, power, sleep,
    // suspend and wake keys and everything above F24 (udev and logind's).
    static constexpr int ranges[][2] = {
        {KEY_ESC, KEY_KPDOT},         {KEY_ZENKAKUHANKAKU, KEY_KPSLASH}, {KEY_RIGHTALT, KEY_RIGHTALT},
        {KEY_HOME, KEY_DELETE},       {KEY_KPEQUAL, KEY_KPPLUSMINUS},    {KEY_PAUSE, KEY_PAUSE},
        {KEY_KPCOMMA, KEY_COMPOSE},   {KEY_F13, KEY_F24},
    };
    for (const auto& range : ranges)
        if (key >= range[0] && key <= range[1])
            return true;
    return false;
}
