// The console under DOS: standard output is handle 1, written through int 21h.
#include "console/console.h"

#include <stdint.h>

namespace {

// Write to standard output (int 21h, AH=40h, handle 1 in BX): CX bytes from
// DS:DX. DOS changes AX, the count written or an error code with carry set,
// and the flags. True when all of it went.
inline bool dos_write_standard_output(const char* data, uint16_t length)
{
    bool failed;
    uint16_t written;
    uint16_t asked = length;
    // CX comes back as it went; naming it an output lets the count be
    // checked against the register itself.
    asm volatile("movw $1, %%bx\n\t"
                 "movb $0x40, %%ah\n\t"
                 "int $0x21"
                 : "=@ccc"(failed), "=a"(written), "+c"(asked)
                 : "d"(data)
                 : "bx", "memory");
    return !failed && written == asked;
}

} // namespace

// A full disk shows as a short count. The status alone says so: each byte
// of a .COM this small counts, and DOS has no program name to put in a line.
int put_bytes(const char* bytes, unsigned length)
{
    return dos_write_standard_output(bytes, static_cast<uint16_t>(length)) ? 0 : 1;
}
