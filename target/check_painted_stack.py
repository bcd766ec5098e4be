#!/usr/bin/env python3
"""The stack high-water marks painted on q35 beside the static figures.

    check_painted_stack.py --log q35.log --objects image-objects.txt --source-root .

The q35 harness runs each of the module's entry points on a painted stack and prints how
deep it went ("stack entry 144 bytes"). That mark holds the module's own frames as the run
used them and the harness's service frames below them; the static figure is the worst case
of the module's own frames, counting at every frame the most argument space any of its calls
needs. Neither bounds the other, so this prints them side by side and judges nothing; it
fails only when the log lacks a mark.
"""

import argparse
import re
import sys

import stack_depth

# The harness's name for each call, and the module's entry point it runs.
PAINTED_ENTRIES = {
    "entry": "PlatformPeimEntry",
    "callback": "MemoryDiscoveredNotify",
    "Stall": "PlatformStall",
    "BaseMemoryTest": "PlatformBaseMemoryTest",
    "GetTopOfLowUsableMemory": "GetTopOfLowUsableMemory",
    "ResetSystem": "PlatformResetSystem",
    "GetFixedValue": "GetFixedValue",
}


def painted_marks(lines):
    marks = {}
    for line in lines:
        match = re.match(r"stack (\S+) (\d+) bytes$", line.strip())
        if match:
            marks[match.group(1)] = int(match.group(2))
    return marks


def compare(marks, static_depth):
    """(rows to print, faults) for the painted marks beside the static figures."""
    rows, faults = [], []
    for name, entry in PAINTED_ENTRIES.items():
        if name not in marks:
            faults.append("the q35 log has no stack figure for %s (%s)" % (name, entry))
            continue
        static = static_depth(entry)
        rows.append("  %-24s static %4d  painted %4d" % (entry, static, marks[name]))
    return rows, faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", required=True, help="the q35 run's log")
    parser.add_argument("--objects", required=True, help="file naming the image's objects")
    parser.add_argument("--source-root", required=True)
    args = parser.parse_args(argv)

    analysis = stack_depth.analysis_of(args.objects, args.source_root)
    if analysis is None:
        return 1
    with open(args.log, encoding="utf-8", errors="replace") as f:
        marks = painted_marks(f.read().splitlines())

    def static_depth(entry):
        result = stack_depth.deepest(analysis, entry)
        return result[0] if result else 0

    rows, faults = compare(marks, static_depth)
    print("stack: painted on q35 (harness frames included) beside the module's own frames")
    print("\n".join(rows))
    for fault in faults:
        print("FAULT: %s" % fault)
    print("stack: %s" % ("marks missing" if faults else "every entry point has its mark"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
