"""The ROM builder's layout, and UEFIExtract's reading of the ROM.

Run from qemu/ with FOUNDATION (rom-foundation.elf), IMAGE and ROM_SIZE set, as CTest does:
python3 -m unittest -v test_make_rom
"""

import os
import struct
import subprocess
import tempfile
import unittest
import uuid

import make_rom

import ffs  # noqa: E402  (make_rom puts target/ on the path)
import pecoff  # noqa: E402

FOUR_GIB = 1 << 32


def files_of(rom):
    """(offset, name, type, size) of every file, from the volume's own headers."""
    (header_length,) = struct.unpack_from("<H", rom, 48)
    offset = header_length
    found = []
    while offset < len(rom):
        header = rom[offset:offset + 24]
        size = int.from_bytes(header[20:23], "little")
        found.append((offset, str(uuid.UUID(bytes_le=bytes(header[:16]))), header[18], size))
        offset = ffs.align_up(offset + size, 8)
    return found


class RomLayoutTest(unittest.TestCase):
    def setUp(self):
        with open(os.environ["FOUNDATION"], "rb") as f:
            self.foundation = f.read()
        with open(os.environ["IMAGE"], "rb") as f:
            self.image = f.read()
        self.size = int(os.environ["ROM_SIZE"], 0)

    def build(self, image=None, size=None):
        return make_rom.build_rom(self.foundation, image or self.image,
                                  make_rom.package.module_peim(os.environ["FILE_GUID"],
                                                               os.environ["FILE_NAME"]),
                                  size or self.size)

    def test_files_fill_the_volume_for_images_of_every_length(self):
        # Longer images move the PEIM file's end across every 8-byte step up to the volume
        # top file, so the gap before it takes every size a pad file cannot fill too.
        for extra in range(0, 64, 4):
            with self.subTest(extra=extra):
                image = self.image + bytes(extra)
                rom, image_address, peim_offset = self.build(image)
                self.assertEqual(len(rom), self.size)
                layout = files_of(rom)
                kinds = [t for _, _, t, _ in layout if t != 0xF0]  # pad files where needed
                self.assertEqual(kinds, [0x04, 0x06, 0x01], layout)
                end = 0x48
                for offset, _, _, size in layout:
                    self.assertEqual(offset, ffs.align_up(end, 8), layout)
                    end = offset + size
                self.assertEqual(end, self.size, layout)
                self.assertEqual(layout[-1][1], make_rom.VOLUME_TOP_FILE_GUID)
                self.assertEqual(rom[-16], 0xE9, "a near jump at 0xFFFFFFF0")
                body = rom[image_address - (FOUR_GIB - self.size):][:len(image)]
                self.assertEqual(pecoff.PeImage(bytes(body)).image_base, image_address)
                self.assertEqual(peim_offset, [o for o, _, t, _ in layout if t == 0x06][0])

    def test_refused_layouts(self):
        cases = [
            ("not a multiple of 64 KiB", self.size + 0x1000, "multiple of 64 KiB"),
            ("foundation linked for another ROM base", self.size * 2, "linked for"),
        ]
        for name, size, phrase in cases:
            with self.subTest(name):
                with self.assertRaisesRegex(make_rom.RomError, phrase):
                    self.build(size=size)

    def test_an_image_that_does_not_fit(self):
        with self.assertRaisesRegex(make_rom.RomError, "need 0x"):
            self.build(self.image + bytes(self.size))

    def test_uefiextract_parses_the_rom_clean(self):
        rom, _, _ = self.build()
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "q35.rom")
            with open(path, "wb") as f:
                f.write(rom)
            done = subprocess.run(["UEFIExtract", path, "report"], cwd=work,
                                  capture_output=True, text=True, stdin=subprocess.DEVNULL)
            self.assertEqual((done.stdout + done.stderr).strip(), "")
            with open(path + ".report.txt", encoding="utf-8", errors="replace") as f:
                report = f.read()
        for item in ("PEI core", "PEI module", "PE32 image", "PEI dependency",
                     "Volume Top File", "Pad"):
            self.assertIn(item, report)


if __name__ == "__main__":
    unittest.main()
