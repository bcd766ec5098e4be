#!/usr/bin/python3
"""Writes the linked image's PE32 headers in their shortest valid form.

    compact_headers.py PlatformPei.linked.efi PlatformPei.efi

GNU ld's PE output opens with a 128-byte DOS header and stub program and always carries 16
data directories, of which this image uses one, the base relocations (the sixth). The
compact headers are a 64-byte DOS header whose only fields in use are its signature and the
offset of the PE signature (0x40, right after it), the PE signature, the file header, the
optional header with the first six data directories, and one section header: 272 bytes
instead of 456.

The linker makes two sections, the code (with the constant data after it) and the base
relocations, which it places right after the code. The compact headers describe both as
one read-only section: a second section header would cost 40 bytes, and nothing finds the
relocations by their section: a loader reads them through the base relocation directory,
which still gives their address and size. Both are read-only, the image runs in place, and
no loader of this image discards or writes its relocations.

image.ld links the sections for that layout, so their bytes, their addresses, the entry
point and the relocations stay exactly as the linker made them: only the header bytes are
written anew and the file data moves down to the offset that equals its address. The PE
checksum is recomputed.
"""

import argparse
import struct
import sys

import pecoff

DOS_HEADER_SIZE = 0x40
DOS_SIGNATURE = b"MZ"
DOS_PE_OFFSET_FIELD = 0x3C
PE_SIGNATURE_SIZE = 4
FILE_HEADER_SIZE = 20
FILE_HEADER_SECTION_COUNT_FIELD = 2
FILE_HEADER_OPTIONAL_SIZE_FIELD = 16
OPTIONAL_HEADER_FIXED_SIZE = 96  # PE32, up to and with NumberOfRvaAndSizes
OPTIONAL_HEADER_SIZE_OF_CODE_FIELD = 4
OPTIONAL_HEADER_SIZE_OF_DATA_FIELD = 8
OPTIONAL_HEADER_SIZE_OF_HEADERS_FIELD = 60
OPTIONAL_HEADER_DIRECTORY_COUNT_FIELD = 92
DIRECTORY_SIZE = 8
SECTION_HEADER_SIZE = 40
SECTION_VIRTUAL_SIZE_FIELD = 8
SECTION_RAW_SIZE_FIELD = 16
SECTION_RAW_OFFSET_FIELD = 20

# The linker's sections, in their order; the compact headers give them one header.
LINKED_SECTIONS = [".text", ".reloc"]
COMPACT_SECTION_COUNT = 1

# Every directory up to the base relocations, the last one the image uses.
KEPT_DIRECTORIES = pecoff.DIRECTORY_BASE_RELOCATION + 1


def compact_size(section_count=COMPACT_SECTION_COUNT):
    """Where the compact headers end, and so where the first section has to start."""
    return (DOS_HEADER_SIZE + PE_SIGNATURE_SIZE + FILE_HEADER_SIZE + OPTIONAL_HEADER_FIXED_SIZE
            + KEPT_DIRECTORIES * DIRECTORY_SIZE + section_count * SECTION_HEADER_SIZE)


def compact(linked):
    """The linked image with compact headers; raises PeError when it was not linked for them
    or uses a directory that the compact headers drop."""
    image = pecoff.PeImage(linked)
    size = compact_size()
    names = [s.name for s in image.sections]
    if names != LINKED_SECTIONS:
        raise pecoff.PeError("sections %s: image.ld links exactly %s"
                             % (", ".join(names), ", ".join(LINKED_SECTIONS)))
    if image.sections[0].rva != size:
        raise pecoff.PeError("the headers end at 0x%X, but the code starts at 0x%X (image.ld "
                             "places it)" % (size, image.sections[0].rva))
    for index, (rva, length) in enumerate(image.directories[KEPT_DIRECTORIES:],
                                          KEPT_DIRECTORIES):
        if rva or length:
            raise pecoff.PeError("data directory %d is in use; the compact headers keep only "
                                 "the first %d" % (index, KEPT_DIRECTORIES))
    end = size
    virtual_end = size
    for section in image.sections:
        if section.rva != end or section.rva % image.file_alignment:
            raise pecoff.PeError("section %s at 0x%X does not follow the one before it (0x%X)"
                                 % (section.name, section.rva, end))
        if section.raw_offset + section.raw_size > len(linked):
            raise pecoff.PeError("section %s has file data past the end" % section.name)
        if section.virtual_size > section.raw_size:
            raise pecoff.PeError("section %s has zero-fill" % section.name)
        end = section.rva + section.raw_size
        virtual_end = section.rva + section.virtual_size

    out = bytearray(DOS_HEADER_SIZE)
    out[: len(DOS_SIGNATURE)] = DOS_SIGNATURE
    struct.pack_into("<I", out, DOS_PE_OFFSET_FIELD, DOS_HEADER_SIZE)

    start = image.pe_offset
    file_header = bytearray(linked[start : start + PE_SIGNATURE_SIZE + FILE_HEADER_SIZE])
    optional_size = OPTIONAL_HEADER_FIXED_SIZE + KEPT_DIRECTORIES * DIRECTORY_SIZE
    struct.pack_into("<H", file_header, PE_SIGNATURE_SIZE + FILE_HEADER_SECTION_COUNT_FIELD,
                     COMPACT_SECTION_COUNT)
    struct.pack_into("<H", file_header, PE_SIGNATURE_SIZE + FILE_HEADER_OPTIONAL_SIZE_FIELD,
                     optional_size)
    out += file_header

    optional = bytearray(linked[image.optional_offset : image.optional_offset + optional_size])
    struct.pack_into("<I", optional, OPTIONAL_HEADER_SIZE_OF_HEADERS_FIELD, size)
    struct.pack_into("<I", optional, OPTIONAL_HEADER_DIRECTORY_COUNT_FIELD, KEPT_DIRECTORIES)
    # The one section is the code's: the relocations are read-only data inside it, as the
    # constant data is.
    struct.pack_into("<I", optional, OPTIONAL_HEADER_SIZE_OF_CODE_FIELD, end - size)
    struct.pack_into("<I", optional, OPTIONAL_HEADER_SIZE_OF_DATA_FIELD, 0)
    out += optional

    # The code's own header, stretched over the relocations after it.
    at = image.section_table_offset
    header = bytearray(linked[at : at + SECTION_HEADER_SIZE])
    struct.pack_into("<I", header, SECTION_VIRTUAL_SIZE_FIELD, virtual_end - size)
    struct.pack_into("<I", header, SECTION_RAW_SIZE_FIELD, end - size)
    struct.pack_into("<I", header, SECTION_RAW_OFFSET_FIELD, size)
    out += header
    assert len(out) == size

    for section in image.sections:
        out += linked[section.raw_offset : section.raw_offset + section.raw_size]

    compacted = pecoff.PeImage(bytes(out))
    struct.pack_into("<I", out, compacted.checksum_offset,
                     pecoff.pe_checksum(out, compacted.checksum_offset))
    return bytes(out)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("linked", help="the linker's image, linked for the compact headers")
    parser.add_argument("image", help="where to write the image with compact headers")
    args = parser.parse_args(argv)
    with open(args.linked, "rb") as f:
        linked = f.read()
    try:
        image = compact(linked)
    except pecoff.PeError as error:
        print("compact_headers: %s: %s" % (args.linked, error), file=sys.stderr)
        return 1
    with open(args.image, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
