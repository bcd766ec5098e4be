#!/usr/bin/env python3
"""Boots an outside-core ROM on QEMU's q35 machine and judges the run.

A PEI core that we did not write dispatches the module and our companion PEIMs: the cold
boot, an S3 sleep and the wake, each ending at the DXE IPL PPI's entry, which makes the
checks; the last act is a reset through the module. Besides the verdicts of our own ROM
(no FAIL line, each boot's "N passed, N failed", the reset line, QEMU's exit status 0,
the cache requests equal to peisim's on the boot's memory map) every boot must show:

- the core's services table line (`core: GUID revision 0x… header N`);
- under TCG, the replay of the module's stretches on peisim: the entry (between the core's
  begin and end codes for the module's file) and the services that the DXE IPL entry
  calls, as for our own ROM;
- the files the core dispatched (`peim begin NAME` / `peim end NAME`), each begun once and
  ended before the next begins, in one order on both layouts: with --module-first the
  volume holds the module before the read-only variable PPI's producer (our SEC lists the
  volume), and only its dependency expression can make the core run it after that file.

    run_outside_core.py --rom build/qemu/PlatformPei-outside-core.rom \\
        --peisim build/tools/peisim/peisim --work build/qemu/outside-core [--accel kvm]

With --coexistence the ROM is the package's own image with the module and our companion
inside its PEI volume (coexistence/make_coexistence_image.py), run under TCG with SMM: one
cold boot through that firmware's whole PEI phase, ending at its end-of-PEI signal with the
checks, the services, the summary and the reset through the module. The driver judges the
log as above: the services table line, the cache requests against peisim's on the memory
map that the package's HOB list holds, the begin/end pairs of every file the core
dispatched with the companion, the package's first a-priori file and the module first, and
the replay of the module's entry and services on peisim.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))

import run_q35  # noqa: E402

CORE_LINE = re.compile(r"^core: ([0-9a-f-]{36}) revision (0x[0-9A-F]{8}) header (\d+)$")
DISPATCH = re.compile(r"^peim (begin|end) (\S+)$")
VOLUME_FILE = re.compile(r"^volume: file (\S+) type 0x[0-9A-F]{2} at (0x[0-9A-F]+)$")
# What the core builds, as measured: the services table's revision and header size.
CORE_REVISION = "0x00010046"
CORE_HEADER_SIZE = "136"
# The files in the order the core finds them in our volume, the module aside.
BEFORE_MODULE = ["StatusCodeListener", "CpuIoPciCfg", "ReadOnlyVariable", "BootStateConsumer",
                 "Cache"]
AFTER_MODULE = ["MemoryInit", "DxeIpl"]
VARIABLE_PRODUCER = "ReadOnlyVariable"
# In the package's volume the a-priori file makes the core dispatch these first, then the
# module: our companion, whose listener sees every later file, and the package's own entry.
COEXISTENCE_FIRST = ["CoexistenceCompanion", "PcdPeim"]
# Under KVM on this kind of host every guest store costs microseconds (see run_q35.py): the
# word-by-word checks (the extensive memory test, the pattern kept through S3) cover 64 KiB,
# so that all the outside-core runs together stay within a minute on two cores.
KVM_WORD_CHECK_BYTES = 0x10000


def expected_dispatch(module):
    """The order in which the core must dispatch the files, `module` the board's module file
    name, on either layout: a module placed before the variable PPI's producer is passed over
    and runs right after it."""
    return BEFORE_MODULE + [module] + AFTER_MODULE


def dispatched(lines):
    """The names the core dispatched, in order, and the problems with the begin/end pairs."""
    names = []
    problems = []
    running = None
    for line in lines:
        m = DISPATCH.match(line)
        if not m:
            continue
        what, name = m.groups()
        if what == "begin":
            if running is not None:
                problems.append(f"peim begin {name} while {running} has not ended")
            running = name
            names.append(name)
        elif running != name:
            problems.append(f"peim end {name}, but the running file is {running}")
        else:
            running = None
    if running is not None:
        problems.append(f"peim {running} never ended")
    return names, problems


def volume_order(lines):
    """The names of the volume's files as our SEC listed them, by their offsets."""
    found = [(int(m.group(2), 16), m.group(1)) for m in map(VOLUME_FILE.match, lines) if m]
    return [name for _offset, name in sorted(found)]


def judge_core_line(label, lines):
    """Problems with the services table line the end of PEI printed."""
    cores = [m for m in map(CORE_LINE.match, lines) if m]
    if len(cores) != 1:
        return [f"{label}{len(cores)} 'core:' lines, expected one"]
    if cores[0].group(2, 3) != (CORE_REVISION, CORE_HEADER_SIZE):
        return [f"{label}the services table has revision {cores[0].group(2)} and header "
                f"{cores[0].group(3)}, expected {CORE_REVISION} and {CORE_HEADER_SIZE}"]
    return []


def judge_outside_core_boot(name, lines, module, module_first=False):
    """The reasons one boot under the outside core failed; `module` is the board's module
    file name."""
    label = f"{name} boot: "
    problems = judge_core_line(label, lines)
    order = volume_order(lines)
    if module not in order or VARIABLE_PRODUCER not in order:
        problems.append(f"{label}the volume lists no {module} or no {VARIABLE_PRODUCER}")
    elif (order.index(module) < order.index(VARIABLE_PRODUCER)) != module_first:
        problems.append(f"{label}{module} lies {'after' if module_first else 'before'} "
                        f"{VARIABLE_PRODUCER} in the volume")
    names, pairing = dispatched(lines)
    problems += [label + p for p in pairing]
    expected = expected_dispatch(module)
    if names != expected:
        problems.append(f"{label}the core dispatched {', '.join(names) or 'nothing'}; "
                        f"expected {', '.join(expected)}")
    return problems


def judge_coexistence_dispatch(lines, module):
    """Problems with the files the core dispatched in the package's PEI phase: every one
    begun once and ended before the next, and the a-priori ones first."""
    names, problems = dispatched(lines)
    expected = COEXISTENCE_FIRST + [module]
    if names[:len(expected)] != expected:
        problems.append(f"the core dispatched {', '.join(names[:len(expected)]) or 'nothing'} "
                        f"first; expected {', '.join(expected)}")
    return ["cold boot: " + p for p in problems]


def coexistence_command(qemu, image, variables, log, memory, trace=None):
    """The package's own firmware with the module and the companion in its PEI volume: it
    needs SMM and a secure flash, which this host's KVM refuses, so software emulation."""
    command = [qemu] + run_q35.machine("tcg", log, memory)
    command[command.index("-M") + 1] = "q35,smm=on"
    return command + [
        "-global", "driver=cfi.pflash01,property=secure,value=on",
        "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={image}",
        "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
    ] + run_q35.trace_options(trace)


def coexistence_cache_problems(peisim, lines, scenario_file, board):
    """Problems when the coexistence run's cache requests are not peisim's on the memory
    map of the package's HOB list. Only the requests: the package's own PEIMs program the
    MTRRs again after the module's callback."""
    with open(scenario_file, "w", encoding="ascii") as f:
        json.dump({"memory": run_q35.memory_scenario(lines)["memory"]}, f, indent=2)
    done = subprocess.run([peisim, "run", scenario_file, "--json", "--board", board],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    try:
        report = json.loads(done.stdout) if done.returncode == 0 else {}
        on_sim = [(int(r["base"], 16), int(r["length"], 16), r["type"])
                  for r in report["cache_requests"]]
    except (ValueError, KeyError, TypeError) as error:
        return [f"peisim run {scenario_file} --json gave no usable cache_requests "
                f"(exit {done.returncode}): {error} {done.stderr.strip()}"]
    on_q35 = run_q35.cache_requests_from_log(lines)
    if on_q35 != on_sim or not on_q35:
        return [f"the cache requests differ from peisim's on {scenario_file}",
                "  in the package:  " + "; ".join(map(run_q35.format_request, on_q35)),
                "  on peisim:       " + "; ".join(map(run_q35.format_request, on_sim))]
    print(f"outside-core: {len(on_q35)} cache requests, the same as peisim's on {scenario_file}")
    return []


def run_coexistence(args):
    """The coexistence run: one cold boot through the package's whole PEI phase."""
    log = os.path.join(args.work, args.name + ".log")
    variables = os.path.join(args.work, args.name + "-variables.fd")
    shutil.copyfile(args.coexistence, variables)
    trace = None if args.no_replay else os.path.join(args.work, args.name + "-trace.log")
    if trace is not None and os.path.exists(trace):
        os.remove(trace)
    command = coexistence_command(run_q35.find_qemu(args.qemu), args.rom, variables, log,
                                  args.memory, trace)
    start = time.monotonic()
    returncode, wall, lines, console = run_q35.run_command(command, log, args.timeout)
    print("\n".join(lines))
    print(f"outside-core: QEMU exited with {returncode} after {wall:.2f} s wall time"
          if returncode is not None else f"outside-core: QEMU killed after {wall:.2f} s")
    problems = run_q35.judge_log(returncode, lines, run_q35.ROM_COLD_BOOTS)
    problems += judge_core_line("cold boot: ", lines)
    board = run_q35.Board(args.board)
    problems += judge_coexistence_dispatch(lines, board.image)
    if not problems:
        scenario = os.path.join(args.work, f"{args.name}-cold-memory.json")
        problems += coexistence_cache_problems(args.peisim, lines, scenario, board.name)
    if not problems and trace is not None:
        problems += run_q35.replay_on_peisim(args.peisim, trace, args.work, args.name, board.name)
    if problems:
        if console.strip():
            print("outside-core: QEMU's own output:\n" + console)
        for problem in problems:
            print("outside-core: " + problem)
        return 1
    names, _ = dispatched(lines)
    print(f"outside-core: the core dispatched {', '.join(names)}; "
          f"{time.monotonic() - start:.2f} s in all")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rom", required=True, help="the outside-core ROM")
    parser.add_argument("--board", required=True, metavar="REGISTRATION",
                        help="the board.json of the board whose module the ROM holds")
    parser.add_argument("--module-first", action="store_true",
                        help="the ROM holds the module before the variable PPI's producer")
    parser.add_argument("--accel", choices=("tcg", "kvm"), default="tcg")
    parser.add_argument("--coexistence", metavar="VARIABLES",
                        help="--rom is the package's image with the module inside; VARIABLES "
                             "is the package's variable store, copied for the run")
    parser.add_argument("--no-replay", action="store_true",
                        help="no access trace and no replay on peisim (TCG runs replay)")
    parser.add_argument("--memory", default="6G", help="the machine's RAM (QEMU's -m)")
    parser.add_argument("--peisim", required=True, help="the peisim executable")
    parser.add_argument("--work", default=".", help="folder for the log and the scenarios")
    parser.add_argument("--name", default="outside-core", help="the stem of the files written")
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--timeout", type=float, default=run_q35.QEMU_TIMEOUT_SECONDS)
    args = parser.parse_args()

    for path in (args.rom, args.peisim):
        if not os.path.isfile(path):
            sys.exit(f"outside-core: {path} does not exist")
    if args.accel == "kvm":
        reason = run_q35.kvm_unusable()
        if reason:
            print(f"outside-core: skipped: KVM is not usable here ({reason})")
            return run_q35.SKIP
    board = run_q35.Board(args.board)
    os.makedirs(args.work, exist_ok=True)
    if args.coexistence:
        return run_coexistence(args)
    log = os.path.join(args.work, args.name + ".log")
    # QEMU's access log under software emulation only, as for our own ROM.
    replay = args.accel == "tcg" and not args.no_replay
    trace = os.path.join(args.work, args.name + "-trace.log") if replay else None
    if trace is not None and os.path.exists(trace):
        os.remove(trace)
    command = run_q35.rom_command(run_q35.find_qemu(args.qemu), args.rom, log, args.accel,
                                  memory=args.memory, trace=trace)
    if args.accel == "kvm":
        shorter = f"name={run_q35.WORD_CHECK_FILE},string=0x{KVM_WORD_CHECK_BYTES:X}"
        command = [shorter if a.startswith(f"name={run_q35.WORD_CHECK_FILE},") else a
                   for a in command]
    start = time.monotonic()
    returncode, wall, lines, console = run_q35.run_command(command, log, args.timeout)
    print("\n".join(lines))
    print(f"outside-core: QEMU exited with {returncode} after {wall:.2f} s wall time"
          if returncode is not None else f"outside-core: QEMU killed after {wall:.2f} s")
    problems = run_q35.judge_log(returncode, lines, run_q35.ROM_BOOTS)
    boots = run_q35.split_boots(lines)
    for boot, boot_lines in boots:
        if boot is not None:
            problems += judge_outside_core_boot(boot, boot_lines, board.image, args.module_first)
    if not problems:
        for boot, boot_lines in boots:
            scenario = os.path.join(args.work, f"{args.name}-{boot.replace(' ', '-')}-memory.json")
            problems += run_q35.compare_with_peisim(args.peisim, boot_lines, scenario, board)
    if not problems and trace is not None:
        problems += run_q35.replay_on_peisim(args.peisim, trace, args.work, args.name, board.name)
    if problems:
        if console.strip():
            print("outside-core: QEMU's own output:\n" + console)
        for problem in problems:
            print("outside-core: " + problem)
        return 1
    names, _ = dispatched(boots[0][1])
    print(f"outside-core: the core dispatched {', '.join(names)} on every boot; "
          f"{time.monotonic() - start:.2f} s in all")
    return 0


if __name__ == "__main__":
    sys.exit(main())
