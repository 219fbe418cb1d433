// Holds a display number with nothing behind it: the first from argv[1]
// whose socket file and abstract name (the one Xlib tries first, shared by
// every process in the network namespace, a chroot's too) it can both
// bind. It listens on neither: a client is refused. The abstract name it
// holds until it is killed, so that no server can take the number (an X
// server wants both); the file it takes away at once, so that nothing is
// left behind. Prints the number once it holds it.
#include "x_socket.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    mkdir("/tmp/.X11-unix", 01777);
    const int first = argc > 1 ? atoi(argv[1]) : 0;
    for (int display = first; display < first + 100; ++display) {
        const int named = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int abstract = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = x_socket_path(display);
        strncpy(address.sun_path + 1, path.c_str(), sizeof address.sun_path - 2);
        const socklen_t abstract_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        const bool abstract_bound = bind(abstract, reinterpret_cast<sockaddr*>(&address), abstract_length) == 0;
        address.sun_path[0] = '\0';
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (abstract_bound && bind(named, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            unlink(path.c_str());
            printf("%d\n", display);
            fflush(stdout);
            for (;;)
                pause();
        }
        close(named);
        close(abstract);
    }
    perror("no display number to hold");
    return 1;
}
