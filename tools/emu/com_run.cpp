// Runs a .COM file in the test DOS and says what it did: for trying a
// program by hand, and for the benchmark.
#include "mini_dos.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// The exit status tells how the run went: 0 without violations, 1 with some, 2 for wrong usage.
// The program's own status is only printed, as -1 if it did not end.
int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: com_run FILE.COM [SHIFT-STATE-HEX [COMMAND-TAIL]]\n");
        return 2;
    }
    mini_dos::run_options options;
    options.image = mini_dos::read_image(argv[1]);
    // The cast keeps the low byte, so "140" gives 40h.
    if (argc > 2)
        options.shift_state = static_cast<std::uint8_t>(std::strtoul(argv[2], nullptr, 16));
    // A DOS command tail begins with the blank after the program name: "on" becomes " on".
    if (argc > 3)
        options.command_tail = std::string(" ") + argv[3];
    const auto result = mini_dos::run(options);

    const std::string clocks = result.clocks_8088 ? std::to_string(*result.clocks_8088) : "?";
    std::printf("size %zu bytes, %llu instructions, %s 8088 clocks, status %d, state %02x -> %02x, reads %d, "
                "writes %d\n",
                options.image.size(), static_cast<unsigned long long>(result.instructions), clocks.c_str(),
                result.exit_status.value_or(-1), options.shift_state, result.final_shift_state,
                result.shift_state_reads, result.shift_state_writes);
    std::printf("output:");
    // A printable byte shows as itself, another as two hex digits: "A" and a newline give " A 0a".
    for (unsigned char c : result.standard_output)
        std::printf(c >= 0x20 && c < 0x7f ? " %c" : " %02x", c);
    std::printf("\n");
    for (const auto& violation : result.violations)
        std::printf("violation: %s\n", violation.c_str());
    return result.violations.empty() ? 0 : 1;
}
