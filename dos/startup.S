/*
 * Entry of a .COM: DOS jumps to 0100h with CS=DS=ES=SS on the PSP.
 * The compiled code needs a 386, so the check comes first, in 8086
 * instructions only: on an 8086 or a 286 anything after it would crash.
 * A 386 goes on into dos_entry, which the linker script puts right here.
 * SP is left as DOS set it and ESP's top half is not cleared: push and pop
 * use SP alone, and the build refuses code that addresses memory through
 * ESP.
 */
#undef i386     /* the compiler predefines it; here it names an architecture */
        .code16
        .arch i8086, nojumps
        .section .startup, "ax"
        .globl _start
_start:
        /* FLAGS bits 12-15 read back all set on an 8086/186 and all clear
           on a 286 in real mode; a 386 keeps bits 12-14 as written. What
           AL puts in the low byte is arithmetic flags only. */
        pushf
        movb    $0x70, %ah
        push    %ax
        popf
        pushf
        pop     %ax
        popf                    /* the flags DOS gave us, IF included */
        /* AH is F0h on an 8086, 00h on a 286, 70h on a 386: doubling it
           carries only on the first and is zero only on the second. */
        add     %ah, %ah
        ja      run_command
        mov     $too_old_text, %dx
        movb    $0x09, %ah      /* print a "$"-terminated string */
        int     $0x21
        mov     $0x4c01, %ax    /* terminate, status 1 */
        int     $0x21
too_old_text:
        .ascii  "needs a 386\r\n$"
run_command:                    /* dos_entry follows */

        .section .note.GNU-stack, "", @progbits
