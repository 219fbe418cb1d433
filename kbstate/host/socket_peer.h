// The process at the other end of a Unix socket, as the kernel tells it
// (SO_PEERCRED): a compositor behind its Wayland socket. Connecting tells
// the listener nothing but that a client came and went.
#pragma once

#include <sys/types.h>

// Connects to the socket at path (a leading @: the abstract namespace);
// -1 where nothing answers.
pid_t socket_peer(const char* path);

// The peer of a socket already connected; -1 if none.
pid_t descriptor_peer(int fd);
