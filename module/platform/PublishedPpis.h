// The PPI types that this module publishes: stall, reset, base memory test and
// platform memory information. Each is a sequence of 32-bit fields.
#pragma once

#include "PeiServices.h"

// Defines the binary interface by which other modules call into this one: small structures of
// function pointers, with one data field leading the stall PPI. Stall and the memory test receive
// their own PPI as This, so those types are declared before their function pointer types.
struct EFI_PEI_STALL_PPI;

using EFI_PEI_STALL = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                          const EFI_PEI_STALL_PPI* This, UINTN Microseconds);

// Stall is at offset 4, behind the 32-bit Resolution; with the two swapped, a caller would jump to
// the resolution value.
struct EFI_PEI_STALL_PPI {
  UINTN Resolution;
  EFI_PEI_STALL Stall;
};
static_assert(sizeof(EFI_PEI_STALL_PPI) == 8);

using EFI_PEI_RESET_SYSTEM = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices);

struct EFI_PEI_RESET_PPI {
  EFI_PEI_RESET_SYSTEM ResetSystem;
};

// Memory test operations.
constexpr UINT32 MemoryTestOpIgnore = 0;
constexpr UINT32 MemoryTestOpQuick = 1;
constexpr UINT32 MemoryTestOpSparse = 2;
constexpr UINT32 MemoryTestOpExtensive = 3;

struct BASE_MEMORY_TEST_PPI;

using BASE_MEMORY_TEST = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                             const BASE_MEMORY_TEST_PPI* This,
                                             EFI_PHYSICAL_ADDRESS BeginAddress, UINT64 MemoryLength,
                                             UINT32 Operation, EFI_PHYSICAL_ADDRESS* ErrorAddress);

struct BASE_MEMORY_TEST_PPI {
  BASE_MEMORY_TEST BaseMemoryTest;
};

using PLATFORM_GET_FIXED_VALUE = UINT32(EFIAPI*)();
using PLATFORM_GET_TOP_OF_LOW_USABLE_MEMORY = UINT32(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices);

// GetFixedValue takes no arguments, so unlike its neighbour it is handed no services table to work
// with.
struct PLATFORM_MEMORY_INFO_PPI {
  PLATFORM_GET_FIXED_VALUE GetFixedValue;
  PLATFORM_GET_TOP_OF_LOW_USABLE_MEMORY GetTopOfLowUsableMemory;
};
static_assert(sizeof(PLATFORM_MEMORY_INFO_PPI) == 8);
