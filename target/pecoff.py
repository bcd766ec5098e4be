"""Reads an IA32 PE32 image and places it at another address.

    image = PeImage(open("PlatformPei.efi", "rb").read())
    print(hex(image.entry_point_rva), [s.name for s in image.sections])
    placed = image.rebased(0xFFF8_0400)  # relocations applied, ImageBase and CheckSum updated
"""

import struct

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
    def __init__(self, raw):
        name, self.virtual_size, self.rva, self.raw_size, self.raw_offset = struct.unpack_from(
            "<8sIIII", raw
        )
        (self.characteristics,) = struct.unpack_from("<I", raw, 36)
        self.name = name.rstrip(b"\0").decode("ascii", "replace")

    def holds_rva(self, rva):
        return self.rva <= rva < self.rva + max(self.virtual_size, self.raw_size)


class PeImage:
    def __init__(self, data):
        self.data = bytes(data)
        if len(self.data) < 0x40 or self.data[:2] != b"MZ":
            raise PeError("no DOS header")
        (self.pe_offset,) = struct.unpack_from("<I", self.data, 0x3C)
        if self.data[self.pe_offset : self.pe_offset + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = self.pe_offset + 4
        (
            self.machine,
            section_count,
            self.timestamp,
            _symbols,
            _symbol_count,
            optional_size,
            self.characteristics,
        ) = struct.unpack_from("<HHIIIHH", self.data, coff)
        self.optional_offset = coff + 20
        self.optional_size = optional_size
        (self.magic,) = struct.unpack_from("<H", self.data, self.optional_offset)
        if self.magic != PE32_MAGIC:
            raise PeError("not a PE32 optional header (magic 0x%04X)" % self.magic)
        o = self.optional_offset
        (self.size_of_uninitialized_data,) = struct.unpack_from("<I", self.data, o + 12)
        (self.entry_point_rva,) = struct.unpack_from("<I", self.data, o + 16)
        self.image_base_offset = o + 28
        (self.image_base,) = struct.unpack_from("<I", self.data, self.image_base_offset)
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", self.data, o + 32)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", self.data, o + 56)
        self.checksum_offset = o + 64
        (self.checksum,) = struct.unpack_from("<I", self.data, self.checksum_offset)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", self.data, o + 68)
        (directory_count,) = struct.unpack_from("<I", self.data, o + 92)
        self.directories = [
            struct.unpack_from("<II", self.data, o + 96 + 8 * i) for i in range(directory_count)
        ]
        table = self.optional_offset + optional_size
        self.section_table_offset = table
        # Where the headers end: DOS header, PE signature, file and optional headers, and
        # the section table.
        self.headers_end = table + 40 * section_count
        self.sections = [
            Section(self.data[table + 40 * i : table + 40 * (i + 1)]) for i in range(section_count)
        ]

    def file_offset(self, rva):
        """The file offset that holds the byte at rva."""
        for section in self.sections:
            if section.rva <= rva < section.rva + section.raw_size:
                return section.raw_offset + rva - section.rva
        if rva < self.size_of_headers:
            return rva
        raise PeError("RVA 0x%X lies in no section's file data" % rva)

    def relocation_sites(self):
        """The RVAs of every 32-bit absolute pointer that the base relocations name."""
        if len(self.directories) <= DIRECTORY_BASE_RELOCATION:
            return []
        rva, size = self.directories[DIRECTORY_BASE_RELOCATION]
        if size == 0:
            return []
        start = self.file_offset(rva)
        blocks = self.data[start : start + size]
        sites = []
        offset = 0
        while offset < len(blocks):
            page, block_size = struct.unpack_from("<II", blocks, offset)
            if block_size < 8 or offset + block_size > len(blocks) or block_size % 2:
                raise PeError("malformed base relocation block at 0x%X" % (rva + offset))
            for (entry,) in struct.iter_unpack("<H", blocks[offset + 8 : offset + block_size]):
                kind, where = entry >> 12, entry & 0x0FFF
                if kind == REL_BASED_ABSOLUTE:
                    continue
                if kind != REL_BASED_HIGHLOW:
                    raise PeError(
                        "base relocation type %d at 0x%X: only 32-bit ones are expected"
                        % (kind, page + where)
                    )
                sites.append(page + where)
            offset += block_size
        return sites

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
        delta = (new_base - self.image_base) & 0xFFFF_FFFF
        out = bytearray(self.data)
        for rva in self.relocation_sites():
            offset = self.file_offset(rva)
            (value,) = struct.unpack_from("<I", out, offset)
            struct.pack_into("<I", out, offset, (value + delta) & 0xFFFF_FFFF)
        struct.pack_into("<I", out, self.image_base_offset, new_base)
        struct.pack_into("<I", out, self.checksum_offset, pe_checksum(out, self.checksum_offset))
        return bytes(out)


def pe_checksum(data, checksum_offset):
    """The PE header checksum: the 16-bit one's-complement-style sum of the file with the
    checksum field taken as zero, plus the file length."""
    padded = bytes(data) + b"\0" * (len(data) % 2)
    total = 0
    for index, (word,) in enumerate(struct.iter_unpack("<H", padded)):
        if checksum_offset <= 2 * index < checksum_offset + 4:
            continue
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFF_FFFF
