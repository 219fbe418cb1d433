// A compositor as an attacker, or a wrapper, would make one: it listens on
// a Wayland socket and hands every client a keymap of the test's choosing,
// for the Wayland guest's trust cases. Its first line on standard output
// is "ready" once it listens; every open or read of the file it holds
// (hold-path) by another process is a line "held file opened" or "held
// file read" after it.
// usage: fake_compositor SOCKET [OPTION...]
//   keymap=FILE      the keymap's text it hands out (held in a memory
//                    file, as compositors do; held=no: a new one for each
//                    client, closed once sent)
//   declared=N       the size it gives the keymap is N bytes more than it is
//   listener=gone    the process that listened exits at once; a child serves
//   wrapper          the process that listened holds the socket and no
//                    device; its child serves and holds them (as Plasma's
//                    kwin_wayland_wrapper and kwin_wayland); undumpable:
//                    the child hides its descriptors from its own user, as
//                    kwin_wayland does with its file capabilities
//   input            it holds every input event node open, and each new one,
//                    and reads (and drops) what they send, as compositors do
//   hold-path=FILE   it holds an O_PATH descriptor to FILE (for reading
//                    nothing), watching who opens or reads it
//   xwayland=N       a child named Xwayland listens on /tmp/.X11-unix/XN;
//                    xwayland-parent=init: started through a second fork
//   as=UID           done as UID (group nogroup) once the devices, the held
//                    file and Xwayland are set up, before it listens
//   silent           it answers nothing, and sends a global every second
//   error            it answers a request for the keyboard with a protocol
//                    error (which a client's libwayland reports)
//   queue=full       it accepts nobody, its queue of connections full
#include <wayland-server.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string keymap_text;
unsigned declared_extra = 0;
bool held_keymap = true;
bool keyboard_error = false;
int held_memfd = -1;
int input_watch = -1;
// The event nodes held, each read as it has something.
int held_nodes_ready = -1;
int held_file_watch = -1;
struct held_node {
    std::string name;
    int fd;
};
std::vector<held_node> held_nodes;

[[noreturn]] void die(const char* what)
{
    perror(what);
    exit(1);
}

int keymap_file()
{
    const int fd = memfd_create("lockkeys-fake-keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, keymap_text.c_str(), keymap_text.size() + 1) != static_cast<ssize_t>(keymap_text.size() + 1))
        die("keymap file");
    return fd;
}

int listen_on(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    unlink(path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0)
        die(path);
    return fd;
}

// Every event node not yet held, opened (where this user may).
void hold_new_nodes()
{
    DIR* dir = opendir("/dev/input");
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, "event", 5) != 0)
            continue;
        bool held = false;
        for (const held_node& node : held_nodes)
            held = held || node.name == entry->d_name;
        if (held)
            continue;
        const std::string path = std::string("/dev/input/") + entry->d_name;
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        epoll_event ready{};
        ready.events = EPOLLIN;
        ready.data.fd = fd;
        epoll_ctl(held_nodes_ready, EPOLL_CTL_ADD, fd, &ready);
        held_nodes.push_back({entry->d_name, fd});
    }
    closedir(dir);
}

// What the held nodes sent, read and dropped; a node whose device is gone
// let go of, so that a new one of the same name is held in its turn.
int on_held_nodes(int, uint32_t, void*)
{
    epoll_event ready[16];
    const int count = epoll_wait(held_nodes_ready, ready, 16, 0);
    for (int i = 0; i < count; ++i) {
        char events[4096];
        ssize_t got;
        while ((got = read(ready[i].data.fd, events, sizeof events)) > 0) {
        }
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            for (size_t n = 0; n < held_nodes.size(); ++n)
                if (held_nodes[n].fd == ready[i].data.fd)
                    held_nodes.erase(held_nodes.begin() + static_cast<long>(n));
            close(ready[i].data.fd);
        }
    }
    return 0;
}

int on_input_change(int fd, uint32_t, void*)
{
    char events[4096];
    while (read(fd, events, sizeof events) > 0) {
    }
    hold_new_nodes();
    return 0;
}

int on_held_file(int fd, uint32_t, void*)
{
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(fd, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->mask & IN_OPEN)
            puts("held file opened");
        if (e->mask & IN_ACCESS)
            puts("held file read");
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    fflush(stdout);
    return 0;
}

void keyboard_release(wl_client*, wl_resource* resource)
{
    wl_resource_destroy(resource);
}
const struct wl_keyboard_interface keyboard_implementation = {keyboard_release};

void get_keyboard(wl_client* client, wl_resource* seat, uint32_t id)
{
    if (keyboard_error) {
        wl_resource_post_error(seat, 0, "no keyboard for this client");
        return;
    }
    wl_resource* keyboard = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
    if (keyboard == nullptr)
        return;
    wl_resource_set_implementation(keyboard, &keyboard_implementation, nullptr, nullptr);
    const int fd = held_keymap ? held_memfd : keymap_file();
    wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                            static_cast<uint32_t>(keymap_text.size() + 1 + declared_extra));
    if (!held_keymap) {
        // Sent (libwayland sends a copy of it): the fake keeps none.
        wl_display_flush_clients(wl_client_get_display(client));
        close(fd);
    }
}
void get_nothing(wl_client*, wl_resource*, uint32_t) {}
void seat_release(wl_client*, wl_resource* resource)
{
    wl_resource_destroy(resource);
}
const struct wl_seat_interface seat_implementation = {get_nothing, get_keyboard, get_nothing, seat_release};

void bind_seat(wl_client* client, void*, uint32_t version, uint32_t id)
{
    wl_resource* seat = wl_resource_create(client, &wl_seat_interface, version < 5 ? static_cast<int>(version) : 5, id);
    if (seat == nullptr)
        return;
    wl_resource_set_implementation(seat, &seat_implementation, nullptr, nullptr);
    wl_seat_send_capabilities(seat, WL_SEAT_CAPABILITY_KEYBOARD);
}

void serve(int listening)
{
    wl_display* display = wl_display_create();
    if (display == nullptr || wl_display_add_socket_fd(display, listening) != 0)
        die("wl_display");
    wl_global_create(display, &wl_seat_interface, 5, nullptr, bind_seat);
    wl_event_loop* loop = wl_display_get_event_loop(display);
    if (input_watch >= 0) {
        wl_event_loop_add_fd(loop, input_watch, WL_EVENT_READABLE, on_input_change, nullptr);
        wl_event_loop_add_fd(loop, held_nodes_ready, WL_EVENT_READABLE, on_held_nodes, nullptr);
    }
    if (held_file_watch >= 0)
        wl_event_loop_add_fd(loop, held_file_watch, WL_EVENT_READABLE, on_held_file, nullptr);
    wl_display_run(display);
}

// Answers nothing: reads what clients send, and every second tells each
// one that asked for the registry of one more global.
void serve_silently(int listening)
{
    struct client {
        int fd;
        uint32_t registry;
    };
    std::vector<client> clients;
    uint32_t name = 1;
    for (;;) {
        std::vector<pollfd> ready{{listening, POLLIN, 0}, {input_watch, POLLIN, 0}, {held_nodes_ready, POLLIN, 0}};
        for (const client& c : clients)
            ready.push_back({c.fd, POLLIN, 0});
        if (poll(ready.data(), ready.size(), 1000) == 0) {
            for (const client& c : clients) {
                if (c.registry == 0 || c.fd < 0)
                    continue;
                const char interface[] = "lockkeys_nothing";  // 17 bytes with its NUL, padded to 20
                uint32_t message[2 + 1 + 1 + 5 + 1] = {c.registry, (sizeof message) << 16 | 0, name++, sizeof interface};
                memcpy(&message[4], interface, sizeof interface);
                message[9] = 1;
                if (write(c.fd, message, sizeof message) < 0) {
                }
            }
            continue;
        }
        if (ready[0].revents & POLLIN)
            if (const int fd = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0)
                clients.push_back({fd, 0});
        if (ready[1].revents & POLLIN)
            on_input_change(input_watch, 0, nullptr);
        if (ready[2].revents & POLLIN)
            on_held_nodes(held_nodes_ready, 0, nullptr);
        for (size_t i = 3; i < ready.size(); ++i) {
            if (!(ready[i].revents & (POLLIN | POLLHUP)))
                continue;
            uint32_t words[64];
            const ssize_t got = read(ready[i].fd, words, sizeof words);
            client& c = clients[i - 3];
            // Gone: poll passes over a negative descriptor.
            if (got <= 0) {
                close(c.fd);
                c.fd = -1;
                continue;
            }
            // wl_display.get_registry: object 1, opcode 1, its new id.
            for (ssize_t at = 0; got > 0 && at + 12 <= got && c.registry == 0;) {
                const uint32_t size = words[at / 4 + 1] >> 16;
                if (words[at / 4] == 1 && (words[at / 4 + 1] & 0xffff) == 1)
                    c.registry = words[at / 4 + 2];
                if (size < 8)
                    break;
                at += size;
            }
        }
    }
}

void start_xwayland(unsigned number, bool through_init)
{
    const pid_t child = fork();
    if (child < 0)
        die("fork");
    if (child > 0) {
        if (through_init)
            waitpid(child, nullptr, 0);
        return;
    }
    if (through_init && fork() != 0)
        _exit(0);
    prctl(PR_SET_NAME, "Xwayland");
    mkdir("/tmp/.X11-unix", 01777);
    char path[64];
    snprintf(path, sizeof path, "/tmp/.X11-unix/X%u", number);
    listen_on(path);
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fputs("usage: fake_compositor SOCKET [OPTION...]\n", stderr);
        return 2;
    }
    bool listener_gone = false, wrapper = false, input = false, silent = false, xwayland_through_init = false;
    bool undumpable = false;
    bool full_queue = false;
    int xwayland = -1;
    long as = -1;
    const char* hold_path = nullptr;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        const std::string value = option.find('=') != std::string::npos ? option.substr(option.find('=') + 1) : "";
        if (option.rfind("keymap=", 0) == 0) {
            FILE* file = fopen(value.c_str(), "re");
            if (file == nullptr)
                die(value.c_str());
            char chunk[4096];
            for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;)
                keymap_text.append(chunk, got);
            fclose(file);
        } else if (option.rfind("declared=", 0) == 0) {
            declared_extra = static_cast<unsigned>(atoi(value.c_str()));
        } else if (option == "held=no") {
            held_keymap = false;
        } else if (option == "listener=gone") {
            listener_gone = true;
        } else if (option == "wrapper") {
            wrapper = true;
        } else if (option == "undumpable") {
            undumpable = true;
        } else if (option == "input") {
            input = true;
        } else if (option.rfind("hold-path=", 0) == 0) {
            hold_path = argv[i] + 10;
        } else if (option.rfind("xwayland=", 0) == 0) {
            xwayland = atoi(value.c_str());
        } else if (option == "xwayland-parent=init") {
            xwayland_through_init = true;
        } else if (option.rfind("as=", 0) == 0) {
            as = atol(value.c_str());
        } else if (option == "silent") {
            silent = true;
        } else if (option == "error") {
            keyboard_error = true;
        } else if (option == "queue=full") {
            full_queue = true;
        } else {
            fprintf(stderr, "fake_compositor: no option %s\n", argv[i]);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    if (!keymap_text.empty() && held_keymap)
        held_memfd = keymap_file();
    if (hold_path != nullptr) {
        if (open(hold_path, O_PATH | O_CLOEXEC) < 0)
            die(hold_path);
        held_file_watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (held_file_watch < 0 || inotify_add_watch(held_file_watch, hold_path, IN_OPEN | IN_ACCESS) < 0)
            die("watching the held file");
    }
    if (xwayland >= 0)
        start_xwayland(static_cast<unsigned>(xwayland), xwayland_through_init);
    // The devices, opened as a compositor given them by logind would hold them.
    const auto open_input = [&] {
        input_watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        held_nodes_ready = epoll_create1(EPOLL_CLOEXEC);
        if (input_watch < 0 || inotify_add_watch(input_watch, "/dev/input", IN_CREATE | IN_ATTRIB) < 0
            || held_nodes_ready < 0)
            die("watching /dev/input");
        hold_new_nodes();
    };
    if (input && !wrapper)
        open_input();
    if (as >= 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0
                    || setresuid(static_cast<uid_t>(as), static_cast<uid_t>(as), static_cast<uid_t>(as)) != 0))
        die("setresuid");
    const int listening = listen_on(argv[1]);
    if (full_queue) {
        // Connections of its own, never accepted, until the queue takes
        // no more: a connect() that blocks would wait for good.
        if (listen(listening, 0) != 0)
            die("listen");
        for (int i = 0; i < 16; ++i) {
            const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            snprintf(address.sun_path, sizeof address.sun_path, "%s", argv[1]);
            if (client < 0 || connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                break;
        }
        puts("ready");
        fflush(stdout);
        for (;;)
            pause();
    }
    if (listener_gone || wrapper) {
        const pid_t child = fork();
        if (child < 0)
            die("fork");
        if (child > 0) {
            puts("ready");
            fflush(stdout);
            if (listener_gone)
                _exit(0);
            for (;;)
                pause();
        }
        if (wrapper && input)
            open_input();
        if (undumpable)
            prctl(PR_SET_DUMPABLE, 0);
    } else {
        puts("ready");
        fflush(stdout);
    }
    if (silent)
        serve_silently(listening);
    else
        serve(listening);
    return 0;
}
