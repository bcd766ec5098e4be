"""Reads the firmware volumes of a production firmware image: the volume headers (with
their extended headers), the firmware files, the sections of a file, and the two
encapsulations its PEI volume hides in: an LZMA-compressed guided section and a firmware
volume image section.

    flash = open(PACKAGE_IMAGE, "rb").read()
    pei = find_volume_holding(flash, PEI_CORE_FILE_GUID)     # decompressed where needed
    core = file_by_name(pei, PEI_CORE_FILE_GUID)
    image = first_section(core.data, SECTION_PE32)           # the PE32 body

The LZMA section's body has the 13-byte header of the "alone" format: one byte of
properties, the dictionary size and the uncompressed length, both little-endian.
"""

import lzma
import struct
import uuid
from dataclasses import dataclass

FV_SIGNATURE = b"_FVH"
FV_HEADER_SIZE = 0x38
FFS_HEADER_SIZE = 24
FFS_LARGE_FILE = 0x01
FV_FILETYPE_FFS_PAD = 0xF0
SECTION_GUID_DEFINED = 0x02
SECTION_PE32 = 0x10
SECTION_USER_INTERFACE = 0x15
SECTION_FIRMWARE_VOLUME_IMAGE = 0x17
LZMA_SECTION_GUID = "ee4e5898-3914-4259-9d6e-dc7bd79403cf"
PEI_CORE_FILE_GUID = "52c05b14-0b98-496c-bc3b-04b50211d680"
LZMA_HEADER_SIZE = 13
LZMA_UNKNOWN_SIZE = 0xFFFF_FFFF_FFFF_FFFF
# Far more than any firmware volume this reads: a size field that claims more is not one.
LZMA_SIZE_LIMIT = 1 << 28


class VolumeError(Exception):
    """The image does not hold what the reader looked for, or holds it malformed."""


@dataclass
class FirmwareFile:
    offset: int  # of the header, from the volume's start
    name: str
    kind: int
    attributes: int
    header: bytes
    data: bytes


@dataclass
class Volume:
    offset: int  # in the buffer it was found in
    length: int
    header_length: int
    files_offset: int
    data: bytes


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw)))


def read_volume(buffer, offset=0):
    """The volume whose header starts at offset."""
    if len(buffer) < offset + FV_HEADER_SIZE or buffer[offset + 40:offset + 44] != FV_SIGNATURE:
        raise VolumeError("no volume signature at 0x%X" % offset)
    length, = struct.unpack_from("<Q", buffer, offset + 32)
    header_length, _checksum, extended = struct.unpack_from("<HHH", buffer, offset + 48)
    if length < header_length or offset + length > len(buffer) or header_length < FV_HEADER_SIZE:
        raise VolumeError("volume at 0x%X claims 0x%X bytes, 0x%X are there"
                          % (offset, length, len(buffer) - offset))
    files_offset = header_length
    if extended:
        if extended + 20 > length:
            raise VolumeError("volume at 0x%X: extended header out of the volume" % offset)
        extended_size, = struct.unpack_from("<I", buffer, offset + extended + 16)
        files_offset = extended + extended_size
    data = bytes(buffer[offset:offset + length])
    return Volume(offset, length, header_length, (files_offset + 7) & ~7, data)


def volumes(buffer):
    """Every volume laid one after another in a flash image (each on a 4 KiB boundary)."""
    found = []
    offset = 0
    while offset + FV_HEADER_SIZE <= len(buffer):
        if buffer[offset + 40:offset + 44] == FV_SIGNATURE:
            volume = read_volume(buffer, offset)
            found.append(volume)
            offset += (volume.length + 0xFFF) & ~0xFFF
        else:
            offset += 0x1000
    return found


def files(volume):
    """The volume's files in order, up to its free space."""
    found = []
    data = volume.data
    offset = volume.files_offset
    while offset + FFS_HEADER_SIZE <= volume.length:
        header = data[offset:offset + FFS_HEADER_SIZE]
        if header == b"\xff" * FFS_HEADER_SIZE:
            break
        attributes = header[19]
        size = int.from_bytes(header[20:23], "little")
        if attributes & FFS_LARGE_FILE:
            raise VolumeError("file at 0x%X: a large-file header" % offset)
        if size < FFS_HEADER_SIZE or offset + size > volume.length:
            raise VolumeError("file at 0x%X: size 0x%X does not fit the volume" % (offset, size))
        found.append(FirmwareFile(offset, guid_text(header[:16]), header[18], attributes,
                                  bytes(header), bytes(data[offset + FFS_HEADER_SIZE:offset + size])))
        offset = (offset + size + 7) & ~7
    return found


def sections(data):
    """(type, offset of the header, the header's size, the whole section) for each section."""
    found = []
    offset = 0
    while offset + 4 <= len(data):
        size = int.from_bytes(data[offset:offset + 3], "little")
        if size == 0xFFFFFF:
            raise VolumeError("section at 0x%X: an extended size" % offset)
        if size < 4 or offset + size > len(data):
            raise VolumeError("section at 0x%X: size 0x%X does not fit the file" % (offset, size))
        found.append((data[offset + 3], offset, bytes(data[offset:offset + size])))
        offset = (offset + size + 3) & ~3
    return found


def first_section(data, kind):
    """The body of the first section of that type."""
    for section_kind, _offset, section in sections(data):
        if section_kind == kind:
            return section[4:]
    raise VolumeError("no section of type 0x%02X" % kind)


def decompress_lzma(body):
    """The bytes an LZMA body of the 13-byte-header form holds."""
    if len(body) < LZMA_HEADER_SIZE:
        raise VolumeError("LZMA body of %d bytes: shorter than its header" % len(body))
    expected, = struct.unpack_from("<Q", body, 5)
    if expected > LZMA_SIZE_LIMIT:
        raise VolumeError("LZMA body claims 0x%X bytes" % expected)
    try:
        out = lzma.decompress(body, format=lzma.FORMAT_ALONE)
    except lzma.LZMAError as error:
        raise VolumeError("LZMA body does not decompress: %s" % error) from None
    if len(out) != expected:
        raise VolumeError("LZMA body gave 0x%X bytes, its header says 0x%X" % (len(out), expected))
    return out


def compress_lzma(data):
    """An LZMA body of the 13-byte-header form. Python writes "unknown" into the length
    field; a reader that allocates from it needs the real length there."""
    body = bytearray(lzma.compress(data, format=lzma.FORMAT_ALONE))
    struct.pack_into("<Q", body, 5, len(data))
    return bytes(body)


def guided_section_parts(section):
    """(GUID, offset of the data in the section, attributes) of a guided section."""
    if len(section) < 24:
        raise VolumeError("guided section of %d bytes: shorter than its header" % len(section))
    data_offset, attributes = struct.unpack_from("<HH", section, 20)
    if not 24 <= data_offset <= len(section):
        raise VolumeError("guided section: data offset 0x%X" % data_offset)
    return guid_text(section[4:20]), data_offset, attributes


def nested_volumes(file):
    """The volumes inside a file: volume image sections, also inside LZMA guided sections."""
    found = []
    pending = [file.data]
    while pending:
        data = pending.pop(0)
        for kind, _offset, section in sections(data):
            if kind == SECTION_FIRMWARE_VOLUME_IMAGE:
                found.append(read_volume(section[4:]))
            elif kind == SECTION_GUID_DEFINED:
                guid, data_offset, _attributes = guided_section_parts(section)
                if guid == LZMA_SECTION_GUID:
                    pending.append(decompress_lzma(section[data_offset:]))
    return found


def file_by_name(volume, name):
    for file in files(volume):
        if file.name == name:
            return file
    raise VolumeError("no file %s in the volume at 0x%X" % (name, volume.offset))


def find_volume_holding(flash, name):
    """The volume, top-level or nested, that holds the file of that name."""
    pending = volumes(flash)
    if not pending:
        raise VolumeError("no firmware volume in the image")
    while pending:
        volume = pending.pop(0)
        for file in files(volume):
            if file.name == name:
                return volume
            if file.kind != FV_FILETYPE_FFS_PAD:
                pending += nested_volumes(file)
    raise VolumeError("no volume holds the file %s" % name)


def file_ui_name(file):
    try:
        return first_section(file.data, SECTION_USER_INTERFACE).decode("utf-16-le").rstrip("\0")
    except VolumeError:
        return None
