/*
 * Entry of a .COM: DOS jumps to 0100h with CS=DS=ES=SS on the PSP.
 * The compiled code needs a 386, so the check comes first, in 8086
 * instructions only: on an 8086 or a 286 anything after it would crash.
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
        and     $0xf0, %ah      /* ZF: a 286; SF: an 8086 */
        jle     too_old

        .arch i386
        movzwl  %sp, %esp       /* the compiled code addresses the stack by ESP */
        calll   main
exit:   movb    $0x4c, %ah      /* terminate, with the status in AL */
        int     $0x21

        .arch i8086, nojumps
too_old:
        mov     $too_old_text, %dx
        movb    $0x09, %ah      /* print a "$"-terminated string */
        int     $0x21
        movb    $1, %al
        jmp     exit
too_old_text:
        .ascii  "needs a 386 or later\r\n$"

        .section .note.GNU-stack, "", @progbits
