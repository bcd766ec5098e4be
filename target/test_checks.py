"""The image, volume and stack checks, each shown to catch the fault it looks for.

Run from target/ with IMAGE, LINKED_IMAGE, IMAGE_OBJECTS, PROBES, OBJDUMP, GUID_TABLE and
UEFIEXTRACT set, as CTest does:  python3 -m unittest -v test_checks
"""

import contextlib
import io
import os
import shutil
import struct
import tempfile
import unittest

import check_image
import check_painted_stack
import check_primitives
import check_volume
import compact_headers
import ffs
import image_figures
import package
import pecoff
import stack_depth


def quietly(function, *arguments):
    """Runs a check, returning its result and what it printed."""
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = function(*arguments)
    return result, out.getvalue()


def built_image():
    with open(os.environ["IMAGE"], "rb") as f:
        return f.read()


def linked_image():
    """The linker's output, before compact_headers.py wrote its headers anew."""
    with open(os.environ["LINKED_IMAGE"], "rb") as f:
        return f.read()


class ImageChecksTest(unittest.TestCase):
    def setUp(self):
        self.data = built_image()
        self.image = pecoff.PeImage(self.data)

    def edited(self, offset, value):
        data = bytearray(self.data)
        struct.pack_into("<I", data, offset, value)
        return pecoff.PeImage(bytes(data))

    def section_header(self, name):
        table = self.image.section_table_offset
        index = [s.name for s in self.image.sections].index(name)
        return table + 40 * index

    def test_intact_image_passes_every_check(self):
        with tempfile.TemporaryDirectory() as folder:
            map_path = os.path.join(folder, "image.map")
            with open(map_path, "w") as f:
                f.write("                0x%08x                PlatformPeimEntry\n"
                        % (self.image.image_base + self.image.entry_point_rva))
            self.assertEqual(quietly(check_image.check_layout, self.image)[0], 0)
            self.assertEqual(quietly(check_image.check_entry, self.image, map_path)[0], 0)
        self.assertEqual(quietly(check_image.check_relocations, self.image,
                                 os.environ["IMAGE_OBJECTS"], os.environ["OBJDUMP"],
                                 os.environ["IMAGE_MAP"])[0], 0)

    def test_writable_section_is_caught(self):
        text = [s for s in self.image.sections if s.name == ".text"][0]
        flags = self.section_header(".text") + 36
        image = self.edited(flags, text.characteristics | pecoff.SCN_MEM_WRITE)
        result, output = quietly(check_image.check_layout, image)
        self.assertEqual(result, 1)
        self.assertIn("section .text is writable", output)

    def test_zero_fill_tail_is_caught(self):
        text = [s for s in self.image.sections if s.name == ".text"][0]
        image = self.edited(self.section_header(".text") + 8, text.raw_size + 0x40)
        result, output = quietly(check_image.check_layout, image)
        self.assertEqual(result, 1)
        self.assertIn("zero-fill", output)

    def test_headers_overlapping_a_section_are_caught(self):
        first = self.image.sections[0]
        cases = [
            ("SizeOfHeaders reaches into .text", self.image.optional_offset + 60,
             first.rva + 4, "inside the headers"),
            ("headers longer than SizeOfHeaders", self.image.optional_offset + 60,
             self.image.headers_end - 4, "past SizeOfHeaders"),
            ("a directory count the optional header cannot hold", self.image.optional_offset + 92,
             len(self.image.directories) + 1, "does not hold exactly"),
        ]
        for name, offset, value, expected in cases:
            with self.subTest(name):
                data = bytearray(self.data)
                struct.pack_into("<I", data, offset, value)
                result, output = quietly(check_image.check_layout, pecoff.PeImage(bytes(data)))
                self.assertEqual(result, 1)
                self.assertIn(expected, output)

    def test_pe_header_inside_the_dos_header_is_caught(self):
        # The PE header moved to offset 8, overlapping the DOS header (its e_lfanew then
        # lands inside the optional header, as in the known tiny-image layouts).
        data = bytearray(self.data)
        moved = self.data[self.image.pe_offset : self.image.headers_end]
        data[8 : 8 + len(moved)] = moved
        struct.pack_into("<I", data, 0x3C, 8)
        result, output = quietly(check_image.check_layout, pecoff.PeImage(bytes(data)))
        self.assertEqual(result, 1)
        self.assertIn("overlaps the 64-byte DOS header", output)

    def test_wrong_entry_point_is_caught(self):
        image = self.edited(self.image.optional_offset + 16, self.image.entry_point_rva + 1)
        with tempfile.TemporaryDirectory() as folder:
            map_path = os.path.join(folder, "image.map")
            with open(map_path, "w") as f:
                f.write("                0x%08x                PlatformPeimEntry\n"
                        % (self.image.image_base + self.image.entry_point_rva))
            result, output = quietly(check_image.check_entry, image, map_path)
        self.assertEqual(result, 1)
        self.assertIn("not PlatformPeimEntry", output)

    def test_dropped_relocation_is_caught(self):
        # Turn the first relocation entry into padding: one pointer would stay unplaced.
        rva, _ = self.image.directories[pecoff.DIRECTORY_BASE_RELOCATION]
        entry = self.image.file_offset(rva) + 8
        data = bytearray(self.data)
        (value,) = struct.unpack_from("<H", data, entry)
        struct.pack_into("<H", data, entry, value & 0x0FFF)
        result, output = quietly(check_image.check_relocations, pecoff.PeImage(bytes(data)),
                                 os.environ["IMAGE_OBJECTS"], os.environ["OBJDUMP"],
                                 os.environ["IMAGE_MAP"])
        self.assertEqual(result, 1)
        self.assertIn("base relocations for", output)

    def test_reference_to_a_discarded_section_is_caught(self):
        # A map that lists a table the code points into as discarded (each table has a
        # section of its own).
        with tempfile.TemporaryDirectory() as folder:
            map_path = os.path.join(folder, "image.map")
            with open(map_path, "w") as f:
                f.write("\nDiscarded input sections\n\n .rodata.mStallPpi\n                0x00000000"
                        "       0x10 image.o\n\nMemory Configuration\n")
            result, output = quietly(check_image.check_relocations, self.image,
                                     os.environ["IMAGE_OBJECTS"], os.environ["OBJDUMP"],
                                     map_path)
        self.assertEqual(result, 1)
        self.assertIn(".rodata.mStallPpi is referred to, but the linker discarded it", output)

    def test_rebase_moves_exactly_the_relocation_sites(self):
        placed = pecoff.PeImage(self.image.rebased(0x0020_0000))
        self.assertEqual(placed.image_base, 0x0020_0000)
        self.assertEqual(placed.checksum, pecoff.pe_checksum(placed.data, placed.checksum_offset))
        for rva in self.image.relocation_sites():
            offset = self.image.file_offset(rva)
            before = struct.unpack_from("<I", self.data, offset)[0]
            after = struct.unpack_from("<I", placed.data, offset)[0]
            self.assertEqual(after - before, 0x0020_0000 - self.image.image_base)


class CompactHeadersTest(unittest.TestCase):
    def setUp(self):
        self.linked = linked_image()
        self.before = pecoff.PeImage(self.linked)

    def test_image_is_the_linked_one_with_compact_headers(self):
        compacted = compact_headers.compact(self.linked)
        self.assertEqual(compacted, built_image())
        after = pecoff.PeImage(compacted)
        self.assertEqual(after.pe_offset, compact_headers.DOS_HEADER_SIZE)
        self.assertEqual(after.size_of_headers, after.headers_end)
        self.assertEqual(after.headers_end, compact_headers.compact_size(len(after.sections)))
        self.assertEqual(len(after.directories), pecoff.DIRECTORY_BASE_RELOCATION + 1)
        self.assertEqual(after.directories, self.before.directories[: len(after.directories)])
        for field in ("machine", "timestamp", "characteristics", "entry_point_rva", "image_base",
                      "section_alignment", "file_alignment", "size_of_image", "subsystem",
                      "dll_characteristics", "size_of_uninitialized_data"):
            self.assertEqual(getattr(after, field), getattr(self.before, field), field)
        self.assertEqual(after.checksum, pecoff.pe_checksum(compacted, after.checksum_offset))
        # One section, the code's, over the linker's code and relocations, byte for byte.
        code, relocations = self.before.sections
        self.assertEqual(len(after.sections), 1)
        merged = after.sections[0]
        self.assertEqual((merged.name, merged.rva, merged.raw_offset, merged.characteristics),
                         (code.name, code.rva, code.rva, code.characteristics))
        self.assertEqual(relocations.rva, code.rva + code.raw_size)
        self.assertEqual(merged.raw_size, code.raw_size + relocations.raw_size)
        self.assertEqual(merged.virtual_size, code.raw_size + relocations.virtual_size)
        for old in (code, relocations):
            self.assertEqual(compacted[old.rva : old.rva + old.raw_size],
                             self.linked[old.raw_offset : old.raw_offset + old.raw_size])
        self.assertEqual(after.relocation_sites(), self.before.relocation_sites())

    def test_images_it_cannot_compact_are_refused(self):
        def edited(offset, value):
            data = bytearray(self.linked)
            struct.pack_into("<I", data, offset, value)
            return bytes(data)

        directory = self.before.optional_offset + 96 + 8 * (pecoff.DIRECTORY_BASE_RELOCATION + 1)
        first_rva = self.before.section_table_offset + 12
        cases = [
            ("a debug directory", edited(directory + 4, 28), "data directory 6 is in use"),
            ("code linked after ld's own headers", edited(first_rva, 0x200),
             "the code starts at 0x200"),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                with self.assertRaises(pecoff.PeError) as caught:
                    compact_headers.compact(data)
                self.assertIn(expected, str(caught.exception))


@unittest.skipUnless(shutil.which(os.environ.get("UEFIEXTRACT", "UEFIExtract")),
                     "UEFIExtract is not installed")
class VolumeChecksTest(unittest.TestCase):
    BASE = 0xFFFF_0000

    def setUp(self):
        self.image = built_image()
        self.uefiextract = shutil.which(os.environ.get("UEFIEXTRACT", "UEFIExtract"))
        with open(os.environ["GUID_TABLE"]) as f:
            self.assertIn("gEfiPeiReadOnlyVariablePpiGuid", f.read())
        self.variable_ppi = check_volume.guid_from_source(os.environ["GUID_TABLE"],
                                                          check_volume.VARIABLE_PPI_NAME)
        self.peim = package.module_peim(os.environ["FILE_GUID"], os.environ["FILE_NAME"])

    def volume(self, peim=None, base=None):
        return ffs.build_peim_volume(self.image, peim or self.peim, base)

    def faults(self, fv, base=None):
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            found = check_volume.check_with_uefiextract(self.uefiextract, fv, self.image, self.peim,
                                                        base)
            found += check_volume.check_own(fv, self.image, self.variable_ppi, self.peim)
        return found

    def test_depex_names_the_ppi_the_entry_locates(self):
        self.assertEqual(ffs.guid_bytes(package.READ_ONLY_VARIABLE_PPI_GUID), self.variable_ppi)

    def test_intact_volumes_pass(self):
        self.assertEqual(self.faults(self.volume().fv), [])
        self.assertEqual(self.faults(self.volume(base=self.BASE).fv, self.BASE), [])

    def test_faults_are_caught(self):
        volume = self.volume()
        file_at = volume.ffs_offset

        def flipped(offset, value=None):
            fv = bytearray(volume.fv)
            fv[offset] = fv[offset] ^ 0x01 if value is None else value
            return bytes(fv)

        true_depex = ffs.PeimFile(self.peim.guid, self.peim.name,
                                  ffs.depex_true())
        cases = [
            ("image byte changed", flipped(volume.image_offset + 0x210), None,
             ["Data checksum", "the PE32 body is not the image"]),
            ("header checksum wrong", flipped(file_at + 16), None, ["Header checksum"]),
            ("data not marked valid", flipped(file_at + 23, 0xFC), None, ["state byte 0xFC"]),
            ("file marked deleted", flipped(file_at + 23, 0xE8), None, ["state byte 0xE8"]),
            ("volume header checksum wrong", flipped(50), None,
             ["volume header checksum not valid"]),
            ("dependency always true", self.volume(true_depex).fv, None,
             ["dependency expression 0608"]),
            ("rebased for another address", self.volume(base=self.BASE).fv, self.BASE + 0x1000,
             ["the PE32 body is not the image"]),
        ]
        for name, fv, base, expected in cases:
            with self.subTest(name):
                found = "\n".join(self.faults(fv, base))
                for text in expected:
                    self.assertIn(text, found)


    def test_volume_valid_whatever_the_tail_left_after_the_file(self):
        # The image grown (by bytes after its sections) until the file ends this many bytes
        # before the volume's last block ends: less than a file header is left, exactly one,
        # more than one, none, and a tail that the file alignment fills.
        first_end = self.volume().ffs_offset + len(self.volume().ffs)
        for tail in (0, 4, 8, 12, 16, 20, 24, 28, 32, 48, 100):
            with self.subTest(tail=tail):
                grow = -(first_end + tail) % ffs.FV_BLOCK_SIZE
                image = self.image + bytes(grow)
                volume = ffs.build_peim_volume(image, self.peim)
                file_end = volume.ffs_offset + len(volume.ffs)
                self.assertEqual(file_end + tail, ffs.align_up(file_end + tail, ffs.FV_BLOCK_SIZE))
                out = io.StringIO()
                with contextlib.redirect_stdout(out):
                    found = check_volume.check_with_uefiextract(self.uefiextract, volume.fv,
                                                                image, self.peim)
                self.assertEqual(found, [])
                free = len(volume.fv) - ffs.align_up(file_end, ffs.FFS_FILE_ALIGNMENT)
                self.assertTrue(free == 0 or free >= ffs.FFS_HEADER_SIZE, free)
                self.assertTrue(all(b == ffs.ERASED for b in volume.fv[file_end:]))


class DocumentedFiguresTest(unittest.TestCase):
    """The figures check against a copy of docs/image.md."""

    def setUp(self):
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        with open(os.environ["IMAGE_OBJECTS"]) as f:
            obj = f.readline().strip()
        self.arguments = ["--image", os.environ["IMAGE"], "--object", obj,
                          "--objects", os.environ["IMAGE_OBJECTS"], "--source-root", root,
                          "--map", os.environ["IMAGE_MAP"],
                          "--entry", "PlatformPeimEntry", "--entry", "PlatformStall",
                          "--size-goal", "3552", "--stack-budget", "192"]
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        self.doc = os.path.join(folder, "image.md")
        with open(self.doc, "w") as f:
            f.write("# Figures\n\n%s\n%s\nThe text after the figures.\n"
                    % (image_figures.BEGIN, image_figures.END))
        self.budget = -(-os.path.getsize(os.environ["IMAGE"]) // 16) * 16

    def run_check(self, *extra, budget=None):
        arguments = self.arguments + ["--size-budget", str(budget or self.budget),
                                      "--doc", self.doc] + list(extra)
        return quietly(image_figures.main, arguments)

    def test_written_figures_pass_and_drifted_ones_fail(self):
        self.assertEqual(self.run_check()[0], 1)  # the markers are still empty
        self.assertEqual(self.run_check("--write")[0], 0)
        self.assertEqual(self.run_check()[0], 0)
        with open(self.doc) as f:
            text = f.read()
        size = os.path.getsize(os.environ["IMAGE"])
        cases = [
            ("image size", text.replace("**%d**" % size, "**%d**" % (size - 128))),
            ("stack figure", text.replace("| `PlatformStall` | ", "| `PlatformStall` | 1")),
            ("a row dropped", "\n".join(l for l in text.splitlines() if "base relocations" not in l)),
        ]
        for name, edited in cases:
            with self.subTest(name):
                with open(self.doc, "w") as f:
                    f.write(edited)
                result, output = self.run_check()
                self.assertEqual(result, 1)
                self.assertIn("does not give the build's figures", output)
        with open(self.doc, "w") as f:
            f.write(text)
        self.assertEqual(text.count("The text after the figures."), 1)

    def test_budget_is_the_size_rounded_up_to_16_bytes(self):
        self.run_check("--write")
        for budget in (self.budget - 16, self.budget + 16):
            with self.subTest(budget=budget):
                result, output = self.run_check(budget=budget)
                self.assertEqual(result, 1)
                self.assertIn("rounded up to 16 bytes is %d" % self.budget, output)


class PaintedStackTest(unittest.TestCase):
    """The q35 figures against static ones: own frames may not exceed the static worst case."""

    STATIC = {entry: 100 for entry in check_painted_stack.PAINTED_ENTRIES.values()}

    def log(self, own_entry):
        lines = []
        for name in check_painted_stack.PAINTED_ENTRIES:
            lines.append("stack %s 300 bytes" % name)
            lines.append("own stack %s %d bytes" % (name, own_entry if name == "entry" else 40))
        return lines

    def test_own_frames_against_the_static_figure(self):
        cases = [
            ("below the static figure", self.log(60), None),
            ("equal to it", self.log(100), None),
            ("past it", self.log(104), "past the static worst case of 100"),
            ("no own figure", [l for l in self.log(60) if l != "own stack entry 60 bytes"],
             "no own-frames figure for entry"),
            ("no painted mark", [l for l in self.log(60) if l != "stack entry 300 bytes"],
             "no painted figure for entry"),
        ]
        for name, lines, expected in cases:
            with self.subTest(name):
                marks = check_painted_stack.painted_marks(lines)
                _, faults = check_painted_stack.compare(marks, self.STATIC.get)
                if expected is None:
                    self.assertEqual(faults, [])
                else:
                    self.assertEqual(len(faults), 1, faults)
                    self.assertIn(expected, faults[0])

    def test_a_missing_log_fails_with_one_line(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "q35.log")
            err = io.StringIO()
            with contextlib.redirect_stderr(err):
                result, out = quietly(check_painted_stack.main,
                                      ["--log", missing, "--objects", missing,
                                       "--source-root", folder])
        self.assertEqual(result, 1)
        self.assertEqual(out, "")
        self.assertEqual(err.getvalue().count("\n"), 1, err.getvalue())
        self.assertIn("cannot read %s: No such file or directory" % missing, err.getvalue())


class PrimitivesCheckTest(unittest.TestCase):
    """The probes as built, and with the faults the check looks for put into their code."""

    def setUp(self):
        self.functions = check_primitives.disassemble(os.environ["PROBES"],
                                                      os.environ["OBJDUMP"])

    def edited(self, probe, edit):
        functions = dict(self.functions)
        functions[probe] = [edit(mnemonic, operands)
                            for mnemonic, operands in functions[probe]]
        return check_primitives.faults_of(functions)

    def test_built_probes_pass(self):
        self.assertEqual(check_primitives.faults_of(self.functions), [])

    def test_msr_halves_that_trade_registers_are_caught(self):
        def swap(mnemonic, operands):
            return mnemonic, (operands.replace("%eax", "%tmp").replace("%edx", "%eax")
                              .replace("%tmp", "%edx"))
        faults = self.edited("ProbeWriteMsrHalves", swap)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("ProbeWriteMsrHalves writes MSRs with (ecx 0x250, eax 0x12345678, "
                      "edx 0x9ABCDEF0), expected (ecx 0x250, eax 0x9ABCDEF0, "
                      "edx 0x12345678)", faults[0])

    def test_a_register_loaded_in_a_way_not_followed_is_unknown(self):
        def through_memory(mnemonic, operands):
            if "%edx" in operands and mnemonic == "movl":
                return mnemonic, "0x4(%esp),%edx"
            return mnemonic, operands
        faults = self.edited("ProbeWriteMsrHalves", through_memory)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("edx ?", faults[0])

    def test_a_dropped_wrmsr_is_caught(self):
        faults = self.edited("ProbeWriteMsrHalves", lambda mnemonic, operands: (
            "nop" if mnemonic == "wrmsr" else mnemonic, operands))
        self.assertEqual(len(faults), 2, faults)


class StackDepthTest(unittest.TestCase):
    """Call graphs written as GCC writes them, with a source file for the call sites."""

    SOURCE = [
        "int Entry() {",
        "  Hooks->HookBoardInit(FileHandle, PeiServices, &status);",
        "  (*PeiServices)->InstallPpi(PeiServices, list);",
        "  pointer(1);",
        "}",
    ]

    def analyse(self, nodes, edges, other_unit=()):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        source = os.path.join(folder, "Entry.cpp")
        with open(source, "w") as f:
            f.write("\n".join(self.SOURCE))
        paths = []
        for unit, unit_nodes, unit_edges in (("Entry", nodes, edges), ("Other", other_unit, [])):
            graph = ['graph: { title: "%s"' % source]
            for name, frame, kind in unit_nodes:
                graph.append('node: { title: "%s" label: "int %s()\\n%s:1:5\\n%d bytes (%s)" }'
                             % (name, name, source, frame, kind))
            for caller, callee, line, column in unit_edges:
                graph.append('edge: { sourcename: "%s" targetname: "%s" label: "%s:%d:%d" }'
                             % (caller, callee, source, line, column))
            paths.append(os.path.join(folder, unit + ".ci"))
            with open(paths[-1], "w") as f:
                f.write("\n".join(graph + ["}"]) + "\n")
        analysis = stack_depth.Analysis(
            stack_depth.read_call_graphs(paths),
            hook_members={"HookBoardInit"},
            hook_defaults={"HookBoardInit": {"BoardInit"}},
            own_members=set(),
            own_functions={},
            foreign_members={"InstallPpi"},
            source=stack_depth.SourceText(),
        )
        result, output = quietly(stack_depth.report, analysis, ["Entry"], 64, folder)
        return result, output

    def test_hook_resolves_to_default_and_foreign_call_counts_nothing(self):
        result, output = self.analyse(
            [("Entry", 24, "dynamic,bounded"), ("BoardInit", 16, "static")],
            [("Entry", "__indirect_call", 2, 23), ("Entry", "__indirect_call", 3, 29)])
        self.assertEqual(result, 0, output)
        self.assertIn("Entry                        40 bytes", output)
        self.assertIn("HookBoardInit -> BoardInit (board hook)", output)
        self.assertIn("InstallPpi (another module", output)

    def test_internal_functions_stay_in_their_unit(self):
        # Both units have a helper in an anonymous namespace, under one and the same symbol.
        helper = "_ZN12_GLOBAL__N_16HelperEv"
        result, output = self.analyse([("Entry", 8, "static"), (helper, 12, "static")],
                                      [("Entry", helper, 1, 1)],
                                      other_unit=[(helper, 200, "static")])
        self.assertEqual(result, 0, output)
        self.assertIn("Entry                        20 bytes", output)
        self.assertIn("Entry(8) -> Helper(12)", output)

    def test_faults_are_caught(self):
        cases = [
            ("recursion", [("Entry", 8, "static"), ("Helper", 8, "static")],
             [("Entry", "Helper", 1, 1), ("Helper", "Entry", 1, 1)],
             "recursion: Entry -> Helper -> Entry"),
            ("unbounded frame", [("Entry", 8, "dynamic")], [], "frame of unbounded size"),
            ("unresolved indirect call", [("Entry", 8, "static")],
             [("Entry", "__indirect_call", 4, 10)], "names no known table member"),
            ("undefined callee", [("Entry", 8, "static")], [("Entry", "memset", 1, 1)],
             "memset, which the module does not define"),
            ("over budget", [("Entry", 48, "static"), ("Deep", 32, "static")],
             [("Entry", "Deep", 1, 1)], "OVER BUDGET"),
        ]
        for name, nodes, edges, expected in cases:
            with self.subTest(name):
                result, output = self.analyse(nodes, edges)
                self.assertEqual(result, 1, output)
                self.assertIn(expected, output)


class PackagerRefusalTest(unittest.TestCase):
    """The packagers wrap only a whole IA32 image, and write their outputs whole or not at
    all: each refusal is one line and exit status 1, and leaves no file behind."""

    def spoilt_images(self):
        image = built_image()
        pe = pecoff.PeImage(image)
        alignment_at = pe.optional_offset + 32  # SectionAlignment
        machine_at = pe.pe_offset + 4

        def with_field(offset, fmt, value):
            spoilt = bytearray(image)
            struct.pack_into(fmt, spoilt, offset, value)
            return bytes(spoilt)

        return [
            ("its first half", image[: len(image) // 2], "the image is truncated"),
            ("its first 0x200 bytes", image[:0x200], "the image is truncated"),
            ("section alignment 0", with_field(alignment_at, "<I", 0), "SectionAlignment 0x0"),
            ("section alignment 3", with_field(alignment_at, "<I", 3), "SectionAlignment 0x3"),
            ("machine 0x8664", with_field(machine_at, "<H", 0x8664), "machine 0x8664"),
        ]

    def package(self, *args):
        err = io.StringIO()
        out = io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            status = package.main(list(args) + ["--file-guid", os.environ["FILE_GUID"],
                                                "--name", os.environ["FILE_NAME"]])
        return status, err.getvalue()

    def test_spoilt_images_are_refused(self):
        with tempfile.TemporaryDirectory() as work:
            for name, image, phrase in self.spoilt_images():
                with self.subTest(name):
                    path = os.path.join(work, "spoilt.efi")
                    with open(path, "wb") as f:
                        f.write(image)
                    ffs_path = os.path.join(work, "out.ffs")
                    status, err = self.package(path, "--ffs", ffs_path,
                                               "--fv", os.path.join(work, "out.fv"))
                    self.assertEqual(status, 1)
                    self.assertIn(phrase, err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertEqual(os.listdir(work), ["spoilt.efi"])
                    with self.assertRaisesRegex(pecoff.PeError, phrase):
                        ffs.build_peim_volume(image, package.module_peim(
                            os.environ["FILE_GUID"], os.environ["FILE_NAME"]))

    def test_a_failed_write_leaves_no_file(self):
        image = os.environ["IMAGE"]
        with tempfile.TemporaryDirectory() as work:
            ffs_path = os.path.join(work, "out.ffs")
            for name, args in (
                ("a full device", ["--ffs", ffs_path, "--fv", "/dev/full"]),
                ("no such directory", ["--ffs", ffs_path, "--fv", os.path.join(work, "no", "x")]),
            ):
                with self.subTest(name):
                    status, err = self.package(image, *args)
                    self.assertEqual(status, 1)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertEqual(os.listdir(work), [])
            status, _ = self.package(image, "--ffs", ffs_path)
            self.assertEqual(status, 0)
            self.assertEqual(os.listdir(work), ["out.ffs"])


if __name__ == "__main__":
    unittest.main()
