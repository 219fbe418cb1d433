// The byte in the BIOS data area of a real-mode PC. Each operation is one
// one-byte move; nothing else in the area is touched, and no BIOS or DOS
// service is called. 8086 instructions only.
#include "kbstate/kbstate.h"

namespace {

// 0040:0017 reached as 0000:0417, the same byte, through ES, which the
// startup set to 0 from the zero word DOS leaves on a .COM's stack. DS stays
// on the program's own segment for its messages. ES is then no longer DS,
// which only string instructions assume: the build refuses any, and any
// other load of ES.
inline constexpr uint16_t bios_data_offset = SHIFT_STATE_SEGMENT * 16 + SHIFT_STATE_OFFSET;
static_assert(bios_data_offset == 0x417);

// A "memory" clobber each, so that the moves keep their place beside the
// guard's asms. Each changes only its output: the register read into, or
// the byte.
inline uint8_t es_read_byte()
{
    uint8_t value;
    asm volatile("movb %%es:%c1, %0" : "=q"(value) : "i"(bios_data_offset) : "memory");
    return value;
}

inline void es_write_byte(uint8_t value)
{
    asm volatile("movb %0, %%es:%c1" : : "q"(value), "i"(bios_data_offset) : "memory");
}

} // namespace

uint8_t read_shift_state()
{
    return es_read_byte();
}

void write_shift_state(uint8_t value)
{
    es_write_byte(value);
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
