#pragma once
// DOS keeps no text mode of its own: a program writes CR LF itself.
inline constexpr char line_end[] = "\r\n";
