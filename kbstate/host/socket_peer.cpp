#include "kbstate/host/socket_peer.h"

#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int connect_socket(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path)
        return -1;
    strcpy(address.sun_path, path);
    socklen_t size = sizeof address;
    if (path[0] == '@') {
        address.sun_path[0] = '\0';
        size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(path));
    }
    // Never blocking: a listener whose queue is full (one that accepts
    // nothing) would hold the run in connect() for good, its lock with it.
    // A Unix socket connects at once or fails with EAGAIN.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0)
        return fd;
    close(fd);
    return -1;
}

bool connection_peer(int fd, pid_t& pid, uid_t& uid)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0)
        return false;
    pid = peer.pid;
    uid = peer.uid;
    return true;
}

pid_t socket_peer(const char* path)
{
    const int fd = connect_socket(path);
    if (fd < 0)
        return -1;
    pid_t pid = -1;
    uid_t uid = 0;
    if (!connection_peer(fd, pid, uid))
        pid = -1;
    close(fd);
    return pid;
}
