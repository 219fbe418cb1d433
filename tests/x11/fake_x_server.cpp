// A stand-in X server for the tests, for what Xvfb cannot be made to do. It
// listens as display :N (the first free one from 600; N is printed once it
// listens), takes one client, sends it a valid connection setup, and then,
// by MODE:
//   close     closes the connection
//   silent    reads on and never answers
//   no-xkb    answers what Xlib's opening asks; XKEYBOARD is present, and
//             every request to it is refused (BadImplementation)
// usage: fake_x_server MODE
#include "x_socket.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr uint8_t xkb_opcode = 135;

bool read_exactly(int fd, void* buffer, size_t length)
{
    auto* at = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t got = read(fd, at, length);
        if (got <= 0)
            return false;
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

void send_all(int fd, const std::vector<uint8_t>& bytes)
{
    ::send_all(fd, bytes.data(), bytes.size());
}

void put16(std::vector<uint8_t>& out, unsigned value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void pad(std::vector<uint8_t>& out, size_t count)
{
    out.insert(out.end(), count, 0);
}

// One screen, one depth, one visual: the least Xlib takes.
std::vector<uint8_t> setup_reply()
{
    std::vector<uint8_t> body;
    const std::string vendor = "lockkeys test";
    put32(body, 1);           // release
    put32(body, 0x00200000);  // resource id base
    put32(body, 0x001fffff);  // resource id mask
    put32(body, 0);           // motion buffer
    put16(body, static_cast<unsigned>(vendor.size()));
    put16(body, 0xffff);  // maximum request length
    body.push_back(1);    // screens
    body.push_back(1);    // pixmap formats
    body.push_back(0);    // image byte order: LSB first
    body.push_back(0);    // bitmap bit order
    body.push_back(32);   // scanline unit
    body.push_back(32);   // scanline pad
    body.push_back(8);    // min keycode
    body.push_back(255);  // max keycode
    pad(body, 4);
    body.insert(body.end(), vendor.begin(), vendor.end());
    pad(body, (4 - vendor.size() % 4) % 4);
    body.push_back(24);  // format: depth
    body.push_back(32);  // bits per pixel
    body.push_back(32);  // scanline pad
    pad(body, 5);
    put32(body, 0x25);  // root window
    put32(body, 0x20);  // default colormap
    put32(body, 0xffffff);
    put32(body, 0);
    put32(body, 0);  // current input masks
    put16(body, 640);
    put16(body, 480);
    put16(body, 170);
    put16(body, 127);
    put16(body, 1);
    put16(body, 1);
    put32(body, 0x21);  // root visual
    body.push_back(0);  // backing stores
    body.push_back(0);  // save unders
    body.push_back(24);  // root depth
    body.push_back(1);   // depths
    body.push_back(24);  // depth
    pad(body, 1);
    put16(body, 1);  // visuals
    pad(body, 4);
    put32(body, 0x21);
    body.push_back(4);  // TrueColor
    body.push_back(8);
    put16(body, 256);
    put32(body, 0xff0000);
    put32(body, 0x00ff00);
    put32(body, 0x0000ff);
    pad(body, 4);

    std::vector<uint8_t> reply = {1, 0};
    put16(reply, 11);
    put16(reply, 0);
    put16(reply, static_cast<unsigned>(body.size() / 4));
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

std::vector<uint8_t> reply_header(unsigned sequence, uint8_t data)
{
    std::vector<uint8_t> reply = {1, data};
    put16(reply, sequence);
    put32(reply, 0);
    return reply;
}

// Answers the requests Xlib's opening waits for; the rest need no reply.
void converse(int client)
{
    for (unsigned sequence = 1;; ++sequence) {
        uint8_t head[4];
        if (!read_exactly(client, head, sizeof head))
            return;
        const unsigned words = head[2] | head[3] << 8;
        std::vector<uint8_t> body(words > 0 ? words * 4 - 4 : 0);
        if (!body.empty() && !read_exactly(client, body.data(), body.size()))
            return;
        std::vector<uint8_t> reply;
        if (head[0] == 98) {  // QueryExtension
            const unsigned length = body[0] | body[1] << 8;
            const std::string name(body.begin() + 4, body.begin() + 4 + length);
            const bool present = name == "XKEYBOARD";
            reply = reply_header(sequence, 0);
            reply.push_back(present);
            reply.push_back(present ? xkb_opcode : 0);
            reply.push_back(present ? 85 : 0);
            reply.push_back(present ? 137 : 0);
            pad(reply, 20);
        } else if (head[0] == 20 || head[0] == 43) {  // GetProperty, GetInputFocus
            reply = reply_header(sequence, 0);
            pad(reply, 24);
        } else if (head[0] == xkb_opcode) {
            reply = {0, 17};  // BadImplementation
            put16(reply, sequence);
            put32(reply, 0);
            put16(reply, head[1]);
            reply.push_back(xkb_opcode);
            pad(reply, 21);
        }
        send_all(client, reply);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "close" && mode != "silent" && mode != "no-xkb") {
        fprintf(stderr, "usage: fake_x_server close|silent|no-xkb\n");
        return 2;
    }
    int display = 0;
    const int listener = listen_as_display(600, display);
    if (listener < 0) {
        perror("listening as an X display");
        return 1;
    }
    printf("%d\n", display);
    fflush(stdout);
    const int client = accept(listener, nullptr, nullptr);
    unlink(x_socket_path(display).c_str());
    uint8_t head[12];
    if (client < 0 || !read_exactly(client, head, sizeof head))
        return 1;
    // The authorization name and data that follow, each padded to 4.
    const unsigned name_length = head[6] | head[7] << 8;
    const unsigned data_length = head[8] | head[9] << 8;
    std::vector<uint8_t> authorization((name_length + 3) / 4 * 4 + (data_length + 3) / 4 * 4);
    if (!authorization.empty() && !read_exactly(client, authorization.data(), authorization.size()))
        return 1;
    send_all(client, setup_reply());
    if (mode == "close")
        return 0;
    if (mode == "silent") {
        char sink[256];
        while (read(client, sink, sizeof sink) > 0) {
        }
        return 0;
    }
    converse(client);
    return 0;
}
