#!/usr/bin/python3
"""Builds the q35 ROM: one boot firmware volume that fills the ROM ending at 4 GiB.

    make_rom.py --foundation rom.elf --peim PlatformPei.efi --size 0x20000 \\
        --out PlatformPei-q35.rom

The volume holds, in this order: the foundation as the PEI core file (its code and
constant data where the foundation was linked to run, right after the volume header),
the PEIM file (the image rebased to the flash address where its body lands), a pad file
where one is needed, and the volume top file, whose last 16 bytes are the reset vector
at 0xFFFFFFF0. --peim-guid and --peim-name name another board's PEIM.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "target"))

import ffs  # noqa: E402
import output_file  # noqa: E402
import package  # noqa: E402
import pecoff  # noqa: E402

FOUR_GIB = 1 << 32
RESET_VECTOR = FOUR_GIB - 16
# The foundation's own file name, and the name every volume top file has.
FOUNDATION_GUID = "3251e28f-1ac6-453c-a5d8-730ee8241bf9"
FOUNDATION_NAME = "Foundation"
VOLUME_TOP_FILE_GUID = "1ba0062e-c779-4582-8566-336ae8f78f09"
FV_FILETYPE_RAW = 0x01
FV_FILETYPE_PEI_CORE = 0x04
PT_LOAD = 1


class RomError(Exception):
    """The ROM cannot be laid out as asked."""


def load_segments(elf):
    """(load address, bytes) of every loadable segment with file contents."""
    if elf[:4] != b"\x7fELF" or elf[4] != 1 or elf[5] != 1:
        raise RomError("the foundation is not a little-endian ELF32 file")
    phoff, = struct.unpack_from("<I", elf, 0x1C)
    phentsize, phnum = struct.unpack_from("<HH", elf, 0x2A)
    segments = []
    for i in range(phnum):
        kind, offset, _vaddr, paddr, filesz, _memsz = struct.unpack_from(
            "<IIIIII", elf, phoff + i * phentsize)
        if kind == PT_LOAD and filesz:
            segments.append((paddr, elf[offset:offset + filesz]))
    return sorted(segments)


def flatten(segments):
    """The segments as one run of bytes from the first one's address, gaps zero."""
    start = segments[0][0]
    end = max(a + len(b) for a, b in segments)
    data = bytearray(end - start)
    for address, body in segments:
        data[address - start:address - start + len(body)] = body
    return start, bytes(data)


def build_rom(foundation_elf, image, peim, size):
    if size % 0x10000 or not 0 < size <= 1 << 24:
        raise RomError("a ROM of 0x%X bytes: the size must be a multiple of 64 KiB" % size)
    base = FOUR_GIB - size
    segments = load_segments(foundation_elf)
    top = [s for s in segments if s[0] <= RESET_VECTOR < s[0] + len(s[1])]
    core = [s for s in segments if s not in top]
    if len(top) != 1 or not core:
        raise RomError("the foundation needs its code and one segment holding the reset vector")
    top_start, top_bytes = top[0]
    if top_start + len(top_bytes) != FOUR_GIB:
        raise RomError("the reset segment does not end at 4 GiB")
    core_start, core_bytes = flatten(core)

    # The foundation's code lies where its file's section body begins, right after the
    # volume header.
    header = ffs.volume_header(size, 16)
    core_file_offset = len(header)
    core_body = core_file_offset + ffs.FFS_HEADER_SIZE + ffs.SECTION_HEADER_SIZE
    if core_start != base + core_body:
        raise RomError("the foundation is linked for 0x%X, its body lands at 0x%X"
                       % (core_start, base + core_body))
    core_file = ffs.firmware_file(
        FOUNDATION_GUID, FV_FILETYPE_PEI_CORE,
        ffs.section(ffs.SECTION_RAW, core_bytes) + bytes(-len(core_bytes) % 4)
        + ffs.ui_section(FOUNDATION_NAME))

    rom = bytearray(header) + core_file
    # The PEIM file on 8 bytes with its data on 16, after a pad file where a gap remains.
    start = ffs.align_up(len(rom), 8)
    peim_offset = start
    while (peim_offset + ffs.FFS_HEADER_SIZE) % 16 or 0 < peim_offset - start < 24:
        peim_offset += 8
    probe = ffs.build_peim_volume(image, peim)
    volume = ffs.build_peim_volume(image, peim, base + peim_offset - probe.ffs_offset)
    rom += bytes([ffs.ERASED]) * (start - len(rom))
    if peim_offset > start:
        rom += ffs.pad_file(peim_offset - start)
    rom += volume.ffs
    image_address = base + peim_offset + volume.image_offset - volume.ffs_offset

    # The volume top file: raw data that ends the volume, started on 8 bytes; the gap to it
    # is a pad file, or part of the top file where it is too small for one.
    top_data = bytes(top_bytes)
    top_offset = size - ffs.FFS_HEADER_SIZE - len(top_data)
    used = ffs.align_up(len(rom), 8)
    extra = top_offset % 8
    if 0 < (top_offset - extra) - used < 24:
        extra += (top_offset - extra) - used
    top_offset -= extra
    top_data = bytes([ffs.ERASED]) * extra + top_data
    if top_offset < used:
        raise RomError("the foundation and the PEIM need 0x%X bytes; the ROM has 0x%X"
                       % (used + ffs.FFS_HEADER_SIZE + len(top_data), size))
    rom += bytes([ffs.ERASED]) * (-len(rom) % 8)
    if top_offset > len(rom):
        rom += ffs.pad_file(top_offset - len(rom))
    rom += ffs.firmware_file(VOLUME_TOP_FILE_GUID, FV_FILETYPE_RAW, top_data)
    assert len(rom) == size
    return bytes(rom), image_address, peim_offset


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--foundation", required=True, help="the foundation ELF linked for the ROM")
    parser.add_argument("--peim", required=True, help="the PEIM's PE32 image")
    parser.add_argument("--peim-guid", type=package.file_guid, required=True,
                        help="the board's firmware file GUID, from its registration")
    parser.add_argument("--peim-name", required=True, help="the board's firmware file name")
    parser.add_argument("--size", type=lambda t: int(t, 0), default=0x20000)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)

    peim = package.module_peim(args.peim_guid, args.peim_name)
    try:
        with open(args.foundation, "rb") as f:
            foundation = f.read()
        with open(args.peim, "rb") as f:
            image = f.read()
        rom, image_address, peim_offset = build_rom(foundation, image, peim, args.size)
        # A partial ROM would boot into nothing: it is written whole or not at all.
        output_file.write_all([(args.out, rom)])
    except OSError as error:
        print("make_rom: %s: %s" % (error.filename, error.strerror or error), file=sys.stderr)
        return 1
    except (RomError, ffs.LayoutError, pecoff.PeError) as error:
        print("make_rom: %s" % error, file=sys.stderr)
        return 1
    print("make_rom: %s: 0x%X bytes at 0x%08X, PEIM file at offset 0x%X, image at 0x%08X"
          % (args.out, len(rom), FOUR_GIB - len(rom), peim_offset, image_address))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
