/* Compal E88 flash image: executed in place from NOR flash behind the phone maker's boot
 * loader, which keeps 0x0000-0x1FFF and enters the image at 0x20F8. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY
{
  LOADER (rx) : ORIGIN = 0x00000000, LENGTH = 0x2000
  FLASH  (rx) : ORIGIN = 0x00002000, LENGTH = 0x1FE000
  LRAM   (rw) : ORIGIN = 0x00800000, LENGTH = 0x40000
}

_compal_loader_start = ORIGIN(LOADER);
_compal_loader_end = ORIGIN(LOADER) + LENGTH(LOADER);

/* Stack tops: FIQ, IRQ (1 KiB each) and supervisor, growing down. */
_fiq_stack_top = 0x83FFF0;
_irq_stack_top = 0x83FBF0;
_svc_stack_top = 0x83F7F0;

/* Two loadable segments and no more: what goes into flash from 0x2000, and what runs from RAM
 * (its bytes stored in flash after the constants). The ELF file and program headers belong to
 * neither: left to itself, a linker whose page size is larger than 0x2000 (binutils 2.44)
 * loads them at address 0 with the first segment, over the boot loader's flash. */
PHDRS
{
  flash PT_LOAD;
  ram PT_LOAD;
}

SECTIONS
{
  /* 160-byte image header: name and revision string. */
  .compal.header 0x2000 : {
    _compal_header_start = .;
    KEEP(*(.compal.header))
    . = 0xA0;
    _compal_header_end = .;
  } > FLASH :flash =0

  /* Exception vector block: seven branch words, seven RAM slot words, zero fill. */
  .text.exceptions 0x20A0 : {
    _exceptions = .;
    KEEP(*(.text.exceptions))
    . = 0x58;
  } > FLASH =0

  /* Entry point and start-up code, zero filled up to the program code. */
  .text.start 0x20F8 : {
    KEEP(*(.text.start))
    . = 0xE8;
  } > FLASH =0

  .text 0x21E0 : {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  } > FLASH =0

  /* Constructor table: a skipped first word, the constructors, a terminating zero. The
   * firmware has no global constructors, so the table is two zero words. */
  .ctors : ALIGN(4) {
    _ctor_start = .;
    LONG(0)
    KEEP(*(.init_array .init_array.* .ctors .ctors.*))
    LONG(0)
    _ctor_end = .;
    _dtor_start = .;
    LONG(0)
    KEEP(*(.fini_array .fini_array.* .dtors .dtors.*))
    LONG(0)
    _dtor_end = .;
  } > FLASH

  .rodata : ALIGN(4) {
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

  /* Initialised data: run from RAM at 0x800100, its copy follows the read-only data. */
  .data 0x800100 : ALIGN(4) {
    _data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
  } > LRAM AT> FLASH :ram
  __data_start = LOADADDR(.data);
  __data_end = LOADADDR(.data) + SIZEOF(.data);

  /* RAM-resident code: copied from flash after the data. */
  .ramtext : ALIGN(4) {
    _ramtext_start = .;
    *(.ramtext .ramtext.*)
    . = ALIGN(4);
  } > LRAM AT> FLASH
  __ramtext_start = LOADADDR(.ramtext);
  __ramtext_end = LOADADDR(.ramtext) + SIZEOF(.ramtext);

  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > LRAM :ram
  _end = __bss_end;

  /DISCARD/ : { *(.ARM.attributes.discard) }
}

ASSERT(SIZEOF(.compal.header) == 0xA0, "image header must be 160 bytes")
ASSERT(SIZEOF(.text.exceptions) == 0x58, "exception vector block overflows into the entry point")
ASSERT(SIZEOF(.text.start) == 0xE8, "start-up code overflows into the program code at 0x21E0")
ASSERT(_ctor_end - _ctor_start == 8, "the firmware must have no global constructors")
ASSERT(__bss_end <= _svc_stack_top - 0x1000, "RAM data runs into the supervisor stack")
