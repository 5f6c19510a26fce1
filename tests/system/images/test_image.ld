/* Small bare-metal test images for the virtual board: the firmware's flash layout (header at
 * 0x2000, vector block at 0x20A0, entry at 0x20F8), code and constants in flash, scratch data
 * in SRAM from 0x800100. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

/* Flash from 0x2000 and the SRAM scratch; the ELF headers are loaded nowhere. */
PHDRS
{
  flash PT_LOAD;
  ram PT_LOAD;
}

SECTIONS
{
  .header 0x2000 : { KEEP(*(.header)) . = 0xA0; } :flash =0
  .vectors 0x20A0 : { KEEP(*(.vectors)) . = 0x58; } =0
  .text 0x20F8 : {
    KEEP(*(.text.start))
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  .bss 0x800100 (NOLOAD) : { *(.bss .bss.*) } :ram
  /DISCARD/ : { *(.ARM.attributes) }
}
