// The PEI services table and the two PPIs it carries, CpuIo and PciCfg.
//
// The module reaches the table through a pointer to a pointer (PeiServices) that it
// passes unchanged as the first argument of every service:
//
//   EFI_BOOT_MODE mode;
//   EFI_STATUS status = (*PeiServices)->GetBootMode(PeiServices, &mode);
//
// Entries the module never calls are kept as opaque pointers so that every entry it
// does call sits at its place in the PI table.
#pragma once

#include "PiTypes.h"

// Lays out, for IA32, the tables of function pointers through which the module calls the PEI
// Foundation, port I/O and PCI configuration space. A call goes either straight to an entry of the
// services table or one step further, through its CpuIo or PciCfg pointer, and then also passes
// that PPI's own address as This. The two PPI types are declared ahead because the function
// pointer types name them before their bodies appear. Member order and size are the contract with
// the code on the other side of these pointers, and the static_asserts pin the offsets that
// matter.
struct EFI_PEI_CPU_IO_PPI;
struct EFI_PEI_PCI_CFG2_PPI;

using EFI_PEI_INSTALL_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                const EFI_PEI_PPI_DESCRIPTOR* PpiList);
using EFI_PEI_LOCATE_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_GUID* Guid, UINTN Instance,
                                               EFI_PEI_PPI_DESCRIPTOR** PpiDescriptor, VOID** Ppi);
using EFI_PEI_NOTIFY_PPI = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                               const EFI_PEI_NOTIFY_DESCRIPTOR* NotifyList);
using EFI_PEI_GET_BOOT_MODE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                  EFI_BOOT_MODE* BootMode);
using EFI_PEI_SET_BOOT_MODE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                  EFI_BOOT_MODE BootMode);
using EFI_PEI_GET_HOB_LIST = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                 VOID** HobList);
using EFI_PEI_ALLOCATE_POOL = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices, UINTN Size,
                                                  VOID** Buffer);
using EFI_PEI_REPORT_STATUS_CODE = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                       EFI_STATUS_CODE_TYPE Type,
                                                       EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                       const EFI_GUID* CallerId,
                                                       const EFI_STATUS_CODE_DATA* Data);

// One 8-byte and four 4-byte fields leave no padding: 8 + 4 * 4 = 24, so the first service pointer
// follows directly at offset 24.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_TABLE_HEADER) == 24);

// On little-endian IA32 the low byte, 0x50 or 'P', is stored first, so the eight bytes lie in
// memory in the order of the text.
constexpr UINT64 PEI_SERVICES_SIGNATURE = 0x5652'4553'2049'4550;  // "PEI SERV"

// Each entry after the header is one 4-byte pointer, so entry n sits at 24 + n * 4. Adding,
// dropping or moving an entry shifts all later ones, and calls through them would land in the
// wrong service. An opaque entry can be given its function type in place, since the size stays the
// same.
struct EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  const VOID* ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  const VOID* CreateHob;
  const VOID* FfsFindNextVolume;
  const VOID* FfsFindNextFile;
  const VOID* FfsFindSectionData;
  const VOID* InstallPeiMemory;
  const VOID* AllocatePages;
  EFI_PEI_ALLOCATE_POOL AllocatePool;
  const VOID* CopyMem;
  const VOID* SetMem;
  EFI_PEI_REPORT_STATUS_CODE ReportStatusCode;
  const VOID* ResetSystem;
  // The last two entries point to PPI structures, not functions, so a call takes one more
  // dereference: (*PeiServices)->CpuIo->IoRead8(PeiServices, (*PeiServices)->CpuIo, port).
  const EFI_PEI_CPU_IO_PPI* CpuIo;
  const EFI_PEI_PCI_CFG2_PPI* PciCfg;
};
static_assert(offsetof(EFI_PEI_SERVICES, InstallPpi) == 24);
// Thirteen pointers, InstallPpi to AllocatePages, come before AllocatePool, which puts it at 24 +
// 52 = 76. A slip among the opaque entries shows up here at build time.
static_assert(offsetof(EFI_PEI_SERVICES, AllocatePool) == 24 + 13 * 4);
static_assert(offsetof(EFI_PEI_SERVICES, ReportStatusCode) == 24 + 16 * 4);
static_assert(offsetof(EFI_PEI_SERVICES, CpuIo) == 24 + 18 * 4);
static_assert(offsetof(EFI_PEI_SERVICES, PciCfg) == 24 + 19 * 4);

// CpuIo: port numbers are 64-bit values holding a 16-bit port.
using EFI_PEI_CPU_IO_PPI_IO_READ8 = UINT8(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                   const EFI_PEI_CPU_IO_PPI* This, UINT64 Address);
using EFI_PEI_CPU_IO_PPI_IO_READ16 = UINT16(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                     const EFI_PEI_CPU_IO_PPI* This,
                                                     UINT64 Address);
using EFI_PEI_CPU_IO_PPI_IO_READ32 = UINT32(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                     const EFI_PEI_CPU_IO_PPI* This,
                                                     UINT64 Address);
using EFI_PEI_CPU_IO_PPI_IO_WRITE8 = VOID(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                   const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                                                   UINT8 Data);
using EFI_PEI_CPU_IO_PPI_IO_WRITE16 = VOID(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                    const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                                                    UINT16 Data);
using EFI_PEI_CPU_IO_PPI_IO_WRITE32 = VOID(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                    const EFI_PEI_CPU_IO_PPI* This, UINT64 Address,
                                                    UINT32 Data);

// Two pointers, 8 bytes. The CpuIo PPI begins with two of these pairs, which is why its first
// single-access function is at offset 16.
struct EFI_PEI_CPU_IO_PPI_ACCESS {
  const VOID* Read;
  const VOID* Write;
};

// The 64-bit and memory entries are opaque but still take up their slots: IoWrite8 is at 16 + 4 *
// 4 = 32 only because IoRead64 is counted among the four reads before it.
struct EFI_PEI_CPU_IO_PPI {
  EFI_PEI_CPU_IO_PPI_ACCESS Mem;
  EFI_PEI_CPU_IO_PPI_ACCESS Io;
  EFI_PEI_CPU_IO_PPI_IO_READ8 IoRead8;
  EFI_PEI_CPU_IO_PPI_IO_READ16 IoRead16;
  EFI_PEI_CPU_IO_PPI_IO_READ32 IoRead32;
  const VOID* IoRead64;
  EFI_PEI_CPU_IO_PPI_IO_WRITE8 IoWrite8;
  EFI_PEI_CPU_IO_PPI_IO_WRITE16 IoWrite16;
  EFI_PEI_CPU_IO_PPI_IO_WRITE32 IoWrite32;
  const VOID* IoWrite64;
  const VOID* MemRead8;
  const VOID* MemRead16;
  const VOID* MemRead32;
  const VOID* MemRead64;
  const VOID* MemWrite8;
  const VOID* MemWrite16;
  const VOID* MemWrite32;
  const VOID* MemWrite64;
};
static_assert(offsetof(EFI_PEI_CPU_IO_PPI, IoRead8) == 16);
static_assert(offsetof(EFI_PEI_CPU_IO_PPI, IoWrite8) == 32);

// PciCfg: addresses in the PI form, register in bits 0-7, function 8-15, device 16-23,
// bus 24-31.
enum EFI_PEI_PCI_CFG_PPI_WIDTH : UINT32 {
  // Each value is the base-2 logarithm of the access size in bytes: 1 << 2 = 4 bytes for
  // EfiPeiPciCfgWidthUint32. Buffer is untyped, so the compiler cannot check that the variable
  // behind it is as large as Width says.
  EfiPeiPciCfgWidthUint8 = 0,
  EfiPeiPciCfgWidthUint16 = 1,
  EfiPeiPciCfgWidthUint32 = 2,
  EfiPeiPciCfgWidthUint64 = 3,
};

using EFI_PEI_PCI_CFG2_PPI_IO = EFI_STATUS(EFIAPI*)(const EFI_PEI_SERVICES** PeiServices,
                                                    const EFI_PEI_PCI_CFG2_PPI* This,
                                                    EFI_PEI_PCI_CFG_PPI_WIDTH Width, UINT64 Address,
                                                    VOID* Buffer);

// Read and Write share one signature, so swapping them would still compile. The address form
// differs from the MMCONFIG one: register 0xF0 of device 31, function 0 on bus 0 is (31 << 16) +
// 0xF0 = 0x001F00F0 here, while PciExpressAddress shifts the device by 15 and adds a base.
struct EFI_PEI_PCI_CFG2_PPI {
  EFI_PEI_PCI_CFG2_PPI_IO Read;
  EFI_PEI_PCI_CFG2_PPI_IO Write;
  const VOID* Modify;
  // A plain number after three pointers, at offset 12; padding brings the structure to 16 bytes.
  UINT16 Segment;
};
