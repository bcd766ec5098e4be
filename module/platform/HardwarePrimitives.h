// The module's only ways to reach the hardware. Each call is exactly one access of the
// named width at the named address: never merged, split, cached or reordered.
//
//   UINT32 value = MmioRead32(0xE00F'80F0);    // one 32-bit load
//   IoWrite8(0x2E, 0x87);                      // one OUT instruction
//
// Addresses are 32-bit physical addresses; a caller holding a 64-bit EFI_PHYSICAL_ADDRESS
// converts it at the call site, so the image and the simulated board truncate alike.
// The image gets the single-instruction definitions of x86/Primitives.h; the host build
// links the simulated board's definitions instead.
#pragma once

#include "PiTypes.h"

#if defined(PLATFORM_X86_PRIMITIVES)

#include "x86/Primitives.h"

#else

UINT8 MmioRead8(UINT32 Address);
UINT16 MmioRead16(UINT32 Address);
UINT32 MmioRead32(UINT32 Address);
VOID MmioWrite8(UINT32 Address, UINT8 Value);
VOID MmioWrite16(UINT32 Address, UINT16 Value);
VOID MmioWrite32(UINT32 Address, UINT32 Value);

UINT8 IoRead8(UINT16 Port);
UINT16 IoRead16(UINT16 Port);
UINT32 IoRead32(UINT16 Port);
VOID IoWrite8(UINT16 Port, UINT8 Value);
VOID IoWrite16(UINT16 Port, UINT16 Value);
VOID IoWrite32(UINT16 Port, UINT32 Value);

VOID AsmWriteMsr64(UINT32 Index, UINT64 Value);
VOID AsmInvd();

#endif
