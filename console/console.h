// Standard output and the exit status, as the commands need them.
#pragma once

// The platform's line end, "\n" or "\r\n": each platform's include directory
// holds its own line_end.h.
#include "line_end.h"

// Writes the bytes to standard output. Returns the status for the command
// to end with: 0, or 1 when the output could not take all of them.
int put_bytes(const char* bytes, unsigned length);

// A string literal as a template argument.
template <unsigned Size>
struct message_text {
    char chars[Size];

    // Implicit, so that a string literal can stand as the template argument.
    consteval message_text(const char (&literal)[Size])
    {
        for (unsigned i = 0; i < Size; ++i)
            chars[i] = literal[i];
    }

    static constexpr unsigned length = Size - 1;

    consteval unsigned newlines() const
    {
        unsigned count = 0;
        for (unsigned i = 0; i < length; ++i)
            count += chars[i] == '\n';
        return count;
    }
};

template <unsigned Size>
struct byte_string {
    char bytes[Size];
};

// The message as standard output in text mode carries it, each "\n" made the
// platform's line end, built at compile time: the program holds only the
// bytes it writes.
template <message_text Message>
inline constexpr auto text_mode = [] {
    constexpr unsigned line_end_length = sizeof line_end - 1;
    byte_string<Message.length + Message.newlines() * (line_end_length - 1)> out{};
    unsigned at = 0;
    for (unsigned i = 0; i < Message.length; ++i) {
        if (Message.chars[i] != '\n') {
            out.bytes[at++] = Message.chars[i];
            continue;
        }
        for (unsigned j = 0; j < line_end_length; ++j)
            out.bytes[at++] = line_end[j];
    }
    return out;
}();

// Writes a message to standard output in text mode; returns the status for
// the command to end with, as put_bytes does.
template <message_text Message>
int put_message()
{
    return put_bytes(text_mode<Message>.bytes, sizeof text_mode<Message>.bytes);
}
