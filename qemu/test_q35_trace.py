"""The access-log converter and the replay judge on made-up logs and reports.

Run from qemu/ as CTest does:  python3 -m unittest -v test_q35_trace
"""

import os
import subprocess
import sys
import tempfile
import unittest

import q35_fidelity
import q35_trace


def access(direction, address, value, size, region):
    return (f"memory_region_ops_{direction} cpu 0 mr 0x55d0c0ffee00 addr 0x{address:x} "
            f"value 0x{value:x} size {size} name '{region}'")


def console(text):
    return [access("write", 0xE9, ord(c), 1, "isa-debugcon") for c in text]


def stretch(name, body, end=True):
    lines = console(f"stretch {name}\n") + [access("write", 0x80, 0x5B, 1, "ioport80")] + body
    return lines + ([access("write", 0x80, 0x5E, 1, "ioport80")] if end else [])


MEMORY_LINES = console("memory 0x0 0x9FC00 system\nmemory 0xB0000000 0x10000000 reserved\n"
                       "memory 0xFFFC0000 0x40000 reserved\n"
                       "top of low usable memory: 0:0.0 reg 0xB0 0x7FF1 (was 0x0000)\n")

ENTRY_BODY = [
    access("read", 0xE00F80F0, 0xFED1C001, 4, "pcie-mmcfg-mmio"),
    access("read", 0x400, 0x8001, 2, "acpi-evt"),
    *console("a line the harness prints\n"),
    access("read", 0xFED000F0, 0x1234, 4, "hpet"),
    access("read", 0xE00EF0DC, 0xFFFFFFFFFFFFFFFF, 4, "pcie-mmcfg-mmio"),
    access("write", 0x518, 0x400, 4, "fwcfg.dma"),
    access("write", 0xCF9, 0x0E, 1, "lpc-reset-control"),
]

ENTRY_EVENTS = [
    {"op": "mmio.read", "width": 32, "address": "0xE00F80F0", "value": "0xFED1C001"},
    {"op": "io.read", "width": 16, "port": "0x400", "value": "0x8001"},
    # A function that does not exist: QEMU logs 64 bits of ones for a 4-byte read.
    {"op": "mmio.read", "width": 32, "address": "0xE00EF0DC", "value": "0xFFFFFFFF"},
    # The firmware-config DMA register takes its data big-endian.
    {"op": "io.write", "width": 32, "port": "0x518", "value": "0x40000"},
    {"op": "io.write", "width": 8, "port": "0xCF9", "value": "0xE"},
]


SUMMARY = console("95 passed, 0 failed\n")
RESET = stretch("reset", [access("write", 0xCF9, 0x0E, 1, "lpc-reset-control")], end=False)


def whole(*stretches):
    """A whole log: the memory map, the stretches, the summary and the reset."""
    return MEMORY_LINES + [line for s in stretches for line in s] + SUMMARY + RESET


TIMER_READ = access("read", 0x408, 7, 4, "acpi-tmr")
WHOLE = whole(stretch("entry boot_mode 0x0", ENTRY_BODY), stretch("callback", []),
              stretch("stall 1000", [TIMER_READ] * 3), stretch("stall 10", [TIMER_READ]))


def cut_after(log, text):
    """The log up to and with the line that holds `text` (the last such line)."""
    last = max(i for i, line in enumerate(log) if text in line)
    return log[:last + 1]


def cut_after_stretch(log, k):
    """The log up to and with the end mark of stretch k."""
    ends = [i for i, line in enumerate(log) if "value 0x5e " in line]
    return log[:ends[k] + 1]


def without(log, k, mark):
    """The log without the k-th line that holds `mark`."""
    at = [i for i, line in enumerate(log) if mark in line][k]
    return log[:at] + log[at + 1:]


def drop_console(log, text):
    """The log without the console lines that print `text`."""
    full = console_text(log)
    start = full.index(text)
    lines = [i for i, line in enumerate(log) if "isa-debugcon" in line]
    dropped = set(lines[start:start + len(text)])
    return [line for i, line in enumerate(log) if i not in dropped]


def console_text(log):
    return "".join(chr(int(line.split(" value ")[1].split()[0], 16)) for line in log
                   if "isa-debugcon" in line)


def with_console(log, old, new):
    """The log with the console text `old` printed as `new` (of the same length)."""
    assert len(old) == len(new)
    text = console_text(log)
    start = text.index(old)
    lines = [i for i, line in enumerate(log) if "isa-debugcon" in line]
    log = list(log)
    for k, c in enumerate(new):
        log[lines[start + k]] = access("write", 0xE9, ord(c), 1, "isa-debugcon")
    return log


class ConvertTest(unittest.TestCase):
    def test_stretches_hold_the_module_accesses_only(self):
        log = (MEMORY_LINES + [access("read", 0xCFC, 1, 4, "pci-conf-data")]
               + stretch("entry boot_mode 0x0", ENTRY_BODY)
               + [access("read", 0xCFC, 2, 4, "pci-conf-data")]
               + stretch("callback", []) + stretch("stall 10", [TIMER_READ]) + SUMMARY + RESET)
        stretches, lines = q35_trace.convert(log)
        self.assertEqual([s["stretch"] for s in stretches],
                         ["entry boot_mode 0x0", "callback", "stall 10", "reset"])
        self.assertEqual(stretches[0]["trace"], ENTRY_EVENTS)
        self.assertEqual(stretches[1]["trace"], [])
        recording = q35_trace.recording_of(stretches, lines)
        self.assertEqual(len(recording["trace"]), 7)
        self.assertEqual(recording["stretches"][3], {"stretch": "reset", "first": 6, "events": 1})
        self.assertEqual(recording["stretches"][2], {"stretch": "stall 10", "first": 5, "events": 1})
        self.assertEqual(recording["untraced"], [{"start": "0x0", "length": "0x9FC00"},
                                                 {"start": "0xFFFC0000", "length": "0x40000"}])
        scenario = q35_trace.scenario_of(stretches, lines)
        self.assertEqual(scenario["boot_mode"], "0x0")
        # PM1a status as the module first read it; control was not read.
        self.assertEqual(scenario["hardware"], {"mch_b0": "0x7FF1", "pm1a_sts": "0x8001"})
        self.assertEqual(scenario["calls"], [{"service": "stall", "microseconds": 10},
                                             {"service": "reset"}])
        self.assertEqual(len(scenario["memory"]), 3)

    def test_an_s3_wake_is_a_run_of_its_own(self):
        wake_memory = console("memory 0x0 0x80000 system\n")
        log = (MEMORY_LINES + stretch("entry boot_mode 0x0", []) + stretch("callback", [])
               + stretch("stall 10", []) + console("boot: s3 resume\n") + wake_memory
               + stretch("entry boot_mode 0x11", [access("read", 0x400, 0x8000, 2, "acpi-evt")])
               + SUMMARY + RESET)
        runs = q35_trace.split_runs(*q35_trace.convert(log))
        self.assertEqual([[s["stretch"] for s in run] for run, _ in runs],
                         [["entry boot_mode 0x0", "callback", "stall 10"],
                          ["entry boot_mode 0x11", "reset"]])
        cold = q35_trace.scenario_of(*runs[0])
        self.assertEqual(len(cold["memory"]), 3)
        wake = q35_trace.scenario_of(*runs[1])
        self.assertEqual(wake["boot_mode"], "0x11")
        self.assertEqual(wake["memory"], [{"start": "0x0", "length": "0x80000", "type": "system"}])
        self.assertEqual(wake["hardware"], {"pm1a_sts": "0x8000"})
        self.assertEqual(wake["calls"], [{"service": "reset"}])

    def test_a_whole_log_converts(self):
        stretches, _ = q35_trace.convert(WHOLE)
        self.assertEqual([s["stretch"] for s in stretches],
                         ["entry boot_mode 0x0", "callback", "stall 1000", "stall 10", "reset"])
        # A callback named and taken back unbegun (none ran) is no stretch.
        log = whole(stretch("entry boot_mode 0x0", []), console("stretch callback\n"),
                    stretch("stall 10", [TIMER_READ]))
        self.assertEqual([s["stretch"] for s in q35_trace.convert(log)[0]],
                         ["entry boot_mode 0x0", "stall 10", "reset"])

    def test_damaged_logs_are_refused_at_their_line(self):
        cases = [
            ("cut after the entry", cut_after_stretch(WHOLE, 0), "not with the reset"),
            ("cut after the callback", cut_after_stretch(WHOLE, 1), "not with the reset"),
            ("cut after a stall", cut_after_stretch(WHOLE, 2), "not with the reset"),
            ("cut after the last stall", cut_after_stretch(WHOLE, 3), "not with the reset"),
            ("cut before the summary line", WHOLE[:len(WHOLE) - len(SUMMARY + RESET)],
             "not with the reset"),
            ("cut inside the reset stretch", WHOLE[:-1], "holds no write to port 0xCF9"),
            ("no summary line", WHOLE[:len(WHOLE) - len(SUMMARY + RESET)] + RESET,
             "no summary line"),
            ("a begin mark lost", without(WHOLE, 2, "value 0x5b "), "begin mark is lost"),
            ("an end mark lost", without(WHOLE, 2, "value 0x5e "), "begins inside"),
            ("a begin mark with no name", drop_console(WHOLE, "stretch stall 10\n"),
             "no stretch named"),
            ("a stall of no number", with_console(WHOLE, "stall 1000", "stall x000"),
             "unknown stretch 'stall x000'"),
            ("an entry without its boot mode", with_console(WHOLE, "boot_mode 0x0", "boot_mode 0xZ"),
             "unknown stretch"),
            ("no marks at all", MEMORY_LINES + SUMMARY, "no stretch marks"),
        ]
        for name, log, phrase in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(q35_trace.LogError, r"^line \d+"):
                    q35_trace.convert(log)
                with self.assertRaisesRegex(q35_trace.LogError, phrase):
                    q35_trace.convert(log)

    def test_scenario_needs_known_stretches_in_order(self):
        for names, phrase in ((["callback", "entry boot_mode 0x0"], "not the entry"),
                              (["entry boot_mode 0x0", "stall 1", "callback"],
                               "after the service calls")):
            with self.subTest(names):
                stretches, lines = q35_trace.convert(whole(*(stretch(n, []) for n in names)))
                with self.assertRaisesRegex(q35_trace.LogError, phrase):
                    q35_trace.scenario_of(stretches, lines)


class CommandLineTest(unittest.TestCase):
    """The converter's own errors: one line, a nonzero exit, and no half-written file."""

    def convert(self, *args):
        return subprocess.run([sys.executable, "-B", "q35_trace.py", *args],
                              capture_output=True, text=True, check=False)

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "q35-trace.log")
        with open(self.log, "w", encoding="ascii") as f:
            f.write("\n".join(WHOLE) + "\n")

    def tearDown(self):
        self.dir.cleanup()

    def test_errors_are_one_line_and_leave_no_file(self):
        recording = os.path.join(self.dir.name, "rec.json")
        damaged = os.path.join(self.dir.name, "damaged.log")
        with open(damaged, "w", encoding="ascii") as f:
            f.write("\n".join(with_console(WHOLE, "stall 1000", "stall x000")) + "\n")
        cases = [
            ("a stretch name that does not parse", [damaged, "--recording", recording]),
            ("a recording to a full device", [self.log, "--recording", "/dev/full"]),
            ("a scenario to a full device",
             [self.log, "--recording", recording, "--scenario", "/dev/full"]),
            ("a recording in no directory",
             [self.log, "--recording", os.path.join(self.dir.name, "none", "rec.json")]),
        ]
        for name, args in cases:
            with self.subTest(name):
                result = self.convert(*args)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("q35_trace: "), result.stderr)
                self.assertEqual(sorted(os.listdir(self.dir.name)), ["damaged.log", "q35-trace.log"])

    def test_a_whole_log_writes_both_files(self):
        recording = os.path.join(self.dir.name, "rec.json")
        scenario = os.path.join(self.dir.name, "scenario.json")
        result = self.convert(self.log, "--recording", recording, "--scenario", scenario)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.dir.name)),
                         ["q35-trace.log", "rec.json", "scenario.json"])


def report_with(differences, agrees=True):
    replay = {"agrees": agrees, "model_differences": differences}
    if not agrees:
        replay.update({"index": 3, "recorded": {"op": "io.read"}, "actual": None})
    return {"hardware": {"lpc": {"0x40": "0x401", "0x44": "0x80", "0x48": "0x501",
                                 "0x4C": "0x10", "0xF0": "0xFED1C001"}},
            "replay": replay}


def difference(**where):
    return dict(op="mmio.read", width=32, **where, reads=1,
                first={"index": 0, "recorded": "0x1", "model": "0x0"})


class FidelityTest(unittest.TestCase):
    def test_register_names(self):
        bases = q35_fidelity.decoded_bases(report_with([]))
        cases = [
            ({"address": "0xE00EF0DC"}, "pci 0:29.7 0xDC"),
            ({"address": "0xE00F8044"}, "pci 0:31.0 0x44"),
            ({"address": "0xFED1F410"}, "rcrb 0x3410"),
            ({"address": "0xFED00000"}, "mmio 0xFED00000"),
            ({"port": "0x408"}, "pm 0x08"),
            ({"port": "0x538"}, "gpio 0x38"),
            ({"port": "0x2E"}, "port 0x2E"),
        ]
        for where, name in cases:
            with self.subTest(name):
                self.assertEqual(q35_fidelity.register_name(where, bases), name)

    def test_a_difference_needs_a_row(self):
        table = {"pm 0x08": {"register": "pm 0x08", "reason": "the host's clock"}}
        listed = report_with([difference(port="0x408")])
        self.assertEqual(q35_fidelity.judge_replay(listed, table)[0], [])
        unlisted = report_with([difference(port="0x408"), difference(address="0xFED1F410")])
        problems, lines = q35_fidelity.judge_replay(unlisted, table)
        self.assertEqual(len(problems), 1)
        self.assertIn("rcrb 0x3410", problems[0])
        self.assertIn("NOT IN THE TABLE", lines[1])

    def test_a_divergence_fails(self):
        problems, _ = q35_fidelity.judge_replay(report_with([], agrees=False), {})
        self.assertEqual(len(problems), 1)
        self.assertIn("differs at trace[3]", problems[0])
        self.assertTrue(q35_fidelity.judge_replay({}, {})[0])

    def test_the_committed_table_reads(self):
        table = q35_fidelity.load_table("model_differences.json")
        self.assertIn("pm 0x08", table)


if __name__ == "__main__":
    unittest.main()
