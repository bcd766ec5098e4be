// The memory map of the ROM run: the RAM that QEMU reports in fw_cfg's etc/e820 (with
// -m 6G: 0 to 2 GiB and 4 to 8 GiB, no holes), with the holes this board's memory
// initialisation leaves: the legacy area from 0xA0000 to 1 MiB, and the windows the
// chipset decodes (PCI Express configuration, chipset register block, flash).
#pragma once

#include "qemu/harness/MemoryMap.h"

namespace q35 {

// False (with a FAIL line) when fw_cfg or its etc/e820 file is missing or malformed.
bool ReadRomMemoryMap(UINT32 romBase, UINT32 romSize, MemoryMap* map);

}  // namespace q35
