"""Firmware file system layout: sections, firmware files and a firmware volume.

    volume = build_peim_volume(image_bytes, PeimFile(guid=MODULE_GUID, name="PlatformPei",
                                                     depex=depex_push(VARIABLE_PPI_GUID)))
    volume.fv                # the whole volume
    volume.ffs               # the PEIM's firmware file alone
    volume.image_offset      # where the PE32 body starts in the volume

With a volume base the image inside is rebased to execute in place at
volume base + image_offset.
"""

import struct
import uuid
from dataclasses import dataclass

import pecoff

FIRMWARE_FILE_SYSTEM2_GUID = "8c8ce578-8a3d-4f1c-9935-896185c32dd3"
FV_SIGNATURE = b"_FVH"
FV_REVISION = 2
FV_HEADER_SIZE = 0x38  # without the block map
FV_BLOCK_SIZE = 0x1000

FVB2_READ_ENABLED_CAP = 0x0000_0002
FVB2_READ_STATUS = 0x0000_0004
FVB2_STICKY_WRITE = 0x0000_0200
FVB2_MEMORY_MAPPED = 0x0000_0400
FVB2_ERASE_POLARITY = 0x0000_0800
FVB2_ALIGNMENT_SHIFT = 16

FV_FILETYPE_PEIM = 0x06
FV_FILETYPE_FFS_PAD = 0xF0

FFS_HEADER_SIZE = 24
FFS_FILE_ALIGNMENT = 8
FFS_ATTRIB_DATA_ALIGNMENT_SHIFT = 3
FFS_ATTRIB_CHECKSUM = 0x40
FFS_FIXED_CHECKSUM = 0xAA
# The alignments that the three data-alignment bits of a file's attributes can ask for.
FFS_DATA_ALIGNMENTS = (1, 16, 128, 512, 1024, 4096, 32768, 65536)

# State bits, set in this order as a file is written; with erase polarity 1 the byte holds
# their complement.
FILE_HEADER_CONSTRUCTION = 0x01
FILE_HEADER_VALID = 0x02
FILE_DATA_VALID = 0x04
FILE_STATE_VALID = FILE_HEADER_CONSTRUCTION | FILE_HEADER_VALID | FILE_DATA_VALID
FILE_STATE_BYTE = ~FILE_STATE_VALID & 0xFF

SECTION_HEADER_SIZE = 4
SECTION_ALIGNMENT = 4
SECTION_PE32 = 0x10
SECTION_USER_INTERFACE = 0x15
SECTION_RAW = 0x19
SECTION_PEI_DEPEX = 0x1B

DEPEX_PUSH = 0x02
DEPEX_TRUE = 0x06
DEPEX_END = 0x08

ERASED = 0xFF


class LayoutError(Exception):
    """The requested volume cannot be laid out as asked."""


def guid_bytes(text):
    """An EFI_GUID in memory: first three groups little-endian, the last eight bytes as written."""
    return uuid.UUID(text).bytes_le


def checksum8(data):
    """The byte that makes data plus itself sum to zero modulo 256."""
    return -sum(data) & 0xFF


def checksum16(data):
    """The 16-bit word that makes the words of data plus itself sum to zero modulo 2^16."""
    return -sum(w for (w,) in struct.iter_unpack("<H", data)) & 0xFFFF


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def depex_push(guid_text):
    """A dependency expression that holds once the PPI with that GUID is installed."""
    return bytes([DEPEX_PUSH]) + guid_bytes(guid_text) + bytes([DEPEX_END])


def depex_true():
    """A dependency expression that always holds."""
    return bytes([DEPEX_TRUE, DEPEX_END])


def section(kind, body):
    size = SECTION_HEADER_SIZE + len(body)
    if size >= 1 << 24:
        raise LayoutError("section of %d bytes needs an extended header" % size)
    return size.to_bytes(3, "little") + bytes([kind]) + body


def ui_section(name):
    return section(SECTION_USER_INTERFACE, (name + "\0").encode("utf-16-le"))


def file_data_alignment(alignment):
    """The attribute bits and the alignment they promise for data that needs alignment."""
    for code, promised in enumerate(FFS_DATA_ALIGNMENTS):
        if promised >= alignment:
            return code << FFS_ATTRIB_DATA_ALIGNMENT_SHIFT, promised
    raise LayoutError("no file data alignment reaches %d bytes" % alignment)


def firmware_file(name_guid, kind, data, attributes=0, checksum_data=True):
    """A firmware file: header with both checksums and the valid state, then the data."""
    size = FFS_HEADER_SIZE + len(data)
    if size >= 1 << 24:
        raise LayoutError("file of %d bytes needs a large-file header" % size)
    if checksum_data:
        attributes |= FFS_ATTRIB_CHECKSUM
    header = bytearray(guid_bytes(name_guid))
    header += bytes([0, 0, kind, attributes]) + size.to_bytes(3, "little") + bytes([0])
    # The header checksum is taken with the state and the data checksum at zero.
    header[16] = checksum8(header)
    header[17] = checksum8(data) if checksum_data else FFS_FIXED_CHECKSUM
    header[23] = FILE_STATE_BYTE
    return bytes(header) + data


def pad_file(size):
    """A pad file of exactly size bytes whose data is erased flash."""
    if size < FFS_HEADER_SIZE:
        raise LayoutError("a pad file needs at least %d bytes" % FFS_HEADER_SIZE)
    name = "ffffffff-ffff-ffff-ffff-ffffffffffff"
    return firmware_file(name, FV_FILETYPE_FFS_PAD, bytes([ERASED]) * (size - FFS_HEADER_SIZE), 0,
                         checksum_data=False)


@dataclass
class PeimFile:
    guid: str
    name: str
    depex: bytes


@dataclass
class Volume:
    fv: bytes
    ffs: bytes
    ffs_offset: int
    image_offset: int
    image: bytes


def volume_header(length, alignment):
    block_map = struct.pack("<IIII", length // FV_BLOCK_SIZE, FV_BLOCK_SIZE, 0, 0)
    header_length = FV_HEADER_SIZE + len(block_map)
    attributes = (
        FVB2_READ_ENABLED_CAP
        | FVB2_READ_STATUS
        | FVB2_STICKY_WRITE
        | FVB2_MEMORY_MAPPED
        | FVB2_ERASE_POLARITY
        | (alignment.bit_length() - 1) << FVB2_ALIGNMENT_SHIFT
    )
    header = bytearray(16)
    header += guid_bytes(FIRMWARE_FILE_SYSTEM2_GUID)
    header += struct.pack("<Q4sIHHHBB", length, FV_SIGNATURE, attributes, header_length, 0, 0, 0,
                          FV_REVISION)
    header += block_map
    struct.pack_into("<H", header, 50, checksum16(header))
    return bytes(header)


def volume_length(files_end):
    """Whole blocks that hold the files ending at files_end. A reader looks for another file
    at the next 8-byte boundary and takes erased space there for free space only when a
    whole file header fits; a shorter tail would read as a file header of invalid size, so
    such a volume takes one more block."""
    length = align_up(files_end, FV_BLOCK_SIZE)
    if 0 < length - align_up(files_end, FFS_FILE_ALIGNMENT) < FFS_HEADER_SIZE:
        length += FV_BLOCK_SIZE
    return length


def build_peim_volume(image, peim, volume_base=None):
    """The PEIM's firmware file in a volume of its own; with volume_base the image is rebased
    to run in place where the volume will sit in the address space."""
    pe = pecoff.PeImage(image)
    pe.check_whole()
    image_alignment = pe.section_alignment
    alignment_bits, data_alignment = file_data_alignment(image_alignment)
    if volume_base is not None and volume_base % data_alignment:
        raise LayoutError(
            "volume base 0x%X is not a multiple of 0x%X, the alignment the image needs"
            % (volume_base, data_alignment)
        )

    # The file's data starts on its promised alignment, after a pad file when the volume
    # header leaves a gap.
    header_length = FV_HEADER_SIZE + 16
    ffs_offset = align_up(header_length + FFS_HEADER_SIZE, data_alignment) - FFS_HEADER_SIZE
    while 0 < ffs_offset - header_length < FFS_HEADER_SIZE:
        ffs_offset += data_alignment

    # Dependency first, then a raw section that pads the PE32 body onto the image's own
    # section alignment, then the image, then the name.
    depex = section(SECTION_PEI_DEPEX, peim.depex)
    body_offset = align_up(len(depex), SECTION_ALIGNMENT) + SECTION_HEADER_SIZE
    pad = -body_offset % image_alignment
    if pad:
        while pad < SECTION_HEADER_SIZE:
            pad += image_alignment
        pad_section = section(SECTION_RAW, bytes(pad - SECTION_HEADER_SIZE))
    else:
        pad_section = b""
    image_offset = ffs_offset + FFS_HEADER_SIZE + body_offset + pad
    if volume_base is not None:
        image = pe.rebased(volume_base + image_offset)

    data = bytearray(depex)
    for part in (pad_section, section(SECTION_PE32, image)):
        data += bytes(-len(data) % SECTION_ALIGNMENT) + part
    data += bytes(-len(data) % SECTION_ALIGNMENT) + ui_section(peim.name)
    ffs = firmware_file(peim.guid, FV_FILETYPE_PEIM, bytes(data), alignment_bits)
    assert ffs[image_offset - ffs_offset : image_offset - ffs_offset + len(image)] == image

    length = volume_length(ffs_offset + len(ffs))
    fv = bytearray(volume_header(length, data_alignment))
    if ffs_offset > len(fv):
        fv += pad_file(ffs_offset - len(fv))
    fv += ffs
    fv += bytes([ERASED]) * (length - len(fv))
    return Volume(fv=bytes(fv), ffs=ffs, ffs_offset=ffs_offset, image_offset=image_offset,
                  image=image)
