// The byte in the BIOS data area of a real-mode PC. Each operation is one
// one-byte move; nothing else in the area is touched, and no BIOS or DOS
// service is called. 8086 instructions only.
#include "kbstate/kbstate.h"

namespace {

// 0040:0017 reached as 0000:0417, the same byte: a zero costs one byte
// less to make than 0040h.
inline constexpr uint16_t bios_data_offset = SHIFT_STATE_SEGMENT * 16 + SHIFT_STATE_OFFSET;
static_assert(bios_data_offset == 0x417);

// ES reaches the BIOS data area; DS stays on the program's own segment for
// its messages. ES is then no longer DS, which only string instructions
// assume: the build refuses any. The asm is not volatile and its output
// stands for "ES is loaded": GCC merges the load that a read and the write
// after it each ask for. Changes ES, the register it yields and the flags.
inline uint16_t reach_bios_data()
{
    uint16_t loaded;
    asm("xorw %0, %0\n\t"
        "movw %0, %%es"
        : "=r"(loaded)
        :
        : "cc");
    return loaded;
}

// The moves themselves take the token as an input so they follow the load,
// and a "memory" clobber so they keep their place beside the guard's asms.
// Each changes only its output: the register read into, or the byte.
inline uint8_t es_read_byte(uint16_t es_loaded)
{
    uint8_t value;
    asm volatile("movb %%es:%c2, %0" : "=q"(value) : "X"(es_loaded), "i"(bios_data_offset) : "memory");
    return value;
}

inline void es_write_byte(uint16_t es_loaded, uint8_t value)
{
    asm volatile("movb %0, %%es:%c2" : : "q"(value), "X"(es_loaded), "i"(bios_data_offset) : "memory");
}

} // namespace

uint8_t read_shift_state()
{
    return es_read_byte(reach_bios_data());
}

void write_shift_state(uint8_t value)
{
    es_write_byte(reach_bios_data(), value);
}

// The keyboard interrupt is the other writer of the byte: held off, a key
// pressed between the read and the write is taken in after the write.
// The flags wait on the stack from the one asm to the other: the first
// moves SP down by a word and clears IF, the second moves SP back and puts
// every flag back. Nothing between them may move SP; the build checks the
// image for that. "memory" keeps the byte's moves between them.
shift_state_guard::shift_state_guard()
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
