"""Reads an IA32 PE32 image and places it at another address, through pefile (Debian's
python3-pefile), a PE/COFF parser of its own beside UEFIExtract: the image tools read
headers, sections and base relocations only through it.

    image = PeImage(open("PlatformPei.efi", "rb").read())
    print(hex(image.entry_point_rva), [s.name for s in image.sections])
    placed = image.rebased(0xFFF8_0400)  # relocations applied, ImageBase and CheckSum updated

The image keeps six data directories, up to the base relocations (the sixth). pefile loads
directories in an order of its own, in which the debug directory (the seventh) comes before
the base relocations, and stops at the first one the header does not have; with six it would
never load the relocations, so they are read here with parse_relocations_directory.
"""

import os
import struct
import sys

try:
    import pefile
except ImportError:
    # Debian's python3-pefile is seen by Debian's own interpreter only; another python3 may
    # come first on PATH.
    sys.exit("%s: %s cannot import pefile: run it with /usr/bin/python3, which sees Debian's "
             "python3-pefile (scripts/setup installs it)"
             % (os.path.basename(sys.argv[0] or "pecoff.py"), sys.executable))

MACHINE_I386 = 0x014C
PE32_MAGIC = 0x010B
SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER = 11

FILE_RELOCS_STRIPPED = 0x0001

SCN_CNT_CODE = 0x0000_0020
SCN_CNT_INITIALIZED_DATA = 0x0000_0040
SCN_CNT_UNINITIALIZED_DATA = 0x0000_0080
SCN_MEM_EXECUTE = 0x2000_0000
SCN_MEM_READ = 0x4000_0000
SCN_MEM_WRITE = 0x8000_0000

DIRECTORY_BASE_RELOCATION = 5

REL_BASED_ABSOLUTE = 0
REL_BASED_HIGHLOW = 3


class PeError(Exception):
    """The file is not a PE32 image this tool can handle."""


class Section:
    def __init__(self, header):
        self.name = header.Name.rstrip(b"\0").decode("ascii", "replace")
        self.virtual_size = header.Misc_VirtualSize
        self.rva = header.VirtualAddress
        self.raw_size = header.SizeOfRawData
        self.raw_offset = header.PointerToRawData
        self.characteristics = header.Characteristics

    def holds_rva(self, rva):
        return self.rva <= rva < self.rva + max(self.virtual_size, self.raw_size)


def parse(data):
    try:
        return pefile.PE(data=bytes(data), fast_load=True)
    except pefile.PEFormatError as error:
        raise PeError(str(error)) from None


class PeImage:
    def __init__(self, data):
        self.data = bytes(data)
        pe = parse(self.data)
        self._pe = pe
        self.pe_offset = pe.DOS_HEADER.e_lfanew
        header = pe.FILE_HEADER
        self.machine = header.Machine
        self.timestamp = header.TimeDateStamp
        self.characteristics = header.Characteristics
        self.optional_size = header.SizeOfOptionalHeader
        optional = pe.OPTIONAL_HEADER
        self.optional_offset = optional.get_file_offset()
        self.magic = optional.Magic
        if self.magic != PE32_MAGIC:
            raise PeError("not a PE32 optional header (magic 0x%04X)" % self.magic)
        self.size_of_uninitialized_data = optional.SizeOfUninitializedData
        self.entry_point_rva = optional.AddressOfEntryPoint
        self.image_base_offset = optional.get_field_absolute_offset("ImageBase")
        self.image_base = optional.ImageBase
        self.section_alignment = optional.SectionAlignment
        self.file_alignment = optional.FileAlignment
        self.size_of_image = optional.SizeOfImage
        self.size_of_headers = optional.SizeOfHeaders
        self.checksum_offset = optional.get_field_absolute_offset("CheckSum")
        self.checksum = optional.CheckSum
        self.subsystem = optional.Subsystem
        self.dll_characteristics = optional.DllCharacteristics
        self.directories = [(d.VirtualAddress, d.Size) for d in optional.DATA_DIRECTORY]
        self.section_table_offset = self.optional_offset + self.optional_size
        # Where the headers end: DOS header, PE signature, file and optional headers, and
        # the section table.
        self.headers_end = self.section_table_offset + 40 * header.NumberOfSections
        self.sections = [Section(s) for s in pe.sections]

    def check_whole(self):
        """Refuses what a packager must not wrap: an image for another machine, one whose
        section alignment no loader can honour, and one cut short (a section's file data,
        or the headers, past the end of the file)."""
        if self.machine != MACHINE_I386:
            raise PeError("machine 0x%X is not IA32 (0x%X)" % (self.machine, MACHINE_I386))
        alignment = self.section_alignment
        if alignment == 0 or alignment & (alignment - 1):
            raise PeError("SectionAlignment 0x%X is not a power of two" % alignment)
        if self.size_of_headers > len(self.data):
            raise PeError("SizeOfHeaders 0x%X runs past the file's 0x%X bytes: the image is "
                          "truncated" % (self.size_of_headers, len(self.data)))
        for section in self.sections:
            end = section.raw_offset + section.raw_size
            if end > len(self.data):
                raise PeError("section %s's file data ends at 0x%X, past the file's 0x%X bytes: "
                              "the image is truncated" % (section.name, end, len(self.data)))

    def file_offset(self, rva):
        """The file offset that holds the byte at rva."""
        for section in self.sections:
            if section.rva <= rva < section.rva + section.raw_size:
                return section.raw_offset + rva - section.rva
        if rva < self.size_of_headers:
            return rva
        raise PeError("RVA 0x%X lies in no section's file data" % rva)

    def _relocation_blocks(self, pe):
        if len(self.directories) <= DIRECTORY_BASE_RELOCATION:
            return []
        rva, size = self.directories[DIRECTORY_BASE_RELOCATION]
        if size == 0:
            return []
        blocks = pe.parse_relocations_directory(rva, size) or []
        if sum(b.struct.SizeOfBlock for b in blocks) != size:
            raise PeError("malformed base relocations: blocks of %d bytes in a directory of %d"
                          % (sum(b.struct.SizeOfBlock for b in blocks), size))
        for block in blocks:
            for entry in block.entries:
                if entry.type not in (REL_BASED_ABSOLUTE, REL_BASED_HIGHLOW):
                    raise PeError("base relocation type %d at 0x%X: only 32-bit ones are "
                                  "expected" % (entry.type, entry.rva))
        return blocks

    def relocation_sites(self):
        """The RVAs of every 32-bit absolute pointer that the base relocations name."""
        return [entry.rva for block in self._relocation_blocks(self._pe) for entry in block.entries
                if entry.type == REL_BASED_HIGHLOW]

    def rebased(self, new_base):
        """A copy of the file placed at new_base: every relocation site moved by the same
        distance as the base, ImageBase and the header checksum updated."""
        if new_base % self.section_alignment:
            raise PeError(
                "base 0x%X is not a multiple of the section alignment 0x%X"
                % (new_base, self.section_alignment)
            )
        if new_base + self.size_of_image > 1 << 32:
            raise PeError("base 0x%X puts the image past 4 GiB" % new_base)
        pe = parse(self.data)
        pe.DIRECTORY_ENTRY_BASERELOC = self._relocation_blocks(pe)
        pe.relocate_image(new_base)
        placed = parse(pe.write())
        placed.OPTIONAL_HEADER.CheckSum = placed.generate_checksum()
        return bytes(placed.write())


def pe_checksum(data, checksum_offset):
    """The PE header checksum of data, with the field at checksum_offset taken as zero."""
    pe = parse(data)
    if pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum") != checksum_offset:
        raise PeError("the checksum field is at 0x%X, not 0x%X"
                      % (pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum"),
                         checksum_offset))
    return pe.generate_checksum()
