// The published services, each located by its GUID and called as another module would,
// on a painted stack: the stall timed on the HPET, the memory test on RAM and on the
// ROM at the top of the address space, the memory information, and last the reset.
#include "Checks.h"
#include "Console.h"
#include "CpuIoPpis.h"
#include "Foundation.h"
#include "HarnessSteps.h"
#include "Hpet.h"
#include "PciConfig.h"
#include "StackProbe.h"
#include "Stretch.h"
#include "module/interface/Guids.h"
#include "module/platform/PublishedPpis.h"

namespace q35 {
namespace {

// Every run must last at least as long as asked. For the upper bound the shortest run
// counts, the one least disturbed by the host's scheduling of QEMU; when the host took
// the vCPU away in every one of the first runs, more runs follow, up to the limit.
constexpr UINT32 kStallRuns = 5;
constexpr UINT32 kStallRunLimit = 25;
constexpr int32_t kStallBoundMilliPercent = 1000;  // 1 %
constexpr UINT32 kStallRequests[] = {1, 10, 100, 1'000, 10'000, 100'000};
// From this request on the stall may be at most 1% long.
constexpr UINT32 kStallBoundFrom = 10'000;

constexpr UINT32 kPattern = 0x5A5A'5A5A;
constexpr UINT64 kErrorAddressUntouched = 0xDEAD'BEEF'DEAD'BEEF;
constexpr UINT32 kRamTestBegin = 0x100'0000;  // 16 MiB: above the harness and the image
// The quick walk covers 256 MiB: its first touch of each host page is QEMU allocating
// guest RAM, which costs far more than the test and says nothing about the module.
constexpr UINT64 kQuickBytes = 0x1000'0000;
constexpr UINT32 kBiosRom = 0xFFFE'0000;
constexpr UINT32 kBiosRomBytes = 0x1000;
constexpr UINT32 kQuickStride = 0x4'0000;

constexpr EFI_STATUS_CODE_TYPE kProgressType = EFI_PROGRESS_CODE;
constexpr EFI_STATUS_CODE_VALUE kProgressValue = EFI_COMPUTING_UNIT_MEMORY | EFI_CU_MEMORY_PC_TEST;
constexpr EFI_STATUS_CODE_TYPE kErrorType = EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED;
constexpr EFI_STATUS_CODE_VALUE kErrorValue =
    EFI_COMPUTING_UNIT_MEMORY | EFI_CU_MEMORY_EC_UNCORRECTABLE;

constexpr UINT8 kResetValue = 0x0E;

UINT32 Arg(const void* pointer) {
  return reinterpret_cast<UINT32>(pointer);
}

const void* Locate(const EFI_GUID& guid) {
  VOID* ppi = nullptr;
  EFI_STATUS status = (*PeiServices())->LocatePpi(PeiServices(), &guid, 0, nullptr, &ppi);
  return status == EFI_SUCCESS ? ppi : nullptr;
}

// Thousandths of a percent by which `actualNs` exceeds `askedNs` (negative: short).
INT32 OverMilliPercent(UINT64 actualNs, UINT64 askedNs) {
  int64_t over = static_cast<int64_t>(actualNs) - static_cast<int64_t>(askedNs);
  return static_cast<INT32>(over * 100'000 / static_cast<int64_t>(askedNs));
}

UINT64 NetOf(UINT64 ns, UINT64 overhead) {
  return ns > overhead ? ns - overhead : 0;
}

void PrintMilliPercent(INT32 value) {
  UINT32 magnitude = value < 0 ? static_cast<UINT32>(-value) : static_cast<UINT32>(value);
  Print("%c%u.%03u%%", value < 0 ? '-' : '+', magnitude / 1000, magnitude % 1000);
}

EFI_STATUS EFIAPI EmptyStall(const EFI_PEI_SERVICES**, const EFI_PEI_STALL_PPI*, UINTN) {
  return EFI_SUCCESS;
}

// What the timing adds by itself: the same call path to a function that returns at once.
UINT64 MeasureTimingOverhead(const EFI_PEI_STALL_PPI* stall) {
  UINT64 shortest = ~UINT64{0};
  for (UINT32 run = 0; run < kStallRuns; ++run) {
    UINT32 args[] = {Arg(PeiServices()), Arg(stall), 1};
    UINT64 ticks = 0;
    CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(EmptyStall), 3, args, &ticks);
    UINT64 ns = HpetNanoseconds(ticks);
    shortest = ns < shortest ? ns : shortest;
  }
  Print("stall: an empty call measures %llu ns at the shortest\n", shortest);
  return shortest;
}

void CheckStall(const EFI_PEI_STALL_PPI* stall) {
  const UINT64 overhead = MeasureTimingOverhead(stall);
  UINT32 deepest = 0;
  for (UINT32 microseconds : kStallRequests) {
    UINT64 asked = UINT64{microseconds} * 1000;
    UINT64 shortest = ~UINT64{0};
    UINT64 longest = 0;
    bool allSuccess = true;
    UINT32 runs = 0;
    while (runs < kStallRuns ||
           (microseconds >= kStallBoundFrom && runs < kStallRunLimit &&
            OverMilliPercent(NetOf(shortest, overhead), asked) > kStallBoundMilliPercent)) {
      ++runs;
      UINT32 args[] = {Arg(PeiServices()), Arg(stall), microseconds};
      UINT64 ticks = 0;
      ArmStretch("stall %u", microseconds);
      CallResult r = CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(stall->Stall), 3,
                                      args, &ticks);
      UINT64 ns = HpetNanoseconds(ticks);
      shortest = ns < shortest ? ns : shortest;
      longest = ns > longest ? ns : longest;
      allSuccess &= r.value == EFI_SUCCESS;
      deepest = r.stackBytes > deepest ? r.stackBytes : deepest;
    }
    INT32 shortOver = OverMilliPercent(shortest, asked);
    Print("stall %u us: shortest %llu ns (", microseconds, shortest);
    PrintMilliPercent(shortOver);
    Print("), longest %llu ns (", longest);
    PrintMilliPercent(OverMilliPercent(longest, asked));
    UINT64 net = NetOf(shortest, overhead);
    Print(") over %u runs; net of the empty call %llu ns (", runs, net);
    PrintMilliPercent(OverMilliPercent(net, asked));
    Print(")\n");
    Check(allSuccess && shortest >= asked,
          "stall %u us: EFI_SUCCESS and never shorter (shortest %llu ns)", microseconds, shortest);
    // Net of what the timing itself costs: under KVM each HPET and PM-timer read leaves
    // the guest, and on a nested host that costs tens of microseconds.
    if (microseconds >= kStallBoundFrom) {
      Check(OverMilliPercent(net, asked) <= kStallBoundMilliPercent,
            "stall %u us: at most 1%% over, net of the empty call (shortest %llu ns, net %llu ns)",
            microseconds, shortest, net);
    }
  }
  Print("stack Stall %u bytes\n", deepest);
  PrintOwnStack("Stall", gCallStack);
}

struct MemoryTestResult {
  EFI_STATUS status;
  EFI_PHYSICAL_ADDRESS errorAddress;
  UINT32 firstStatusCode;
  UINT32 statusCodes;
  UINT64 ns;
  UINT32 stackBytes;
};

// The operation as a peisim scenario names it.
const char* OperationName(UINT32 operation) {
  switch (operation) {
    case MemoryTestOpIgnore:
      return "ignore";
    case MemoryTestOpQuick:
      return "quick";
    case MemoryTestOpSparse:
      return "sparse";
    case MemoryTestOpExtensive:
      return "extensive";
  }
  return "unknown";
}

MemoryTestResult RunMemoryTest(const BASE_MEMORY_TEST_PPI* test, UINT64 begin, UINT64 length,
                               UINT32 operation) {
  MemoryTestResult result = {};
  result.errorAddress = kErrorAddressUntouched;
  result.firstStatusCode = gFoundation.statusCodeCount;
  UINT32 args[] = {Arg(PeiServices()),
                   Arg(test),
                   static_cast<UINT32>(begin),
                   static_cast<UINT32>(begin >> 32),
                   static_cast<UINT32>(length),
                   static_cast<UINT32>(length >> 32),
                   operation,
                   Arg(&result.errorAddress)};
  UINT64 ticks = 0;
  ArmStretch("memory_test 0x%llX 0x%llX %s", begin, length, OperationName(operation));
  CallResult r = CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(test->BaseMemoryTest),
                                  8, args, &ticks);
  result.status = r.value;
  result.stackBytes = r.stackBytes;
  result.ns = HpetNanoseconds(ticks);
  result.statusCodes = gFoundation.statusCodeCount - result.firstStatusCode;
  return result;
}

bool HasCode(const MemoryTestResult& r, UINT32 nth, EFI_STATUS_CODE_TYPE type,
             EFI_STATUS_CODE_VALUE value) {
  if (nth >= r.statusCodes) {
    return false;
  }
  const StatusCodeRecord& code = gFoundation.statusCodes[r.firstStatusCode + nth];
  return code.type == type && code.value == value && code.instance == 0;
}

bool PatternAt(UINT64 begin, UINT64 length, UINT32 stride) {
  for (UINT64 address = begin; address < begin + length; address += stride) {
    if (*reinterpret_cast<const volatile UINT32*>(static_cast<UINT32>(address)) != kPattern) {
      return false;
    }
  }
  return true;
}

UINT32 CheckRamTest(const BASE_MEMORY_TEST_PPI* test, UINT64 begin, UINT64 length, UINT32 operation,
                    UINT32 verifyStride) {
  MemoryTestResult r = RunMemoryTest(test, begin, length, operation);
  Print("memtest %s 0x%llX + 0x%llX: %llu us\n", OperationName(operation), begin, length,
        r.ns / 1000);
  Check(r.status == EFI_SUCCESS && r.errorAddress == kErrorAddressUntouched,
        "memtest %s on RAM 0x%llX + 0x%llX passes (0x%X), error address untouched",
        OperationName(operation), begin, length, r.status);
  Check(r.statusCodes == 1 && HasCode(r, 0, kProgressType, kProgressValue),
        "memtest %s reports the progress code 0x%X/0x%X only (%u codes)", OperationName(operation),
        kProgressType, kProgressValue, r.statusCodes);
  Check(PatternAt(begin, length, verifyStride),
        "memtest %s left the pattern 0x%08X in RAM (every 0x%X bytes read back)",
        OperationName(operation), kPattern, verifyStride);
  return r.stackBytes;
}

UINT32 CheckRomTest(const BASE_MEMORY_TEST_PPI* test) {
  // The first word of the ROM that does not happen to hold the pattern.
  UINT32 expected = 0;
  UINT32 sum = 0;
  for (UINT32 a = kBiosRom; a < kBiosRom + kBiosRomBytes; a += 4) {
    UINT32 word = *reinterpret_cast<const volatile UINT32*>(a);
    sum += word;
    if (expected == 0 && word != kPattern) {
      expected = a;
    }
  }
  MemoryTestResult r = RunMemoryTest(test, kBiosRom, kBiosRomBytes, MemoryTestOpExtensive);
  UINT32 sumAfter = 0;
  for (UINT32 a = kBiosRom; a < kBiosRom + kBiosRomBytes; a += 4) {
    sumAfter += *reinterpret_cast<const volatile UINT32*>(a);
  }
  Check(r.status == EFI_DEVICE_ERROR && r.errorAddress == expected && expected != 0,
        "memtest on the ROM 0x%X fails with EFI_DEVICE_ERROR (0x%X) at 0x%llX, expected 0x%X",
        kBiosRom, r.status, r.errorAddress, expected);
  Check(r.statusCodes == 2 && HasCode(r, 0, kProgressType, kProgressValue) &&
            HasCode(r, 1, kErrorType, kErrorValue),
        "memtest on the ROM reports progress 0x%X/0x%X, then error 0x%X/0x%X (%u codes)",
        kProgressType, kProgressValue, kErrorType, kErrorValue, r.statusCodes);
  Check(sumAfter == sum, "memtest: the ROM ignored the writes (checksum 0x%08X)", sumAfter);
  return r.stackBytes;
}

void CheckMemoryTest(const BASE_MEMORY_TEST_PPI* test, const MemoryMap& map,
                     const LoadedImage& image, UINT64 extensiveBytes) {
  UINT64 begin = kRamTestBegin;
  // Above the image when it was loaded into the RAM the test would cover; an image that
  // runs in place from flash is not in the way.
  UINT64 imageEnd = UINT64{image.base} + image.size;
  if (begin < imageEnd && image.base < begin + kQuickBytes) {
    begin = (imageEnd + kQuickStride - 1) & ~UINT64{kQuickStride - 1};
  }
  UINT64 end = map.UsableEnd(begin);
  if (!Check(end >= begin + kQuickBytes, "memtest: usable RAM from 0x%llX to 0x%llX", begin, end)) {
    return;
  }
  UINT32 deepest = CheckRamTest(test, begin, kQuickBytes, MemoryTestOpQuick, kQuickStride);
  if (extensiveBytes > kQuickBytes) {
    extensiveBytes = kQuickBytes;
  }
  UINT32 stack = CheckRamTest(test, begin, extensiveBytes, MemoryTestOpExtensive, 4);
  deepest = stack > deepest ? stack : deepest;
  stack = CheckRomTest(test);
  deepest = stack > deepest ? stack : deepest;
  Print("stack BaseMemoryTest %u bytes\n", deepest);
  PrintOwnStack("BaseMemoryTest", gCallStack);
}

void CheckMemoryInfo(const PLATFORM_MEMORY_INFO_PPI* info) {
  ArmStretch("fixed_value");
  CallResult fixed =
      CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(info->GetFixedValue), 0, nullptr);
  Check(fixed.value == 0x4000, "GetFixedValue returns 0x%X, expected 0x4000", fixed.value);
  Print("stack GetFixedValue %u bytes\n", fixed.stackBytes);
  PrintOwnStack("GetFixedValue", gCallStack);

  UINT32 args[] = {Arg(PeiServices())};
  ArmStretch("top_of_low_usable_memory");
  CallResult top = CallOnProbeStack(
      gCallStack, reinterpret_cast<const void*>(info->GetTopOfLowUsableMemory), 1, args);
  UINT16 register0B0 = PciRead16(kHostBridge, 0xB0);
  UINT32 expected = UINT32{static_cast<UINT16>(register0B0 & 0xFFF0)} << 16;
  Check(top.value == expected,
        "GetTopOfLowUsableMemory returns 0x%X; 0:0.0 reg 0xB0 reads 0x%04X, so 0x%X", top.value,
        register0B0, expected);
  Print("stack GetTopOfLowUsableMemory %u bytes\n", top.stackBytes);
  PrintOwnStack("GetTopOfLowUsableMemory", gCallStack);
}

void BeforeReset(UINT8 value) {
  Print("stack ResetSystem %u bytes\n", gCallStack.HighWater());
  PrintOwnStack("ResetSystem", gCallStack);
  Print("reset: port 0xCF9 <- 0x%02X\n", value);
}

}  // namespace

void CheckServices(const MemoryMap& map, const LoadedImage& image, UINT64 extensiveBytes) {
  const auto* stall = static_cast<const EFI_PEI_STALL_PPI*>(Locate(gEfiPeiStallPpiGuid));
  if (Check(stall != nullptr && stall->Resolution == 1, "stall PPI located, resolution %u",
            stall != nullptr ? stall->Resolution : 0)) {
    CheckStall(stall);
  }
  const auto* test = static_cast<const BASE_MEMORY_TEST_PPI*>(Locate(gBaseMemoryTestPpiGuid));
  if (Check(test != nullptr, "BaseMemoryTestPpi located")) {
    CheckMemoryTest(test, map, image, extensiveBytes);
  }
  const auto* info =
      static_cast<const PLATFORM_MEMORY_INFO_PPI*>(Locate(gPlatformMemoryInfoPpiGuid));
  if (Check(info != nullptr, "PlatformMemoryInfoPpi located")) {
    CheckMemoryInfo(info);
  }
}

void CheckReset() {
  const auto* reset = static_cast<const EFI_PEI_RESET_PPI*>(Locate(gEfiPeiResetPpiGuid));
  Check(reset != nullptr, "reset PPI located");
  // QEMU's exit status says it too: 0 only for a clean run that the module reset.
  if (FailedChecks() != 0) {
    Print("reset: not attempted after %u failed checks\n", FailedChecks());
    AbortRun();
  }
  PrintSummary();
  Print("reset: calling ResetSystem; QEMU must exit on the guest reset\n");
  gBeforeResetControlWrite = BeforeReset;
  UINT32 args[] = {Arg(PeiServices())};
  ArmStretch("reset");
  CallResult r =
      CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(reset->ResetSystem), 1, args);
  gBeforeResetControlWrite = nullptr;
  Check(false, "ResetSystem returned 0x%X: no reset took place", r.value);
  AbortRun();
}

}  // namespace q35
