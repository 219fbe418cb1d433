/* A .COM image: one segment, loaded at offset 0100h behind the PSP, entered
   at its first byte. Only code and read-only data are kept. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        *(.text .text.*)
        *(.rodata .rodata.* .data .data.*)
    }
    image_end = .;

    /* Nothing clears memory behind the image, so no zero-filled data. */
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) }

    /DISCARD/ : {
        *(.eh_frame*) *(.note*) *(.comment*) *(.init_array*) *(.fini_array*)
        *(.ctors*) *(.dtors*) *(.got*) *(.igot*) *(.rel*) *(.debug*)
    }
}

ASSERT(_start == 0x100, "DOS enters a .COM at 0100h: the startup must come first")
ASSERT(SIZEOF(.bss) == 0, "zero-filled data would need clearing at start")
/* DOS loads a .COM into one 64 KiB segment; leave room for the stack. */
ASSERT(image_end <= 0xF000, "the image leaves no room for the stack")
