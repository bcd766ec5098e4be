#!/usr/bin/python3
"""Packages the module's PE32 image as a PEIM firmware file and a firmware volume.

    package.py PlatformPei.efi --file-guid GUID --name PlatformPei --ffs PlatformPei.ffs \
        --fv PlatformPei.fv
    package.py PlatformPei.efi --file-guid GUID --name PlatformPei --fv PlatformPei.fv \
        --volume-base 0xFFFE0000
    package.py PlatformPei.efi --rebase 0x00100000 --out Placed.efi

The file GUID and name are the board's, from its registration (boards/*/board.json).
--volume-base is the flash address at which the volume will be mapped: the image inside is
then rebased to execute in place there. --rebase only places the image at an address.
"""

import argparse
import sys
import uuid

import ffs
import output_file
import pecoff

# The entry locates the read-only variable PPI and gives up without it, so the module is
# dispatched only once that PPI is installed.
READ_ONLY_VARIABLE_PPI_GUID = "3cdc90c6-13fb-4a75-9e79-59e9dd78b9fa"


def module_peim(guid, name):
    """Each board's image is a PEIM of its own: its file name GUID and user interface name
    come from the board's registration."""
    return ffs.PeimFile(guid=guid, name=name, depex=ffs.depex_push(READ_ONLY_VARIABLE_PPI_GUID))


def file_guid(text):
    try:
        return str(uuid.UUID(text))
    except ValueError:
        raise argparse.ArgumentTypeError("%s is not a GUID" % text) from None


def address(text):
    value = int(text, 0)
    if not 0 <= value < 1 << 32:
        raise argparse.ArgumentTypeError("%s is not a 32-bit address" % text)
    return value


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("image", help="the PE32 image")
    parser.add_argument("--file-guid", type=file_guid,
                        help="the firmware file's name GUID, the board's")
    parser.add_argument("--name", help="the firmware file's user interface name")
    parser.add_argument("--ffs", help="write the firmware file here")
    parser.add_argument("--fv", help="write the firmware volume here")
    parser.add_argument("--volume-base", type=address,
                        help="flash address of the volume; rebases the image to run in place")
    parser.add_argument("--rebase", type=address, help="write the image placed at this address")
    parser.add_argument("--out", help="where --rebase writes the image")
    args = parser.parse_args(argv)

    try:
        with open(args.image, "rb") as f:
            image = f.read()
        if args.rebase is not None:
            if not args.out:
                parser.error("--rebase needs --out")
            pe = pecoff.PeImage(image)
            pe.check_whole()
            output_file.write_all([(args.out, pe.rebased(args.rebase))])
            return 0
        if not (args.ffs or args.fv):
            parser.error("nothing to write: give --ffs, --fv or --rebase")
        if not (args.file_guid and args.name):
            parser.error("a firmware file needs --file-guid and --name")
        volume = ffs.build_peim_volume(image, module_peim(args.file_guid, args.name),
                                       args.volume_base)
        outputs = [(path, data) for path, data in ((args.ffs, volume.ffs), (args.fv, volume.fv))
                   if path]
        output_file.write_all(outputs)
    except OSError as error:
        print("package: %s: %s" % (error.filename or args.image, error.strerror or error),
              file=sys.stderr)
        return 1
    except (pecoff.PeError, ffs.LayoutError) as error:
        print("package: %s: %s" % (args.image, error), file=sys.stderr)
        return 1

    placed = "" if args.volume_base is None else " at 0x%08X" % (args.volume_base +
                                                                  volume.image_offset)
    print("package: %s: %d-byte file at volume offset 0x%X, image at offset 0x%X%s, volume %d bytes"
          % (args.image, len(volume.ffs), volume.ffs_offset, volume.image_offset, placed,
             len(volume.fv)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
