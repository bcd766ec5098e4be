"""The outside-core tools on real and spoilt inputs: taking the PEI core out of the
package's firmware image, building the ROM, and the driver's verdicts on made-up logs.

FIRMWARE (our SEC ELF), CORE (the extracted core), IMAGE (the module), COMPANION (the
coexistence companion) and PACKAGE_IMAGE (the package's firmware image) come from the build.
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "coexistence"))

import make_coexistence_image  # noqa: E402
import make_outside_core_rom  # noqa: E402
import package_volume  # noqa: E402
import run_outside_core  # noqa: E402

FIRMWARE = os.environ.get("FIRMWARE", "")
CORE = os.environ.get("CORE", "")
IMAGE = os.environ.get("IMAGE", "")
PACKAGE_IMAGE = os.environ.get("PACKAGE_IMAGE", "")
COMPANION = os.environ.get("COMPANION", "")
PEISIM = os.environ.get("PEISIM", "")


def read(path):
    with open(path, "rb") as f:
        return f.read()


# The module's own board: its name and firmware file, from its registration (the build
# passes them).
BOARD_NAME = os.environ.get("BOARD_NAME", "")
NAMING = ["--peim-guid", os.environ.get("FILE_GUID", ""), "--peim-name",
          os.environ.get("FILE_NAME", "")]


def run_tool(script, *args):
    return subprocess.run([sys.executable, "-B", os.path.join(HERE, script), *args],
                          capture_output=True, text=True, timeout=120)


class ToolRefusals(unittest.TestCase):
    """Every refusal: one line on stderr, a nonzero exit, and no output file left."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.folder.name, "out.bin")

    def tearDown(self):
        self.folder.cleanup()

    def write(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assertRefused(self, done, words):
        self.assertNotEqual(done.returncode, 0, done.stdout)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertIn(words, done.stderr)
        self.assertFalse(os.path.exists(self.out))
        self.assertEqual([n for n in os.listdir(self.folder.name) if n.startswith(".tmp")], [])

    def test_extract_refuses_bad_firmware_images(self):
        flash = read(PACKAGE_IMAGE)
        volume = package_volume.volumes(flash)[0]
        lzma_file = package_volume.files(volume)[0]
        body = volume.offset + lzma_file.offset + package_volume.FFS_HEADER_SIZE + 24
        spoilt_lzma = bytearray(flash)
        spoilt_lzma[body + 13:body + 64] = bytes(51)
        wrong_size = bytearray(flash)
        struct.pack_into("<Q", wrong_size, body + 5, 0x1000)
        cases = [
            ("missing.fd", None, "No such file"),
            ("zeros.fd", bytes(0x10000), "no firmware volume"),
            ("cut.fd", flash[:0x1000], "claims"),
            ("lzma.fd", bytes(spoilt_lzma), "LZMA body"),
            ("size.fd", bytes(wrong_size), "LZMA body"),
        ]
        for name, data, words in cases:
            with self.subTest(name):
                path = os.path.join(self.folder.name, name)
                if data is not None:
                    path = self.write(name, data)
                self.assertRefused(run_tool("extract_core.py", "--firmware", path,
                                            "--out", self.out), words)

    def test_builder_refuses_what_cannot_be_laid_out(self):
        not_elf = self.write("not.elf", b"MZ" + bytes(200))
        cases = [
            (["--firmware", FIRMWARE, "--size", "0x12345"], "multiple of 64 KiB"),
            (["--firmware", FIRMWARE, "--size", "0x10000"], "linked for"),
            (["--firmware", not_elf], "ELF32"),
            (["--firmware", os.path.join(self.folder.name, "none.elf")], "No such file"),
        ]
        for extra, words in cases:
            with self.subTest(words):
                args = ["--core", CORE, "--peim", IMAGE, *NAMING, "--out", self.out] + extra
                self.assertRefused(run_tool("make_outside_core_rom.py", *args), words)

    def test_coexistence_builder_refuses_bad_inputs(self):
        not_image = self.write("companion.efi", b"not an image")
        zeros = self.write("zeros.fd", bytes(0x10000))
        cases = [
            (["--firmware", zeros, "--companion", COMPANION], "no firmware volume"),
            (["--firmware", PACKAGE_IMAGE, "--companion", not_image], "DOS"),
            (["--firmware", PACKAGE_IMAGE, "--companion", os.path.join(self.folder.name, "x")],
             "No such file"),
        ]
        for extra, words in cases:
            with self.subTest(words):
                done = run_tool(os.path.join("coexistence", "make_coexistence_image.py"),
                                "--peim", IMAGE, *NAMING, "--out", self.out, *extra)
                self.assertRefused(done, words)

    def test_builder_refuses_a_core_that_is_no_image(self):
        core = self.write("core.efi", b"not an image")
        self.assertRefused(run_tool("make_outside_core_rom.py", "--firmware", FIRMWARE,
                                    "--core", core, "--peim", IMAGE, *NAMING, "--out", self.out),
                           "DOS")


class Extraction(unittest.TestCase):
    def test_the_core_comes_out_of_the_compressed_volume(self):
        image = read(CORE)
        self.assertEqual(len(image), 24000)
        self.assertEqual(image[:2], b"MZ")
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        self.assertEqual(image[pe:pe + 4], b"PE\0\0")

    def test_compressed_bodies_carry_their_real_length(self):
        data = bytes(range(256)) * 64
        body = package_volume.compress_lzma(data)
        self.assertEqual(struct.unpack_from("<Q", body, 5)[0], len(data))
        self.assertEqual(package_volume.decompress_lzma(body), data)


class RomLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        firmware = read(FIRMWARE)
        cls.symbols = make_outside_core_rom.elf_symbols(firmware)
        cls.rom, cls.placed = make_outside_core_rom.build_rom(
            firmware, read(CORE), read(IMAGE),
            make_outside_core_rom.package.module_peim(os.environ["FILE_GUID"],
                                                      os.environ["FILE_NAME"]),
            False, 0x40000)
        cls.volume = package_volume.read_volume(cls.rom)

    def test_every_image_is_linked_where_it_lies(self):
        base = (1 << 32) - len(self.rom)
        for name, _offset, address in self.placed:
            with self.subTest(name):
                image = self.rom[address - base:]
                pe = struct.unpack_from("<I", image, 0x3C)[0]
                self.assertEqual(struct.unpack_from("<I", image, pe + 24 + 28)[0], address)

    def test_the_companions_jump_into_the_firmware(self):
        base = (1 << 32) - len(self.rom)
        for name, _guid, symbol, _depex in (make_outside_core_rom.CPU_IO,
                                            make_outside_core_rom.DXE_IPL):
            with self.subTest(name):
                address = dict((n, a) for n, _o, a in self.placed)[name]
                image = self.rom[address - base:]
                entry = struct.unpack_from("<I", image, 0x58 + 16)[0]
                code = image[entry:entry + 7]
                self.assertEqual(code[0], 0xB8)
                self.assertEqual(struct.unpack_from("<I", code, 1)[0], self.symbols[symbol])
                self.assertEqual(code[5:7], b"\xff\xe0")

    def test_the_volume_lists_its_files_in_dispatch_order(self):
        names = [package_volume.file_ui_name(f) for f in package_volume.files(self.volume)]
        names = [n for n in names if n is not None]
        self.assertEqual(names, ["OutsideCoreSec", "PeiCore"]
                         + run_outside_core.expected_dispatch(os.environ["FILE_NAME"]))


class CoexistenceLayout(unittest.TestCase):
    def test_the_files_run_where_the_package_puts_its_pei_volume(self):
        image, placed = make_coexistence_image.build_image(
            read(PACKAGE_IMAGE), read(COMPANION), read(IMAGE),
            make_outside_core_rom.package.module_peim(os.environ["FILE_GUID"],
                                                      os.environ["FILE_NAME"]))
        self.assertEqual(len(image), len(read(PACKAGE_IMAGE)))
        volume = package_volume.find_volume_holding(image, package_volume.PEI_CORE_FILE_GUID)
        files = package_volume.files(volume)
        names = [package_volume.file_ui_name(f) for f in files]
        self.assertEqual(names[-2:], ["CoexistenceCompanion", "PlatformPei"])
        apriori = package_volume.first_section(files[0].data, 0x19)
        companion, module = (package_volume.uuid.UUID(f.name).bytes_le for f in files[-2:])
        # The companion before the package's own entry, the module after it.
        self.assertEqual(len(apriori), 48)
        self.assertEqual((apriori[:16], apriori[32:]), (companion, module))
        for name, address in placed:
            with self.subTest(name):
                offset = address - make_coexistence_image.PEI_VOLUME_RAM_BASE
                body = volume.data[offset:]
                pe = struct.unpack_from("<I", body, 0x3C)[0]
                self.assertEqual(struct.unpack_from("<I", body, pe + 24 + 28)[0], address)


COLD_BOOT = """boot: cold
volume: file OutsideCoreSec type 0x03 at 0x48
volume: file PeiCore type 0x04 at 0x9500
volume: file StatusCodeListener type 0x06 at 0xF000
volume: file CpuIoPciCfg type 0x06 at 0xF200
volume: file ReadOnlyVariable type 0x06 at 0xF400
volume: file PlatformPei type 0x06 at 0xF800
peim begin StatusCodeListener
peim end StatusCodeListener
peim begin CpuIoPciCfg
peim end CpuIoPciCfg
peim begin ReadOnlyVariable
peim end ReadOnlyVariable
peim begin BootStateConsumer
peim end BootStateConsumer
peim begin Cache
peim end Cache
peim begin PlatformPei
peim end PlatformPei
peim begin MemoryInit
peim end MemoryInit
peim begin DxeIpl
peim end DxeIpl
core: 52c05b14-0b98-496c-bc3b-04b50211d680 revision 0x00010046 header 136
""".splitlines()


class DriverVerdicts(unittest.TestCase):
    def judge(self, lines, module_first=False):
        return run_outside_core.judge_outside_core_boot("cold", lines, "PlatformPei", module_first)

    def test_a_good_boot_passes(self):
        self.assertEqual(self.judge(COLD_BOOT), [])

    def test_each_fault_is_named(self):
        swapped = list(COLD_BOOT)
        a = swapped.index("peim begin Cache")
        swapped[a:a + 2], swapped[a + 2:a + 4] = swapped[a + 2:a + 4], swapped[a:a + 2]
        cases = [
            ("order", swapped, "the core dispatched"),
            ("missing module", [x for x in COLD_BOOT if "PlatformPei" not in x or "volume" in x],
             "the core dispatched"),
            ("unended", [x for x in COLD_BOOT if x != "peim end Cache"], "has not ended"),
            ("revision", [x.replace("0x00010046", "0x00010045") for x in COLD_BOOT], "revision"),
            ("no core line", [x for x in COLD_BOOT if not x.startswith("core:")], "'core:' lines"),
        ]
        for name, lines, words in cases:
            with self.subTest(name):
                problems = self.judge(lines)
                self.assertTrue(any(words in p for p in problems), problems)

    def test_the_coexistence_requests_must_be_peisims(self):
        lines = ["memory 0x0 0xA0000 system", "memory 0x100000 0x7FF00000 system",
                 "cache 0xFFE00000 0x200000 WP", "cache 0xFFE00000 0x200000 WP",
                 "cache 0x0 0xA0000 WB", "cache 0xC0000 0x10000 WP", "cache 0xD0000 0x10000 WP",
                 "cache 0xE0000 0x20000 WP", "cache 0x0 0x80000000 WB"]
        with tempfile.TemporaryDirectory() as folder:
            scenario = os.path.join(folder, "memory.json")
            self.assertEqual(
                run_outside_core.coexistence_cache_problems(PEISIM, lines, scenario, BOARD_NAME), [])
            wrong = lines[:-1] + ["cache 0x0 0x80000000 WT"]
            problems = run_outside_core.coexistence_cache_problems(PEISIM, wrong, scenario, BOARD_NAME)
            self.assertTrue(any("differ" in p for p in problems), problems)

    def test_the_coexistence_dispatch_must_pair_with_the_apriori_files_first(self):
        good = ["peim begin CoexistenceCompanion", "peim end CoexistenceCompanion",
                "peim begin PcdPeim", "peim end PcdPeim", "peim begin PlatformPei",
                "peim end PlatformPei", "peim begin ReportStatusCodeRouterPei",
                "peim end ReportStatusCodeRouterPei"]
        self.assertEqual(run_outside_core.judge_coexistence_dispatch(good, "PlatformPei"), [])
        cases = [
            ("module later", good[:2] + good[6:8] + good[2:6], "first; expected"),
            ("no companion", good[2:], "first; expected"),
            ("unended", good[:3] + good[4:], "has not ended"),
        ]
        for name, lines, words in cases:
            with self.subTest(name):
                problems = run_outside_core.judge_coexistence_dispatch(lines, "PlatformPei")
                self.assertTrue(any(words in p for p in problems), problems)

    def test_the_coexistence_machine_has_smm_and_a_secure_flash(self):
        command = run_outside_core.coexistence_command("qemu", "image.fd", "vars.fd", "log", "2G")
        self.assertEqual(command[command.index("-M") + 1], "q35,smm=on")
        self.assertIn("driver=cfi.pflash01,property=secure,value=on", command)
        self.assertIn("if=pflash,format=raw,unit=0,readonly=on,file=image.fd", command)
        self.assertIn("if=pflash,format=raw,unit=1,file=vars.fd", command)
        traced = run_outside_core.coexistence_command("qemu", "image.fd", "vars.fd", "log", "2G",
                                                      "trace.log")
        self.assertEqual(traced[-4:], ["-trace", "memory_region_ops_*", "-D", "trace.log"])

    def test_the_layout_must_be_the_one_claimed(self):
        self.assertTrue(any("lies after" in p for p in self.judge(COLD_BOOT, module_first=True)))
        first = [x.replace("at 0xF800", "at 0xF300") for x in COLD_BOOT]
        self.assertEqual(self.judge(first, module_first=True), [])
        self.assertTrue(any("lies before" in p for p in self.judge(first)))


if __name__ == "__main__":
    unittest.main()
