/* Our own firmware: the foundation executes in place from the ROM that ends at 4 GiB,
   with its data and stack in RAM. kRomBase (where the ROM starts) comes from the command
   line. The code starts after the volume header (0x48 bytes), the foundation file's
   header (24) and its section's header (4), where the ROM builder places it; the reset
   stub and vector take the last 256 bytes, in the volume top file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(ResetVector)

kRomCode = kRomBase + 0x64;
kRomRam = 0x100000;

SECTIONS
{
  .text kRomCode : {
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
  }
  /* Nothing runs constructors here: every global must be constant-initialised. */
  .init_array : { *(.init_array .init_array.*) *(.ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "the foundation has a global that needs a constructor")

  .data kRomRam : AT(ALIGN(LOADADDR(.rodata) + SIZEOF(.rodata), 4)) {
    kRomDataStart = .;
    *(.data .data.*)
    kRomDataEnd = .;
  }
  kRomDataLoad = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(16) {
    kRomBssStart = .;
    *(.bss .bss.*)
    *(COMMON)
    kRomBssEnd = .;
  }
  /* What the cold boot leaves for the wake: RAM that the start-up neither loads nor
     clears. */
  .resume (NOLOAD) : ALIGN(4096) {
    *(.resume)
  }
  kRomRamEnd = .;

  .reset 0xFFFFFF00 : {
    KEEP(*(.reset.stub))
    . = 0xF0;
    KEEP(*(.reset.vector))
  }
  ASSERT(SIZEOF(.reset) == 0x100, "the reset vector must be the ROM's last 16 bytes")

  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.fini_array*) *(.dtors*)
  }
}
