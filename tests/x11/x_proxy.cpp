// Stands between the programs and a real X server, for what happens once a
// lock change has gone out. It listens as display :N (the first free one
// from 700; N is printed once it listens) and passes every connection to
// display :TARGET, but for the first, where, by MODE, the XKB request that
// sets the locks (LatchLockState, minor 5 of an extension's opcode):
//   close    is passed on, then both connections are closed
//   stall    is passed on, then nothing more either way
//   drop     is not passed on, and both connections are closed
//   partial  is passed on for its lowest lock alone, then as close
//   refuse   is passed on and answered with a BadValue error of the
//            proxy's own; the connection goes on, but its ungrab is not
//            passed on
// and, for a run with nothing to change, where that request never comes:
//   ungrab   UngrabServer closes both connections unsent
// usage: x_proxy TARGET MODE
#include "x_socket.h"

#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

int connect_to(int display)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, x_socket_path(display).c_str(), sizeof address.sun_path - 1);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? fd : -1;
}

// The client's bytes, cut into the connection setup and then requests.
struct request_reader {
    std::vector<uint8_t> pending;
    bool set_up = false;
    bool little_endian = true;

    unsigned get16(size_t at) const
    {
        return little_endian ? pending[at] | pending[at + 1] << 8 : pending[at] << 8 | pending[at + 1];
    }

    uint32_t get32(size_t at) const
    {
        const uint32_t low = get16(at);
        const uint32_t high = get16(at + 2);
        return little_endian ? low | high << 16 : low << 16 | high;
    }

    // The length of the next whole unit in pending, or 0 while it is not
    // all there.
    size_t next_length() const
    {
        if (!set_up) {
            if (pending.size() < 12)
                return 0;
            const size_t length = 12 + (get16(6) + 3) / 4 * 4 + (get16(8) + 3) / 4 * 4;
            return pending.size() >= length ? length : 0;
        }
        if (pending.size() < 4)
            return 0;
        size_t length = get16(2) * 4u;
        if (length == 0) {  // BIG-REQUESTS: the length follows
            if (pending.size() < 8)
                return 0;
            length = get32(4) * 4u;
        }
        return length != 0 && pending.size() >= length ? length : 0;
    }
};

bool sets_locks(const request_reader& reader)
{
    return reader.set_up && reader.pending[0] >= 128 && reader.pending[1] == 5;
}

bool ungrabs(const request_reader& reader)
{
    constexpr uint8_t ungrab_server = 37;
    return reader.set_up && reader.pending[0] == ungrab_server;
}

// LatchLockState's affectModLocks and modLocks, cut to the lowest lock.
void keep_lowest_lock(request_reader& reader)
{
    uint8_t& affect = reader.pending[6];
    affect &= static_cast<uint8_t>(-affect);
    reader.pending[7] &= affect;
}

// An X error for request number `sequence`, as the server would send it.
bool refuse(int client, unsigned sequence, uint8_t major, bool little_endian)
{
    constexpr uint8_t bad_value = 2;
    uint8_t error[32] = {0, bad_value};
    error[little_endian ? 2 : 3] = static_cast<uint8_t>(sequence);
    error[little_endian ? 3 : 2] = static_cast<uint8_t>(sequence >> 8);
    error[little_endian ? 8 : 9] = 5;  // the minor opcode
    error[10] = major;
    return send_all(client, error, sizeof error);
}

// Closed right behind the change, the server might drop it unread: a
// request of our own (GetInputFocus) and its answer show the change taken.
// The client waits on no other answer then: it has them all.
void await_server(int server, bool little_endian)
{
    const uint8_t get_input_focus[4] = {43, 0, static_cast<uint8_t>(little_endian ? 1 : 0),
                                        static_cast<uint8_t>(little_endian ? 0 : 1)};
    pollfd answer = {server, POLLIN, 0};
    uint8_t reply[32];
    if (send_all(server, get_input_focus, sizeof get_input_focus) && poll(&answer, 1, 5000) == 1
        && read(server, reply, sizeof reply) < 0) {
    }
}

// Passes one connection on; the first applies the mode.
void relay(int client, int target, std::string mode)
{
    const int server = connect_to(target);
    if (server < 0)
        return;
    request_reader reader;
    // The requests passed on so far: the number the server gives the next.
    unsigned sequence = 0;
    pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    uint8_t buffer[65536];
    for (;;) {
        if (poll(ends, 2, -1) < 0)
            return;
        if (ends[1].revents) {
            const ssize_t got = read(server, buffer, sizeof buffer);
            if (got <= 0 || !send_all(client, buffer, static_cast<size_t>(got)))
                return;
        }
        if (!ends[0].revents)
            continue;
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0)
            return;
        reader.pending.insert(reader.pending.end(), buffer, buffer + got);
        if (!reader.set_up && reader.pending.size() >= 1)
            reader.little_endian = reader.pending[0] == 'l';
        while (const size_t length = reader.next_length()) {
            if (mode == "ungrab" && ungrabs(reader))
                return;
            // Once refused, the server stays grabbed until the client lets
            // the connection go: the ungrab is made a NoOperation, which
            // keeps the requests' numbers.
            if (mode == "refused" && ungrabs(reader)) {
                constexpr uint8_t no_operation = 127;
                reader.pending[0] = no_operation;
            }
            const bool the_change
                = !mode.empty() && mode != "ungrab" && mode != "refused" && sets_locks(reader);
            if (the_change && mode == "partial")
                keep_lowest_lock(reader);
            const uint8_t major = reader.pending[0];
            if (!(the_change && mode == "drop") && !send_all(server, reader.pending.data(), length))
                return;
            reader.pending.erase(reader.pending.begin(), reader.pending.begin() + static_cast<long>(length));
            if (reader.set_up)
                ++sequence;
            reader.set_up = true;
            if (the_change && mode == "stall")
                for (;;)
                    pause();
            if (the_change && mode == "refuse") {
                if (!refuse(client, sequence, major, reader.little_endian))
                    return;
                mode = "refused";
                continue;
            }
            if (the_change && (mode == "close" || mode == "partial"))
                await_server(server, reader.little_endian);
            if (the_change)
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[2] : "";
    if (mode != "close" && mode != "stall" && mode != "drop" && mode != "partial" && mode != "refuse"
        && mode != "ungrab") {
        fprintf(stderr, "usage: x_proxy TARGET close|stall|drop|partial|refuse|ungrab\n");
        return 2;
    }
    const int target = atoi(argv[1]);
    int display = 0;
    const int listener = listen_as_display(700, display);
    if (listener < 0) {
        perror("listening as an X display");
        return 1;
    }
    signal(SIGCHLD, SIG_IGN);
    printf("%d\n", display);
    fflush(stdout);
    for (bool first = true;; first = false) {
        const int client = accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        if (fork() == 0) {
            // A stalled relay goes when the proxy is stopped.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(listener);
            relay(client, target, first ? mode : "");
            _exit(0);
        }
        close(client);
    }
}
