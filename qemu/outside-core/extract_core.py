#!/usr/bin/env python3
"""Takes the PEI core's PE32 image out of an installed production firmware image.

    extract_core.py --firmware PACKAGE_IMAGE.fd --out PeiCore.efi

The core's file (GUID 52C05B14-0B98-496C-BC3B-04B50211D680) lies in the PEI volume, which
the image keeps in an LZMA-compressed section; the image is written as the file holds it,
still linked for where that firmware runs it (the ROM builder rebases it).
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import make_outside_core_rom  # noqa: E402
import package_volume  # noqa: E402


def extract(flash):
    volume = package_volume.find_volume_holding(flash, package_volume.PEI_CORE_FILE_GUID)
    core = package_volume.file_by_name(volume, package_volume.PEI_CORE_FILE_GUID)
    image = package_volume.first_section(core.data, package_volume.SECTION_PE32)
    if image[:2] != b"MZ":
        raise package_volume.VolumeError("the PEI core's PE32 section holds no MZ image")
    return image


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--firmware", required=True, help="the production firmware image (.fd)")
    parser.add_argument("--out", required=True, help="where the PE32 image goes")
    args = parser.parse_args(argv)
    try:
        with open(args.firmware, "rb") as f:
            flash = f.read()
        image = extract(flash)
        make_outside_core_rom.write_atomically(args.out, image)
    except OSError as error:
        print("extract_core: %s: %s" % (error.filename, error.strerror), file=sys.stderr)
        return 1
    except package_volume.VolumeError as error:
        print("extract_core: %s: %s" % (args.firmware, error), file=sys.stderr)
        return 1
    print("extract_core: %s: the PEI core, 0x%X bytes" % (args.out, len(image)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
