// A minimal DOS for the tests: runs one .COM image under a CPU emulator and
// records everything it does to the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mini_dos {

enum class processor { i386, i286, i8086 };

struct run_options {
    std::vector<std::uint8_t> image;
    std::uint8_t shift_state = 0;
    std::string command_tail;  // what follows the program name, e.g. " on"
    // A key the user presses: XORed into the byte, as the keyboard handler
    // would change it, at the first instruction boundary after the program's
    // read at which interrupts are enabled.
    std::optional<std::uint8_t> keystroke;
    // FLAGS as the processor shows them: 8086s and 286s give themselves away.
    processor cpu = processor::i386;
    // How many bytes standard output takes before it is full, like a disk.
    std::size_t output_room = 1 << 16;
    // DOS refuses every write: carry set, this error code in AX.
    std::optional<std::uint16_t> write_error;
    // IF as DOS hands the program over: a program may run with interrupts
    // off, and must leave them so.
    bool interrupts_enabled = true;
};

struct run_result {
    std::string standard_output;
    std::optional<int> exit_status;  // empty when the program did not end
    std::uint8_t final_shift_state = 0;
    int shift_state_reads = 0;   // one-byte reads of 0040:0017
    int shift_state_writes = 0;  // one-byte writes of 0040:0017
    bool keystroke_delivered = false;
    bool interrupts_ever_enabled = false;  // IF seen set at any instruction
    std::uint64_t instructions = 0;
    // Their clocks on an 8088, not counting DOS's own; empty when one of them
    // is not in the table.
    std::optional<std::uint64_t> clocks_8088 = 0;
    std::vector<std::uint8_t> services;  // int 21h functions (AH), in order
    // Anything a program of ours must never do: other memory outside its
    // segment (0040:0018 among it), port I/O, other interrupts or services,
    // instructions the processor lacks, a fault.
    std::vector<std::string> violations;
};

run_result run(const run_options& options);

std::vector<std::uint8_t> read_image(const std::string& path);

} // namespace mini_dos
