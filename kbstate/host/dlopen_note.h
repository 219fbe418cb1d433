// freedesktop.org's dlopen metadata: an ELF note (.note.dlopen, owner
// "FDO", type 0x407c0c0a) naming a library the program loads with dlopen,
// for packaging tools to find where no DT_NEEDED entry names it. JSON is
// the note's text as an assembler string, its quotes escaped (\\\").
#pragma once

#define LOCKKEYS_DLOPEN_NOTE(JSON)                                                                                \
    asm(".pushsection .note.dlopen, \"a\", @note\n\t"                                                              \
        ".balign 4\n\t"                                                                                            \
        ".long 4\n\t"                                                                                              \
        ".long 2f - 1f\n\t"                                                                                        \
        ".long 0x407c0c0a\n\t"                                                                                     \
        ".asciz \"FDO\"\n"                                                                                         \
        "1:\n\t"                                                                                                   \
        ".asciz \"" JSON "\"\n"                                                                                    \
        "2:\n\t"                                                                                                   \
        ".balign 4\n\t"                                                                                            \
        ".popsection")
