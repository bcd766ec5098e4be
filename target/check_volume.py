#!/usr/bin/python3
"""Checks the packaged volume with UEFIExtract, and what UEFIExtract does not judge.

    check_volume.py PlatformPei.fv --image PlatformPei.efi --guids module/interface/Guids.cpp
    check_volume.py PlatformPei.fv --image PlatformPei.efi --guids ... --volume-base 0xFFFE0000
    check_volume.py --package-at 0xFFFF0000 --image PlatformPei.efi --guids ...

UEFIExtract parses the volume and dumps every item with its findings; it exits 0 whatever
it finds, so the findings are read from its messages and info files: a valid volume header
checksum, the module's file with valid header and data checksums, and a PE32 body identical
to the image (rebased to run in place when the volume has a base). Checked here from the
volume's bytes: the file's state byte, its alignment, and the dependency expression's
opcodes against the GUID the entry locates.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

import ffs
import package
import pecoff

VARIABLE_PPI_NAME = "gEfiPeiReadOnlyVariablePpiGuid"

# With erase polarity 1 the state byte holds the complement of the bits set: header under
# construction, header valid, data valid; never marked for update, deleted or invalid.
VALID_STATE_ERASED_HIGH = 0xF8
VALID_STATE_ERASED_LOW = 0x07
DEPEX_PUSH = 0x02
DEPEX_END = 0x08
FFS_DATA_ALIGNMENTS = (1, 16, 128, 512, 1024, 4096, 32768, 65536)

# UEFIExtract only ever parses a volume that is not a whole flash image with this remark.
EXPECTED_REMARK = "not a single Volume Top File is found"


def guid_from_source(path, name):
    """The GUID a constexpr EFI_GUID initialiser in the module's sources spells out."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"\b%s\s*=\s*\{([^;]*)\};" % re.escape(name), text)
    if not match:
        raise ValueError("%s not found in %s" % (name, path))
    numbers = [int(n, 16) for n in re.findall(r"0x[0-9a-fA-F]+", match.group(1))]
    return struct.pack("<IHH8B", *numbers)


def read_info(folder):
    with open(os.path.join(folder, "info.txt"), encoding="utf-8", errors="replace") as f:
        return f.read()


def info_field(info, name):
    match = re.search(r"^%s: (.*)$" % re.escape(name), info, re.M)
    return match.group(1).strip() if match else None


def run_uefiextract(uefiextract, volume_bytes, workdir):
    path = os.path.join(workdir, "volume.fv")
    with open(path, "wb") as f:
        f.write(volume_bytes)
    result = subprocess.run([uefiextract, path, "all"], cwd=workdir, capture_output=True,
                            text=True, stdin=subprocess.DEVNULL)
    return result.stdout + result.stderr, path + ".dump"


def find_items(dump):
    """Every dumped item folder with its info text."""
    for root, _, names in os.walk(dump):
        if "info.txt" in names:
            yield root, read_info(root)


def check_with_uefiextract(uefiextract, volume, expected_image, peim, volume_base=None):
    """`peim` names the board's firmware file: its GUID and name (package.module_peim)."""
    faults = []
    file_guid = peim.guid.upper()
    with tempfile.TemporaryDirectory() as workdir:
        messages, dump = run_uefiextract(uefiextract, volume, workdir)
        for line in messages.splitlines():
            if line.strip() and EXPECTED_REMARK not in line:
                faults.append("UEFIExtract: %s" % line.strip())
        items = list(find_items(dump)) if os.path.isdir(dump) else []
        volumes = [i for i in items if info_field(i[1], "Type") == "Volume"]
        if len(volumes) != 1:
            return faults + ["UEFIExtract found %d volumes" % len(volumes)]
        print("volume: %s, %s, checksum %s" % (info_field(volumes[0][1], "FileSystem GUID"),
                                               info_field(volumes[0][1], "Full size"),
                                               info_field(volumes[0][1], "Checksum")))
        if not (info_field(volumes[0][1], "Checksum") or "").endswith(", valid"):
            faults.append("volume header checksum not valid")

        files = [i for i in items if info_field(i[1], "File GUID") == file_guid]
        if len(files) != 1:
            return faults + ["UEFIExtract found %d files named %s" % (len(files),
                                                                      file_guid)]
        folder, info = files[0]
        for field in ("Subtype", "Text", "Header checksum", "Data checksum", "State"):
            print("file: %s: %s" % (field, info_field(info, field)))
        if info_field(info, "Subtype") != "PEI module":
            faults.append("the file is a %s, not a PEI module" % info_field(info, "Subtype"))
        if info_field(info, "Text") != peim.name:
            faults.append("the file's name is %r" % info_field(info, "Text"))
        for field in ("Header checksum", "Data checksum"):
            if not (info_field(info, field) or "").endswith(", valid"):
                faults.append("%s: %s" % (field, info_field(info, field)))

        sections = [i for i in find_items(folder) if info_field(i[1], "Subtype") == "PE32 image"]
        if len(sections) != 1:
            return faults + ["the file holds %d PE32 sections" % len(sections)]
        section_folder, section_info = sections[0]
        with open(os.path.join(section_folder, "body.bin"), "rb") as f:
            body = f.read()
        body_offset = int(info_field(section_info, "Base").rstrip("h"), 16) + int(
            info_field(section_info, "Header size").split("h")[0], 16)
    if volume_base is not None:
        expected_image = pecoff.PeImage(expected_image).rebased(volume_base + body_offset)
        print("image: expected rebased to 0x%X" % (volume_base + body_offset))
    verdict = "identical to" if body == expected_image else "DIFFERENT from"
    print("image: PE32 body of %d bytes at volume offset 0x%X, %s the image"
          % (len(body), body_offset, verdict))
    if body != expected_image:
        faults.append("the PE32 body is not the image")
    return faults


def walk_files(volume):
    """(offset, header, data) of every file in the volume, from its own headers."""
    (header_length,) = struct.unpack_from("<H", volume, 48)
    (length,) = struct.unpack_from("<Q", volume, 32)
    offset = header_length
    while offset + 24 <= length:
        header = volume[offset : offset + 24]
        if header == b"\xff" * 24:
            break
        size = int.from_bytes(header[20:23], "little")
        if size < 24:
            break
        yield offset, header, volume[offset + 24 : offset + size]
        offset += (size + 7) // 8 * 8


def walk_sections(data):
    offset = 0
    while offset + 4 <= len(data):
        size = int.from_bytes(data[offset : offset + 3], "little")
        if size < 4:
            break
        yield offset, data[offset + 3], data[offset + 4 : offset + size]
        offset += (size + 3) // 4 * 4


def check_own(volume, expected_image, variable_ppi_guid, peim):
    """The state byte, the alignment and the dependency expression, from the raw volume."""
    faults = []
    (attributes,) = struct.unpack_from("<I", volume, 44)
    erase_polarity = (attributes >> 11) & 1
    expected_state = VALID_STATE_ERASED_HIGH if erase_polarity else VALID_STATE_ERASED_LOW
    fv_alignment = 1 << ((attributes >> 16) & 0x1F)
    name = uuid.UUID(peim.guid).bytes_le
    ours = [f for f in walk_files(volume) if f[1][:16] == name]
    if len(ours) != 1:
        return ["%d files carry the module's name in the volume's own headers" % len(ours)]
    offset, header, data = ours[0]
    state, kind, file_attributes = header[23], header[18], header[19]
    print("state: 0x%02X (erase polarity %d, valid is 0x%02X)" % (state, erase_polarity,
                                                                 expected_state))
    if state != expected_state:
        faults.append("state byte 0x%02X, a valid file holds 0x%02X" % (state, expected_state))
    if kind != 0x06:
        faults.append("file type 0x%02X, not PEIM (0x06)" % kind)

    promised = FFS_DATA_ALIGNMENTS[(file_attributes >> 3) & 7]
    pe32 = [(o, body) for o, t, body in walk_sections(data) if t == 0x10]
    depex = [body for _, t, body in walk_sections(data) if t == 0x1B]
    if len(pe32) != 1 or len(depex) != 1:
        return faults + ["%d PE32 and %d dependency sections" % (len(pe32), len(depex))]
    image_offset = offset + 24 + pe32[0][0] + 4
    needed = pecoff.PeImage(expected_image).section_alignment
    print("alignment: file data at 0x%X (promised %d), image at 0x%X (needs %d), volume %d"
          % (offset + 24, promised, image_offset, needed, fv_alignment))
    if (offset + 24) % promised or promised > fv_alignment:
        faults.append("the file's data does not sit on the alignment its attributes promise")
    if image_offset % needed or promised < needed:
        faults.append("the image is not on its section alignment of %d" % needed)

    print("depex: %s" % depex[0].hex())
    expected_depex = bytes([DEPEX_PUSH]) + variable_ppi_guid + bytes([DEPEX_END])
    if depex[0] != expected_depex:
        faults.append("dependency expression %s, expected PUSH %s END"
                      % (depex[0].hex(), uuid.UUID(bytes_le=variable_ppi_guid)))
    return faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("volume", nargs="?", help="the volume; or give --package-at")
    parser.add_argument("--image", required=True, help="the PE32 image the volume must hold")
    parser.add_argument("--guids", required=True, help="the module's GUID table source")
    parser.add_argument("--file-guid", type=package.file_guid, required=True,
                        help="the board's firmware file GUID, from its registration")
    parser.add_argument("--name", required=True, help="the board's firmware file name")
    parser.add_argument("--uefiextract", default="UEFIExtract")
    parser.add_argument("--volume-base", type=lambda t: int(t, 0),
                        help="the address the image was rebased for")
    parser.add_argument("--package-at", type=lambda t: int(t, 0),
                        help="package the image with its volume at this address, then check")
    args = parser.parse_args(argv)
    if (args.volume is None) == (args.package_at is None):
        parser.error("give a volume or --package-at")
    uefiextract = shutil.which(args.uefiextract)
    if not uefiextract:
        print("FAULT: %s not found: run scripts/setup (Debian package uefitool-cli)"
              % args.uefiextract)
        return 1
    peim = package.module_peim(args.file_guid, args.name)
    with open(args.image, "rb") as f:
        image = f.read()
    if args.package_at is not None:
        volume = ffs.build_peim_volume(image, peim, args.package_at).fv
        args.volume_base = args.package_at
    else:
        with open(args.volume, "rb") as f:
            volume = f.read()
    variable_ppi = guid_from_source(args.guids, VARIABLE_PPI_NAME)
    faults = check_with_uefiextract(uefiextract, volume, image, peim, args.volume_base)
    faults += check_own(volume, image, variable_ppi, peim)
    for fault in faults:
        print("FAULT: %s" % fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
