// The console under DOS: standard output is handle 1, written through int 21h.
#include "console/console.h"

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
// DS:DX. DOS puts the count written, or an error code with carry set, in AX.
// The count is checked in the asm: carry comes out set on an error or when
// fewer bytes went than were asked (a full disk), and sbb/neg make it the
// status, 0 or 1, without the 386's setcc. An int, so that GCC has nothing
// to widen. Changes AX, BX and the flags.
inline int dos_write_standard_output(uint16_t data, uint16_t length)
{
    int status;
    asm volatile("movw $1, %%bx\n\t"
                 "movb $0x40, %%ah\n\t"
                 "int $0x21\n\t"
                 "jc 0f\n\t"
                 "cmpw %%cx, %%ax\n"
                 "0:\n\t"
                 "sbbw %%ax, %%ax\n\t"
                 "negw %%ax"
                 : "=a"(status)
                 : "d"(data), "c"(length)
                 : "bx", "cc", "memory");
    return status;
}

} // namespace

// A full disk shows as a short count. The status alone says so: each byte
// of a .COM this small counts, and DOS has no program name to put in a line.
int put_bytes(const char* bytes, unsigned length)
{
    return dos_write_standard_output(load_word(bytes), load_word(length));
}
