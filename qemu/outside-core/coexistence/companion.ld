/* The coexistence companion: a PE32 image that runs where it lies in the package's PEI
   volume, which that firmware's SEC copies to RAM. File offsets equal addresses (the
   section and file alignments are one page, the headers fill the first), and the zero-fill
   data is written out as zeros inside the data section, so that nothing needs loading. */
SECTIONS
{
  .text __image_base__ + 0x1000 : { *(.text) *(.text.*) *(.rodata) *(.rodata.*) }
  .data BLOCK(__section_alignment__) : { *(.data) *(.data.*) *(.bss) *(.bss.*) *(COMMON) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  /DISCARD/ : { *(.comment) *(.note.GNU-stack) *(.note.gnu.property) *(.eh_frame) }
}
