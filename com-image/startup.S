/*
 * Entry of a .COM: DOS jumps to 0100h with CS=DS=ES=SS on the PSP and a
 * zero word on the stack (for a RET to reach the PSP's INT 20h). Popping
 * that word is the one byte that points ES at segment 0, where the BIOS
 * keeps the shift-state byte; nothing ever returns to the PSP, and nothing
 * else loads ES (the build checks both). The rest needs no setting up: the
 * code runs on any 8086 or later and has no data to clear. dos_entry,
 * which the linker script puts right here, follows.
 */
        .section .startup, "ax"
        .code16
        .globl _start
_start:
        pop     %es

        .section .note.GNU-stack, "", @progbits
