#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are committed; run this again after changing an input layout. Each seed is a
case that the target's input layout (described at the top of its source) spells out; the
recording target's q35-*.json seeds are cut from a real q35 run's recording
(make-seeds.py --q35 build/qemu/q35-recording.json). The files named found-<sha1> beside
them are inputs that longer fuzz runs found to add coverage, kept after `-merge=1`; this
script leaves them alone (drop them when a layout changes).
"""
import json
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
MiB = 0x100000
GiB = 0x40000000


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


# --- HOB lists ---------------------------------------------------------------------------
SYSTEM, MMIO, RESERVED = 0, 1, 5


def handoff():
    return struct.pack("<HHIIIQQQQQ", 0x0001, 56, 0, 9, 0, 0, 0, 0, 0, 0)


def resource(kind, start, length, hob_length=48):
    body = struct.pack("<HHI16sIIQQ", 0x0003, hob_length, 0, bytes(16), kind, 7, start, length)
    return body[:hob_length] if hob_length < 48 else body + bytes(hob_length - 48)


def raw(kind, length):
    return struct.pack("<HHI", kind, length, 0) + bytes(max(length, 8) - 8)


def end():
    return struct.pack("<HHI", 0xFFFF, 8, 0)


def hob_list(*hobs):
    # The fuzz target puts the handoff HOB before its input and the end HOB after it.
    return b"".join(hobs)


HOB_SEEDS = {
    "example1": hob_list(resource(SYSTEM, 0, 0xA0000), resource(SYSTEM, MiB, 0x7F700000),
                         resource(SYSTEM, 4 * GiB, 6 * GiB), resource(MMIO, 0xFED00000, MiB)),
    "example2": hob_list(resource(SYSTEM, 0, 0xA0000), resource(SYSTEM, MiB, 0x7FF00000)),
    "example3": hob_list(resource(SYSTEM, 0, 0xA0000), resource(SYSTEM, MiB, 0x60000000)),
    "example4": hob_list(resource(SYSTEM, MiB, 0xDFF00000), resource(SYSTEM, 4 * GiB, 0x320000000)),
    "example5": hob_list(resource(SYSTEM, MiB, 0x3FF00000), resource(SYSTEM, 4 * GiB, 0x50000000)),
    "example6": hob_list(resource(SYSTEM, MiB, 0x3FF00000), resource(SYSTEM, 4 * GiB, 20 * GiB)),
    "no-memory": hob_list(),
    "first-mib-only": hob_list(resource(SYSTEM, 0, 2 * GiB)),
    "holes": hob_list(resource(SYSTEM, MiB, 0x3F000000), resource(SYSTEM, 0x40000000, 0x1F000000)),
    "other-types": hob_list(raw(0x0002, 48), raw(0x0004, 32), resource(RESERVED, MiB, GiB),
                            resource(SYSTEM, 0xFFFFF000, MiB)),
    "high-4gib": hob_list(resource(SYSTEM, MiB, 0x3FF00000), resource(SYSTEM, 4 * GiB, 4 * GiB)),
    "low-above-3.5gib": hob_list(resource(SYSTEM, MiB, 0xE0000000)),
    "short-resource": hob_list(resource(SYSTEM, MiB, GiB, hob_length=24)),
    "zero-length-hob": raw(0x0004, 0),
    "end-in-the-middle": resource(SYSTEM, MiB, GiB) + end() + resource(SYSTEM, 4 * GiB, GiB),
    "no-end": resource(SYSTEM, MiB, GiB),
    "long-jump": struct.pack("<HHI", 0x0004, 0xFFF8, 0),
    "jump-over-end": struct.pack("<HHI", 0x0004, 0x10, 0),
    "odd-length": raw(0x0004, 12) + resource(SYSTEM, MiB, GiB),
    "short-tail": b"\x03\x00\x30",
    "not-whole-mib": hob_list(resource(SYSTEM, MiB, 0x1FF00001)),
}

# --- whole boots -------------------------------------------------------------------------
def boot(ppis=0, boot_mode=0, pm1a_sts=0, pm1a_cnt=0, lpc_a2=0, lpc_a4=0, rcrb_1aa=0,
         rcba=0, mch_b0=0x7F01, timer_start=0, timer_step=1, timer_reads=(), variable=None,
         variable_status=0, faults=(), hooks=(), memory=None):
    if variable is None:
        ppis |= 0x10
        variable = b""
    if memory is None:
        memory = [(SYSTEM, 0, 0xA0000), (SYSTEM, MiB, 0x7F700000), (MMIO, 0xFED00000, MiB),
                  (SYSTEM, 4 * GiB, 6 * GiB)]
    out = struct.pack("<BIHHBBBIHII", ppis, boot_mode, pm1a_sts, pm1a_cnt, lpc_a2, lpc_a4,
                      rcrb_1aa, rcba, mch_b0, timer_start, timer_step)
    out += struct.pack("<B", len(timer_reads)) + b"".join(struct.pack("<I", r) for r in timer_reads)
    out += struct.pack("<B", len(variable)) + variable + struct.pack("<I", variable_status)
    out += struct.pack("<B", len(faults))
    out += b"".join(struct.pack("<BBI", call, nth, status) for call, nth, status in faults)
    out += struct.pack("<B", len(hooks))
    out += b"".join(struct.pack("<BBIII", *hook) for hook in hooks)
    out += struct.pack("<B", len(memory))
    out += b"".join(struct.pack("<IQQ", *r) for r in memory)
    return out


# Call numbers as the trace names them (sim::CallName).
INSTALL_PPI, LOCATE_PPI, NOTIFY_PPI, GET_BOOT_MODE, SET_BOOT_MODE, GET_HOB_LIST = range(6)
ALLOCATE_POOL, REPORT_STATUS_CODE, GET_VARIABLE, SET_FLAG, SET_CACHE, RESET_CACHE = range(6, 12)
# Added to a call number: the call does its work and writes its outputs, then fails.
AFTER_WORK = 0x80
# Hook points (index into PLATFORM_HOOKS); `what` bit 0 writes status, bit 1 the flag.
MODULE_ENTRY, STALL, GPIO, BOOT_STATE, PLATFORM_PPIS, REGISTER_NOTIFY, AFTER_CONTROL, BOARD = range(8)
NOT_HANDLED = 0x50310001
OUT_OF_RESOURCES, WARNING = 0x80000009, 0x00000004

BOOT_SEEDS = {
    "cold": boot(variable=struct.pack("<I", 0)),
    "cold-flag-set": boot(variable=struct.pack("<I", 1)),
    "s3-resume": boot(pm1a_sts=0x8000, pm1a_cnt=0x1401, variable=struct.pack("<I", 1)),
    "s3-refused-bit11": boot(pm1a_sts=0x8800, pm1a_cnt=0x1400),
    "s3-refused-a2": boot(pm1a_sts=0x8000, pm1a_cnt=0x1400, lpc_a2=1),
    "s4-resume": boot(pm1a_sts=0x8000, pm1a_cnt=0x1800, boot_mode=0x11),
    "s5-resume": boot(pm1a_sts=0x8000, pm1a_cnt=0x1C01),
    "wake-refused-a4": boot(pm1a_sts=0x8000, pm1a_cnt=0x1400, lpc_a4=2),
    "s3-mode-no-wake": boot(boot_mode=0x11),
    "no-variable-ppi": boot(ppis=0x01),
    "no-consumer-ppi": boot(ppis=0x02, pm1a_sts=0x8000, pm1a_cnt=0x1400),
    "no-cache-ppi": boot(ppis=0x04),
    "variable-warning": boot(ppis=0x20, variable=struct.pack("<I", 0x100), variable_status=WARNING),
    "variable-too-big": boot(variable=bytes(range(1, 9))),
    "rcrb-bit5": boot(rcrb_1aa=0x20),
    "rcba-readback": boot(ppis=0x08, rcba=0xFED18001),
    "faults": boot(faults=[(INSTALL_PPI, 1, OUT_OF_RESOURCES), (INSTALL_PPI, 2, WARNING),
                           (ALLOCATE_POOL, 1, OUT_OF_RESOURCES), (GET_HOB_LIST, 1, 0x8000000E)]),
    "fault-every-call": boot(faults=[(c, 0, OUT_OF_RESOURCES) for c in range(8)]),
    "faults-after-work": boot(pm1a_sts=0x8000, pm1a_cnt=0x1401, boot_mode=1,
                              variable=struct.pack("<I", 1),
                              faults=[(GET_BOOT_MODE | AFTER_WORK, 2, 0x80000007),
                                      (NOTIFY_PPI | AFTER_WORK, 1, OUT_OF_RESOURCES),
                                      (GET_VARIABLE | AFTER_WORK, 1, 0x80000005),
                                      (GET_HOB_LIST | AFTER_WORK, 1, 0x8000000E)]),
    "s3-set-boot-mode-fails": boot(pm1a_sts=0x8000, pm1a_cnt=0x1400,
                                   faults=[(SET_BOOT_MODE, 1, WARNING)]),
    "hooks-take-steps": boot(hooks=[(STALL, 1, 0, 0x80000001, 0), (GPIO, 1, 0, 0, 0),
                                    (BOOT_STATE, 3, 0, 0x80000007, 0x5A),
                                    (PLATFORM_PPIS, 1, 0, WARNING, 0),
                                    (REGISTER_NOTIFY, 1, 0, 0x80000003, 0),
                                    (AFTER_CONTROL, 1, 0, 0x80000002, 0),
                                    (BOARD, 1, 0, 0x80000005, 0)]),
    "hook-module-entry": boot(hooks=[(MODULE_ENTRY, 1, 0, 0x80000003, 0)]),
    "hook-gpio-ends-entry": boot(hooks=[(GPIO, 1, 0, 0x80000007, 0)]),
    "hook-odd-results": boot(hooks=[(STALL, 0, 1, 0, 0), (REGISTER_NOTIFY, 0, 7, 0, 0)]),
    "timer-script": boot(timer_start=0xFFFFFE, timer_step=3, timer_reads=(0xFFFFF1, 0x01000004)),
    "memory-map-holes": boot(memory=[(SYSTEM, MiB, 0x3F000000), (SYSTEM, 0x40000000, 0x1F000000),
                                     (RESERVED, 0xFEC00000, MiB), (SYSTEM, 4 * GiB, 0x50000000)]),
}

# --- memory tests ------------------------------------------------------------------------
def memory_test(begin, length, operation, minimal=False, null_error=False, stuck=(),
                read_only=()):
    out = struct.pack("<QQIB", begin, length, operation, (1 if minimal else 0) | (2 if null_error else 0))
    out += struct.pack("<B", len(stuck)) + b"".join(struct.pack("<II", *s) for s in stuck)
    out += struct.pack("<B", len(read_only)) + b"".join(struct.pack("<II", *r) for r in read_only)
    return out


MEMORY_TEST_SEEDS = {
    "quick-1mib": memory_test(0x1000000, MiB, 1),
    "sparse-uneven": memory_test(0x1000000, 0x40004, 2),
    "extensive-16-fails-at-8": memory_test(0x2000000, 16, 3, stuck=[(8, 0x5A5A5A5B)]),
    "extensive-read-only": memory_test(0x3000000, 0x1000, 3, read_only=[(0x800, 0x10)]),
    "extensive-null-error": memory_test(0x3000000, 64, 3, null_error=True, stuck=[(4, 0)]),
    "extensive-odd-length": memory_test(0x100000, 0x13, 3),
    "minimal-configuration": memory_test(0x1000000, MiB, 3, minimal=True),
    "ignore": memory_test(0x1000000, MiB, 0),
    "length-zero": memory_test(0x1000000, 0, 3),
    "invalid-operation": memory_test(0x1000000, MiB, 4),
    "negative-operation": memory_test(0x1000000, MiB, 0xFFFFFFFF),
    "above-4gib": memory_test(4 * GiB, MiB, 1),
    "across-4gib": memory_test(0xFFFF0000, 0x20000, 3),
    "wrapping-end": memory_test(0xFFFFFFFFFFFF0000, 0x20000, 1),
    "ends-at-4gib": memory_test(0xFFFFF000, 0x1000, 3),
    "mmconfig": memory_test(0xE0000000, 0x1000, 3),
}

# --- scenarios ---------------------------------------------------------------------------
SCENARIO_SEEDS = {
    "empty": {},
    "s3-resume": {"hardware": {"pm1a_sts": "0x8000", "pm1a_cnt": "0x1400"},
                  "boot_state": {"value": 1}},
    "everything": {
        "boot_mode": "0x11",
        "ppis": {"read_only_variable": True, "boot_state_consumer": True, "cache": False},
        "boot_state": {"bytes": "0100", "status": "0x4"},
        "hardware": {"pm1a_sts": 32768, "pm1a_cnt": "7168", "lpc_a2": 1, "lpc_a4": "0x2",
                     "rcrb_1aa": "0x20", "rcba_readback": "0xFED18001", "mch_b0": "0xFFFF"},
        "pm_timer": {"start": "0xFFFFFE", "step": 3, "reads": ["0xFFFFF1", 5]},
        "memory": [{"start": "0x100000", "length": "0x3FF00000", "type": "system"},
                   {"start": "0x100000000", "length": "0x50000000", "type": 0},
                   {"start": "0xFEC00000", "length": "0x100000", "type": "mmio"}],
        "memory_discovered": True,
        "faults": [{"service": "InstallPpi", "nth": 2, "status": "0x80000009"},
                   {"service": "SetCache", "status": "0x4"}],
        "hooks": {"HookProgramGpio": {"result": 0, "status": 0},
                  "HookBootState": [{"result": 0, "flag": "0x5A"}]},
        "ram_faults": [{"address": "0x1000008", "value": "0x5A5A5A5B"},
                       {"start": "0x2000000", "length": "0x1000", "read_only": True}],
        "calls": [{"service": "stall", "microseconds": 1000}, {"service": "reset"},
                  {"service": "memory_test", "begin": "0x1000000", "length": "0x1000000",
                   "operation": 1},
                  {"service": "fixed_value"}, {"service": "top_of_low_usable_memory"}],
    },
    "raw-hobs": {"hobs": (handoff() + resource(SYSTEM, MiB, GiB) + end()).hex()},
    "absent-variable": {"boot_state": {"absent": True}, "ppis": {"boot_state_consumer": False}},
}



# One seed per call: every service call (each memory-test operation), every service or
# PPI operation made to fail, every hook point scripted.
SERVICE_CALLS = {
    "stall": {"service": "stall", "microseconds": 100},
    "reset": {"service": "reset"},
    "memory-test-ignore": {"service": "memory_test", "begin": "0x1000000", "length": "0x1000",
                           "operation": "ignore"},
    "memory-test-quick": {"service": "memory_test", "begin": "0x1000000", "length": "0x100000",
                          "operation": "quick"},
    "memory-test-sparse": {"service": "memory_test", "begin": "0x2000000", "length": "0x100000",
                           "operation": "sparse"},
    "memory-test-extensive": {"service": "memory_test", "begin": "0x3000000", "length": "0x400",
                              "operation": "extensive"},
    "memory-test-unknown-op": {"service": "memory_test", "begin": 0, "length": 16, "operation": 7},
    "fixed-value": {"service": "fixed_value"},
    "top-of-low-usable-memory": {"service": "top_of_low_usable_memory"},
}
FAULT_NAMES = ["InstallPpi", "LocatePpi", "NotifyPpi", "GetBootMode", "SetBootMode", "GetHobList",
               "AllocatePool", "ReportStatusCode", "GetVariable", "SetFlag", "SetCache",
               "ResetCache", "PciCfg.Read"]
HOOK_NAMES = ["HookModuleEntry", "HookInstallStallPpi", "HookProgramGpio", "HookBootState",
              "HookInstallPlatformPpis", "HookRegisterNotify", "HookAfterChipsetControl",
              "HookBoardInit"]
EVERY_CALL = [dict(call) for call in SERVICE_CALLS.values()]

for name, call in SERVICE_CALLS.items():
    SCENARIO_SEEDS["call-" + name] = {"calls": [call]}
for name in FAULT_NAMES:
    # An error on the first call, a warning on every later one.
    SCENARIO_SEEDS["fault-" + name] = {
        "faults": [{"service": name, "nth": 1, "status": "0x80000007"},
                   {"service": name, "status": "0x3"}],
        "calls": EVERY_CALL}
for name in HOOK_NAMES:
    answer = {"result": "0x0", "status": "0x80000003"}
    if name == "HookBootState":
        answer["flag"] = "0x5A"
    SCENARIO_SEEDS["hook-" + name] = {"hooks": {name: [answer, {"result": "0x50310001"}]},
                                      "calls": EVERY_CALL}

# Every operation failing after its work, on its first call.
SCENARIO_SEEDS["faults-after-work"] = {
    "faults_after_work": [{"service": name, "nth": 1, "status": "0x80000007"}
                          for name in FAULT_NAMES],
    "calls": EVERY_CALL}

# The keys the seeds above leave out, each in a seed of its own.
SCENARIO_SEEDS.update({
    "boot-state-value-size": {"boot_state": {"value": "0x12345678", "size": 8}},
    "boot-state-status-only": {"boot_state": {"status": "0x8000000E"}},
    "boot-state-absent-false": {"boot_state": {"absent": False, "value": 1}},
    "no-hob-list": {"hobs": ""},
    "no-memory-discovered": {"memory_discovered": False, "calls": EVERY_CALL},
    "no-cache-ppi": {"ppis": {"cache": False}},
    "no-variable-ppi": {"ppis": {"read_only_variable": False}, "calls": EVERY_CALL},
    "minimal-configuration": {"boot_mode": 1, "calls": EVERY_CALL},
    "timer-script-wraps": {"pm_timer": {"start": "0xFFFFF0", "step": "0x10",
                                        "reads": ["0x800000", "0x800000", "0x800001",
                                                  "0x900000"]},
                           "calls": [{"service": "stall", "microseconds": 4686400}]},
    "reserved-memory": {"memory": [{"start": "0x0", "length": "0xA0000"},
                                   {"start": "0x100000", "length": "0x1FF00000",
                                    "type": "reserved"},
                                   {"start": "0x20000000", "length": "0x20000000", "type": "5"}]},
    "read-only-ram": {"ram_faults": [{"start": "0x1000000", "length": "0x100000",
                                      "read_only": True}],
                      "calls": [SERVICE_CALLS["memory-test-quick"]]},
    "stuck-word": {"ram_faults": [{"address": "0x3000010", "value": 0}],
                   "calls": [SERVICE_CALLS["memory-test-extensive"]]},
})

# Every key of the scenario, as a path; the seeds must hold each one.
SCENARIO_KEYS = [
    "boot_mode", "ppis.read_only_variable", "ppis.boot_state_consumer", "ppis.cache",
    "boot_state.value", "boot_state.size", "boot_state.bytes", "boot_state.absent",
    "boot_state.status", "hardware.pm1a_sts", "hardware.pm1a_cnt", "hardware.lpc_a2",
    "hardware.lpc_a4", "hardware.rcrb_1aa", "hardware.rcba_readback", "hardware.mch_b0",
    "pm_timer.start", "pm_timer.step", "pm_timer.reads", "memory[].start", "memory[].length",
    "memory[].type", "hobs", "memory_discovered", "faults[].service", "faults[].nth",
    "faults[].status", "faults_after_work[].service", "faults_after_work[].nth",
    "faults_after_work[].status", "hooks.*.result", "hooks.*.status", "hooks.*.flag",
    "ram_faults[].address", "ram_faults[].value", "ram_faults[].start", "ram_faults[].length",
    "ram_faults[].read_only", "calls[].service", "calls[].microseconds", "calls[].begin",
    "calls[].length", "calls[].operation",
]


# --- recordings and reports ---------------------------------------------------------------
def compact(value):
    return json.dumps(value, separators=(",", ":"))


def io_read(port, value, width=32):
    return {"op": "io.read", "width": width, "port": hex(port).upper().replace("X", "x"),
            "value": hex(value).upper().replace("X", "x")}


TIMER = [io_read(0x408, 0x4F000 + 0x30 * i) for i in range(6)]
RECORDING_SEEDS = {
    "stalls.json": {"stretches": [{"stretch": "entry boot_mode 0x0", "first": 0, "events": 0},
                                  {"stretch": "stall 1", "first": 0, "events": 2},
                                  {"stretch": "stall 10", "first": 2, "events": 4}],
                    "trace": TIMER},
    "untraced.json": {"untraced": [{"start": "0x0", "length": "0xE0000000"},
                                   {"start": "0xFFFC0000", "length": "0x40000"}],
                      "trace": [{"op": "mmio.read", "width": 32, "address": "0xE00F80F0",
                                 "value": "0xFED1C001"},
                                {"op": "mmio.write", "width": 8, "address": "0x1000000",
                                 "value": "0x5A"}]},
    "report-events.json": {"trace": [
        {"op": "call", "name": "InstallPpi", "args": {"guids": ["gEfiPeiStallPpiGuid"]},
         "status": "0x0"},
        {"op": "io.write", "width": 8, "port": "0x2E", "value": "0x87", "via": "cpu"},
        {"op": "io.read", "width": 8, "port": "0x61", "value": "0x0", "unclaimed": True},
        {"op": "msr.write", "index": "0x250", "value": "0x606060606060606"},
        {"op": "invd"}]},
}
# The cases that the readers once took or crashed on, one a seed.
RECORDING_TEXTS = {
    "deep.json": '{"trace":[{"op":"call","name":"x","args":{"a":' + "[" * 40 + "]" * 40 + "}}]}",
    "number-overflow.json": '{"trace":[{"op":"io.read","width":8,"port":1e400,"value":"0x0"}]}',
    "op-a-number.json": '{"trace":[{"op":5}]}',
    "unclaimed-yes.json": '{"trace":[{"op":"invd","unclaimed":"yes"}]}',
    "trace-twice.json": '{"trace":[{"op":"invd"}],"trace":[]}',
    "negative.json": '{"trace":[{"op":"io.read","width":8,"port":" -18446744073709551615",'
                     '"value":"0x0"}]}',
    "hex-twice.json": '{"trace":[{"op":"io.read","width":8,"port":"0x0x8","value":"0x0"}]}',
    "stretches-overlap.json": '{"trace":[{"op":"invd"},{"op":"invd"}],"stretches":['
                              '{"stretch":"a","first":0,"events":2},'
                              '{"stretch":"b","first":0,"events":2}]}',
    "long-token.json": '{"trace":["' + "a" * 3000 + '\u0001"]}',
}


def q35_excerpts(path):
    """Seeds cut from a real q35 recording (build/qemu/q35-recording.json): its first
    stretches, each kept whole where it fits, re-indexed from 0."""
    with open(path, encoding="ascii") as f:
        recording = json.load(f)
    seeds = {}
    wanted = {"entry": 40, "callback": 40, "stall 1": 8, "fixed_value": 8,
              "top_of_low_usable_memory": 8, "reset": 8}
    trace = recording["trace"]
    for s in recording["stretches"]:
        word = s["stretch"].split()[0] if s["stretch"].startswith("entry") else s["stretch"]
        name = "q35-" + word.replace(" ", "-").replace("_", "-") + ".json"
        if word not in wanted or name in seeds:
            continue
        events = trace[s["first"]:s["first"] + min(s["events"], wanted[word])]
        seeds[name] = {"source": "q35", "untraced": recording["untraced"],
                       "stretches": [{"stretch": s["stretch"], "first": 0,
                                      "events": len(events)}],
                       "trace": events}
    return seeds


def key_paths(value, path=""):
    """Every key path of a scenario, lists as [] and hook points as *."""
    if isinstance(value, dict):
        for key, member in value.items():
            name = "*" if path == "hooks" else key
            child = name if not path else path + "." + name
            yield child
            yield from key_paths(member, child)
    elif isinstance(value, list):
        for member in value:
            yield from key_paths(member, path + "[]")


def check_scenario_coverage():
    paths, calls = set(), set()
    for scenario in SCENARIO_SEEDS.values():
        paths.update(key_paths(scenario))
        paths.update(p.replace("*[]", "*") for p in key_paths(scenario))
        calls.update(c["service"] for c in scenario.get("calls", []))
        calls.update(f["service"] for f in scenario.get("faults", []))
        calls.update("after:" + f["service"] for f in scenario.get("faults_after_work", []))
        calls.update(scenario.get("hooks", {}))
    missing = [k for k in SCENARIO_KEYS if k not in paths]
    missing += [c for c in [c["service"] for c in EVERY_CALL] + FAULT_NAMES + HOOK_NAMES
                + ["after:" + name for name in FAULT_NAMES] if c not in calls]
    if missing:
        raise SystemExit("make-seeds: no scenario seed holds " + ", ".join(sorted(set(missing))))


def main():
    check_scenario_coverage()
    for name, data in HOB_SEEDS.items():
        write("hob_list", name, data)
    for name, data in BOOT_SEEDS.items():
        write("boot", name, data)
    for name, data in MEMORY_TEST_SEEDS.items():
        write("memory_test", name, data)
    for name, scenario in SCENARIO_SEEDS.items():
        write("scenario", name + ".json", json.dumps(scenario, indent=1) + "\n")
    write("scenario", "bad-type.json", '{"hardware": {"pm1a_sts": "x"}}\n')
    write("scenario", "unknown-key.json", '{"hardware": {"pm1a_sta": 1}}\n')
    write("scenario", "not-json.json", '{"calls": [\n')
    for name, recording in RECORDING_SEEDS.items():
        write("recording", name, compact(recording) + "\n")
    for name, text in RECORDING_TEXTS.items():
        write("recording", name, text + "\n")
    if len(sys.argv) > 2 and sys.argv[1] == "--q35":
        for name, recording in q35_excerpts(sys.argv[2]).items():
            write("recording", name, compact(recording) + "\n")


if __name__ == "__main__":
    main()
