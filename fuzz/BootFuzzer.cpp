// The whole boot from the input: the hardware's power-on values, the PM timer's readings,
// the boot mode, which other modules' PPIs exist, the "BootState" variable, service and
// PPI failures and warnings (by call number; a failure before or after the call's work),
// scripted hook answers and the memory map.
// The entry runs with the recording hook set, then permanent memory is installed.
//
// Whatever the input, the entry and the callback end, and the trace keeps the rules that
// do not depend on it:
// - the stall PPI is the first thing installed, before any hardware access, unless a
//   hook took that step (or the whole entry);
// - the master boot-mode PPI is installed at most once; the memory-discovered notification
//   is registered at most once, twice only where a NotifyPpi kept a registration that it
//   reported as failed (the entry then registers its constant list as well), and the
//   callback runs at most once for each registration;
// - no access reaches the chipset register block, the PM block or the GPIO block before
//   the LPC bridge has been given that block's base and decode enable;
// - every read-modify-write writes back at the width and address it read.
//
// Input layout (little-endian; missing bytes read as zero):
//   u8 ppis      bit 0 no variable PPI, bit 1 no consumer PPI, bit 2 no cache PPI,
//                bit 3 register 0xF0 reads back `rcba`, bit 4 no "BootState" variable,
//                bit 5 GetVariable returns `variableStatus`
//   u32 bootMode, u16 pm1aSts, u16 pm1aCnt, u8 lpcA2, u8 lpcA4, u8 rcrb1AA, u32 rcba,
//   u16 mchB0, u32 timerStart, u32 timerStep, u8 n + n x u32 timer readings (n <= 16),
//   u8 n + n bytes of variable data (n <= 8), u32 variableStatus,
//   u8 n + n x {u8 call, u8 nth, u32 status} faults (n <= 8; bit 7 of `call`: the call
//     does its work and writes its outputs before it returns `status`),
//   u8 n + n x {u8 hook, u8 what, u32 result, u32 status, u32 flag} hook answers
//     (n <= 16; `what` bit 0 writes status, bit 1 writes the flag, bit 2 repeats it),
//   u8 n + n x {u32 type, u64 start, u64 length} memory resources (n <= 8)
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"
#include "module/core/EntrySequence.h"
#include "module/interface/Guids.h"
#include "module/interface/PpiLists.h"
#include "sim/Board.h"
#include "sim/RecordingHooks.h"
#include "sim/foundation/HobBuilder.h"

namespace {

constexpr uint32_t kMmconfigBase = 0xE000'0000;
constexpr uint32_t kMmconfigEnd = 0xF000'0000;
constexpr uint32_t kRcbaRegister = 0xE00F'80F0;
constexpr uint32_t kLpcPmBase = 0xE00F'8040;
constexpr uint32_t kLpcAcpiControl = 0xE00F'8044;
constexpr uint32_t kLpcGpioBase = 0xE00F'8048;
constexpr uint32_t kLpcGpioControl = 0xE00F'804C;
constexpr uint64_t kPmPorts = 0x400;
constexpr uint64_t kGpioPorts = 0x500;

void ApplyInput(fuzz::ByteReader& in, sim::Board& board, sim::HookScript& script) {
  auto ppis = in.Read<uint8_t>();
  board.foundation.bootMode = in.Read<uint32_t>();
  board.pm.pm1aStatus = in.Read<uint16_t>();
  board.pm.pm1aControl = in.Read<uint16_t>();
  board.pci.Write(sim::kLpcBridge, 0xA2, 1, in.Read<uint8_t>());
  board.pci.Write(sim::kLpcBridge, 0xA4, 1, in.Read<uint8_t>());
  board.rcrb.Write(0x1AA, 1, in.Read<uint8_t>());
  auto rcba = in.Read<uint32_t>();
  if ((ppis & 0x08) != 0) {
    board.pci.SetReadback32(sim::kLpcBridge, 0xF0, rcba);
  }
  board.pci.Write(sim::kHostBridge, 0xB0, 2, in.Read<uint16_t>());
  board.pm.timerStart = in.Read<uint32_t>();
  board.pm.timerStep = in.Read<uint32_t>();
  for (int n = in.Read<uint8_t>() % 17; n > 0; --n) {
    board.pm.timerScript.push_back(in.Read<uint32_t>());
  }

  std::vector<uint8_t> variable = in.Bytes(in.Read<uint8_t>() % 9);
  auto variableStatus = in.Read<uint32_t>();
  if ((ppis & 0x10) == 0) {
    board.otherPpis.SetBootState(variable);
  }
  if ((ppis & 0x20) != 0) {
    board.otherPpis.variableStatus = variableStatus;
  }

  for (int n = in.Read<uint8_t>() % 9; n > 0; --n) {
    auto callByte = in.Read<uint8_t>();
    auto call = static_cast<sim::CallName>((callByte & 0x7F) %
                                           static_cast<int>(sim::CallName::HookModuleEntry));
    bool afterWork = (callByte & 0x80) != 0;
    auto nth = in.Read<uint8_t>();
    board.faultInjector.faults.push_back({call, nth, in.Read<uint32_t>(), afterWork});
  }

  for (int n = in.Read<uint8_t>() % 17; n > 0; --n) {
    int hook = in.Read<uint8_t>() % sim::kHookPointCount;
    auto what = in.Read<uint8_t>();
    sim::HookAnswer answer;
    answer.result = in.Read<uint32_t>();
    auto status = in.Read<uint32_t>();
    auto flag = in.Read<uint32_t>();
    if ((what & 1) != 0) answer.status = status;
    if ((what & 2) != 0) answer.flag = flag;
    script.answers[hook].push_back(answer);
    script.repeatLast[hook] = (what & 4) != 0;
  }

  sim::HobBuilder hobs;
  for (int n = in.Read<uint8_t>() % 9; n > 0; --n) {
    auto type = in.Read<uint32_t>();
    auto start = in.Read<uint64_t>();
    hobs.AddResource(type, start, in.Read<uint64_t>());
  }
  board.foundation.hobList = hobs.Build();

  board.InstallOtherModulePpis((ppis & 0x01) == 0, (ppis & 0x02) == 0, (ppis & 0x04) == 0);
}

bool IsCall(const sim::Event& e, sim::CallName name) {
  return e.op == sim::Op::Call && e.call == name;
}

void CheckStallFirst(const sim::Board& board) {
  std::span<const sim::Event> events = board.trace.Events();
  fuzz::Require(board, !events.empty() && IsCall(events[0], sim::CallName::HookModuleEntry),
                "the entry does not start with HookModuleEntry");
  if (events[0].status == 0) {
    fuzz::Require(board, events.size() == 1, "the entry goes on after HookModuleEntry took it");
    return;
  }
  fuzz::Require(board, events.size() > 2 && IsCall(events[1], sim::CallName::HookInstallStallPpi),
                "HookInstallStallPpi is not the second step");
  if (events[1].status != 0) {
    fuzz::Require(
        board, IsCall(events[2], sim::CallName::InstallPpi) && events[2].pointer == mStallPpiList,
        "the stall PPI is not installed first");
  }
}

void CheckMasterBootModeInstalledOnce(const sim::Board& board) {
  int installs = 0;
  for (const sim::Event& e : board.trace.Events()) {
    installs += IsCall(e, sim::CallName::InstallPpi) && e.pointer == mMasterBootModePpiList;
  }
  int installed = 0;
  for (const sim::Foundation::InstalledPpi& ppi : board.foundation.Ppis()) {
    installed += sim::GuidEquals(*ppi.descriptor->Guid, gEfiPeiMasterBootModePpiGuid);
  }
  fuzz::Require(board, installs <= 1 && installed <= 1,
                "the master boot-mode PPI is installed more than once");
}

void CheckNotificationRegisteredOnce(const sim::Board& board) {
  size_t registered = 0;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* notify : board.foundation.Notifications()) {
    registered += sim::GuidEquals(*notify->Guid, gEfiPeiMemoryDiscoveredPpiGuid);
  }
  bool keptAFailedRegistration = false;
  for (const sim::Fault& fault : board.faultInjector.faults) {
    keptAFailedRegistration =
        keptAFailedRegistration ||
        (fault.call == sim::CallName::NotifyPpi && fault.afterWork && EFI_ERROR(fault.status));
  }
  fuzz::Require(board, registered <= (keptAFailedRegistration ? 2u : 1u),
                "the memory-discovered notification is registered more than once");
  fuzz::Require(board, board.foundation.CallbackResults().size() <= registered,
                "the memory-discovered callback runs more often than it was registered");
}

void CheckBasesFirst(const sim::Board& board) {
  bool rcba = false, pmBase = false, acpiEnable = false, gpioBase = false, gpioEnable = false;
  for (const sim::Event& e : board.trace.Events()) {
    bool mmio = e.op == sim::Op::MmioRead || e.op == sim::Op::MmioWrite;
    bool io = e.op == sim::Op::IoRead || e.op == sim::Op::IoWrite;
    if (mmio) {
      fuzz::Require(board, rcba || (e.address >= kMmconfigBase && e.address < kMmconfigEnd),
                    "the chipset register block is reached before its base is programmed");
    }
    if (io && e.address >= kPmPorts && e.address < kPmPorts + 0x80) {
      fuzz::Require(board, pmBase && acpiEnable,
                    "the PM block is reached before its base and decode are programmed");
    }
    if (io && e.address >= kGpioPorts && e.address < kGpioPorts + 0x40) {
      fuzz::Require(board, gpioBase && gpioEnable,
                    "the GPIO block is reached before its base and decode are programmed");
    }
    if (e.op == sim::Op::MmioWrite) {
      rcba = rcba || (e.address == kRcbaRegister && e.width == 32);
      pmBase = pmBase || e.address == kLpcPmBase;
      acpiEnable = acpiEnable || (e.address == kLpcAcpiControl && (e.value & 0x80) != 0);
      gpioBase = gpioBase || e.address == kLpcGpioBase;
      gpioEnable = gpioEnable || (e.address == kLpcGpioControl && (e.value & 0x10) != 0);
    }
  }
}

bool IsBaseLookup(const sim::Event& e) {
  return e.op == sim::Op::MmioRead && e.address == kRcbaRegister && e.width == 32;
}

// A read followed, in its address space, by a write over any of its bytes is a
// read-modify-write: the write must be at the address and width of the read. The reads
// of register 0xF0 that find the chipset register block before each of its accesses are
// no part of it.
void CheckReadModifyWrites(const sim::Board& board) {
  std::span<const sim::Event> events = board.trace.Events();
  for (size_t i = 0; i < events.size(); ++i) {
    const sim::Event& read = events[i];
    bool mmio = read.op == sim::Op::MmioRead;
    if (!(mmio || read.op == sim::Op::IoRead) || IsBaseLookup(read)) {
      continue;
    }
    for (size_t j = i + 1; j < events.size(); ++j) {
      const sim::Event& next = events[j];
      bool sameSpace = mmio ? (next.op == sim::Op::MmioRead || next.op == sim::Op::MmioWrite)
                            : (next.op == sim::Op::IoRead || next.op == sim::Op::IoWrite);
      if (!sameSpace || IsBaseLookup(next)) {
        continue;
      }
      bool write = next.op == sim::Op::MmioWrite || next.op == sim::Op::IoWrite;
      bool overlaps = next.address < read.address + read.width / 8 &&
                      read.address < next.address + next.width / 8;
      if (write && overlaps) {
        fuzz::Require(board, next.address == read.address && next.width == read.width,
                      "a read-modify-write writes back at another width or address");
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::Board board;
  sim::BoardScope scope(board);
  sim::HookScript script;
  fuzz::ByteReader in(data, size);
  ApplyInput(in, board, script);
  board.hookScript = &script;

  PlatformPeimEntryWithHooks(nullptr, board.PeiServices(), &sim::kRecordingHooks);
  board.foundation.InstallMemoryDiscovered();

  CheckStallFirst(board);
  CheckMasterBootModeInstalledOnce(board);
  CheckNotificationRegisteredOnce(board);
  CheckBasesFirst(board);
  CheckReadModifyWrites(board);
  return 0;
}
