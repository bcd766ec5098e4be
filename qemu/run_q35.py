#!/usr/bin/env python3
"""Boots the shipped image on QEMU's q35 machine and judges the run.

Two runs: the multiboot harness, which QEMU's default BIOS boots and which loads the image into RAM
(--harness and --image), and our own ROM, which executes the module in place from flash
at reset, suspends to S3 and runs the module again on the wake (--rom). Each boot prints
one PASS/FAIL line per check on the debug console, the memory map it used, the cache
requests the module made, and a closing "N passed, N failed" line; a ROM boot begins with
"boot: cold" or "boot: s3 resume". The last act of the run is a reset through the module,
which must end QEMU. This script fails on any failed check, a missing boot or closing
line, or no reset. For every boot it then runs peisim on a scenario made from that boot's
memory map and processor (VCNT, address width, the fixed-range MTRRs before the callback):
the simulated board must make the same cache requests, every MTRR that the harness reads
back after the callback must hold peisim's final value ("mtrrs"), and the memory types the
harness evaluates from them must be peisim's "mtrr_effective".

With software emulation QEMU also logs every device access (-trace memory_region_ops_*).
The accesses inside the harness's stretch marks become one recording and one scenario per
run of the module (q35_trace.py), which peisim replays: the host build must make the same
accesses with the same values, and every register where the board's models answer
otherwise must have a row in model_differences.json (q35_fidelity.py).

    qemu/run_q35.py --harness build/qemu/harness.elf --image PlatformPei.efi \
        --peisim build/tools/peisim/peisim --work build/qemu [--memory 6G]
    qemu/run_q35.py --rom build/qemu/PlatformPei-q35.rom --accel kvm \
        --peisim build/tools/peisim/peisim --work build/qemu

--board names the board's registration (boards/NAME/board.json), whose image or ROM it is.
The harness logs the registers that a board's hooks program (`end lpc ...`, `end fw_cfg
dma ...`); they must equal what `peisim run --board NAME` leaves on the same memory map and
background. QEMU's own access trace must show no access, while the module's entry runs, at
a device q35 lacks and the registration does not name (the GPIO block, a Super I/O chip).
The ROM must carry the board's PEIM: the file GUID in its volume is the registration's.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

import q35_fidelity
import q35_trace

QEMU_TIMEOUT_SECONDS = 120
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed$")
MEMORY = re.compile(r"^memory (0x[0-9A-F]+) (0x[0-9A-F]+) (system|reserved)$")
CACHE = re.compile(r"^cache (0x[0-9A-F]+) (0x[0-9A-F]+) (\S+)$")
PROCESSOR = re.compile(r"^processor: (\d+) variable MTRRs, (\d+)-bit physical addresses$")
MTRR_BEFORE = re.compile(r"^mtrr before (0x[0-9A-F]+) (0x[0-9A-F]+)$")
MTRR = re.compile(r"^mtrr (0x[0-9A-F]+) (0x[0-9A-F]+)$")
EFFECTIVE = re.compile(r"^effective (0x[0-9A-F]+) (0x[0-9A-F]+) (\S+)$")
RESET_LINE = "reset: port 0xCF9 <- 0x0E"
BOOT = re.compile(r"^boot: (.+)$")
# With this fw_cfg file the ROM ends the run after its cold boot.
COLD_ONLY_FILE = "opt/q35-rom/cold-boot-only"
# Under KVM on this kind of host every guest store costs microseconds (measured: 2.7 us
# for a store to RAM, native code from flash or not), so the KVM run checks 1 MiB word by
# word instead of 64 MiB (extensive memory test) and 16 MiB (the pattern kept through S3).
WORD_CHECK_FILE = "opt/q35-rom/word-check-bytes"
KVM_WORD_CHECK_BYTES = 0x100000
SKIP = 77  # CTest's skip status (SKIP_RETURN_CODE)
# The registers a board's hooks program, as the harness logs them after the entry.
END_LPC = re.compile(r"^end lpc (0x[0-9A-F]+) w(8|16|32) (0x[0-9A-F]+)$")
END_DMA = re.compile(r"^end fw_cfg dma (consumed|untouched)$")
# The background the harness gives bit 0 of 0xA4 before the entry.
BACKGROUND_A4 = re.compile(r"^chipset background: lpc 0xA4 (0x[0-9A-F]+),")
# The ROM's list of its volume's files; a PEIM is type 0x06.
ROM_PEIM = re.compile(r"^file ([0-9a-f-]{36}) type 0x06 ")
# The firmware-config DMA register that the default GPIO table's last row reaches.
FW_CFG_DMA_PORT = 0x518

# One line of QEMU's memory_region_ops_* trace: the access, its address (a port number for
# an I/O access) and the region that took it.
TRACE_ACCESS = re.compile(r"^memory_region_ops_(read|write) .* addr (0x[0-9a-f]+) value "
                          r"(0x[0-9a-f]+) size (\d+) name '([^']*)'")
CONSOLE_REGION = "isa-debugcon"
# The console lines around the module's entry, in both runs: the last PPI the entry needs
# is installed just before it is called, and its status is checked right after.
ENTRY_STARTS = "PASS foundation: read-only variable PPI"
ENTRY_ENDS = " entry returns "
# The devices q35 lacks: a board whose registration does not name one must leave its ports
# alone while the module's entry runs.
GPIO_PORTS = range(0x500, 0x540)
SUPER_IO_INDEX_PORTS = (0x2E, 0x4E)


class Board:
    """A board's registration, as far as the q35 run needs it."""

    def __init__(self, path):
        try:
            with open(path, encoding="utf-8") as f:
                registration = json.load(f)
            self.name = registration["name"]
            self.file_guid = registration["file_guid"].lower()
            self.image = registration["image"]
            devices = registration["devices"]
            self.gpio_block = devices["gpio_block"] is True
            self.superio = tuple(int(port, 16) for port in devices["superio"])
            # The module's own hook set (no sources of its own): the shipped image's logs keep
            # their plain names.
            self.module_set = not registration.get("sources")
        except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
            sys.exit(f"q35: {path}: not a usable board registration ({error})")

    def lacked_devices(self):
        """The devices q35 lacks that the board does not have either, as their port ranges."""
        lacked = [] if self.gpio_block else ["0x500-0x53F (GPIO block)"]
        lacked += ["0x%X-0x%X (Super I/O)" % (index, index + 1)
                   for index in SUPER_IO_INDEX_PORTS if index not in self.superio]
        return ", ".join(lacked) or "none"

    def forbidden_ports(self):
        ports = set() if self.gpio_block else set(GPIO_PORTS)
        for index in SUPER_IO_INDEX_PORTS:
            if index not in self.superio:
                ports |= {index, index + 1}
        return ports
DIFFERENCES_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                 "model_differences.json")

# The boots each run must show, in order; the multiboot run names none.
MULTIBOOT_BOOTS = (None,)
ROM_BOOTS = ("cold", "s3 resume")
ROM_COLD_BOOTS = ("cold",)


def machine(accel, log, memory="6G"):
    return [
        "-M", "q35", "-accel", accel, "-cpu", "qemu32,+mtrr",
        # 6G: more than 4 GiB, so that the memory map has RAM above 4 GiB.
        "-m", memory,
        "-nographic", "-no-reboot", "-nic", "none",
        "-debugcon", "file:" + log,
        "-device", "isa-debug-exit,iobase=0xf4,iosize=4",
    ]


def trace_options(trace):
    """QEMU's log of every access that reaches a device model, into the file `trace`."""
    return [] if trace is None else ["-trace", "memory_region_ops_*", "-D", trace]


def qemu_command(qemu, harness, image, log, accel="tcg", memory="6G", trace=None):
    """The multiboot run: QEMU's default BIOS loads the harness, which loads the image into RAM."""
    return ([qemu] + machine(accel, log, memory) + ["-kernel", harness, "-initrd", image]
            + trace_options(trace))


def rom_command(qemu, rom, log, accel="tcg", cold_only=False, memory="6G", trace=None):
    """The ROM run: our own firmware from the reset vector on."""
    command = [qemu] + machine(accel, log, memory) + ["-bios", rom] + trace_options(trace)
    if cold_only:
        command += ["-fw_cfg", f"name={COLD_ONLY_FILE},string=1"]
    if accel == "kvm":
        command += ["-fw_cfg", f"name={WORD_CHECK_FILE},string=0x{KVM_WORD_CHECK_BYTES:X}"]
    return command


def kvm_unusable():
    """Why KVM cannot run here, or None when /dev/kvm opens for reading and writing."""
    try:
        os.close(os.open("/dev/kvm", os.O_RDWR))
        return None
    except OSError as error:
        return f"/dev/kvm: {error.strerror}"


def find_qemu(qemu_name):
    qemu = shutil.which(qemu_name)
    if qemu is None:
        sys.exit(f"q35: {qemu_name} not found; scripts/setup installs qemu-system-x86")
    return qemu


def run_qemu(qemu_name, harness, image, log, timeout):
    """Boots the multiboot run once; see run_command."""
    return run_command(qemu_command(find_qemu(qemu_name), harness, image, log), log, timeout)


def run_command(command, log, timeout):
    """Runs QEMU once; returns its exit status (None: killed after the timeout), the wall
    time, the log lines and QEMU's own output."""
    if os.path.exists(log):
        os.remove(log)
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


def split_boots(lines):
    """(name, lines) of each boot: a "boot: NAME" line starts one; lines before the first
    such line form a boot named None."""
    boots = []
    for line in lines:
        match = BOOT.match(line)
        if match:
            boots.append((match.group(1), []))
        elif not boots:
            boots.append((None, []))
        boots[-1][1].append(line)
    return boots


def judge_boot(name, lines):
    """The reasons one boot failed."""
    label = "" if name is None else f"{name} boot: "
    problems = [label + line for line in lines if line.startswith("FAIL ")]
    summaries = [m for m in map(SUMMARY.match, lines) if m]
    if not summaries:
        problems.append(f"{label}no closing 'N passed, N failed' line")
    elif int(summaries[-1].group(2)) != 0:
        problems.append(f"{label}the harness counted {summaries[-1].group(2)} failed checks")
    elif int(summaries[-1].group(1)) == 0:
        problems.append(f"{label}the harness passed no check")
    return problems


def judge_log(returncode, lines, expected_boots=MULTIBOOT_BOOTS):
    """The reasons the run failed, empty when it passed."""
    boots = split_boots(lines) or [(None, [])]
    names = tuple(name for name, _ in boots)
    problems = []
    if names != tuple(expected_boots):
        problems.append(f"boots {names}, expected {tuple(expected_boots)}")
    for name, boot_lines in boots:
        problems += judge_boot(name, boot_lines)
    if not lines or lines[-1] != RESET_LINE:
        problems.append(f"the log does not end with '{RESET_LINE}': no reset through the module")
    if returncode is None:
        problems.append("QEMU did not exit before the timeout: the run hung")
    elif returncode != 0:
        # isa-debug-exit gives (value << 1) | 1; a guest reset under -no-reboot gives 0.
        problems.append(f"QEMU exited with {returncode}, not 0 as for a guest reset")
    return problems


def memory_scenario(lines):
    """The boot's memory map, its processor where the log names it, and the background of
    0xA4 when the boot logged one, as a peisim scenario of q35's hardware: no GPIO block and
    no Super I/O chips."""
    memory = []
    for m in map(MEMORY.match, lines):
        if m:
            memory.append({"start": m.group(1), "length": m.group(2), "type": m.group(3)})
    scenario = {"memory": memory, "gpio": {"present": False}, "superio": []}
    processor = [m for m in map(PROCESSOR.match, lines) if m]
    if processor:
        scenario["cpu"] = {
            "variable_mtrrs": int(processor[-1].group(1)),
            "physical_address_bits": int(processor[-1].group(2)),
            "fixed_mtrrs": {m.group(1): m.group(2) for m in map(MTRR_BEFORE.match, lines) if m},
        }
    backgrounds = [m.group(1) for m in map(BACKGROUND_A4.match, lines) if m]
    if backgrounds:
        scenario["hardware"] = {"lpc_a4": backgrounds[-1]}
    return scenario


def end_state_problems(lines, report):
    """Where the registers the harness logged after the entry differ from peisim's end state
    for the same board; the log must hold them."""
    logged = [m for m in map(END_LPC.match, lines) if m]
    dma = [m.group(1) for m in map(END_DMA.match, lines) if m]
    if not logged or not dma:
        return ["the log holds no 'end lpc' or 'end fw_cfg dma' lines to judge the board by"]
    problems = []
    lpc = report.get("hardware", {}).get("lpc", {})
    for m in logged:
        register, width, value = m.group(1), int(m.group(2)), int(m.group(3), 16)
        key = "0x%X" % int(register, 16)
        if key not in lpc:
            continue  # a register peisim does not report: the replay judges its accesses
        expected = int(lpc[key], 16) & ((1 << width) - 1)
        if value != expected:
            problems.append(f"lpc {key} (w{width}) 0x{value:X} on q35, 0x{expected:X} on peisim")
    wrote_dma = any(e.get("op") == "io.write" and int(e.get("port", "0"), 16) == FW_CFG_DMA_PORT
                    and e.get("width") == 32 for e in report.get("trace", []))
    expected_dma = "consumed" if wrote_dma else "untouched"
    if dma[-1] != expected_dma:
        problems.append(f"fw_cfg DMA descriptor {dma[-1]} on q35, but peisim's run "
                        f"{'writes' if wrote_dma else 'does not write'} port 0x518")
    return problems


def unclaimed_problems(report, board):
    """On q35's hardware peisim leaves unclaimed what q35 lacks; that is allowed only where
    the board's registration says the board has that device."""
    lacked = board.forbidden_ports()
    found = []
    for index, e in enumerate(report.get("trace", [])):
        if not e.get("unclaimed"):
            continue
        port = int(e["port"], 16) if "port" in e else None
        if port is None or port in lacked or not (port in GPIO_PORTS or any(
                port in (p, p + 1) for p in SUPER_IO_INDEX_PORTS)):
            found.append(f"trace[{index}] {json.dumps(e)}")
    if found:
        return [f"peisim leaves {len(found)} accesses unclaimed on q35's hardware that the "
                f"registration does not explain, the first {found[0]}"]
    return []


def rom_peim_problems(lines, board):
    """The ROM's volume must carry the board's own PEIM."""
    peims = [m.group(1) for m in map(ROM_PEIM.match, lines) if m]
    if board.file_guid not in peims:
        return [f"the ROM's volume holds PEIM files {sorted(set(peims))}, not board "
                f"{board.name}'s {board.file_guid}"]
    return []


def mtrrs_from_log(lines):
    """The MTRRs read back after the callback ({index: value}) and the effective types
    evaluated from them ([(base, length, type)])."""
    registers = {int(m.group(1), 16): int(m.group(2), 16) for m in map(MTRR.match, lines) if m}
    effective = [(int(m.group(1), 16), int(m.group(2), 16), m.group(3))
                 for m in map(EFFECTIVE.match, lines) if m]
    return registers, effective


def mtrr_problems(boot_lines, report):
    """Problems when the MTRRs read back, or the types evaluated from them, are not peisim's
    final "mtrrs" and "mtrr_effective" in `report`."""
    registers, effective = mtrrs_from_log(boot_lines)
    if not registers and not cache_requests_from_log(boot_lines):
        return []  # no callback in this boot
    try:
        on_sim = {int(k, 16): int(v, 16) for k, v in report["mtrrs"]["registers"].items()}
        sim_effective = [(int(r["base"], 16), int(r["length"], 16), r["type"])
                         for r in report["mtrr_effective"]]
    except (KeyError, TypeError, ValueError, AttributeError) as error:
        return [f"peisim's report has no usable mtrrs or mtrr_effective: {error}"]
    problems = []
    if not registers:
        problems.append("the MTRRs differ from peisim's: the log has no mtrr lines")
    for index in sorted(set(registers) | set(on_sim)):
        q35, sim = registers.get(index), on_sim.get(index)
        if q35 != sim:
            problems.append(f"the MTRRs differ from peisim's: MSR 0x{index:X} reads "
                            f"{'nothing' if q35 is None else f'0x{q35:X}'} on q35, "
                            f"{'nothing' if sim is None else f'0x{sim:X}'} on peisim")
    if effective != sim_effective:
        problems += ["the effective memory types differ from peisim's mtrr_effective",
                     "  on q35:    " + "; ".join(map(format_request, effective)),
                     "  on peisim: " + "; ".join(map(format_request, sim_effective))]
    return problems


def cache_requests_from_log(lines):
    return [(int(m.group(1), 16), int(m.group(2), 16), m.group(3))
            for m in map(CACHE.match, lines) if m]


def forbidden_port_accesses(trace_lines, forbidden=frozenset(GPIO_PORTS) | {0x2E, 0x2F, 0x4E, 0x4F}):
    """The accesses at the `forbidden` ports while the module's entry runs (between the
    console lines around it, which the trace holds as the console's writes), as (line
    number, line); and how many entry runs the trace shows."""
    found = []
    runs = 0
    inside = False
    console = ""
    for number, line in enumerate(trace_lines, 1):
        m = TRACE_ACCESS.match(line)
        if not m:
            continue
        if m.group(5) == CONSOLE_REGION:
            if m.group(1) == "write":
                char = chr(int(m.group(3), 16) & 0xFF)
                if char != "\n":
                    console += char
                    continue
                if console.startswith(ENTRY_STARTS):
                    inside = True
                elif inside and ENTRY_ENDS in console:
                    inside = False
                    runs += 1
                console = ""
            continue
        address = int(m.group(2), 16)
        if inside and address in forbidden:
            found.append((number, line.strip()))
    return found, runs


def judge_access_trace(access_trace, expected_runs, board):
    """Problems when the trace shows the entry touching the ports of a device the board does
    not have, or not all its runs."""
    forbidden = board.forbidden_ports()
    try:
        with open(access_trace, encoding="ascii", errors="replace") as f:
            found, runs = forbidden_port_accesses(f, forbidden)
    except OSError as error:
        return [f"{access_trace}: {error.strerror}"]
    problems = []
    if runs != expected_runs:
        problems.append(f"{access_trace}: {runs} runs of the entry between its console lines, "
                        f"not {expected_runs}")
    if found:
        problems.append(f"{access_trace}: {len(found)} accesses at the ports of a device board "
                        f"{board.name} does not have, the first at line {found[0][0]}: "
                        f"{found[0][1]}")
    if not problems:
        print(f"q35: {access_trace}: in {runs} runs of the entry no access at the ports of a "
              f"device board {board.name} does not have: {board.lacked_devices()}")
    return problems


def peisim_report(peisim, scenario_file, board):
    done = subprocess.run([peisim, "run", scenario_file, "--json", "--board", board],
                          stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        sys.exit(f"q35: peisim run {scenario_file} --json exited with {done.returncode}: "
                 f"{done.stderr.strip()}")
    try:
        return json.loads(done.stdout)
    except ValueError as error:
        sys.exit(f"q35: peisim run {scenario_file} --json gave no JSON: {error}")


def cache_requests_of(report, scenario_file):
    try:
        return [(int(r["base"], 16), int(r["length"], 16), r["type"])
                for r in report["cache_requests"]]
    except (ValueError, KeyError, TypeError) as error:
        sys.exit(f"q35: peisim run {scenario_file} --json gave no usable cache_requests: {error}")


def replay_on_peisim(peisim, trace_log, work, name, board):
    """Converts QEMU's access log, replays each run of the module in it on peisim and
    judges the replays; returns the problems (empty: every replay agrees and every model
    difference has a row)."""
    try:
        with open(trace_log, encoding="ascii", errors="replace") as f:
            runs = q35_trace.split_runs(*q35_trace.convert(f))
    except (OSError, q35_trace.LogError) as error:
        return [f"{trace_log}: {error}"]
    problems = []
    for number, (stretches, console) in enumerate(runs, 1):
        suffix = "" if len(runs) == 1 else f"-run{number}"
        label = "" if len(runs) == 1 else f"run {number} of {len(runs)}: "
        problems += replay_run(peisim, stretches, console, work, name + suffix, label, board)
    return problems


def replay_run(peisim, stretches, console, work, name, label, board):
    try:
        recording = q35_trace.recording_of(stretches, console)
        scenario = q35_trace.scenario_of(stretches, console)
    except q35_trace.LogError as error:
        return [f"{label}{error}"]
    recording_file = os.path.join(work, f"{name}-recording.json")
    scenario_file = os.path.join(work, f"{name}-scenario.json")
    report_file = os.path.join(work, f"{name}-replay.json")
    q35_trace.write_json(recording_file, recording, one_event_a_line=True)
    q35_trace.write_json(scenario_file, scenario)
    command = [peisim, "run", scenario_file, "--replay", recording_file, "--json",
               "--board", board]
    print("q35: " + " ".join(command) + " > " + report_file)
    with open(report_file, "w", encoding="ascii") as out:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=subprocess.PIPE, text=True, timeout=300)
    if done.returncode != 0:
        return [f"{label}peisim exited with {done.returncode}: {done.stderr.strip()}"]
    with open(report_file, encoding="ascii") as f:
        report = json.load(f)
    problems, lines = q35_fidelity.judge_replay(report, q35_fidelity.load_table(DIFFERENCES_TABLE))
    replay = report["replay"]
    print(f"q35: {label}{len(stretches)} stretches, {len(recording['trace'])} recorded "
          f"accesses; the replay {'agrees' if replay['agrees'] else 'differs'}; the models "
          f"answer otherwise at {len(lines)} registers:")
    for line in lines:
        print("  " + line)
    return [label + problem for problem in problems]


def format_request(request):
    base, length, kind = request
    return f"0x{base:X} 0x{length:X} {kind}"


def compare_with_peisim(peisim, boot_lines, scenario_file, board):
    """Problems when the boot's cache requests, or the registers its board's hooks program,
    are not peisim's for that board on the boot's memory map and background."""
    q35_trace.write_json(scenario_file, memory_scenario(boot_lines))
    on_q35 = cache_requests_from_log(boot_lines)
    report = peisim_report(peisim, scenario_file, board.name)
    on_sim = cache_requests_of(report, scenario_file)
    if on_q35 != on_sim or not on_q35:
        return [f"the cache requests differ from peisim's on {scenario_file}",
                "  on q35:    " + "; ".join(map(format_request, on_q35)),
                "  on peisim: " + "; ".join(map(format_request, on_sim))]
    print(f"q35: {len(on_q35)} cache requests, the same as peisim's on {scenario_file}")
    problems = mtrr_problems(boot_lines, report)
    if not problems:
        registers, effective = mtrrs_from_log(boot_lines)
        print(f"q35: {len(registers)} MTRRs read back and {len(effective)} effective ranges, "
              f"the same as peisim's mtrrs and mtrr_effective on {scenario_file}")
    board_problems = [f"board {board.name}: " + p for p in end_state_problems(boot_lines, report)
                      + unclaimed_problems(report, board)]
    if not board_problems:
        print(f"q35: the LPC decode and the fw_cfg DMA descriptor as peisim leaves them for "
              f"board {board.name} on q35's hardware")
    problems += board_problems
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--harness", help="the multiboot harness ELF (harness.elf)")
    parser.add_argument("--image", help="the shipped image (PlatformPei.efi), with --harness")
    parser.add_argument("--rom", help="our own ROM (PlatformPei-q35.rom) instead of the harness")
    parser.add_argument("--cold-only", action="store_true",
                        help="the ROM ends the run after the cold boot (for timing it)")
    parser.add_argument("--accel", choices=("tcg", "kvm"), default="tcg",
                        help="QEMU's software emulation, or KVM (skipped where unusable)")
    parser.add_argument("--board", required=True, metavar="REGISTRATION",
                        help="the board.json of the board whose image or ROM it is")
    parser.add_argument("--peisim", required=True, help="the peisim executable")
    parser.add_argument("--work", default=".", help="folder for the log and the scenarios")
    parser.add_argument("--qemu", default="qemu-system-i386")
    parser.add_argument("--timeout", type=float, default=QEMU_TIMEOUT_SECONDS)
    parser.add_argument("--memory", default="6G", help="the machine's RAM (QEMU's -m)")
    args = parser.parse_args()

    if (args.rom is None) == (args.harness is None) or (args.harness and not args.image):
        parser.error("give --rom, or --harness with --image")
    inputs = [args.rom] if args.rom else [args.harness, args.image]
    for path in inputs + [args.peisim]:
        if not os.path.isfile(path):
            sys.exit(f"q35: {path} does not exist")
    if args.accel == "kvm":
        reason = kvm_unusable()
        if reason:
            print(f"q35: skipped: KVM is not usable here ({reason})")
            return SKIP
    board = Board(args.board)
    os.makedirs(args.work, exist_ok=True)
    name = "q35" if args.rom is None else "rom"
    name += "" if args.accel == "tcg" else "-" + args.accel
    name += "" if board.module_set else "-board-" + board.name
    log = os.path.join(args.work, name + ".log")
    # The access log under software emulation only: what it proves does not depend on the
    # accelerator, and the timing runs under KVM are better off without it.
    trace = os.path.join(args.work, name + "-trace.log") if args.accel == "tcg" else None
    if trace is not None and os.path.exists(trace):
        os.remove(trace)
    qemu = find_qemu(args.qemu)
    if args.rom:
        command = rom_command(qemu, args.rom, log, args.accel, args.cold_only, args.memory, trace)
        expected = ROM_COLD_BOOTS if args.cold_only else ROM_BOOTS
    else:
        command = qemu_command(qemu, args.harness, args.image, log, args.accel, args.memory,
                               trace)
        expected = MULTIBOOT_BOOTS

    returncode, wall, lines, console = run_command(command, log, args.timeout)
    print("\n".join(lines))
    print(f"q35: QEMU exited with {returncode} after {wall:.2f} s wall time"
          if returncode is not None else f"q35: QEMU killed after {wall:.2f} s")
    problems = judge_log(returncode, lines, expected)
    if args.rom:
        problems += rom_peim_problems(lines, board)
    if trace is not None:
        problems += judge_access_trace(trace, len(expected), board)
    if not problems:
        for boot, boot_lines in split_boots(lines):
            suffix = "" if boot is None else "-" + boot.replace(" ", "-")
            scenario_file = os.path.join(args.work, f"{name}{suffix}-memory.json")
            problems += compare_with_peisim(args.peisim, boot_lines, scenario_file, board)
    if not problems and trace is not None:
        problems += replay_on_peisim(args.peisim, trace, args.work, name, board.name)
    if problems:
        if console.strip():
            print("q35: QEMU's own output:\n" + console)
        for problem in problems:
            print("q35: " + problem)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
