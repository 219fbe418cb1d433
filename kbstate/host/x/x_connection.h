// Opening and closing an X display for the layer: every failure on the
// way, the server's included, is one line and status 2; Xlib's own words
// become part of that line; a server that stops answering is given up on.
#pragma once

#include <X11/Xlib.h>

Display* open_x_display(const char* name);
void close_x_display(Display* display);

// From the moment a change is sent, a failure may come after the server
// made it: the line then says so, and where the connection was lost or a
// request refused, what look shows over a new connection.
enum class change_outcome { made, not_made, unknown };
void change_going_out(change_outcome (*look)(Display*));

// Runs the calls that follow the change (the request, the closing sync).
// Where the connection fails in them and a new one shows the change made,
// the line still goes to standard error, but the run has done what it was
// asked: false then, and the connection is dropped, never to be used
// again, so that the command goes on to its message.
bool after_change_calls(void (*calls)(Display*), Display* display);
