/* The harness as QEMU's multiboot loader takes it: one ELF image at 1 MiB whose first
   bytes hold the multiboot header (the loader looks in the first 8 KiB of the file). */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(HarnessEntry)

PHDRS
{
  text PT_LOAD FLAGS(5);    /* R X */
  rodata PT_LOAD FLAGS(4);  /* R */
  data PT_LOAD FLAGS(6);    /* R W */
}

SECTIONS
{
  . = 0x100000;
  kHarnessStart = .;

  .text : {
    KEEP(*(.multiboot))
    *(.text .text.*)
  } :text
  .rodata : ALIGN(4096) {
    *(.rodata .rodata.*)
  } :rodata
  .data : ALIGN(4096) {
    *(.data .data.*)
  } :data
  .bss : ALIGN(4096) {
    *(.bss .bss.*)
    *(COMMON)
  } :data
  . = ALIGN(4096);
  kHarnessEnd = .;

  /* Nothing runs constructors here: every global must be constant-initialised. */
  .init_array : { *(.init_array .init_array.*) *(.ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "the harness has a global that needs a constructor")

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) *(.dtors*)
  }
}
