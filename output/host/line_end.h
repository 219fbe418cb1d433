/*
 * Ends lines with a bare newline, so text_mode keeps a message's length unchanged.
 */
#pragma once
inline constexpr char line_end[] = "\n";
