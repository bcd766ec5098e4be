#include "MemoryTest.h"

#include "../interface/PpiLists.h"
#include "../platform/HardwarePrimitives.h"
#include "../platform/PeiServicesHelpers.h"

namespace {

constexpr UINT32 kTestPattern = 0x5A5A'5A5A;
constexpr UINT32 kWordSize = 4;
// Distances between tested words as powers of two, so that counting the words needs no
// 64-bit division helper.
constexpr UINT32 kSparseDistanceShift = 18;    // one word in every 256 KiB
constexpr UINT32 kExtensiveDistanceShift = 2;  // every word

// Memory is reached through 32-bit pointers: a range has to end at or below 4 GiB.
constexpr UINT64 kAddressLimit = 0x1'0000'0000;

constexpr EFI_STATUS_CODE_VALUE kMemoryTestStarted =
    EFI_COMPUTING_UNIT_MEMORY | EFI_CU_MEMORY_PC_TEST;
constexpr EFI_STATUS_CODE_TYPE kMemoryErrorType = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
constexpr EFI_STATUS_CODE_VALUE kMemoryUncorrectable =
    EFI_COMPUTING_UNIT_MEMORY | EFI_CU_MEMORY_EC_UNCORRECTABLE;

// One status code about the test, with no instance, caller or data.
VOID ReportTestStatus(const EFI_PEI_SERVICES** PeiServices, EFI_STATUS_CODE_TYPE Type,
                      EFI_STATUS_CODE_VALUE Value) {
  (*PeiServices)->ReportStatusCode(PeiServices, Type, Value, 0, nullptr, nullptr);
}

}  // namespace

constexpr BASE_MEMORY_TEST_PPI mBaseMemoryTestPpi = {.BaseMemoryTest = PlatformBaseMemoryTest};

EFI_STATUS EFIAPI PlatformBaseMemoryTest(const EFI_PEI_SERVICES** PeiServices,
                                         const BASE_MEMORY_TEST_PPI* /*This*/,
                                         EFI_PHYSICAL_ADDRESS BeginAddress, UINT64 MemoryLength,
                                         UINT32 Operation, EFI_PHYSICAL_ADDRESS* ErrorAddress) {
  // A minimal-configuration boot tests no memory. When the Foundation gives no mode the
  // test runs as on a full-configuration boot, whatever it wrote while failing.
  if (GetBootModeOrFullConfiguration(PeiServices) == BOOT_WITH_MINIMAL_CONFIGURATION) {
    return EFI_SUCCESS;
  }

  // An unknown operation has no distance between tested words.
  if (Operation > MemoryTestOpExtensive) {
    return EFI_INVALID_PARAMETER;
  }

  // Past 4 GiB a 32-bit pointer would land in low memory that the caller never named, and
  // an end that wraps would pass untested.
  if (Operation != MemoryTestOpIgnore &&
      (BeginAddress > kAddressLimit || MemoryLength > kAddressLimit - BeginAddress)) {
    return EFI_INVALID_PARAMETER;
  }

  ReportTestStatus(PeiServices, EFI_PROGRESS_CODE, kMemoryTestStarted);
  if (Operation == MemoryTestOpIgnore) {
    return EFI_SUCCESS;
  }

  // Only words that lie wholly inside the range are tested. Below 4 GiB the 32-bit
  // address of a word is its whole physical address.
  if (MemoryLength < kWordSize) {
    return EFI_SUCCESS;
  }
  const UINT32 shift =
      Operation == MemoryTestOpExtensive ? kExtensiveDistanceShift : kSparseDistanceShift;
  const UINT32 distance = UINT32{1} << shift;
  const UINT32 first = static_cast<UINT32>(BeginAddress);
  // The length is at most 4 GiB here, so the span after the first word fits 32 bits.
  const UINT32 words = (static_cast<UINT32>(MemoryLength - kWordSize) >> shift) + 1;

  // The whole range is written before anything is read back, so a word that loses its
  // value while the others are written shows up.
  UINT32 address = first;
  for (UINT32 left = words; left != 0; --left, address += distance) {
    MmioWrite32(address, kTestPattern);
  }

  // Read back from memory in the same order; the first word that differs ends the test.
  address = first;
  for (UINT32 left = words; left != 0; --left, address += distance) {
    if (MmioRead32(address) != kTestPattern) {
      if (ErrorAddress != nullptr) {
        *ErrorAddress = address;
      }
      ReportTestStatus(PeiServices, kMemoryErrorType, kMemoryUncorrectable);
      return EFI_DEVICE_ERROR;
    }
  }
  return EFI_SUCCESS;
}
