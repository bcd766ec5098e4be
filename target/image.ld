/* The shipped image keeps only what runs in place from flash: code, constant data and the
   base relocations that let it be placed at any address. Anything else that a source brings
   along (writable data, zero-fill, constructor lists) is left to the linker's orphan
   placement, so it shows up as a section of its own and the image checks reject it. */
SECTIONS
{
  /* File offsets equal addresses: the image runs where it lies in the volume. The code
     starts where compact_headers.py ends the headers it writes in place of the linker's:
     DOS header 64, PE signature 4, file header 20, optional header 96 with six data
     directories 48, one section header 40. It checks that this is where .text is. The
     constant data shares the code's read-only section: a section of its own would cost a
     section header and the padding up to its alignment. The base relocations follow the
     code directly, and the compact headers describe both with the code's one header. */
  /* The build inserts here a rule that discards every function and table section nothing
     reaches from the entry point (dead_sections.py): the declining hook stubs and the hook
     bodies that the one-unit build calls directly and inlines, but whose bodies GCC still
     emits, as it drops the hook table that names them only after deciding what to output.
     ld links a reference to a discarded section without a word, so image.relocations fails
     when anything refers to one. */
  . = 0x110;
  .text __image_base__ + . : { *(.text) *(.text.*) *(.rodata) *(.rodata.*) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  /DISCARD/ : { *(.comment) *(.note.GNU-stack) *(.note.gnu.property) }
}
