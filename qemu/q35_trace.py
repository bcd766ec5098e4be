#!/usr/bin/env python3
"""Turns QEMU's device-access log of a q35 run into a peisim recording and scenario.

QEMU run with `-trace 'memory_region_ops_*' -D FILE` logs every access that reaches a
device model, one line each:

    memory_region_ops_write cpu 0 mr 0x55... addr 0xe00f80f0 value 0xfed1c001 size 4 name 'pcie-mmcfg-mmio'

The harness names each stretch of module code on the debug console ("stretch stall 1000")
and writes POST code 0x5B to port 0x80 just before the call and 0x5E just after it. The
recording holds, per stretch, the accesses between the two codes in peisim's trace form,
less the harness's own: the debug console and the HPET that times the call. A stretch
whose end code never came (the reset) runs to the end of the log.

    qemu/q35_trace.py build/qemu/q35-trace.log --recording rec.json --scenario scenario.json

The scenario is the run as peisim describes it: the Foundation's boot mode at the entry,
the memory map and the top of low memory the harness printed, PM1a as the module first
read it, the boot-state variable it offers, and one call per service stretch. A log with
more than one run of the module (a ROM boot: the cold boot, then the S3 wake) gives one
recording and scenario per run (--run).
"""

import argparse
import json
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "target"))

import output_file  # noqa: E402

LINE = re.compile(r"^memory_region_ops_(read|write) cpu -?\d+ mr 0x[0-9a-f]+ addr (0x[0-9a-f]+) "
                  r"value (0x[0-9a-f]+) size (\d+) name '([^']*)'$")
MEMORY = re.compile(r"^memory (0x[0-9A-F]+) (0x[0-9A-F]+) (system|reserved)$")
TOP_OF_LOW = re.compile(r"^top of low usable memory: 0:0\.0 reg 0xB0 (0x[0-9A-F]+)")
CHIPSET_BACKGROUND = re.compile(r"^chipset background: lpc 0xA4 (0x[0-9A-F]+)")

DEBUG_CONSOLE_PORT = 0xE9
POST_CODE_PORT = 0x80
STRETCH_BEGINS = 0x5B
STRETCH_ENDS = 0x5E
# What a line that matters outside a stretch holds: the debug console's region name, or
# the POST-code port's address.
OUTSIDE_STRETCH_WORDS = ("name 'isa-debugcon'", f"addr {POST_CODE_PORT:#x} ")
# The harness's own accesses inside a stretch, by QEMU's region names.
HARNESS_REGIONS = {"isa-debugcon", "hpet"}
# Regions whose device takes its data big-endian: QEMU logs the value after swapping the
# bytes, so the converter swaps them back to what the processor wrote or read.
BIG_ENDIAN_REGIONS = {"fwcfg.dma"}
# Nothing on q35 decodes memory below 64 KiB but RAM, which the log never shows: an
# address up to 0xFFFF is a port.
PORT_LIMIT = 0xFFFF
FOUR_GIB = 1 << 32
# PM1a status and control at the base the module gives the PM block.
PM1A_STATUS_PORT = 0x400
PM1A_CONTROL_PORT = 0x404
HEX = re.compile(r"^0x[0-9A-F]+$")
MEMORY_TEST_OPERATIONS = ("ignore", "quick", "sparse", "extensive")
# What the harness's variable PPI offers the module.
BOOT_STATE_VALUE = 1


class LogError(Exception):
    pass


def hex_text(value):
    return f"0x{value:X}"


def event(direction, address, value, size):
    width = 8 * size
    value &= (1 << width) - 1  # QEMU logs a nonexistent function's read as 64 bits of ones
    if address <= PORT_LIMIT:
        return {"op": f"io.{direction}", "width": width, "port": hex_text(address),
                "value": hex_text(value)}
    return {"op": f"mmio.{direction}", "width": width, "address": hex_text(address),
            "value": hex_text(value)}


ENTRY_NAME = re.compile(r"^entry boot_mode 0x[0-9A-F]+$")
SUMMARY = re.compile(r"^\d+ passed, \d+ failed$")
RESET_CONTROL_PORT = 0xCF9
# The one stretch that the harness names and may take back unbegun: no callback ran.
MAY_NOT_BEGIN = "callback"


def parse_stretch_name(name):
    """The scenario call of a service stretch, None for the entry and the callback."""
    words = name.split()
    if ENTRY_NAME.match(name) or words == ["callback"]:
        return None
    if len(words) == 2 and words[0] == "stall" and words[1].isdigit():
        return {"service": "stall", "microseconds": int(words[1])}
    if (len(words) == 4 and words[0] == "memory_test" and all(HEX.match(w) for w in words[1:3])
            and words[3] in MEMORY_TEST_OPERATIONS):
        return {"service": "memory_test", "begin": words[1], "length": words[2],
                "operation": words[3]}
    if len(words) == 1 and words[0] in ("reset", "fixed_value", "top_of_low_usable_memory"):
        return {"service": words[0]}
    raise LogError(f"unknown stretch '{name[:60]}'")


def convert(lines):
    """The stretches (name and events) and the console lines of one whole logged run.

    A log is whole when every stretch that the harness named began, every begin mark had
    its name and every end mark its begin, the names are ones the harness prints, and the
    run ends as the harness ends it: the summary line ("95 passed, 0 failed"), then the
    reset stretch with the module's write to the reset control port. A log cut anywhere,
    or with a mark lost, is refused with the line where it shows."""
    stretches = []
    console = []
    current_line = ""
    named = None  # the name printed for the next stretch, and its line
    inside = None
    summary_after = None  # the number of stretches when the last summary line came
    number = 0
    for number, text in enumerate(lines, 1):
        # Outside a stretch only the console and the POST-code port matter: the other
        # devices' accesses there (most of a log, as a firmware polls its timer) go unparsed.
        if inside is None and OUTSIDE_STRETCH_WORDS[0] not in text and \
                OUTSIDE_STRETCH_WORDS[1] not in text:
            continue
        m = LINE.match(text.rstrip("\n"))
        if not m:
            continue
        direction, address, value, size, region = m.groups()
        address, value, size = int(address, 16), int(value, 16), int(size)
        if region in BIG_ENDIAN_REGIONS:
            value = int.from_bytes((value & ((1 << (8 * size)) - 1)).to_bytes(size, "big"),
                                   "little")
        if region == "isa-debugcon" and direction == "write" and address == DEBUG_CONSOLE_PORT:
            if value == 0x0A:
                console.append(current_line)
                if current_line.startswith("stretch "):
                    if named is not None and named[0] != MAY_NOT_BEGIN:
                        raise LogError(f"line {number}: stretch '{named[0][:60]}' (line "
                                       f"{named[1]}) never began: its begin mark is lost")
                    name = current_line[len("stretch "):]
                    try:
                        parse_stretch_name(name)
                    except LogError as error:
                        raise LogError(f"line {number}: {error}") from None
                    named = (name, number)
                if SUMMARY.match(current_line):
                    summary_after = len(stretches)
                current_line = ""
            else:
                current_line += chr(value & 0x7F)
        if address == POST_CODE_PORT and direction == "write":
            if value == STRETCH_BEGINS:
                if named is None:
                    raise LogError(f"line {number}: a stretch begin mark with no stretch "
                                   "named before it")
                if inside is not None:
                    raise LogError(f"line {number}: stretch '{named[0][:60]}' begins inside "
                                   f"'{inside['stretch'][:60]}'")
                inside = {"stretch": named[0], "trace": [], "console": len(console),
                          "line": number, "ended": False}
                stretches.append(inside)
                named = None
                continue
            if value == STRETCH_ENDS:
                if inside is None:
                    raise LogError(f"line {number}: a stretch end mark with no stretch begun: "
                                   "its begin mark is lost")
                inside["ended"] = True
                inside = None
                continue
        if inside is not None and region not in HARNESS_REGIONS:
            inside["trace"].append(event(direction, address, value, size))
    if current_line:
        console.append(current_line)
    end = f"line {number} (the end of the log)"
    if not stretches:
        raise LogError(f"{end}: no stretch marks in the log (POST codes 0x5B/0x5E on port 0x80)")
    last = stretches[-1]
    if last["stretch"] != "reset":
        raise LogError(f"{end}: the log ends in or after stretch '{last['stretch'][:60]}' "
                       f"(line {last['line']}), not with the reset: it was cut short")
    for s in stretches[:-1]:
        if not s["ended"]:
            raise LogError(f"line {s['line']}: stretch '{s['stretch'][:60]}' has no end")
    if summary_after != len(stretches) - 1:
        raise LogError(f"line {last['line']}: no summary line (\"N passed, M failed\") "
                       "before the reset stretch")
    if not any(e["op"] == "io.write" and e["port"] == hex_text(RESET_CONTROL_PORT)
               for e in last["trace"]):
        raise LogError(f"{end}: the reset stretch (line {last['line']}) holds no write to "
                       f"port {hex_text(RESET_CONTROL_PORT)}: the log was cut before the reset")
    for s in stretches:
        del s["line"], s["ended"]
    return stretches, console


def split_runs(stretches, console):
    """One (stretches, console lines) per run of the module: a run begins with an entry
    stretch (a ROM boot runs the module again on an S3 wake). A run's console lines are
    those printed from the previous run's last stretch to its own last stretch (the last
    run's: to the end), so that each run has the memory map printed before its entry."""
    runs = []
    for s in stretches:
        if s["stretch"].split()[:1] == ["entry"] or not runs:
            runs.append([])
        runs[-1].append(s)
    result = []
    start = 0
    for k, run in enumerate(runs):
        end = run[-1]["console"] if k + 1 < len(runs) else len(console)
        result.append((run, console[start:end]))
        start = end
    return result


def first_read(stretches, port, width):
    """The value of the run's first read of a port, as an integer, or None."""
    for s in stretches:
        for e in s["trace"]:
            if e["op"] == "io.read" and e.get("port") == hex_text(port) and e["width"] == width:
                return int(e["value"], 16)
    return None


def memory_map(console):
    return [{"start": m.group(1), "length": m.group(2), "type": m.group(3)}
            for m in map(MEMORY.match, console) if m]


def untraced_ranges(memory):
    """What QEMU serves without the device log: RAM, and the firmware ROM at the top of
    4 GiB (a reserved range of the map)."""
    ranges = []
    for region in memory:
        start, length = int(region["start"], 16), int(region["length"], 16)
        if region["type"] == "system" or start + length == FOUR_GIB:
            ranges.append({"start": hex_text(start), "length": hex_text(length)})
    return ranges


def scenario_of(stretches, console):
    scenario = {"boot_state": {"value": BOOT_STATE_VALUE}}
    entry = stretches[0]["stretch"].split() if stretches else []
    if len(entry) == 3 and entry[1] == "boot_mode":
        scenario["boot_mode"] = entry[2]
    memory = memory_map(console)
    if not memory:
        raise LogError("no memory map lines on the console")
    hardware = {}
    for line in console:
        if m := TOP_OF_LOW.match(line):
            hardware["mch_b0"] = m.group(1)
        if m := CHIPSET_BACKGROUND.match(line):
            hardware["lpc_a4"] = m.group(1)
    # PM1a as the module first reads it: the state at power-on or wake is an input.
    for key, port in (("pm1a_sts", PM1A_STATUS_PORT), ("pm1a_cnt", PM1A_CONTROL_PORT)):
        value = first_read(stretches, port, 16)
        if value is not None:
            hardware[key] = hex_text(value)
    if hardware:
        scenario["hardware"] = hardware
    scenario["memory"] = memory
    names = [s["stretch"] for s in stretches]
    if names[0].split()[0] != "entry":
        raise LogError(f"the first stretch is '{names[0]}', not the entry")
    # The callback runs when the harness installs the memory-discovered PPI.
    callback = names[1:2] == ["callback"]
    if not callback:
        scenario["memory_discovered"] = False
    later = names[2:] if callback else names[1:]
    if "callback" in later:
        raise LogError("a callback stretch after the service calls")
    scenario["calls"] = [c for c in map(parse_stretch_name, later) if c is not None]
    return scenario


def recording_of(stretches, console):
    return {
        "source": "q35",
        "untraced": untraced_ranges(memory_map(console)),
        "stretches": [{"stretch": s["stretch"], "first": first, "events": len(s["trace"])}
                      for s, first in zip(stretches, offsets(stretches))],
        "trace": [e for s in stretches for e in s["trace"]],
    }


def offsets(stretches):
    first = 0
    for s in stretches:
        yield first
        first += len(s["trace"])


def json_text(value, one_event_a_line=False):
    if not one_event_a_line:
        return json.dumps(value, indent=2) + "\n"
    parts = ["{\n"]
    for key in (k for k in value if k != "trace"):
        parts.append(f"  {json.dumps(key)}: {json.dumps(value[key])},\n")
    parts.append('  "trace": [\n')
    parts.append(",\n".join("    " + json.dumps(e, separators=(",", ":")) for e in value["trace"]))
    parts.append("\n  ]\n}\n")
    return "".join(parts)


def write_json(path, value, one_event_a_line=False):
    output_file.write_all([(path, json_text(value, one_event_a_line).encode("ascii"))])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("log", help="QEMU's trace log (-D FILE)")
    parser.add_argument("--recording", required=True, help="the recording to write (JSON)")
    parser.add_argument("--scenario", help="also write the run as a peisim scenario (JSON)")
    parser.add_argument("--run", type=int, default=1,
                        help="which run of the module, from 1 (a ROM boot has two: the cold "
                             "boot and the S3 wake)")
    args = parser.parse_args()
    try:
        with open(args.log, encoding="ascii", errors="replace") as f:
            runs = split_runs(*convert(f))
        if not 1 <= args.run <= len(runs):
            raise LogError(f"no run {args.run}: the log holds {len(runs)}")
        stretches, console = runs[args.run - 1]
        recording = recording_of(stretches, console)
        outputs = [(args.recording, json_text(recording, one_event_a_line=True))]
        if args.scenario:
            outputs.append((args.scenario, json_text(scenario_of(stretches, console))))
        outputs = [(path, text.encode("ascii")) for path, text in outputs]
    except (OSError, LogError) as error:
        sys.exit(f"q35_trace: {args.log}: {error}")
    try:
        # Both or neither: a recording without its scenario would replay another run.
        output_file.write_all(outputs)
    except OSError as error:
        sys.exit(f"q35_trace: cannot write {error.filename}: {error.strerror}")
    print(f"q35_trace: run {args.run} of {len(runs)}: {len(recording['stretches'])} stretches, "
          f"{len(recording['trace'])} events -> {args.recording}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
