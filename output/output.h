// Standard output and the exit status, as the commands need them.
#pragma once

// The platform's line end, "\n" or "\r\n": each platform's include directory
// holds its own line_end.h.
#include "line_end.h"

// Writes the bytes to standard output. Returns the status for the command
// to end with: 0, or 1 when the output could not take all of them. Under
// DOS it ends the program with that status instead of returning: the
// message is every command's last step.
int put_bytes(const char* bytes, unsigned length);

// Writes the first first_length bytes of both, or where first is false the
// second_length bytes that follow them; returns as put_bytes does.
int put_bytes_either(const char* both, unsigned first_length, unsigned second_length, bool first);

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

    consteval message_text() : chars{} {}

    static constexpr unsigned length = Size - 1;

    consteval unsigned newlines() const
    {
        unsigned count = 0;
        for (unsigned i = 0; i < length; ++i)
            count += chars[i] == '\n';
        return count;
    }
};

// Two messages as one text, the second right behind the first.
template <message_text First, message_text Second>
consteval auto joined()
{
    message_text<First.length + Second.length + 1> both;
    for (unsigned i = 0; i < First.length; ++i)
        both.chars[i] = First.chars[i];
    for (unsigned i = 0; i <= Second.length; ++i)
        both.chars[First.length + i] = Second.chars[i];
    return both;
}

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

// Writes the first message where first holds, else the second; returns as
// put_message does. The two are kept back to back, so that the second is
// found from the first.
template <message_text First, message_text Second>
int put_message_either(bool first)
{
    return put_bytes_either(text_mode<joined<First, Second>()>.bytes, sizeof text_mode<First>.bytes,
                            sizeof text_mode<Second>.bytes, first);
}
