#!/usr/bin/env python3
"""Builds the coexistence image: the production firmware package's own image with the
module and our companion PEIM inserted into its PEI volume, dispatched through that
firmware's whole PEI phase.

    make_coexistence_image.py --firmware PACKAGE_IMAGE.fd --companion companion.efi \\
        --peim PlatformPei.efi --out PlatformPei-coexistence.fd

The PEI volume lies in an LZMA-compressed section of the image's first volume; the
package's SEC decompresses it and runs it from RAM at 0x820000. The two files go at the
end of the PEI volume, each image rebased to where its body lands in that RAM copy, and
the a-priori file lists the companion before its own entries and the module after them,
so that the core dispatches the companion first (its status-code listener then sees every
other file the core dispatches) and both before the package's memory initialisation (the
module programs the chipset before memory, as on a board). The section is compressed again with its real length in the
header, and the first volume takes the new file.
"""

import argparse
import os
import sys
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "target"))

import ffs  # noqa: E402
import make_outside_core_rom  # noqa: E402
import package  # noqa: E402
import package_volume as pv  # noqa: E402

PEI_VOLUME_RAM_BASE = 0x820000
APRIORI_FILE_GUID = "1b45cc0a-156a-428a-af62-49864da0e6e6"
FV_FILETYPE_FREEFORM = 0x02
FV_FILETYPE_PEIM = 0x06
COMPANION_GUID = "c0e5a3d2-7b19-4f64-8e2a-5d3c1b9f0a76"
COMPANION_NAME = "CoexistenceCompanion"


class CoexistenceError(Exception):
    """The package's image is not laid out as this tool expects."""


def grown_apriori(volume, files, first, last):
    """The a-priori file and the pad file after it, rewritten with the names `first` before
    its own and `last` after them: the pad shrinks by what the a-priori file grows, so that
    nothing else moves."""
    index = next((i for i, f in enumerate(files) if f.name == APRIORI_FILE_GUID), None)
    if index is None or index + 1 >= len(files) or files[index + 1].kind != pv.FV_FILETYPE_FFS_PAD:
        raise CoexistenceError("no a-priori file followed by a pad file in the PEI volume")
    apriori, pad = files[index], files[index + 1]
    names = first + last
    guids = b"".join(uuid.UUID(n).bytes_le for n in first)
    guids += pv.first_section(apriori.data, ffs.SECTION_RAW)
    guids += b"".join(uuid.UUID(n).bytes_le for n in last)
    data = ffs.section(ffs.SECTION_RAW, guids)
    new_file = ffs.firmware_file(APRIORI_FILE_GUID, FV_FILETYPE_FREEFORM, data,
                                 apriori.attributes, checksum_data=False)
    start, end = apriori.offset, pad.offset + ffs.FFS_HEADER_SIZE + len(pad.data)
    pad_offset = ffs.align_up(start + len(new_file), ffs.FFS_FILE_ALIGNMENT)
    if end - pad_offset < ffs.FFS_HEADER_SIZE:
        raise CoexistenceError("the pad after the a-priori file leaves no room for %d names"
                               % len(names))
    blob = new_file + bytes([ffs.ERASED]) * (pad_offset - start - len(new_file))
    return start, end, blob + ffs.pad_file(end - pad_offset)


def insert_files(volume, companion_image, module_image, module):
    """The PEI volume with the two files appended and named in the a-priori file; `module`
    is the board's firmware file (package.module_peim)."""
    files = pv.files(volume)
    start, end, apriori = grown_apriori(volume, files, [COMPANION_GUID], [module.guid])
    data = bytearray(volume.data)
    data[start:end] = apriori
    last = files[-1]
    offset = ffs.align_up(last.offset + ffs.FFS_HEADER_SIZE + len(last.data), ffs.FFS_FILE_ALIGNMENT)
    placed = []
    for guid, name, depex, image in ((COMPANION_GUID, COMPANION_NAME, ffs.depex_true(),
                                      companion_image),
                                     (module.guid, module.name, module.depex, module_image)):
        rebase, alignment = make_outside_core_rom.rebased(image)
        file, address = make_outside_core_rom.image_file(
            offset, PEI_VOLUME_RAM_BASE, guid, FV_FILETYPE_PEIM, name, depex, rebase, alignment)
        if offset + len(file) > volume.length:
            raise CoexistenceError("the PEI volume has no room for %s" % name)
        data[offset:offset + len(file)] = file
        placed.append((name, address))
        offset = ffs.align_up(offset + len(file), ffs.FFS_FILE_ALIGNMENT)
    return bytes(data), placed


def build_image(flash, companion_image, module_image, module):
    volumes = pv.volumes(flash)
    if not volumes:
        raise pv.VolumeError("no firmware volume in the image")
    outer = volumes[0]
    outer_files = pv.files(outer)
    if len(outer_files) != 1 or not pv.sections(outer_files[0].data):
        raise CoexistenceError("the first volume does not hold one compressed file")
    compressed = outer_files[0]
    kind, _offset, section = pv.sections(compressed.data)[0]
    if kind != pv.SECTION_GUID_DEFINED:
        raise CoexistenceError("the first volume's file holds no guided section")
    guid, data_offset, attributes = pv.guided_section_parts(section)
    if guid != pv.LZMA_SECTION_GUID:
        raise CoexistenceError("the guided section is not LZMA-compressed")
    blob = bytearray(pv.decompress_lzma(section[data_offset:]))

    pei = None
    for kind, offset, body in pv.sections(bytes(blob)):
        if kind == pv.SECTION_FIRMWARE_VOLUME_IMAGE:
            volume = pv.read_volume(body[4:])
            if any(f.name == pv.PEI_CORE_FILE_GUID for f in pv.files(volume)):
                pei = (offset + 4, volume)
    if pei is None:
        raise CoexistenceError("no PEI volume in the compressed section")
    pei_offset, volume = pei
    new_volume, placed = insert_files(volume, companion_image, module_image, module)
    blob[pei_offset:pei_offset + volume.length] = new_volume

    body = pv.compress_lzma(bytes(blob))
    header = section[4:data_offset]
    new_section = (data_offset + len(body)).to_bytes(3, "little") + bytes([pv.SECTION_GUID_DEFINED])
    new_section += header + body
    new_file = ffs.firmware_file(compressed.name, compressed.kind, new_section,
                                 compressed.attributes, checksum_data=False)
    start = outer.offset + compressed.offset
    end = outer.offset + outer.length
    if start + len(new_file) > end:
        raise CoexistenceError("the compressed PEI volume no longer fits the first volume")
    image = bytearray(flash)
    image[start:end] = new_file + bytes([ffs.ERASED]) * (end - start - len(new_file))
    return bytes(image), placed


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--firmware", required=True, help="the package's firmware image (.fd)")
    parser.add_argument("--companion", required=True, help="the companion PEIM's PE32 image")
    parser.add_argument("--peim", required=True, help="the module's PE32 image")
    parser.add_argument("--peim-guid", type=package.file_guid, required=True,
                        help="the board's firmware file GUID, from its registration")
    parser.add_argument("--peim-name", required=True, help="the board's firmware file name")
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    try:
        inputs = []
        for path in (args.firmware, args.companion, args.peim):
            with open(path, "rb") as f:
                inputs.append(f.read())
        image, placed = build_image(*inputs, package.module_peim(args.peim_guid, args.peim_name))
        make_outside_core_rom.write_atomically(args.out, image)
    except OSError as error:
        print("make_coexistence_image: %s: %s" % (error.filename, error.strerror),
              file=sys.stderr)
        return 1
    except (CoexistenceError, pv.VolumeError, ffs.LayoutError,
            make_outside_core_rom.pecoff.PeError, ValueError) as error:
        print("make_coexistence_image: %s" % error, file=sys.stderr)
        return 1
    print("make_coexistence_image: %s: %s" % (
        args.out, ", ".join("%s at 0x%08X" % p for p in placed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
