// The HOB list handed to the module: a handoff HOB, one resource descriptor per range of
// the machine's memory map (usable RAM as system memory, everything else reserved), and
// the end HOB.
//
//   static UINT8 buffer[4096];
//   VOID* hobs = BuildHobList(map, BOOT_WITH_FULL_CONFIGURATION, buffer, sizeof(buffer));
#pragma once

#include "MemoryMap.h"
#include "module/platform/Hob.h"

namespace q35 {

// Null when the buffer is too small or not 8-byte aligned.
VOID* BuildHobList(const MemoryMap& map, EFI_BOOT_MODE bootMode, UINT8* buffer, UINT32 size);

}  // namespace q35
