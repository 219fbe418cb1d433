/*
 * Entry of a .COM: DOS jumps to 0100h with CS=DS=ES=SS on the PSP. Nothing
 * needs setting up: the compiled code runs on any 8086 or later, keeps to
 * SP as DOS set it, and has no data to clear. So the startup is this label
 * alone, and dos_entry, which the linker script puts right here, is the
 * first instruction.
 */
        .section .startup, "ax"
        .globl _start
_start:

        .section .note.GNU-stack, "", @progbits
