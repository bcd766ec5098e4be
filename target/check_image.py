#!/usr/bin/python3
"""Checks of the shipped PE32 image that no loader would make before it runs the image.

    check_image.py layout      PlatformPei.efi
    check_image.py entry       PlatformPei.efi --map PlatformPei.map
    check_image.py relocations PlatformPei.efi --objects PlatformPei.objects.txt --objdump objdump \
        --map PlatformPei.map
    check_image.py size        PlatformPei.efi --budget 4864 --goal 4096

Each prints what it found and exits 1 on the first kind of fault it reports.
"""

import argparse
import os
import re
import struct
import subprocess
import sys

import pecoff

DOS_HEADER_SIZE = 64

# A PE32 optional header up to and with NumberOfRvaAndSizes; the directories follow.
OPTIONAL_HEADER_FIXED_SIZE = 96

# Two unrelated places for the relocation check: low memory and just below 4 GiB.
LOW_BASE = 0x0010_0000
HIGH_BASE = 0xFFF8_0000


def fail(faults):
    for fault in faults:
        print("FAULT: %s" % fault)
    return 1 if faults else 0


def check_layout(image):
    """An IA32 boot-service-driver image that runs in place from flash: only read-only
    sections backed by file data, each at the file offset that equals its address."""
    faults = []
    print("machine 0x%X, magic 0x%X, subsystem %d, timestamp %d, image base 0x%X, %d sections"
          % (image.machine, image.magic, image.subsystem, image.timestamp, image.image_base,
             len(image.sections)))
    print("DOS header %d bytes at 0, PE header at 0x%X" % (DOS_HEADER_SIZE, image.pe_offset))
    if image.pe_offset < DOS_HEADER_SIZE:
        faults.append("the PE header at 0x%X overlaps the %d-byte DOS header: a loader may "
                      "refuse shared header fields" % (image.pe_offset, DOS_HEADER_SIZE))
    if image.machine != pecoff.MACHINE_I386:
        faults.append("machine 0x%X, not IA32 (0x14C)" % image.machine)
    if image.subsystem != pecoff.SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
        faults.append("subsystem %d, not an EFI boot service driver (11)" % image.subsystem)
    if image.timestamp != 0:
        faults.append("timestamp 0x%X: builds would differ" % image.timestamp)
    if image.characteristics & pecoff.FILE_RELOCS_STRIPPED:
        faults.append("relocations marked stripped: the image could not be placed")
    if image.size_of_uninitialized_data:
        faults.append("%d bytes of zero-fill data declared" % image.size_of_uninitialized_data)
    if image.section_alignment != image.file_alignment:
        faults.append("section alignment 0x%X differs from file alignment 0x%X"
                      % (image.section_alignment, image.file_alignment))
    print("headers: %d bytes, SizeOfHeaders %d, %d data directories"
          % (image.headers_end, image.size_of_headers, len(image.directories)))
    if image.optional_size != OPTIONAL_HEADER_FIXED_SIZE + 8 * len(image.directories):
        faults.append("optional header of %d bytes does not hold exactly its %d directories"
                      % (image.optional_size, len(image.directories)))
    if image.headers_end > image.size_of_headers:
        faults.append("the headers run to 0x%X, past SizeOfHeaders 0x%X"
                      % (image.headers_end, image.size_of_headers))
    for section in image.sections:
        flags = section.characteristics
        print("  %-8s rva 0x%04X file 0x%04X size 0x%04X/0x%04X flags 0x%08X"
              % (section.name, section.rva, section.raw_offset, section.virtual_size,
                 section.raw_size, flags))
        if flags & pecoff.SCN_MEM_WRITE:
            faults.append("section %s is writable" % section.name)
        if flags & pecoff.SCN_CNT_UNINITIALIZED_DATA or section.virtual_size > section.raw_size:
            faults.append("section %s has zero-fill that flash cannot hold" % section.name)
        if section.rva < image.size_of_headers:
            faults.append("section %s starts at 0x%X, inside the headers (0x%X bytes)"
                          % (section.name, section.rva, image.size_of_headers))
        if section.raw_offset != section.rva:
            faults.append("section %s lies at file offset 0x%X but runs at 0x%X"
                          % (section.name, section.raw_offset, section.rva))
    return fail(faults)


def map_symbol(map_text, name):
    """The addresses the linker map gives for a symbol."""
    return [int(a, 16) for a in re.findall(r"^\s+0x([0-9a-fA-F]+)\s+%s\s*$" % re.escape(name),
                                           map_text, re.M)]


def check_entry(image, map_path, name="PlatformPeimEntry"):
    with open(map_path, encoding="utf-8", errors="replace") as f:
        addresses = map_symbol(f.read(), name)
    entry = image.image_base + image.entry_point_rva
    print("entry point 0x%X; %s in the map at %s" % (entry, name,
                                                    ", ".join("0x%X" % a for a in addresses)))
    if len(addresses) != 1:
        return fail(["the map holds %d definitions of %s" % (len(addresses), name)])
    faults = []
    if addresses[0] != entry:
        faults.append("the entry point is not %s" % name)
    code = [s for s in image.sections if s.characteristics & pecoff.SCN_MEM_EXECUTE]
    if not any(s.holds_rva(image.entry_point_rva) for s in code):
        faults.append("the entry point lies outside the code")
    return fail(faults)


def read_object_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def object_relocations(objects, objdump, targets=None):
    """(kind, section) for every relocation in the objects that the list names; the symbol
    or section each one refers to is appended to targets when that is a list."""
    paths = read_object_list(objects)
    listing = subprocess.run([objdump, "-r"] + paths, check=True, capture_output=True,
                             text=True).stdout
    found = []
    section = None
    for line in listing.splitlines():
        header = re.match(r"RELOCATION RECORDS FOR \[(.*)\]:", line)
        if header:
            section = header.group(1)
            continue
        record = re.match(r"[0-9a-f]+\s+(R_386_\w+)\s+([^\s+-]+)", line)
        if record:
            found.append((record.group(1), section))
            if targets is not None:
                targets.append(record.group(2))
    return found


def discarded_sections(map_text):
    """The input sections that the linker map lists as discarded."""
    listed = map_text.split("Discarded input sections", 1)
    if len(listed) < 2:
        return set()
    listed = listed[1].split("Memory Configuration", 1)[0]
    return set(re.findall(r"^ (\S+)", listed, re.M))


def check_relocations(image, objects, objdump, map_path=None):
    faults = []
    sites = image.relocation_sites()
    targets = []
    relocations = object_relocations(objects, objdump, targets)
    # The relocations inside a section the script discards do not reach the image. ld links
    # a reference to a discarded section without a word (a call to it would land at 0), so
    # nothing that stays may refer to one.
    discarded = set()
    if map_path:
        with open(map_path, encoding="utf-8", errors="replace") as f:
            discarded = discarded_sections(f.read())
    kept = [i for i, r in enumerate(relocations) if r[1] not in discarded]
    targets = [targets[i] for i in kept]
    relocations = [relocations[i] for i in kept]
    for target in sorted(set(targets) & discarded):
        faults.append("%s is referred to, but the linker discarded it" % target)
    absolute = [r for r in relocations if r[0] == "R_386_32"]
    print("%d base relocations; the objects hold %d absolute pointers (%d relocations in all)"
          % (len(sites), len(absolute), len(relocations)))

    # Every absolute pointer the compiler left needs a base relocation; anything that is not
    # a plain pointer or a relative call cannot be placed by base relocations at all.
    for kind, section in sorted(set(relocations)):
        if kind not in ("R_386_32", "R_386_PC32", "R_386_PLT32"):
            faults.append("%s relocation in %s cannot be expressed in the image" % (kind, section))
        if not re.match(r"\.(text|rodata)", section or ""):
            faults.append("relocation in %s, a section the image does not keep" % section)
    if len(sites) != len(absolute):
        faults.append("%d base relocations for %d absolute pointers" % (len(sites), len(absolute)))

    ordered = sorted(sites)
    for first, second in zip(ordered, ordered[1:]):
        if second < first + 4:
            faults.append("relocation sites 0x%X and 0x%X overlap" % (first, second))
    for rva in ordered:
        if not any(s.rva <= rva and rva + 4 <= s.rva + s.raw_size for s in image.sections):
            faults.append("relocation site 0x%X lies outside the sections" % rva)
    if faults:
        return fail(faults)

    low = image.rebased(LOW_BASE)
    high = image.rebased(HIGH_BASE)
    delta = (HIGH_BASE - LOW_BASE) & 0xFFFF_FFFF
    covered = set()
    for rva in ordered:
        offset = image.file_offset(rva)
        covered.update(range(offset, offset + 4))
        (at_low,) = struct.unpack_from("<I", low, offset)
        (at_high,) = struct.unpack_from("<I", high, offset)
        if (at_high - at_low) & 0xFFFF_FFFF != delta:
            faults.append("pointer at 0x%X moved by 0x%X, not 0x%X"
                          % (rva, (at_high - at_low) & 0xFFFF_FFFF, delta))
        for base, value in ((LOW_BASE, at_low), (HIGH_BASE, at_high)):
            if not base <= value < base + image.size_of_image:
                faults.append("pointer at 0x%X is 0x%X with the image at 0x%X: outside it"
                              % (rva, value, base))
    for field in (image.image_base_offset, image.checksum_offset):
        covered.update(range(field, field + 4))
    moved = [i for i in range(len(low)) if low[i] != high[i] and i not in covered]
    if moved:
        faults.append("%d bytes differ away from the relocation sites, first at offset 0x%X"
                      % (len(moved), moved[0]))
    print("rebased to 0x%X and 0x%X: the images differ only at the %d sites, each by 0x%X"
          % (LOW_BASE, HIGH_BASE, len(ordered), delta) if not faults else "rebase check failed")
    return fail(faults)


def check_size(image_path, image, budget, goal=None):
    size = os.path.getsize(image_path)
    parts = ", ".join("%s %d" % (s.name, s.raw_size) for s in image.sections)
    print("size: %s is %d bytes (headers %d, %s); budget %d bytes"
          % (os.path.basename(image_path), size, image.size_of_headers, parts, budget))
    if goal is not None:
        print("size: goal %d bytes: %s" % (goal, "met" if size <= goal else
                                            "missed by %d bytes" % (size - goal)))
    return fail(["%d bytes over the budget" % (size - budget)] if size > budget else [])


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("check", choices=["layout", "entry", "relocations", "size"])
    parser.add_argument("image")
    parser.add_argument("--map")
    parser.add_argument("--symbol", default="PlatformPeimEntry",
                        help="the function the entry point must be (entry)")
    parser.add_argument("--objects", help="file naming the image's objects, one a line")
    parser.add_argument("--objdump", default="objdump")
    parser.add_argument("--budget", type=int, help="size above which the check fails")
    parser.add_argument("--goal", type=int, help="size to report the distance from")
    args = parser.parse_args(argv)
    with open(args.image, "rb") as f:
        image = pecoff.PeImage(f.read())
    if args.check == "layout":
        return check_layout(image)
    if args.check == "entry":
        return check_entry(image, args.map, args.symbol)
    if args.check == "relocations":
        return check_relocations(image, args.objects, args.objdump, args.map)
    return check_size(args.image, image, args.budget, args.goal)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
