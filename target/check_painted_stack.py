#!/usr/bin/env python3
"""The stack high-water marks painted on q35 against the static figures.

    check_painted_stack.py --log q35.log --objects image-objects.txt --source-root .

The q35 harness runs each of the module's entry points on a painted stack and prints how
deep it went ("stack entry 148 bytes"). That mark holds the module's own frames and the
harness's service frames below them, so it can be no smaller than the static figure of the
module's own frames; a smaller one means the static analysis missed a frame or a call. The
check prints both and their difference, the part the harness's services took.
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
    """(rows to print, faults) for the painted marks against the static figures."""
    rows, faults = [], []
    for name, entry in PAINTED_ENTRIES.items():
        if name not in marks:
            faults.append("the q35 log has no stack figure for %s (%s)" % (name, entry))
            continue
        static = static_depth(entry)
        rows.append("  %-24s static %4d  painted %4d  harness %4d"
                    % (entry, static, marks[name], marks[name] - static))
        if marks[name] < static:
            faults.append("%s went %d bytes deep on q35, less than the %d bytes of its own "
                          "frames the static analysis gives" % (entry, marks[name], static))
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
    print("stack: painted on q35 against the module's own frames (bytes)")
    print("\n".join(rows))
    for fault in faults:
        print("FAULT: %s" % fault)
    print("stack: %s" % ("FAILED" if faults else "the painted marks agree"))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
