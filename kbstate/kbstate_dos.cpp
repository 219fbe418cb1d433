// The byte in the BIOS data area of a real-mode PC. Each operation is one
// one-byte move at 0040:0017; nothing else in the area is touched, and no
// BIOS or DOS service is called.
#include "kbstate/kbstate.h"

namespace {

// FS (a 386 register) reaches the BIOS data area, leaving DS and ES, which
// the compiled code takes to be the program's own segment, alone.
inline void load_fs(uint16_t segment)
{
    asm volatile("movw %0, %%fs" : : "r"(segment));
}

template <uint16_t Offset>
inline uint8_t fs_read_byte()
{
    uint8_t value;
    asm volatile("movb %%fs:%c1, %0" : "=q"(value) : "i"(Offset));
    return value;
}

template <uint16_t Offset>
inline void fs_write_byte(uint8_t value)
{
    asm volatile("movb %0, %%fs:%c1" : : "q"(value), "i"(Offset));
}

inline uint16_t save_flags()
{
    uint16_t flags;
    asm volatile("pushfw; popw %0" : "=r"(flags) :);
    return flags;
}

inline void disable_interrupts()
{
    asm volatile("cli");
}

// Puts back the interrupt flag as it was, rather than turning it on.
inline void restore_flags(uint16_t flags)
{
    asm volatile("pushw %0; popfw" : : "r"(flags) : "cc");
}

} // namespace

uint8_t read_shift_state()
{
    load_fs(SHIFT_STATE_SEGMENT);
    return fs_read_byte<SHIFT_STATE_OFFSET>();
}

void write_shift_state(uint8_t value)
{
    load_fs(SHIFT_STATE_SEGMENT);
    fs_write_byte<SHIFT_STATE_OFFSET>(value);
}

// The keyboard interrupt is the other writer of the byte: held off, a key
// pressed between the read and the write is taken in after the write.
shift_state_guard::shift_state_guard()
    : held_(save_flags())
{
    disable_interrupts();
}

shift_state_guard::~shift_state_guard()
{
    restore_flags(held_);
}
