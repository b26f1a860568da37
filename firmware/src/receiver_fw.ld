/*
 * Memory layout of receiver_fw.
 *
 * Linux remoteproc copies every PT_LOAD segment to its physical address
 * (p_paddr) and zero-fills p_memsz beyond p_filesz, so:
 *   - all loaded bytes lie in the 32 MiB carve-out at 0x1B000000, which the
 *     translation table maps non-cacheable;
 *   - the code image and .data run from the cacheable range at 0x1D800000,
 *     outside the carve-out, and are copied there by the reset code;
 *   - .bss and .stacks belong to no segment (":NONE"), so the loader writes
 *     nothing for them; the reset code clears and fills them.
 */
ENTRY(reset_entry)

CARVEOUT_BASE = 0x1B000000;
CARVEOUT_END  = 0x1D000000;
CACHED_BASE   = 0x1D800000;
CACHED_END    = 0x20000000;

/* Processor-mode stacks, carved down from the stack top in this order. */
__und_stack_size = 8;
__abt_stack_size = 8;
__fiq_stack_size = 64;
__irq_stack_size = 2048;
__svc_stack_size = 8;
__sys_stack_size = 32768;

MEMORY
{
  carveout : ORIGIN = 0x1B000000, LENGTH = 32M
  cached   : ORIGIN = 0x1D800000, LENGTH = 40M
}

PHDRS
{
  tables PT_LOAD;   /* vector table, translation table, resource table */
  code   PT_LOAD;   /* code image: runs at 0x1D800000, loaded in the carve-out */
  reset  PT_LOAD;   /* constructors table, reset code, unwinding tables */
  data   PT_LOAD;   /* initialised data: runs after the code image */
}

SECTIONS
{
  startup 0x1B000000 : { KEEP(*(startup)) } >carveout :tables
  .mmu_tbl 0x1B004000 : { KEEP(*(.mmu_tbl)) } >carveout :tables
  .resource_table 0x1B008000 : { KEEP(*(.resource_table)) } >carveout :tables

  /* Loaded right after the resource table, on a cache-line boundary. */
  .cached_text CACHED_BASE : ALIGN(32)
  {
    __cached_text_start = .;
    *(.text .text.* .rodata .rodata.* .glue_7 .glue_7t .vfp11_veneer .v4_bx)
    . = ALIGN(32);
    __cached_text_end = .;
  } >cached AT>carveout :code
  __cached_text_load = LOADADDR(.cached_text);

  /*
   * The initialisation table. The reset code runs none of its entries, so
   * the firmware is built to need none: every object is constant-initialised
   * and the link fails below if the compiler emits an entry.
   */
  constructors : ALIGN(32)
  {
    __constructors_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors .ctors.*))
    __constructors_end = .;
  } >carveout :reset

  .text : ALIGN(32) { KEEP(*(.reset_text)) } >carveout :reset
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } >carveout :reset
  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } >carveout :reset

  .data : ALIGN(32)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } >cached AT>carveout :data
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(32)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } >cached :NONE

  /* One word that belongs to no stack, then the system stack from an
     8-byte aligned base up to the other modes' stacks. */
  .stacks ALIGN(. + 4, 8) - 4 (NOLOAD) :
  {
    . += 4;
    __sys_stack_base = .;
    . += __sys_stack_size;
    __sys_stack_top = .;
    . += __svc_stack_size;
    __svc_stack_top = .;
    . += __irq_stack_size;
    __irq_stack_top = .;
    . += __fiq_stack_size;
    __fiq_stack_top = .;
    . += __abt_stack_size;
    __abt_stack_top = .;
    . += __und_stack_size;
    __und_stack_top = .;
    __stack_top = .;
  } >cached :NONE

  /DISCARD/ : { *(.fini_array .fini_array.* .dtors .dtors.* .note.* .comment) }

  ASSERT(SIZEOF(startup) == 64, "the vector table is 64 bytes")
  ASSERT(SIZEOF(.mmu_tbl) == 16384, "the translation table is 4096 words")
  ASSERT(SIZEOF(.resource_table) == 148, "the resource table is 148 bytes")
  ASSERT(__constructors_end == __constructors_start,
         "an object needs dynamic initialisation, which the reset code does not run")
  ASSERT(SIZEOF(.data) > 0, "an empty .data would leave an empty load segment at address 0")
  ASSERT(__data_load + SIZEOF(.data) <= CARVEOUT_END, "the loaded image leaves the carve-out")
  ASSERT(LOADADDR(.cached_text) >= ADDR(.resource_table) + SIZEOF(.resource_table),
         "the code image's load area overlaps the resource table")
  ASSERT(__stack_top <= CACHED_END, "the run-time memory leaves the cacheable range")
}
