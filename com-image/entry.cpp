// Where a command starts and ends under DOS. The startup falls through into
// dos_entry, which the linker script places right behind it; the command's
// main, compiled for DOS as command_main, is inlined into it. Every command
// ends with its message, whose write ends the program itself, so the
// terminate below is there for a command that returns, and otherwise
// compiled away.
#include <stdint.h>

int command_main();

namespace {

// Terminate (int 21h, AH=4Ch) with the status in AL. Never returns, so AH
// may be overwritten although it came in as part of an input.
[[noreturn]] inline void dos_terminate(uint8_t status)
{
    asm volatile("movb $0x4c, %%ah\n\t"
                 "int $0x21"
                 :
                 : "a"(status));
    __builtin_unreachable();
}

} // namespace

extern "C" [[noreturn]] __attribute__((section(".startup.entry"), used)) void dos_entry()
{
    dos_terminate(static_cast<uint8_t>(command_main()));
}
