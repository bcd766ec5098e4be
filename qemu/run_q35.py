#!/usr/bin/env python3
"""Boots the shipped image on QEMU's q35 machine through the harness and judges the run.

The harness prints one PASS/FAIL line per check on the debug console, the memory map it
found, the cache requests the module made, and a closing "N passed, N failed" line; its
last act is a reset through the module, which must end QEMU. This script fails on any
failed check, a missing closing line or no reset. It then runs peisim on a scenario made
from the printed memory map: the simulated board must make the same cache requests.

    qemu/run_q35.py --harness build/qemu/harness.elf --image PlatformPei.efi \
        --peisim build/tools/peisim/peisim --work build/qemu
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

QEMU_TIMEOUT_SECONDS = 120
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed$")
MEMORY = re.compile(r"^memory (0x[0-9A-F]+) (0x[0-9A-F]+) (system|reserved)$")
CACHE = re.compile(r"^cache (0x[0-9A-F]+) (0x[0-9A-F]+) (\S+)$")
RESET_LINE = "reset: port 0xCF9 <- 0x0E"


def qemu_command(qemu, harness, image, log):
    return [
        qemu, "-M", "q35", "-cpu", "qemu32,+mtrr",
        # More than 4 GiB, so that the memory map has RAM above 4 GiB.
        "-m", "6G",
        "-nographic", "-no-reboot", "-nic", "none",
        "-kernel", harness, "-initrd", image,
        "-debugcon", "file:" + log,
        "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
    ]


def run_qemu(qemu_name, harness, image, log, timeout):
    """Boots once; returns QEMU's exit status (None: killed after the timeout), the wall
    time, the log lines and QEMU's own output."""
    qemu = shutil.which(qemu_name)
    if qemu is None:
        sys.exit(f"q35: {qemu_name} not found; scripts/setup installs qemu-system-x86")
    if os.path.exists(log):
        os.remove(log)
    command = qemu_command(qemu, harness, image, log)
    print("q35: " + " ".join(command))
    start = time.monotonic()
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
        returncode, console = done.returncode, done.stdout
    except subprocess.TimeoutExpired as expired:
        # A hang: the log so far shows where.
        returncode, console = None, expired.stdout or b""
    wall = time.monotonic() - start
    lines = []
    if os.path.exists(log):
        with open(log, encoding="ascii", errors="replace") as f:
            lines = f.read().splitlines()
    return returncode, wall, lines, console.decode(errors="replace")


def judge_log(returncode, lines):
    """The reasons the run failed, empty when it passed."""
    problems = [line for line in lines if line.startswith("FAIL ")]
    summaries = [m for m in map(SUMMARY.match, lines) if m]
    if not summaries:
        problems.append("no closing 'N passed, N failed' line")
    elif int(summaries[-1].group(2)) != 0:
        problems.append(f"the harness counted {summaries[-1].group(2)} failed checks")
    elif int(summaries[-1].group(1)) == 0:
        problems.append("the harness passed no check")
    if not lines or lines[-1] != RESET_LINE:
        problems.append(f"the log does not end with '{RESET_LINE}': no reset through the module")
    if returncode is None:
        problems.append("QEMU did not exit before the timeout: the run hung")
    elif returncode != 0:
        # isa-debug-exit gives (value << 1) | 1; a guest reset under -no-reboot gives 0.
        problems.append(f"QEMU exited with {returncode}, not 0 as for a guest reset")
    return problems


def memory_scenario(lines):
    memory = []
    for m in map(MEMORY.match, lines):
        if m:
            memory.append({"start": m.group(1), "length": m.group(2), "type": m.group(3)})
    return {"memory": memory}


def cache_requests_from_log(lines):
    return [(int(m.group(1), 16), int(m.group(2), 16), m.group(3))
            for m in map(CACHE.match, lines) if m]


def cache_requests_from_peisim(peisim, scenario_file):
    done = subprocess.run([peisim, "run", scenario_file, "--json"], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit(f"q35: peisim run {scenario_file} --json exited with {done.returncode}: "
                 f"{done.stderr.strip()}")
    try:
        report = json.loads(done.stdout)
        return [(int(r["base"], 16), int(r["length"], 16), r["type"])
                for r in report["cache_requests"]]
    except (ValueError, KeyError, TypeError) as error:
        sys.exit(f"q35: peisim run {scenario_file} --json gave no usable cache_requests: {error}")


def format_request(request):
    base, length, kind = request
    return f"0x{base:X} 0x{length:X} {kind}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--harness", required=True, help="the harness ELF (harness.elf)")
    parser.add_argument("--image", required=True, help="the shipped image (PlatformPei.efi)")
    parser.add_argument("--peisim", required=True, help="the peisim executable")
    parser.add_argument("--work", default=".", help="folder for the log and the scenario")
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--timeout", type=float, default=QEMU_TIMEOUT_SECONDS)
    args = parser.parse_args()

    for path in (args.harness, args.image, args.peisim):
        if not os.path.isfile(path):
            sys.exit(f"q35: {path} does not exist")
    os.makedirs(args.work, exist_ok=True)
    log = os.path.join(args.work, "q35.log")

    returncode, wall, lines, console = run_qemu(args.qemu, args.harness, args.image, log,
                                                args.timeout)
    print("\n".join(lines))
    print(f"q35: QEMU exited with {returncode} after {wall:.2f} s wall time"
          if returncode is not None else f"q35: QEMU killed after {wall:.2f} s")
    problems = judge_log(returncode, lines)
    if problems:
        if console.strip():
            print("q35: QEMU's own output:\n" + console)
        for problem in problems:
            print("q35: " + problem)
        return 1

    scenario = memory_scenario(lines)
    scenario_file = os.path.join(args.work, "q35-memory.json")
    with open(scenario_file, "w", encoding="ascii") as f:
        json.dump(scenario, f, indent=2)
    on_q35 = cache_requests_from_log(lines)
    on_sim = cache_requests_from_peisim(args.peisim, scenario_file)
    if on_q35 != on_sim or not on_q35:
        print(f"q35: the cache requests differ from peisim's on {scenario_file}")
        print("  on q35:    " + "; ".join(map(format_request, on_q35)))
        print("  on peisim: " + "; ".join(map(format_request, on_sim)))
        return 1
    print(f"q35: {len(on_q35)} cache requests, the same as peisim's on {scenario_file}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
