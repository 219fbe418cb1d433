// The byte in the BIOS data area of a real-mode PC. Each operation is one
// one-byte move at 0040:0017; nothing else in the area is touched, and no
// BIOS or DOS service is called.
#include "kbstate/kbstate.h"

namespace {

// FS (a 386 register) reaches the BIOS data area, leaving DS and ES, which
// the compiled code takes to be the program's own segment, alone. The asm is
// not volatile and its output stands for "FS is loaded": GCC merges the load
// that a read and the write after it each ask for. Changes FS only; the push
// and pop leave SP as it was.
inline uint16_t reach_bios_data()
{
    uint16_t loaded;
    asm("pushw %1\n\t"
        "popw %%fs"
        : "=r"(loaded)
        : "i"(SHIFT_STATE_SEGMENT));
    return loaded;
}

// The moves themselves take the token as an input so they follow the load,
// and a "memory" clobber so they keep their place beside the guard's asms.
// Each changes only its output: the register read into, or the byte.
template <uint16_t Offset>
inline uint8_t fs_read_byte(uint16_t fs_loaded)
{
    uint8_t value;
    asm volatile("movb %%fs:%c2, %0" : "=q"(value) : "X"(fs_loaded), "i"(Offset) : "memory");
    return value;
}

template <uint16_t Offset>
inline void fs_write_byte(uint16_t fs_loaded, uint8_t value)
{
    asm volatile("movb %0, %%fs:%c2" : : "q"(value), "X"(fs_loaded), "i"(Offset) : "memory");
}

} // namespace

uint8_t read_shift_state()
{
    return fs_read_byte<SHIFT_STATE_OFFSET>(reach_bios_data());
}

void write_shift_state(uint8_t value)
{
    fs_write_byte<SHIFT_STATE_OFFSET>(reach_bios_data(), value);
}

// The keyboard interrupt is the other writer of the byte: held off, a key
// pressed between the read and the write is taken in after the write.
// The flags wait on the stack from the one asm to the other: the first
// moves SP down by a word and clears IF, the second moves SP back and puts
// every flag back. Nothing between them may move SP; the build checks the
// image for that. "memory" keeps the byte's moves between them.
shift_state_guard::shift_state_guard()
    : held_(0)
{
    asm volatile("pushfw\n\t"
                 "cli"
                 :
                 :
                 : "memory");
}

// Puts back the interrupt flag as it was, rather than turning it on.
shift_state_guard::~shift_state_guard()
{
    asm volatile("popfw" : : : "cc", "memory");
}
