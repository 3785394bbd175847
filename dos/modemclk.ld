/* MODEMCLK.COM: one segment, loaded at offset 100h after the program
   segment prefix. Code, constants and data come straight from the file;
   the zeroed data and the stacks follow the image and are cleared by the
   start-up. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : {
    *(.text.start)
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  .data : {
    *(.data .data.*)
  }
  __image_end = .;
  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    __bss_end = .;
  }

  /* Nothing runs constructors: a static object that needs one at run time
     breaks the build here instead of being left unconstructed. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "a static initialiser needs code at run time; the DOS program runs none")
  .fini_array : { *(.fini_array .fini_array.* .dtors .dtors.*) }
  ASSERT(SIZEOF(.fini_array) == 0, "a static destructor; the DOS program runs none")

  /* Code for a fixed address only: position-independent code would need a
     table of addresses that nothing here fills in. */
  .got : { *(.got .got.plt .igot .igot.plt) *(.plt .iplt) }
  ASSERT(SIZEOF(.got) == 0, "position-independent code; build with -fno-pie")

  /* The segment holds the prefix, the image, the zeroed data and the stacks. */
  ASSERT(__bss_end <= 0xFFF0, "the program does not fit in one 64 KiB segment")

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.debug*)
  }
}
