#!/usr/bin/env python3
"""The q35 run's stack figures beside the static ones, and the module's own frames checked.

    check_painted_stack.py --log q35.log --objects PlatformPei.objects.txt --source-root .

The q35 harness runs each of the module's entry points on a painted stack and prints two
figures for it:

- "stack entry 244 bytes": how deep the painted stack went. That holds the module's own
  frames and the harness's service frames below them, so it is printed, not judged.
- "own stack entry 104 bytes": the module's own frames, measured at every call from the
  module into the harness (the harness's entry hooks note the stack pointer the call left,
  the arguments it pushed included).

The static figure is the worst case of the module's own frames, counting at every frame the
most argument space any of its calls needs, so no own figure may exceed it: one that does
shows a frame or a call the analysis does not see. An own figure can be smaller: the
deepest static chain may end in a function of the module that calls nothing outside it, or
on a path the run does not take. The check fails on an own figure over the static one and
on a missing figure.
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
    """{(kind, name): bytes}, kind "stack" for the painted mark and "own" for the module's
    own frames; a later run's figure replaces an earlier one."""
    marks = {}
    for line in lines:
        match = re.match(r"(own )?stack (\S+) (\d+) bytes$", line.strip())
        if match:
            marks[("own" if match.group(1) else "stack", match.group(2))] = int(match.group(3))
    return marks


def compare(marks, static_depth):
    """(rows to print, faults) for the q35 figures beside the static ones."""
    rows, faults = [], []
    for name, entry in PAINTED_ENTRIES.items():
        painted, own = marks.get(("stack", name)), marks.get(("own", name))
        if painted is None or own is None:
            faults.append("the q35 log has no %s figure for %s (%s)"
                          % ("painted" if painted is None else "own-frames", name, entry))
            continue
        static = static_depth(entry)
        rows.append("  %-24s static %4d  own %4d  painted %4d" % (entry, static, own, painted))
        if own > static:
            faults.append("%s: the module's own frames went to %d bytes on q35, past the "
                          "static worst case of %d" % (entry, own, static))
    return rows, faults


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--log", required=True, help="the q35 run's log")
    parser.add_argument("--objects", required=True, help="file naming the image's objects")
    parser.add_argument("--source-root", required=True)
    args = parser.parse_args(argv)

    try:
        with open(args.log, encoding="utf-8", errors="replace") as f:
            marks = painted_marks(f.read().splitlines())
    except OSError as error:
        print("check_painted_stack: cannot read %s: %s (the q35 run writes it: "
              "ctest -R q35.shipped_image)" % (args.log, error.strerror), file=sys.stderr)
        return 1
    analysis = stack_depth.analysis_of(args.objects, args.source_root)
    if analysis is None:
        return 1

    def static_depth(entry):
        result = stack_depth.deepest(analysis, entry)
        return result[0] if result else 0

    rows, faults = compare(marks, static_depth)
    print("stack on q35: the static worst case of the module's own frames, the own frames "
          "measured, the painted mark (harness frames included)")
    print("\n".join(rows))
    for fault in faults:
        print("FAULT: %s" % fault)
    if not faults:
        print("stack: on q35 no entry point's own frames went past the static figure")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
