// The PI base types as the module uses them, laid out as on IA32.
//
// Everything here is freestanding: fixed-width integers, the status values, GUIDs and
// the descriptor lists that PPIs are installed and notifications registered with.
//
//   constexpr EFI_PEI_PPI_DESCRIPTOR kList[] = {
//       {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &gSomeGuid, &mSome}};
#pragma once

#include <stddef.h>
#include <stdint.h>

// The IA32 C calling convention: arguments on the stack, the caller pops them.
#if defined(__i386__)
#define EFIAPI __attribute__((cdecl))
#else
#define EFIAPI
#endif

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT32 = int32_t;
using UINTN = uintptr_t;
using BOOLEAN = uint8_t;
using CHAR16 = char16_t;
using VOID = void;

constexpr BOOLEAN TRUE = 1;
constexpr BOOLEAN FALSE = 0;

using EFI_STATUS = UINT32;
using EFI_BOOT_MODE = UINT32;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_PEI_FILE_HANDLE = VOID*;

static_assert(sizeof(UINTN) == 4, "the module is built for IA32: UINTN and pointers are 32 bits");

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = 0x8000'0001;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = 0x8000'0002;
constexpr EFI_STATUS EFI_UNSUPPORTED = 0x8000'0003;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = 0x8000'0005;
constexpr EFI_STATUS EFI_DEVICE_ERROR = 0x8000'0007;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = 0x8000'0009;
constexpr EFI_STATUS EFI_NOT_FOUND = 0x8000'000E;

// Bit 31 marks an error; a nonzero value without it is a warning.
constexpr bool EFI_ERROR(EFI_STATUS Status) {
  return (Status & 0x8000'0000) != 0;
}

constexpr EFI_BOOT_MODE BOOT_WITH_FULL_CONFIGURATION = 0x00;
constexpr EFI_BOOT_MODE BOOT_WITH_MINIMAL_CONFIGURATION = 0x01;
constexpr EFI_BOOT_MODE BOOT_ON_S4_RESUME = 0x05;
constexpr EFI_BOOT_MODE BOOT_ON_S5_RESUME = 0x06;
constexpr EFI_BOOT_MODE BOOT_ON_S3_RESUME = 0x11;

struct EFI_GUID {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16);

struct EFI_PEI_SERVICES;

using EFI_PEIM_ENTRY_POINT2 = EFI_STATUS(EFIAPI*)(EFI_PEI_FILE_HANDLE FileHandle,
                                                  const EFI_PEI_SERVICES** PeiServices);

constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_PPI = 0x0000'0010;
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK = 0x0000'0020;
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH = 0x0000'0040;
constexpr UINT32 EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST = 0x8000'0000;

struct EFI_PEI_PPI_DESCRIPTOR {
  UINT32 Flags;
  const EFI_GUID* Guid;
  const VOID* Ppi;
};
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12);

struct EFI_PEI_NOTIFY_DESCRIPTOR;

using EFI_PEIM_NOTIFY_ENTRY_POINT =
    EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                        const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyDescriptor, VOID* Ppi);

struct EFI_PEI_NOTIFY_DESCRIPTOR {
  UINT32 Flags;
  const EFI_GUID* Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12);

// Status codes.
using EFI_STATUS_CODE_TYPE = UINT32;
using EFI_STATUS_CODE_VALUE = UINT32;
struct EFI_STATUS_CODE_DATA;

constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x0000'0001;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x0000'0002;
constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x9000'0000;
constexpr EFI_STATUS_CODE_VALUE EFI_COMPUTING_UNIT_MEMORY = 0x0005'1000;
constexpr EFI_STATUS_CODE_VALUE EFI_CU_MEMORY_EC_UNCORRECTABLE = 0x0000'0003;
constexpr EFI_STATUS_CODE_VALUE EFI_CU_MEMORY_PC_TEST = 0x0000'0006;
