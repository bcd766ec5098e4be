#!/usr/bin/python3
"""Writes the image's linker script with the sections that nothing reaches left out.

    dead_sections.py --object PlatformPeiQ35.module.o --entry PlatformPeimEntryQ35 \\
        --script image.ld --out PlatformPeiQ35.ld [--objdump objdump]

The unit is compiled with a section for every function and every table. A board's hook
bodies are called directly and inlined, and the tables of the steps its hooks replace are
no longer read, but GCC may still emit them: ld's PE emulation has no --gc-sections, so
this walks the object's relocations from the entry point's section, and every section it
does not reach (code or constant data) goes into a /DISCARD/ rule of the script. Sections
that are not a function's or a table's own are kept whole. The image's relocation check
still reads the map's discarded sections and fails on any reference to one.
"""

import argparse
import os
import re
import subprocess
import sys

PER_ITEM = re.compile(r"^\.(text|rodata)\.")
RELOCATIONS_FOR = re.compile(r"^RELOCATION RECORDS FOR \[(.+)\]:$")
RELOCATION = re.compile(r"^[0-9a-f]+\s+\S+\s+(\S+?)(?:[-+]0x[0-9a-f]+)?$")
SYMBOL = re.compile(r"^[0-9a-f]+\s+.{7}\s+(\S+)\s+[0-9a-f]+\s+(\S+)$")
DISCARD_MARK = "/* dead_sections.py: the sections nothing reaches */"


def run(objdump, *arguments):
    return subprocess.run([objdump, *arguments], check=True, capture_output=True,
                          text=True).stdout.splitlines()


def sections_of(objdump, obj):
    names = []
    for line in run(objdump, "-h", obj):
        fields = line.split()
        if len(fields) >= 7 and fields[0].isdigit():
            names.append(fields[1])
    return names


def symbol_sections(objdump, obj):
    """Symbol name to the section that defines it."""
    found = {}
    for line in run(objdump, "-t", obj):
        match = SYMBOL.match(line)
        if match and match.group(1) not in ("*UND*", "*ABS*"):
            found[match.group(2)] = match.group(1)
    return found


def references(objdump, obj, symbols):
    """Section to the sections its relocations point into."""
    refs = {}
    current = None
    for line in run(objdump, "-r", obj):
        header = RELOCATIONS_FOR.match(line)
        if header:
            current = refs.setdefault(header.group(1), set())
            continue
        match = RELOCATION.match(line.strip()) if current is not None else None
        if match:
            target = match.group(1)
            current.add(symbols.get(target, target))
    return refs


def dead_sections(objdump, obj, entry):
    names = sections_of(objdump, obj)
    symbols = symbol_sections(objdump, obj)
    refs = references(objdump, obj, symbols)
    if entry not in symbols:
        raise SystemExit(f"dead_sections: {obj} does not define {entry}")
    # Whatever is not one function's or one table's own section is kept, and so is what
    # it reaches.
    reached = {name for name in names if not PER_ITEM.match(name)} | {symbols[entry]}
    todo = list(reached)
    while todo:
        for target in refs.get(todo.pop(), ()):
            if target not in reached:
                reached.add(target)
                todo.append(target)
    return [name for name in names if PER_ITEM.match(name) and name not in reached]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--object", required=True)
    parser.add_argument("--entry", required=True, help="the entry point's symbol")
    parser.add_argument("--script", required=True, help="the linker script to extend")
    parser.add_argument("--out", required=True)
    parser.add_argument("--objdump", default="objdump")
    args = parser.parse_args(argv)
    try:
        dead = dead_sections(args.objdump, args.object, args.entry)
        with open(args.script, encoding="utf-8") as f:
            script = f.read()
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"dead_sections: {error}", file=sys.stderr)
        return 1
    if "SECTIONS\n{\n" not in script:
        print(f"dead_sections: {args.script} has no 'SECTIONS {{' to extend", file=sys.stderr)
        return 1
    rule = "  %s\n  /DISCARD/ : { %s }\n" % (DISCARD_MARK, " ".join(
        "*(%s)" % name for name in dead)) if dead else ""
    temporary = args.out + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(script.replace("SECTIONS\n{\n", "SECTIONS\n{\n" + rule, 1))
    os.replace(temporary, args.out)
    print("dead_sections: %s: %d sections nothing reaches: %s"
          % (os.path.basename(args.object), len(dead), ", ".join(dead) or "none"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
