/* A .COM image: one segment, loaded at offset 0100h behind the PSP, entered
   at its first byte. Code first, then read-only data; nothing else. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.startup))
        startup_end = .;
        KEEP(*(.startup.entry))
        *(.text .text.*)
    }
    /* Apart from the code, so that the build's check of the instructions
       reads code only. */
    .rodata : { *(.rodata .rodata.* .data .data.*) }
    image_end = .;

    /* Nothing clears memory behind the image, so no zero-filled data. */
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) }
    /* Nothing runs constructors or destructors of global objects. */
    .ctors (NOLOAD) : { KEEP(*(.init_array* .ctors* .fini_array* .dtors*)) }

    /DISCARD/ : {
        *(.eh_frame*) *(.note*) *(.comment*)
        *(.got*) *(.igot*) *(.rel*) *(.debug*)
    }
}

ASSERT(_start == 0x100, "DOS enters a .COM at 0100h: the startup must come first")
ASSERT(dos_entry == startup_end, "the startup falls through into dos_entry: it must follow it")
ASSERT(SIZEOF(.bss) == 0, "zero-filled data would need clearing at start")
ASSERT(SIZEOF(.ctors) == 0, "a global object's constructor or destructor would never run")
/* DOS loads a .COM into one 64 KiB segment; leave room for the stack. */
ASSERT(image_end <= 0xF000, "the image leaves no room for the stack")
