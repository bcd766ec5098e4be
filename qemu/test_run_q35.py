"""The q35 driver's verdicts, and the harness shown to catch the faults it looks for.

Run from qemu/ with HARNESS and IMAGE set (and QEMU, when not qemu-system-i386), as CTest
does:  python3 -m unittest -v test_run_q35
"""

import json
import os
import struct
import tempfile
import unittest
import unittest.mock

import run_q35

GOOD_LOG = [
    "PASS entry returns EFI_SUCCESS (0x0)",
    "memory 0x0 0x9FC00 system",
    "memory 0x9FC00 0x400 reserved",
    "cache 0xFFE00000 0x200000 WP",
    "2 passed, 0 failed",
    "reset: calling ResetSystem; QEMU must exit on the guest reset",
    "stack ResetSystem 96 bytes",
    run_q35.RESET_LINE,
]

# (name, exit status, log, a phrase the verdict must contain; None: no problem)
JUDGE_CASES = [
    ("good run", 0, GOOD_LOG, None),
    ("failed check", 0, GOOD_LOG[:1] + ["FAIL rcrb 0x88"] + GOOD_LOG[1:], "FAIL rcrb 0x88"),
    ("no closing line", 0, [l for l in GOOD_LOG if "passed" not in l], "no closing"),
    ("failures counted", 0,
     [l.replace("0 failed", "1 failed") for l in GOOD_LOG], "counted 1 failed"),
    ("no check at all", 0, ["0 passed, 0 failed", run_q35.RESET_LINE], "passed no check"),
    # A triple fault also ends QEMU with 0 under -no-reboot; only the log tells.
    ("reset without the module's write", 0, GOOD_LOG[:-1], "no reset through the module"),
    ("harness gave up", 3, GOOD_LOG[:5], "QEMU exited with 3"),
    ("reset write but harness gave up", 3, GOOD_LOG, "QEMU exited with 3"),
    ("empty log", 0, [], "no closing"),
    ("hang", None, GOOD_LOG[:3], "hung"),
]


COLD = ["boot: cold", "PASS dispatch: the module's dependency holds now", "cache 0x0 0xA0000 WB",
        "1 passed, 0 failed", "s3: suspending: PM1a_CNT <- 0x2400"]
RESUME = ["boot: s3 resume", "PASS wake: PM1_STS 0x8401 has WAK_STS and RTC_STS",
          "1 passed, 0 failed", run_q35.RESET_LINE]

# The ROM run: (name, exit status, log, a phrase the verdict must contain; None: no problem)
ROM_CASES = [
    ("cold boot and resume", 0, COLD + RESUME, None),
    ("no wake", None, COLD, "expected ('cold', 's3 resume')"),
    ("resume failed a check", 0, COLD + RESUME[:2] + ["FAIL wake: pattern"] + RESUME[2:],
     "s3 resume boot: FAIL wake: pattern"),
    ("cold boot without its count", 0, COLD[:3] + COLD[4:] + RESUME, "cold boot: no closing"),
    ("woke twice", 0, COLD + RESUME[:3] + RESUME, "expected ('cold', 's3 resume')"),
]


class JudgeLogTest(unittest.TestCase):
    def test_rom_cases(self):
        for name, status, log, phrase in ROM_CASES:
            with self.subTest(name):
                problems = run_q35.judge_log(status, log, run_q35.ROM_BOOTS)
                if phrase is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(phrase in p for p in problems), problems)

    def test_each_boot_has_its_own_memory_map_and_requests(self):
        boots = run_q35.split_boots(COLD + RESUME)
        self.assertEqual([name for name, _ in boots], ["cold", "s3 resume"])
        self.assertEqual(run_q35.cache_requests_from_log(boots[0][1]), [(0, 0xA0000, "WB")])
        self.assertEqual(run_q35.cache_requests_from_log(boots[1][1]), [])

    def test_cases(self):
        for name, status, log, phrase in JUDGE_CASES:
            with self.subTest(name):
                problems = run_q35.judge_log(status, log)
                if phrase is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any(phrase in p for p in problems), problems)

    def test_scenario_and_requests_come_from_the_log(self):
        self.assertEqual(run_q35.memory_scenario(GOOD_LOG)["memory"], [
            {"start": "0x0", "length": "0x9FC00", "type": "system"},
            {"start": "0x9FC00", "length": "0x400", "type": "reserved"}])
        self.assertEqual(run_q35.cache_requests_from_log(GOOD_LOG),
                         [(0xFFE00000, 0x200000, "WP")])


MTRR_BOOT = [
    "memory 0x100000 0x1FF00000 system",
    "processor: 1 variable MTRRs, 36-bit physical addresses",
    "mtrr before 0x259 0x4010600050100",
    "cache 0x0 0x20000000 WB",
    "mtrr 0x2FF 0xC00",
    "mtrr 0x259 0x4010600050100",
    "mtrr 0x200 0x6",
    "mtrr 0x201 0xFE0000800",
    "effective 0x0 0x20000000 WB",
    "effective 0x20000000 0xFE0000000 UC",
]
MTRR_REPORT = {
    "mtrrs": {"registers": {"0x2FF": "0xC00", "0x259": "0x4010600050100", "0x200": "0x6",
                            "0x201": "0xFE0000800"}},
    "mtrr_effective": [{"base": "0x0", "length": "0x20000000", "type": "WB"},
                       {"base": "0x20000000", "length": "0xFE0000000", "type": "UC"}],
}


class MtrrCompareTest(unittest.TestCase):
    def test_the_scenario_carries_the_processor(self):
        self.assertEqual(run_q35.memory_scenario(MTRR_BOOT)["cpu"], {
            "variable_mtrrs": 1, "physical_address_bits": 36,
            "fixed_mtrrs": {"0x259": "0x4010600050100"}})

    def test_agrees_with_peisims_final_registers_and_types(self):
        self.assertEqual(run_q35.mtrr_problems(MTRR_BOOT, MTRR_REPORT), [])

    def test_a_wrong_run_differs(self):
        cases = [
            ("a register reads otherwise",
             [l.replace("mtrr 0x201 0xFE0000800", "mtrr 0x201 0xFF0000800") for l in MTRR_BOOT],
             "MSR 0x201 reads 0xFF0000800 on q35, 0xFE0000800 on peisim"),
            ("a register missing", [l for l in MTRR_BOOT if not l.startswith("mtrr 0x259")],
             "MSR 0x259 reads nothing on q35"),
            ("a type evaluated otherwise",
             [l.replace("0xFE0000000 UC", "0xFE0000000 WB") for l in MTRR_BOOT],
             "effective memory types differ"),
            ("no mtrr lines at all", [l for l in MTRR_BOOT if not l.startswith("mtrr 0x")],
             "the log has no mtrr lines"),
        ]
        for name, boot, phrase in cases:
            with self.subTest(name):
                problems = run_q35.mtrr_problems(boot, MTRR_REPORT)
                self.assertTrue(any(phrase in p for p in problems), problems)
                self.assertTrue(all("differ" in p or p.startswith("  on ") for p in problems))

    def test_a_report_without_mtrrs_is_a_problem(self):
        problems = run_q35.mtrr_problems(MTRR_BOOT, {"cache_requests": []})
        self.assertTrue(any("no usable mtrrs" in p for p in problems), problems)


class KvmTest(unittest.TestCase):
    def test_unusable_kvm_is_a_reason_not_a_failure(self):
        def refuse(path, flags):
            raise PermissionError(13, "Permission denied", path)
        with unittest.mock.patch.object(run_q35.os, "open", refuse):
            self.assertEqual(run_q35.kvm_unusable(), "/dev/kvm: Permission denied")

    def test_the_kvm_run_checks_less_ram_word_by_word(self):
        tcg = run_q35.rom_command("qemu", "q35.rom", "rom.log", "tcg")
        kvm = run_q35.rom_command("qemu", "q35.rom", "rom.log", "kvm", cold_only=True)
        self.assertFalse(any(run_q35.WORD_CHECK_FILE in a for a in tcg))
        self.assertIn(f"name={run_q35.WORD_CHECK_FILE},string=0x100000", kvm)
        self.assertIn(f"name={run_q35.COLD_ONLY_FILE},string=1", kvm)
        self.assertEqual(kvm[kvm.index("-accel") + 1], "kvm")


def trace_line(op, port, region, value=0, size=1):
    return (f"memory_region_ops_{op} cpu 0 mr 0x55 addr 0x{port:x} value 0x{value:x} "
            f"size {size} name '{region}'")


def console(text):
    """The console's writes of one line, as the trace holds them."""
    return [trace_line("write", 0xE9, "isa-debugcon", ord(c)) for c in text + "\n"]


BEFORE = console('PASS foundation: read-only variable PPI ("BootState" = 1) and ... installed')
AFTER = console("PASS entry returns EFI_SUCCESS (0x0)")
GPIO_WRITE = trace_line("write", 0x500, "io", 0x1F02F7C3, 4)
FW_CFG = trace_line("write", 0x518, "fwcfg.dma", 0x4000, 4)


def numbers(trace, *lines):
    """The 1-based numbers of the given lines in the trace."""
    return [i for i, line in enumerate(trace, 1) if line in lines]


# (name, trace, the accesses expected to be found, entry runs)
PORT_CASES = [
    ("firmware around the entry", [FW_CFG] + BEFORE + AFTER + [FW_CFG], [], 1),
    ("gpio write in the entry", BEFORE + [GPIO_WRITE] + AFTER, [GPIO_WRITE], 1),
    ("gpio top port", BEFORE + [trace_line("write", 0x53F, "io")] + AFTER,
     [trace_line("write", 0x53F, "io")], 1),
    ("fw_cfg inside the gpio range", BEFORE + [FW_CFG] + AFTER, [FW_CFG], 1),
    ("super i/o index and data", BEFORE + [trace_line("write", 0x2E, "io", 0x87),
                                           trace_line("read", 0x4F, "io")] + AFTER,
     [trace_line("write", 0x2E, "io", 0x87), trace_line("read", 0x4F, "io")], 1),
    ("neighbours are fine", BEFORE + [trace_line("write", 0x4FF, "io"),
                                      trace_line("write", 0x540, "io"),
                                      trace_line("read", 0xCFC, "pci-conf-data", 0, 2),
                                      trace_line("write", 0x2D, "io")] + AFTER, [], 1),
    ("two boots", BEFORE + AFTER + BEFORE + [GPIO_WRITE] + AFTER, [GPIO_WRITE], 2),
    ("entry never ends", BEFORE + [GPIO_WRITE], [GPIO_WRITE], 0),
    ("no console at all", [GPIO_WRITE], [], 0),
]


class ForbiddenPortsTest(unittest.TestCase):
    def test_cases(self):
        for name, trace, expected, runs in PORT_CASES:
            with self.subTest(name):
                found, counted = run_q35.forbidden_port_accesses(trace)
                self.assertEqual([n for n, _ in found], numbers(trace, *expected))
                self.assertEqual(counted, runs)


def registration(folder, **devices):
    path = os.path.join(folder, "board.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"name": "mine", "image": "PlatformPeiMine",
                   "file_guid": "0C3E1F2A-0000-4000-8000-00000000CAFE",
                   "sources": ["Mine.cpp"], "devices": devices}, f)
    return path


END_LOG = ["chipset background: lpc 0xA4 0x1, rcrb 0x3410 0x44",
           "end lpc 0x80 w16 0x10", "end lpc 0x82 w16 0x3C03", "end lpc 0xA4 w8 0x1",
           "end fw_cfg dma untouched"]
END_REPORT = {"hardware": {"lpc": {"0x80": "0x10", "0x82": "0x3C03", "0xA4": "0x1"}},
              "trace": [{"op": "io.write", "width": 32, "port": "0x4E", "value": "0x0"}]}
DMA_WRITE = {"op": "io.write", "width": 32, "port": "0x518", "value": "0x40000"}


class BoardJudgeTest(unittest.TestCase):
    """The verdicts that compare a board's run with its registration and with peisim."""

    def test_forbidden_ports_follow_the_registration(self):
        with tempfile.TemporaryDirectory() as folder:
            none = run_q35.Board(registration(folder, gpio_block=False, superio=[]))
            self.assertEqual(none.forbidden_ports(),
                             set(range(0x500, 0x540)) | {0x2E, 0x2F, 0x4E, 0x4F})
            one = run_q35.Board(registration(folder, gpio_block=True, superio=["0x4E"]))
            self.assertEqual(one.forbidden_ports(), {0x2E, 0x2F})
            self.assertEqual(one.file_guid, "0c3e1f2a-0000-4000-8000-00000000cafe")

    def test_unusable_registration_ends_the_run_with_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            path = registration(folder, superio=[])  # no gpio_block
            with self.assertRaises(SystemExit) as ended:
                run_q35.Board(path)
            self.assertIn("not a usable board registration", str(ended.exception))

    def test_end_state_agrees_and_differs(self):
        scenario = run_q35.memory_scenario(END_LOG)
        self.assertEqual(scenario["hardware"], {"lpc_a4": "0x1"})
        self.assertEqual((scenario["gpio"], scenario["superio"]), ({"present": False}, []))
        cases = [
            ("agrees", END_LOG, END_REPORT, []),
            ("lpc differs", [l.replace("0x3C03", "0x3C07") for l in END_LOG], END_REPORT,
             ["lpc 0x82 (w16) 0x3C07 on q35, 0x3C03 on peisim"]),
            ("dma written on peisim only", END_LOG,
             dict(END_REPORT, trace=END_REPORT["trace"] + [DMA_WRITE]),
             ["fw_cfg DMA descriptor untouched on q35, but peisim's run writes port 0x518"]),
            ("nothing logged", END_LOG[:1], END_REPORT, ["the log holds no 'end lpc'"]),
        ]
        for name, log, report, expected in cases:
            with self.subTest(name):
                found = run_q35.end_state_problems(log, report)
                self.assertEqual(len(found), len(expected), found)
                for problem, text in zip(found, expected):
                    self.assertIn(text, problem)

    def test_unclaimed_accesses_only_at_devices_the_board_has(self):
        gpio_write = {"op": "io.write", "width": 32, "port": "0x50C", "value": "0x1",
                      "unclaimed": True}
        sio_write = {"op": "io.write", "width": 8, "port": "0x4E", "value": "0x77",
                     "unclaimed": True}
        elsewhere = {"op": "io.write", "width": 8, "port": "0x80", "value": "0x1",
                     "unclaimed": True}
        with tempfile.TemporaryDirectory() as folder:
            has_both = run_q35.Board(registration(folder, gpio_block=True, superio=["0x4E"]))
            has_none = run_q35.Board(registration(folder, gpio_block=False, superio=[]))
        report = {"trace": [gpio_write, sio_write]}
        self.assertEqual(run_q35.unclaimed_problems(report, has_both), [])
        self.assertIn("does not explain", run_q35.unclaimed_problems(report, has_none)[0])
        self.assertIn("0x80", run_q35.unclaimed_problems({"trace": [elsewhere]}, has_both)[0])

    def test_rom_must_carry_the_boards_peim(self):
        with tempfile.TemporaryDirectory() as folder:
            board = run_q35.Board(registration(folder, gpio_block=True, superio=[]))
        carries = ["file 0c3e1f2a-0000-4000-8000-00000000cafe type 0x06 at 0x48, 0x100 bytes"]
        other = ["file 1195a894-384b-4fc3-8869-97e58622f9aa type 0x06 at 0x48, 0x100 bytes"]
        self.assertEqual(run_q35.rom_peim_problems(carries, board), [])
        self.assertIn("not board mine's", run_q35.rom_peim_problems(other, board)[0])


def file_offset(image, rva):
    """File offset of an address (RVA) of a PE32 image."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    first = pe + 24 + optional_size
    for i in range(sections):
        size, start, raw_size, raw = struct.unpack_from("<IIII", image, first + 40 * i + 8)
        if start <= rva < start + max(size, raw_size):
            return raw + rva - start
    raise ValueError(f"0x{rva:X} in no section")


def patch_code(image, rva, code):
    """Writes code at rva, and drops the base relocations that would alter it on loading."""
    image[file_offset(image, rva):file_offset(image, rva) + len(code)] = code
    optional = struct.unpack_from("<I", image, 0x3C)[0] + 24
    directory, size = struct.unpack_from("<II", image, optional + 96 + 5 * 8)
    block = directory
    while block < directory + size:
        page, block_size = struct.unpack_from("<II", image, file_offset(image, block))
        for at in range(block + 8, block + block_size, 2):
            entry = struct.unpack_from("<H", image, file_offset(image, at))[0]
            if entry >> 12 and rva - 3 <= page + (entry & 0xFFF) < rva + len(code):
                struct.pack_into("<H", image, file_offset(image, at), 0)
        block += block_size


def entry_point(image):
    optional = struct.unpack_from("<I", image, 0x3C)[0] + 24
    return struct.unpack_from("<I", image, optional + 16)[0]


class HarnessCatchesFaultsTest(unittest.TestCase):
    """Boots images spoilt on purpose: the harness must fail them, the driver see it."""

    def boot(self, image_bytes):
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "spoilt.efi")
            with open(path, "wb") as f:
                f.write(image_bytes)
            status, _, lines, _ = run_q35.run_qemu(
                os.environ.get("QEMU", "qemu-system-i386"), os.environ["HARNESS"], path,
                os.path.join(work, "q35.log"), 60)
        return status, lines, run_q35.judge_log(status, lines)

    def setUp(self):
        with open(os.environ["IMAGE"], "rb") as f:
            self.image = bytearray(f.read())

    def test_wrong_machine_is_refused_before_the_call(self):
        pe = struct.unpack_from("<I", self.image, 0x3C)[0]
        struct.pack_into("<H", self.image, pe + 4, 0x8664)
        status, lines, problems = self.boot(self.image)
        self.assertEqual(status, 3)
        self.assertIn("FAIL image: machine 0x8664 (IA32 is 0x14C)", lines)
        self.assertFalse(any(l.startswith("PASS entry") for l in lines))
        self.assertTrue(problems)

    def test_write_to_the_image_faults_and_is_reported(self):
        # The entry point made into: call 1f; 1: pop %eax; mov %eax, (%eax); ret
        patch_code(self.image, entry_point(self.image),
                   bytes([0xE8, 0, 0, 0, 0, 0x58, 0x89, 0x00, 0xC3]))
        status, lines, problems = self.boot(self.image)
        self.assertEqual(status, 3)
        faults = [l for l in lines if l.startswith("FAIL page fault")]
        self.assertEqual(len(faults), 1, lines)
        self.assertIn("write to", faults[0])
        self.assertIn("image offset", faults[0])
        self.assertTrue(problems)


@unittest.skipUnless(os.environ.get("ROM"), "ROM names the q35 ROM (ctest q35.old_cpu)")
class OldProcessorTest(unittest.TestCase):
    """A processor without CMOV and MTRRs (486, Pentium) stops the run at once with one
    line, before the first compiled instruction could fault."""

    def test_an_old_processor_stops_with_one_line(self):
        qemu = run_q35.find_qemu(os.environ.get("QEMU", "qemu-system-i386"))
        runs = {
            "multiboot": lambda log: run_q35.qemu_command(qemu, os.environ["HARNESS"],
                                                          os.environ["IMAGE"], log),
            "rom": lambda log: run_q35.rom_command(qemu, os.environ["ROM"], log),
        }
        for cpu in ("486", "pentium"):
            for name, command_of in runs.items():
                with self.subTest(cpu=cpu, run=name), tempfile.TemporaryDirectory() as work:
                    log = os.path.join(work, "q35.log")
                    command = command_of(log)
                    command[command.index("qemu32,+mtrr")] = cpu
                    status, _, lines, _ = run_q35.run_command(command, log, 60)
                    self.assertEqual(status, 3, lines[:10])
                    fails = [line for line in lines if line.startswith("FAIL")]
                    self.assertEqual(len(fails), 1, lines[:10])
                    self.assertTrue(fails[0].startswith("FAIL cpu: CPUID 1 EDX"), fails)
                    self.assertIn("CMOV", fails[0])
                    self.assertTrue(run_q35.judge_log(status, lines))


if __name__ == "__main__":
    unittest.main()
