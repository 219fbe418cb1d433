// What an instruction takes on an 8088, by Intel's tables: the 8086's
// clocks plus 4 for each word the 8-bit bus moves. The prefetch queue and
// wait states are not modelled, so this ranks code rather than timing it.
#pragma once

#include <cstdint>
#include <optional>

namespace mini_dos {

// The clocks of the instruction whose bytes start at code (prefixes
// included); taken says whether a conditional jump jumped. Empty for an
// instruction the table does not know.
std::optional<unsigned> clocks_8088(const std::uint8_t* code, bool taken);

// Whether the instruction at code jumps only on a condition: its clocks
// depend on where the next instruction is.
bool conditional_jump(const std::uint8_t* code);

} // namespace mini_dos
