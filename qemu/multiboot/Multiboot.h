// What QEMU's multiboot (version 1) loader hands over in EBX: the information structure,
// its memory map (the firmware's E820 map) and the modules loaded with -initrd.
#pragma once

#include "qemu/harness/MemoryMap.h"

namespace q35 {

constexpr UINT32 kMultibootBootloaderMagic = 0x2BAD'B002;
constexpr UINT32 kMultibootInfoMemoryMap = 1u << 6;
constexpr UINT32 kMultibootInfoCommandLine = 1u << 2;
constexpr UINT32 kMultibootInfoModules = 1u << 3;

struct MultibootInfo {
  UINT32 flags;
  UINT32 memLower;
  UINT32 memUpper;
  UINT32 bootDevice;
  UINT32 cmdline;
  UINT32 modsCount;
  UINT32 modsAddr;
  UINT32 syms[4];
  UINT32 mmapLength;
  UINT32 mmapAddr;
};

struct MultibootModule {
  UINT32 start;
  UINT32 end;  // exclusive
  UINT32 string;
  UINT32 reserved;
};

// An entry of the memory map; `size` counts the bytes after itself, so the next entry
// lies size + 4 bytes further on.
struct __attribute__((packed)) MultibootMemoryEntry {
  UINT32 size;
  UINT64 baseAddr;
  UINT64 length;
  UINT32 type;
};
constexpr UINT32 kMultibootMemoryAvailable = 1;

// False when the loader gave no memory map or it has more entries than the capacity.
bool ReadMemoryMap(const MultibootInfo& info, MemoryMap* map);

}  // namespace q35
