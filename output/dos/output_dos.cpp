// The console under DOS: standard output is handle 1, written through int 21h.
#include "output/output.h"

#include <stdint.h>

namespace {

// A 16-bit value into a register with a 16-bit move: left to itself GCC
// loads addresses and counts with 32-bit moves, two or three bytes longer.
// Not volatile, so that two writes that differ only in what they write can
// share the rest. Changes only the register it yields.
template <typename Value>
inline uint16_t load_word(Value value)
{
    uint16_t loaded;
    asm("movw %w1, %0" : "=r"(loaded) : "ri"(value));
    return loaded;
}

// Write to standard output (int 21h, AH=40h, handle 1 in BX): CX bytes from
// DS:DX; then terminate (AH=4Ch) with the status in AL. DOS puts the count
// written, or an error code with carry set, in AX. Carry is set after the
// jc or the cmp on an error or when fewer bytes went than were asked (a
// full disk), and adc adds it to AL: status 0 or 1, without the 386's setcc
// and without a second asm to carry it to the exit. Never returns.
[[noreturn]] inline void dos_write_and_terminate(uint16_t data, uint16_t length)
{
    asm volatile("movw $1, %%bx\n\t"
                 "movb $0x40, %%ah\n\t"
                 "int $0x21\n\t"
                 "jc 0f\n\t"
                 "cmpw %%cx, %%ax\n"
                 "0:\n\t"
                 "movw $0x4c00, %%ax\n\t"
                 "adcb $0, %%al\n\t"
                 "int $0x21"
                 :
                 : "d"(data), "c"(length)
                 : "ax", "bx", "cc", "memory");
    __builtin_unreachable();
}

} // namespace

// A full disk shows as a short count. The status alone says so: each byte
// of a .COM this small counts, and DOS has no program name to put in a line.
int put_bytes(const char* bytes, unsigned length)
{
    dos_write_and_terminate(load_word(bytes), load_word(length));
}

// The second message's address is the first's plus its length, and its
// length the first's plus the difference: with the two in registers from
// opaque loads, GCC makes them an add of register to register and an inc
// (or add) in place of two more 3-byte loads.
int put_bytes_either(const char* both, unsigned first_length, unsigned second_length, bool first)
{
    uint16_t at = load_word(both);
    uint16_t length = load_word(first_length);
    if (!first) {
        at += length;
        length += static_cast<uint16_t>(second_length - first_length);
    }
    dos_write_and_terminate(at, length);
}
