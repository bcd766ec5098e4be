// QEMU's firmware-config device as firmware without a BIOS reads it: a 16-bit selector at
// port 0x510 and a byte-wide data port at 0x511. Named files are found through the file
// directory (selector 0x19; big-endian count, then 64-byte entries: size, selector, name).
//
//   FwCfgFile e820;
//   if (FwCfgFind("etc/e820", &e820)) FwCfgRead(e820, buffer, e820.size);
#pragma once

#include "module/platform/PiTypes.h"

namespace q35 {

struct FwCfgFile {
  UINT16 selector;
  UINT32 size;
};

// The device answers with its "QEMU" signature at selector 0.
bool FwCfgPresent();
bool FwCfgFind(const char* name, FwCfgFile* file);
// Reads the first `size` bytes of the file (at most its size).
void FwCfgRead(const FwCfgFile& file, void* buffer, UINT32 size);
// A file given on QEMU's command line as -fw_cfg name=NAME,string=0x100000: its number
// (hexadecimal with 0x, else decimal), or `absent` when there is no such file or it holds
// no number.
UINT32 FwCfgNumber(const char* name, UINT32 absent);

}  // namespace q35
