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
import re
import sys

LINE = re.compile(r"^memory_region_ops_(read|write) cpu -?\d+ mr 0x[0-9a-f]+ addr (0x[0-9a-f]+) "
                  r"value (0x[0-9a-f]+) size (\d+) name '([^']*)'$")
MEMORY = re.compile(r"^memory (0x[0-9A-F]+) (0x[0-9A-F]+) (system|reserved)$")
TOP_OF_LOW = re.compile(r"^top of low usable memory: 0:0\.0 reg 0xB0 (0x[0-9A-F]+)")
CHIPSET_BACKGROUND = re.compile(r"^chipset background: lpc 0xA4 (0x[0-9A-F]+)")

DEBUG_CONSOLE_PORT = 0xE9
POST_CODE_PORT = 0x80
STRETCH_BEGINS = 0x5B
STRETCH_ENDS = 0x5E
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


def parse_stretch_name(name):
    """The scenario call of a service stretch, None for the entry and the callback."""
    words = name.split()
    if words[:1] == ["entry"] or words == ["callback"]:
        return None
    if len(words) == 2 and words[0] == "stall":
        return {"service": "stall", "microseconds": int(words[1], 0)}
    if len(words) == 4 and words[0] == "memory_test":
        return {"service": "memory_test", "begin": words[1], "length": words[2],
                "operation": words[3]}
    if len(words) == 1 and words[0] in ("reset", "fixed_value", "top_of_low_usable_memory"):
        return {"service": words[0]}
    raise LogError(f"unknown stretch '{name}'")


def convert(lines):
    """The stretches (name and events) and the console lines of one logged run."""
    stretches = []
    console = []
    current_line = ""
    named = None  # the name printed for the next stretch
    inside = None
    for number, text in enumerate(lines, 1):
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
                    named = current_line[len("stretch "):]
                current_line = ""
            else:
                current_line += chr(value & 0x7F)
        if address == POST_CODE_PORT and direction == "write":
            if value == STRETCH_BEGINS and named is not None:
                if inside is not None:
                    raise LogError(f"line {number}: stretch '{named}' begins inside "
                                   f"'{inside['stretch']}'")
                inside = {"stretch": named, "trace": [], "console": len(console)}
                stretches.append(inside)
                named = None
                continue
            if value == STRETCH_ENDS and inside is not None:
                inside = None
                continue
        if inside is not None and region not in HARNESS_REGIONS:
            inside["trace"].append(event(direction, address, value, size))
    if current_line:
        console.append(current_line)
    if inside is not None and inside is not stretches[-1]:
        raise LogError(f"stretch '{inside['stretch']}' has no end")
    if not stretches:
        raise LogError("no stretch marks in the log (POST codes 0x5B/0x5E on port 0x80)")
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


def write_json(path, value, one_event_a_line=False):
    with open(path, "w", encoding="ascii") as f:
        if not one_event_a_line:
            json.dump(value, f, indent=2)
            f.write("\n")
            return
        f.write("{\n")
        keys = [k for k in value if k != "trace"]
        for key in keys:
            f.write(f"  {json.dumps(key)}: {json.dumps(value[key])},\n")
        f.write('  "trace": [\n')
        f.write(",\n".join("    " + json.dumps(e, separators=(",", ":")) for e in value["trace"]))
        f.write("\n  ]\n}\n")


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
        scenario = scenario_of(stretches, console) if args.scenario else None
    except (OSError, LogError) as error:
        sys.exit(f"q35_trace: {args.log}: {error}")
    write_json(args.recording, recording, one_event_a_line=True)
    if scenario is not None:
        write_json(args.scenario, scenario)
    print(f"q35_trace: run {args.run} of {len(runs)}: {len(recording['stretches'])} stretches, "
          f"{len(recording['trace'])} events -> {args.recording}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
