// Sockets for the tests' stand-in X servers.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

inline std::string x_socket_path(int display)
{
    return "/tmp/.X11-unix/X" + std::to_string(display);
}

// Listens as the first display number from `first` whose socket can be
// bound (binding is what reserves it). Returns the listening socket, or -1
// with errno set.
inline int listen_as_display(int first, int& display)
{
    mkdir("/tmp/.X11-unix", 01777);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    for (display = first; display < first + 100; ++display) {
        const std::string path = x_socket_path(display);
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return listen(listener, 8) == 0 ? listener : -1;
        if (errno != EADDRINUSE)
            return -1;
    }
    return -1;
}

// Writes all of the bytes; false where the other end is gone.
inline bool send_all(int fd, const uint8_t* bytes, size_t length)
{
    while (length > 0) {
        const ssize_t put = write(fd, bytes, length);
        if (put <= 0)
            return false;
        bytes += put;
        length -= static_cast<size_t>(put);
    }
    return true;
}
