#include "Caching.h"

#include "mtrr/MtrrProgrammer.h"
#include "qemu/harness/Checks.h"
#include "qemu/harness/Console.h"
#include "qemu/harness/Cpu.h"
#include "qemu/harness/Mtrrs.h"

namespace q35 {
namespace {

constexpr UINT64 kOneMiB = 0x10'0000;
constexpr UINT64 kLegacyRam = 0xA'0000;  // the first 640 KiB

// Static storage: the programmer is too large for the start-up stack.
mtrr::Programmer gStartupProgrammer;

}  // namespace

bool EnableCaching(const MemoryMap& map, UINT32 romBase, UINT32 romSize) {
  UINT64 top = map.UsableEnd(kOneMiB) & ~(kOneMiB - 1);
  gStartupProgrammer.Start(ReadMtrrs());
  gStartupProgrammer.ResetCache();
  // The low RAM write-back, the first 640 KiB through the fixed ranges too; the code runs
  // from flash, cached as write-protected like the module's flash window.
  EFI_STATUS legacy = gStartupProgrammer.SetCache(0, kLegacyRam, mtrr::kWriteBack);
  EFI_STATUS ram = gStartupProgrammer.SetCache(0, top, mtrr::kWriteBack);
  EFI_STATUS rom = gStartupProgrammer.SetCache(romBase, romSize, mtrr::kWriteProtected);
  const mtrr::MtrrState& state = gStartupProgrammer.State();
  WriteMtrrs(state);
  for (UINT32 n = 0; n < state.variableCount; ++n) {
    const mtrr::VariablePair& pair = state.pairs[n];
    if ((pair.physMask & mtrr::kPhysMaskValid) != 0) {
      Print("caching: variable MTRR %u: PHYSBASE 0x%llX PHYSMASK 0x%llX\n", n, pair.physBase,
            pair.physMask);
    }
  }
  WriteCr0(ReadCr0() & ~(kCr0CacheDisable | kCr0NotWriteThrough));
  return Check(legacy == EFI_SUCCESS && ram == EFI_SUCCESS && rom == EFI_SUCCESS,
               "caching: RAM below 0x%llX write-back and the ROM write-protected in %u of %u "
               "variable MTRRs, the rest uncached, CR0.CD and CR0.NW clear (CR0 0x%08X; "
               "statuses 0x%X 0x%X 0x%X)",
               top, mtrr::PairsUsed(state), state.variableCount, ReadCr0(), legacy, ram, rom);
}

}  // namespace q35
