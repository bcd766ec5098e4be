#!/usr/bin/env python3
"""Builds the outside-core ROM: one boot firmware volume, ending at 4 GiB, in which a PEI
core that we did not write dispatches the module and our companion PEIMs.

    make_outside_core_rom.py --firmware outside-core.elf --core PeiCore.efi \\
        --peim PlatformPei.efi --peim-guid GUID --peim-name PlatformPei [--module-first] \\
        --size 0x40000 \\
        --out PlatformPei-outside-core.rom

The volume holds, in this order: our firmware (SEC and the companions' code, linked to run
right after the volume header) as the security core file; the PEI core's file, its image
rebased to where its body lands; the PEIM files, each image rebased (the module's) or made
(the companions': a jump into our firmware) for its flash address; a pad file; the volume
top file with the reset vector. The status-code listener and CpuIo/PciCfg come first;
--module-first then puts the module before the read-only variable PPI's producer, so that
its dependency expression is what holds it back.
"""

import argparse
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "target"))

import ffs  # noqa: E402
import make_rom  # noqa: E402
import package  # noqa: E402
import pecoff  # noqa: E402

FOUR_GIB = 1 << 32
FV_FILETYPE_RAW = 0x01
FV_FILETYPE_SECURITY_CORE = 0x03
FV_FILETYPE_PEI_CORE = 0x04
FV_FILETYPE_PEIM = 0x06
FIRMWARE_GUID = "5a1c3e07-2b64-4f0e-9d3a-8e51c0b7f2a4"
FIRMWARE_NAME = "OutsideCoreSec"
PEI_CORE_GUID = "52c05b14-0b98-496c-bc3b-04b50211d680"
PEI_CORE_NAME = "PeiCore"
SYMBOL_SECTION = 2  # SHT_SYMTAB

STALL_PPI_GUID = "1f4c6f90-b06b-48d8-a201-bae5f1cd7d56"
MEMORY_DISCOVERED_PPI_GUID = "f894643d-c449-42d1-8ea8-85bdd8c65bde"

# The companions: file name, GUID, the firmware's entry symbol, the dependency expression.
# Memory initialisation times its steps with the module's stall PPI; the DXE IPL belongs
# to the time after memory. The others wait for nothing.
STATUS_CODE = ("StatusCodeListener", "0c8d1f3a-51e2-4b7c-a9e0-3f6d2b8c1e45",
               "StatusCodeListenerEntry", ffs.depex_true())
CPU_IO = ("CpuIoPciCfg", "6e2a9b41-c7d3-4f85-b02e-91a4d5c3f768", "CpuIoPciCfgEntry",
          ffs.depex_true())
VARIABLE = ("ReadOnlyVariable", "a4f3c2d1-8e7b-4a69-b5c4-2d1e0f9a8b7c", "ReadOnlyVariableEntry",
            ffs.depex_true())
CONSUMER = ("BootStateConsumer", "3b9e7d5c-1a2f-4e8d-9c6b-5a4f3e2d1c0b",
            "BootStateConsumerEntry", ffs.depex_true())
CACHE = ("Cache", "d7c6b5a4-9382-4716-8f5e-4d3c2b1a0f9e", "CacheEntry", ffs.depex_true())
MEMORY_INIT = ("MemoryInit", "8f1e2d3c-4b5a-4697-a8b9-c0d1e2f3a4b5", "MemoryInitEntry",
               ffs.depex_push(STALL_PPI_GUID))
DXE_IPL = ("DxeIpl", "e5d4c3b2-a190-4f8e-b7d6-c5b4a3928170", "DxeIplPpiEntry",
           ffs.depex_push(MEMORY_DISCOVERED_PPI_GUID))

# A PE32 image of one section whose code jumps to an absolute address: the headers, then
# `mov eax, target; jmp eax` at the section's start.
STUB_ALIGNMENT = 0x20
STUB_HEADERS = 0x180
STUB_CODE = 0x20
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_EXECUTABLE = 0x0002
IMAGE_FILE_32BIT = 0x0100
SCN_CODE = pecoff.SCN_CNT_CODE | pecoff.SCN_MEM_EXECUTE | pecoff.SCN_MEM_READ


class RomError(Exception):
    """The ROM cannot be built as asked."""


def elf_symbols(elf):
    """{name: value} of the ELF file's symbol table."""
    shoff, = struct.unpack_from("<I", elf, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", elf, 0x2E)
    headers = [struct.unpack_from("<IIIIIIIIII", elf, shoff + i * shentsize) for i in range(shnum)]
    symbols = {}
    for header in headers:
        if header[1] != SYMBOL_SECTION:
            continue
        strings = headers[header[6]]
        for offset in range(header[4], header[4] + header[5], header[9]):
            name, value = struct.unpack_from("<II", elf, offset)
            end = elf.index(b"\0", strings[4] + name)
            symbols[elf[strings[4] + name:end].decode("ascii")] = value
    return symbols


def jump_stub(base, target):
    """A PE32 image linked for `base` whose entry jumps to `target`."""
    code = b"\xb8" + struct.pack("<I", target) + b"\xff\xe0"
    code += b"\xcc" * (STUB_CODE - len(code))
    image = bytearray(STUB_HEADERS)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 0x3C, 0x40)
    image[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", image, 0x44, pecoff.MACHINE_I386, 1, 0, 0, 0, 0xE0,
                     IMAGE_FILE_RELOCS_STRIPPED | IMAGE_FILE_EXECUTABLE | IMAGE_FILE_32BIT)
    optional = 0x58
    struct.pack_into("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", image, optional,
                     pecoff.PE32_MAGIC, 0, 0, STUB_CODE, 0, 0, STUB_HEADERS, STUB_HEADERS, 0,
                     base, STUB_ALIGNMENT, STUB_ALIGNMENT, 0, 0, 0, 0, 0, 0, 0,
                     STUB_HEADERS + STUB_CODE, STUB_HEADERS, 0,
                     pecoff.SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER, 0, 0, 0, 0, 0, 0, 16)
    section = optional + 0xE0
    image[section:section + 8] = b".text\0\0\0"
    struct.pack_into("<IIIIIIHHI", image, section + 8, STUB_CODE, STUB_HEADERS, STUB_CODE,
                     STUB_HEADERS, 0, 0, 0, 0, SCN_CODE)
    return bytes(image) + code


def file_alignment_bits(data_offset):
    """The data-alignment attribute that a file whose data starts at data_offset meets."""
    code = 0
    for index, alignment in enumerate(ffs.FFS_DATA_ALIGNMENTS):
        if data_offset % alignment == 0:
            code = index
    return code << ffs.FFS_ATTRIB_DATA_ALIGNMENT_SHIFT


def image_file(offset, base, guid, kind, name, depex, make_image, alignment):
    """The file placed at volume offset `offset`: dependency, a raw section that pads the
    image onto `alignment`, the image (make_image(address) builds it for its address) and
    the name. Returns (file, image address)."""
    head = b"" if depex is None else ffs.section(ffs.SECTION_PEI_DEPEX, depex)
    head += bytes(-len(head) % ffs.SECTION_ALIGNMENT)
    data_offset = offset + ffs.FFS_HEADER_SIZE
    body = data_offset + len(head) + ffs.SECTION_HEADER_SIZE
    pad = -body % alignment
    if pad:
        while pad < ffs.SECTION_HEADER_SIZE:
            pad += alignment
        head += ffs.section(ffs.SECTION_RAW, bytes(pad - ffs.SECTION_HEADER_SIZE))
    address = base + body + pad
    image = make_image(address)
    data = head + ffs.section(ffs.SECTION_PE32, image)
    data += bytes(-len(data) % ffs.SECTION_ALIGNMENT) + ffs.ui_section(name)
    return ffs.firmware_file(guid, kind, data, file_alignment_bits(data_offset)), address


def rebased(image):
    pe = pecoff.PeImage(image)
    return (lambda address: pe.rebased(address)), pe.section_alignment


def build_rom(firmware_elf, core_image, module_image, module, module_first, size):
    """`module` is the board's firmware file (package.module_peim): its GUID and name."""
    if size % 0x10000 or not 0 < size <= 1 << 24:
        raise RomError("a ROM of 0x%X bytes: the size must be a multiple of 64 KiB" % size)
    base = FOUR_GIB - size
    segments = make_rom.load_segments(firmware_elf)
    top = [s for s in segments if s[0] <= make_rom.RESET_VECTOR < s[0] + len(s[1])]
    code = [s for s in segments if s not in top]
    if len(top) != 1 or not code or top[0][0] + len(top[0][1]) != FOUR_GIB:
        raise RomError("the firmware needs its code and one segment that ends at 4 GiB")
    code_start, code_bytes = make_rom.flatten(code)
    symbols = elf_symbols(firmware_elf)

    header = ffs.volume_header(size, 16)
    body = len(header) + ffs.FFS_HEADER_SIZE + ffs.SECTION_HEADER_SIZE
    if code_start != base + body:
        raise RomError("the firmware is linked for 0x%X, its body lands at 0x%X"
                       % (code_start, base + body))
    rom = bytearray(header)
    rom += ffs.firmware_file(FIRMWARE_GUID, FV_FILETYPE_SECURITY_CORE,
                             ffs.section(ffs.SECTION_RAW, code_bytes)
                             + bytes(-len(code_bytes) % 4) + ffs.ui_section(FIRMWARE_NAME))

    companions_before = [STATUS_CODE, CPU_IO]
    companions_after = [VARIABLE, CONSUMER, CACHE]
    files = [(FV_FILETYPE_PEI_CORE, PEI_CORE_GUID, PEI_CORE_NAME, None, *rebased(core_image))]
    order = companions_before + (["module"] + companions_after if module_first
                                 else companions_after + ["module"]) + [MEMORY_INIT, DXE_IPL]
    for entry in order:
        if entry == "module":
            files.append((FV_FILETYPE_PEIM, module.guid, module.name, module.depex,
                          *rebased(module_image)))
            continue
        name, guid, symbol, depex = entry
        if symbol not in symbols:
            raise RomError("the firmware has no symbol %s" % symbol)
        target = symbols[symbol]
        files.append((FV_FILETYPE_PEIM, guid, name, depex,
                      lambda address, target=target: jump_stub(address, target), STUB_ALIGNMENT))
    placed = []
    for kind, guid, name, depex, make_image, alignment in files:
        rom += bytes([ffs.ERASED]) * (-len(rom) % ffs.FFS_FILE_ALIGNMENT)
        file, address = image_file(len(rom), base, guid, kind, name, depex, make_image, alignment)
        placed.append((name, len(rom), address))
        rom += file

    top_data = bytes(top[0][1])
    top_offset = size - ffs.FFS_HEADER_SIZE - len(top_data)
    used = ffs.align_up(len(rom), 8)
    extra = top_offset % 8
    if 0 < (top_offset - extra) - used < ffs.FFS_HEADER_SIZE:
        extra += (top_offset - extra) - used
    top_offset -= extra
    if top_offset < used:
        raise RomError("the files need 0x%X bytes; the ROM has 0x%X"
                       % (used + size - top_offset, size))
    rom += bytes([ffs.ERASED]) * (used - len(rom))
    if top_offset > len(rom):
        rom += ffs.pad_file(top_offset - len(rom))
    rom += ffs.firmware_file(make_rom.VOLUME_TOP_FILE_GUID, FV_FILETYPE_RAW,
                             bytes([ffs.ERASED]) * extra + top_data)
    assert len(rom) == size
    return bytes(rom), placed


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(temporary, 0o666 & ~umask)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--firmware", required=True, help="our SEC and companions, an ELF file")
    parser.add_argument("--core", required=True, help="the PEI core's PE32 image")
    parser.add_argument("--peim", required=True, help="the module's PE32 image")
    parser.add_argument("--peim-guid", type=package.file_guid, required=True,
                        help="the board's firmware file GUID, from its registration")
    parser.add_argument("--peim-name", required=True, help="the board's firmware file name")
    parser.add_argument("--module-first", action="store_true",
                        help="the module before the read-only variable PPI's producer")
    parser.add_argument("--size", type=lambda t: int(t, 0), default=0x40000)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    try:
        inputs = []
        for path in (args.firmware, args.core, args.peim):
            with open(path, "rb") as f:
                inputs.append(f.read())
        module = package.module_peim(args.peim_guid, args.peim_name)
        rom, placed = build_rom(*inputs, module, args.module_first, args.size)
        write_atomically(args.out, rom)
    except OSError as error:
        print("make_outside_core_rom: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 1
    except (RomError, make_rom.RomError, ffs.LayoutError, pecoff.PeError, struct.error,
            ValueError) as error:
        print("make_outside_core_rom: %s" % error, file=sys.stderr)
        return 1
    print("make_outside_core_rom: %s: 0x%X bytes at 0x%08X; %s" % (
        args.out, len(rom), FOUR_GIB - len(rom),
        ", ".join("%s at 0x%08X" % (name, address) for name, _offset, address in placed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
