#!/usr/bin/python3
"""The image's size and stack figures, as the build makes them, for docs/image.md.

    image_figures.py --image PlatformPei.efi --object objects/PlatformPei.module.o \\
        --objects PlatformPei.objects.txt --map PlatformPei.map --source-root . --size-budget 3904 --stack-budget 192 \\
        --entry PlatformPeimEntry ... --doc docs/image.md [--write]

Writes, between the document's two figure markers, where every byte of the image goes
(headers, code by function, constant data by table, base relocations) and the deepest stack
of each entry point. Without --write it only compares: it fails, showing both, when the
document's figures are not the build's, and when the size budget is not the image's size
rounded up to 16 bytes.
"""

import argparse
import os
import re
import subprocess
import sys

import check_image
import pecoff
import stack_depth

BEGIN = "<!-- figures from the build: begin (target/image_figures.py --write) -->"
END = "<!-- figures from the build: end -->"
BUDGET_STEP = 16
SKIPPED = 77  # CTest's skip status: the document has no figures of this board yet


def markers(board):
    """The figure markers of the shipped image (no board named) or of one board's image."""
    if board is None:
        return BEGIN, END
    return (BEGIN.replace("figures from the build", "figures of board %s from the build" % board),
            END.replace("figures from the build", "figures of board %s from the build" % board))


def symbols(object_path, nm, discarded=()):
    """(section letter, size, readable name) of every sized symbol the object defines, but
    for functions whose own section the linker discarded."""
    def listing(*options):
        return subprocess.run([nm, "-S", "-p", "--defined-only", *options, object_path],
                              check=True, capture_output=True, text=True).stdout.splitlines()
    found = []
    for mangled, line in zip(listing(), listing("-C")):
        if ".text." + mangled.split()[-1] in discarded:
            continue
        match = re.match(r"[0-9a-f]+ ([0-9a-f]+) (\w) (.*)$", line)
        if match:
            name = match.group(3).replace("(anonymous namespace)::", "")
            # The function's name without its template arguments and parameters.
            name = re.sub(r"[<(].*$", "", name).split()[-1]
            found.append((match.group(2).lower(), int(match.group(1), 16), name))
    return found


def grouped(parts):
    """(name, bytes, copies) of the parts, those of one name together, largest first."""
    totals = {}
    for _, size, name in parts:
        total, copies = totals.get(name, (0, 0))
        totals[name] = (total + size, copies + 1)
    return sorted(((n, t, c) for n, (t, c) in totals.items()), key=lambda p: (-p[1], p[0]))


def headers_breakdown(image):
    directories = len(image.directories)
    sections = len(image.sections)
    return ("DOS header %d, PE signature 4, file header 20, optional header %d with %d data "
            "directories, %d section headers of 40"
            % (image.pe_offset, image.optional_size, directories, sections))


def relocation_blocks(image):
    rva, size = image.directories[pecoff.DIRECTORY_BASE_RELOCATION]
    pages = sorted({site & ~0xFFF for site in image.relocation_sites()})
    return len(pages), len(image.relocation_sites()), size


def figures(args):
    with open(args.image, "rb") as f:
        data = f.read()
    image = pecoff.PeImage(data)
    by_name = {s.name: s for s in image.sections}
    with open(args.map, encoding="utf-8", errors="replace") as f:
        discarded = check_image.discarded_sections(f.read())
    defined = symbols(args.object, args.nm, discarded)
    lines = []
    size = len(data)
    budget = -(-size // BUDGET_STEP) * BUDGET_STEP
    lines.append("| Part | Bytes |")
    lines.append("|---|---:|")
    lines.append("| headers: %s | %d |" % (headers_breakdown(image), image.size_of_headers))
    code = sum(s[1] for s in defined if s[0] == "t")
    constant = sum(s[1] for s in defined if s[0] == "r")
    text = by_name[".text"].raw_size
    blocks, sites, reloc_size = relocation_blocks(image)
    lines.append("| `.text`: code | %d |" % code)
    lines.append("| `.text`: constant data, after the code | %d |" % constant)
    if text - code - constant - reloc_size:
        lines.append("| `.text`: alignment | %d |" % (text - code - constant - reloc_size))
    lines.append("| `.text`: base relocations, last: %d block(s) of an 8-byte header and a "
                 "2-byte entry for each of %d absolute pointers (and a pad entry where a block "
                 "needs one) | %d |" % (blocks, sites, reloc_size))
    lines.append("| **`%s`** | **%d** |" % (os.path.basename(args.image), size))
    lines.append("")
    lines.append("Size budget (the size rounded up to %d bytes): %d bytes; goal %d bytes (%s)."
                 % (BUDGET_STEP, budget, args.size_goal,
                    "met" if size <= args.size_goal else "missed by %d" % (size - args.size_goal)))
    lines.append("")
    for letter, what in (("t", "Code by function"), ("r", "Constant data by table")):
        lines.append("| %s | Bytes |" % what)
        lines.append("|---|---:|")
        for part_name, part_size, copies in grouped(s for s in defined if s[0] == letter):
            lines.append("| `%s`%s | %d |" % (part_name, " (%d copies)" % copies if copies > 1
                                              else "", part_size))
        lines.append("")
    analysis = stack_depth.analysis_of(args.objects, args.source_root)
    if analysis is None:
        raise SystemExit(1)
    lines.append("| Entry point | Deepest stack, the module's own frames | Budget |")
    lines.append("|---|---|---:|")
    for entry in args.entry:
        result = stack_depth.deepest(analysis, entry)
        if result is None:
            raise SystemExit("image_figures: %s is not in the call graphs" % entry)
        depth, chain = result
        path = ", ".join("`%s` %d" % (f.display, f.frame) for f in chain)
        lines.append("| `%s` | %d bytes: %s | %d |" % (entry, depth, path, args.stack_budget))
    return "\n".join(lines) + "\n", budget


def has_block(text, board=None):
    begin, end = markers(board)
    return begin in text and end in text


def replace_block(text, block, board=None):
    begin, end = markers(board)
    if not has_block(text, board):
        if board is None:
            raise SystemExit("image_figures: the document has no figure markers")
        # A board's first figures: a section of their own at the end of the document.
        return (text.rstrip("\n") + "\n\n### Board `%s`\n\n%s\n%s%s\n"
                % (board, begin, block, end))
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    return head + begin + "\n" + block + end + tail


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--image", required=True)
    parser.add_argument("--object", required=True, help="the image's object, for symbol sizes")
    parser.add_argument("--objects", required=True, help="file naming the image's objects")
    parser.add_argument("--map", required=True, help="the linker's map, for what it left out")
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--entry", action="append", required=True)
    parser.add_argument("--size-budget", type=int, required=True)
    parser.add_argument("--size-goal", type=int, required=True)
    parser.add_argument("--stack-budget", type=int, required=True)
    parser.add_argument("--doc", required=True)
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--board", help="the board whose image this is, when not the shipped one")
    parser.add_argument("--write", action="store_true", help="write the figures into the doc")
    args = parser.parse_args(argv)

    block, budget = figures(args)
    with open(args.doc, encoding="utf-8") as f:
        text = f.read()
    wanted = replace_block(text, block, args.board)
    if args.write:
        temporary = args.doc + ".tmp"
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(wanted)
        os.replace(temporary, args.doc)
        print("figures: written into %s" % args.doc)
        return 0
    faults = []
    if args.board is not None and not has_block(text, args.board):
        # A board just made has no figures in the document until the build writes them.
        print("figures: %s has no figures of board %s yet (the image_figures target writes "
              "them); the build's are:\n%s" % (args.doc, args.board, block))
        if args.size_budget != budget:
            print("FAULT: the size budget is %d bytes, but the image's size rounded up to %d "
                  "bytes is %d" % (args.size_budget, BUDGET_STEP, budget))
            return 1
        return SKIPPED
    if wanted != text:
        faults.append("%s does not give the build's figures; the build's are:\n%s"
                      % (args.doc, block))
    if args.size_budget != budget:
        faults.append("the size budget is %d bytes, but the image's size rounded up to %d "
                      "bytes is %d" % (args.size_budget, BUDGET_STEP, budget))
    for fault in faults:
        print("FAULT: %s" % fault)
    if not faults:
        print("figures: %s gives the build's figures; size budget %d bytes"
              % (os.path.basename(args.doc), budget))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
