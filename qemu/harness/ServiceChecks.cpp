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
#include "StallBound.h"
#include "Stretch.h"
#include "module/interface/Guids.h"
#include "module/platform/PublishedPpis.h"
#include "module/platform/RegisterMap.h"

namespace q35 {
namespace {

// Every run must last at least as long as asked. For the upper bound the run least over
// counts (StallBound.h); when the host disturbed every one of the first runs, more runs
// follow, up to the limit.
constexpr UINT32 kStallRuns = 5;
constexpr UINT32 kStallRunLimit = 25;
// The timer reads after each run: the shortest of a few, each a short call that the host
// may interrupt too.
constexpr UINT32 kTimerReadRuns = 3;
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

void PrintMilliPercent(INT32 value) {
  UINT32 magnitude = value < 0 ? static_cast<UINT32>(-value) : static_cast<UINT32>(value);
  Print("%c%u.%03u%%", value < 0 ? '-' : '+', magnitude / 1000, magnitude % 1000);
}

// What a stall costs beyond its wait: the same call path to the two reads of the module's
// PM timer that every stall makes besides the ones it waits with (the one that starts the
// count and the one that finds it reached).
EFI_STATUS EFIAPI TwoTimerReads(const EFI_PEI_SERVICES** services, const EFI_PEI_STALL_PPI*,
                                UINTN) {
  const EFI_PEI_CPU_IO_PPI* cpuIo = (*services)->CpuIo;
  cpuIo->IoRead32(services, cpuIo, PmBase + PM1_TMR);
  cpuIo->IoRead32(services, cpuIo, PmBase + PM1_TMR);
  return EFI_SUCCESS;
}

// Timed as the stall is (CallOnProbeStack's timed part), on the stack the stall ran on.
UINT64 MeasureTimerReads(const EFI_PEI_STALL_PPI* stall) {
  UINT64 shortest = ~UINT64{0};
  for (UINT32 run = 0; run < kTimerReadRuns; ++run) {
    UINT32 args[] = {Arg(PeiServices()), Arg(stall), 0};
    UINT64 start = HpetCounter();
    CallOnStack(gCallStack.Top(), reinterpret_cast<const void*>(TwoTimerReads), 3, args);
    UINT64 ns = HpetNanoseconds(HpetCounter() - start);
    shortest = ns < shortest ? ns : shortest;
  }
  return shortest;
}

void CheckStall(const EFI_PEI_STALL_PPI* stall) {
  UINT32 deepest = 0;
  for (UINT32 microseconds : kStallRequests) {
    UINT64 asked = UINT64{microseconds} * 1000;
    StallRun runs[kStallRunLimit];
    UINT64 longest = 0;
    bool allSuccess = true;
    UINT32 count = 0;
    while (count < kStallRuns ||
           (microseconds >= kStallBoundFrom && count < kStallRunLimit &&
            JudgeStall(asked, runs, count).bestOverMilliPercent > kStallBoundMilliPercent)) {
      UINT32 args[] = {Arg(PeiServices()), Arg(stall), microseconds};
      UINT64 ticks = 0;
      // The first run of each request is a stretch of the access trace: the later runs
      // repeat the same call, and their timer reads would be most of the trace.
      if (count == 0) {
        ArmStretch("stall %u", microseconds);
      }
      CallResult r = CallOnProbeStack(gCallStack, reinterpret_cast<const void*>(stall->Stall), 3,
                                      args, &ticks);
      UINT64 ns = HpetNanoseconds(ticks);
      runs[count++] = {ns, MeasureTimerReads(stall)};
      longest = ns > longest ? ns : longest;
      allSuccess &= r.value == EFI_SUCCESS;
      deepest = r.stackBytes > deepest ? r.stackBytes : deepest;
    }
    StallVerdict v = JudgeStall(asked, runs, count);
    Print("stall %u us: shortest %llu ns (", microseconds, v.shortestNs);
    PrintMilliPercent(OverMilliPercent(v.shortestNs, asked));
    Print("), longest %llu ns (", longest);
    PrintMilliPercent(OverMilliPercent(longest, asked));
    Print(") over %u runs; net of the timer reads after each run, at best %llu ns (", count,
          v.bestNetNs);
    PrintMilliPercent(v.bestOverMilliPercent);
    Print(")\n");
    if (count > kStallRuns) {
      Print("stall %u us: %u more runs: the first %u were all more than 1%% over, net\n",
            microseconds, count - kStallRuns, kStallRuns);
    }
    Check(allSuccess && v.neverShorter,
          "stall %u us: EFI_SUCCESS and never shorter (shortest %llu ns)", microseconds,
          v.shortestNs);
    // Net of what the timing and the stall's own timer reads cost: under KVM each HPET and
    // PM-timer read leaves the guest, and on a loaded nested host that costs tens of
    // microseconds or more.
    if (microseconds >= kStallBoundFrom) {
      Check(v.bestOverMilliPercent <= kStallBoundMilliPercent,
            "stall %u us: at most 1%% over, net of the timer reads after the run (shortest %llu "
            "ns, best net %llu ns)",
            microseconds, v.shortestNs, v.bestNetNs);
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
