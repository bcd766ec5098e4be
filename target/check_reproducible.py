#!/usr/bin/env python3
"""Builds the image twice more, in two unrelated folders, with the build's own commands,
and checks that the three images and their volumes are byte for byte the same.

    check_reproducible.py --rebuild rebuild-image.sh --image PlatformPei.efi \\
                          --fv PlatformPei.fv --package package.py --file-guid GUID \\
                          --name PlatformPei [--volume-base ADDR]
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def rebuild(script, folder, package, naming, volume_base):
    subprocess.run(["sh", script, folder], check=True)
    image = os.path.join(folder, "PlatformPei.efi")
    fv = os.path.join(folder, "PlatformPei.fv")
    command = [sys.executable, package, image, "--fv", fv] + naming
    if volume_base:
        command += ["--volume-base", volume_base]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return image, fv


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rebuild", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--fv", required=True)
    parser.add_argument("--package", required=True)
    parser.add_argument("--file-guid", required=True, help="the board's firmware file GUID")
    parser.add_argument("--name", required=True, help="the board's firmware file name")
    parser.add_argument("--volume-base")
    args = parser.parse_args(argv)
    naming = ["--file-guid", args.file_guid, "--name", args.name]

    builds = [(args.image, args.fv)]
    with tempfile.TemporaryDirectory() as first, tempfile.TemporaryDirectory() as second:
        builds.append(rebuild(args.rebuild, first, args.package, naming, args.volume_base))
        builds.append(rebuild(args.rebuild, os.path.join(second, "a", "deeper", "path"),
                              args.package, naming, args.volume_base))
        images = [digest(image) for image, _ in builds]
        volumes = [digest(fv) for _, fv in builds]
    for (image, fv), image_digest, volume_digest in zip(builds, images, volumes):
        print("%s  %s" % (image_digest[:16], image))
        print("%s  %s" % (volume_digest[:16], fv))
    if len(set(images)) != 1 or len(set(volumes)) != 1:
        print("FAULT: the builds differ")
        return 1
    print("reproducible: three builds, one image and one volume")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
