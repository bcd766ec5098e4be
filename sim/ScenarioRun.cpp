/*
 * Prepares a simulated board from a scenario, runs the module's entry on it and gathers what the
 * module returned. Run first calls Apply, which loads the registers, RAM faults, HOB list, hook
 * answers and processor into the board; then come the entry, the memory-discovered step and the
 * scenario's service calls, in that order, because the calls look up PPIs in the Foundation that
 * earlier steps may have installed. Module code runs inside named stretches that a replaying board
 * matches with its recording. The board is shared state throughout, so effects of one step carry
 * over into the next.
 */
#include "ScenarioRun.h"

#include <cstring>
#include <string>
#include <utility>

#include "module/core/EntrySequence.h"
#include "module/interface/Guids.h"
#include "module/platform/PublishedPpis.h"
#include "module/platform/RegisterMap.h"
#include "sim/Replay.h"
#include "sim/foundation/HobBuilder.h"

namespace sim {
namespace {

// The chipset register block byte whose bit 5 the module probes.
constexpr uint32_t kRcrbProbedByte = 0x1AA;

// What the error address holds before a memory test; any other value afterwards means
// the module wrote it.
constexpr EFI_PHYSICAL_ADDRESS kErrorAddressUnwritten = 0xAFAF'AFAF'AFAF'AFAFull;

// The module reads a resource descriptor's fields whatever length the HOB claims: zero
// bytes past the end HOB keep those reads inside the buffer.
constexpr size_t kHobListSlack = sizeof(EFI_HOB_RESOURCE_DESCRIPTOR);

// A call's stretch of module code, named as the q35 harness names it ("stall 1000",
// "memory_test 0x1000000 0x1000000 quick"), so that a replay holds each to its recording.
std::string StretchName(const CallSpec& call) {
  switch (call.service) {
    case Service::Stall:
      return "stall " + std::to_string(call.microseconds);
    case Service::MemoryTest: {
      // An operation outside the four named ones leaves the pointer null, and the name then
      // carries its number in hex, so such calls still get distinct names.
      const char* operation = call.operation == MemoryTestOpIgnore      ? "ignore"
                              : call.operation == MemoryTestOpQuick     ? "quick"
                              : call.operation == MemoryTestOpSparse    ? "sparse"
                              : call.operation == MemoryTestOpExtensive ? "extensive"
                                                                        : nullptr;
      return "memory_test " + Hex(call.begin) + " " + Hex(call.length) + " " +
             (operation != nullptr ? std::string(operation) : Hex(call.operation));
    }
    default:
      return ToString(call.service);
  }
}

}  // namespace

// Does nothing unless the board is replaying, so callers need not check for that themselves.
void ScenarioRun::BeginStretch(std::string name) {
  if (Replay* replay = board_.Replaying()) replay->BeginStretch(std::move(name));
}

// Closes the stretch opened last; ran is false when the module code it was opened for turned out
// not to be called.
void ScenarioRun::EndStretch(bool ran) {
  if (Replay* replay = board_.Replaying()) replay->EndStretch(ran);
}

// Only stores its arguments; the board stays untouched until Apply.
ScenarioRun::ScenarioRun(Board& board, Scenario scenario, const BoardHookSet& hooks)
    : board_(board), scenario_(std::move(scenario)), hooks_(hooks) {}

// Takes effect once per object. A second pass would append the hook answers and RAM faults again
// and overwrite registers the module has since changed.
void ScenarioRun::Apply() {
  if (applied_) {
    return;
  }
  applied_ = true;
  const Scenario& s = scenario_;
  Foundation& foundation = board_.foundation;
  foundation.bootMode = s.bootMode;

  // Hardware at power-on or wake.
  board_.pm.pm1aStatus = s.pm1aStatus;
  board_.pm.pm1aControl = s.pm1aControl;
  board_.pm.timerStart = s.timerStart;
  board_.pm.timerStep = s.timerStep;
  board_.pm.timerScript = s.timerReads;
  board_.pci.Write(kLpcBridge, GEN_PMCON_2, 1, s.lpcA2);
  board_.pci.Write(kLpcBridge, GEN_PMCON_3, 1, s.lpcA4);
  board_.pci.Write(kHostBridge, TOLUD, 2, s.mchB0);
  if (s.rcbaReadback) {
    board_.pci.SetReadback32(kLpcBridge, RCBA, *s.rcbaReadback);
  }
  board_.rcrb.Write(kRcrbProbedByte, 1, s.rcrb1AA);
  SuperIoChip* chips[] = {&board_.superIo2E, &board_.superIo4E};
  // Entries are matched to chips by position, not by port: with the single entry {0x4E, 0x77},
  // superIo2E is configured at 0x4E and superIo4E is switched off, keeping its own port and key.
  for (size_t i = 0; i < std::size(chips); ++i) {
    if (i < s.superIo.size()) {
      chips[i]->Configure(true, s.superIo[i].indexPort, s.superIo[i].entryKey);
    } else {
      chips[i]->Configure(false, chips[i]->IndexPort(), chips[i]->EntryKey());
    }
  }
  board_.gpio.present = s.gpioPresent;
  board_.gpio.inputs = s.gpioInputs;
  board_.gpio.inputs2 = s.gpioInputs2;
  for (const auto& [offset, value] : s.gpioPowerOn) {
    board_.gpio.SetPowerOn(offset, value);
  }
  for (const RamFaultSpec& fault : s.ramFaults) {
    // A stuck word uses start and value and ignores length; a read-only range uses start and
    // length and ignores value.
    if (fault.stuck) {
      board_.ram.AddStuckWord(static_cast<uint32_t>(fault.start), fault.value);
    } else {
      board_.ram.AddReadOnly(fault.start, fault.length);
    }
  }

  // The HOB list, as given or built from the memory map.
  std::vector<uint8_t> hobList;
  // A list given by the scenario is taken byte for byte, and the memory map is then not consulted.
  // The builder gets the same boot mode as the Foundation, so the two agree.
  if (s.hobs) {
    hobList = *s.hobs;
  } else {
    HobBuilder hobs(s.bootMode);
    for (const MemoryRegion& region : s.memory) {
      hobs.AddResource(region.type, region.start, region.length);
    }
    hobList = hobs.Build();
  }
  if (!hobList.empty()) {
    // The length is kept from before the padding, since the end HOB is found from it. The resize
    // has to come before any address is taken, as it may reallocate the buffer.
    size_t size = hobList.size();
    hobList.resize(size + kHobListSlack, 0);
    if (!s.hobs) {
      // The handoff HOB says where the list ends, in the buffer it now lives in.
      auto* handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(hobList.data());
      handoff->EfiEndOfHobList =
          reinterpret_cast<uintptr_t>(hobList.data()) + size - sizeof(EFI_HOB_GENERIC_HEADER);
    }
  }
  // Moving hands over the buffer itself, which keeps the end address stored in the handoff HOB
  // valid; a copy would leave it pointing into the local vector.
  foundation.hobList = std::move(hobList);

  board_.faultInjector.faults = s.faults;
  script_.boardHooks = hooks_.hooks;
  for (const HookSpec& hook : s.hooks) {
    for (const HookAnswer& answer : hook.answers) {
      script_.Add(hook.hook, answer);
    }
    // Two entries for the same hook add their answers together in order, and the later entry's
    // repeat flag wins.
    script_.repeatLast[HookScript::Index(hook.hook)] = hook.repeat;
  }
  // The board receives a pointer to a member of this object, so this object must outlive any hook
  // call made through the board.
  board_.hookScript = &script_;

  // The other modules' variable store.
  if (s.bootState.present) {
    board_.otherPpis.SetBootState(s.bootState.data);
  }
  // Passed on whether or not the variable exists, so a scenario can set a status without giving
  // any data.
  board_.otherPpis.variableStatus = s.bootState.status;

  // The processor whose MTRRs the cache PPI programs.
  mtrr::MtrrState cpu = OtherModulePpis::DefaultMtrrsAtPowerOn();
  cpu.variableCount = s.cpu.variableMtrrs;
  cpu.physicalAddressBits = s.cpu.physicalAddressBits;
  // Overrides the power-on defaults by register index. An index that matches no fixed-range
  // register changes nothing, and for a repeated index the last value holds.
  for (const auto& [index, value] : s.cpu.fixedMtrrs) {
    for (uint32_t reg = 0; reg < mtrr::kFixedRangeCount; ++reg) {
      if (mtrr::kFixedRangeRegisters[reg].index == index) cpu.fixed[reg] = value;
    }
  }
  board_.otherPpis.SetProcessor(cpu);
}

RunResult ScenarioRun::Run() {
  Apply();
  const Scenario& s = scenario_;
  RunResult result;
  result.board = hooks_.name;
  // Read before the entry runs, so a boot mode the module changes later does not show up here.
  result.bootModeAtEntry = board_.foundation.bootMode;
  // Updated ahead of each phase so that a RunStopped message can name where the run ended, for
  // example with the prefix "calls[2]".
  std::string step = "the entry";
  try {
    board_.InstallOtherModulePpis(s.variablePpi, s.consumerPpi, false);
    BeginStretch("entry boot_mode " + Hex(board_.foundation.bootMode));
    result.entryStatus =
        PlatformPeimEntryWithHooks(nullptr, board_.PeiServices(), &kRecordingHooks);
    EndStretch(true);

    // Permanent memory: the cache PPI comes first, so that the callback finds it.
    step = "the memory-discovered callback";
    if (s.cachePpi) {
      board_.foundation.InstallForeign(board_.otherPpis.CachePpiList());
    }
    if (s.memoryDiscovered) {
      // Earlier steps may already have left callback results. With one result before the install,
      // a count of two afterwards means the callback ran, and index 1 holds its status.
      size_t before = board_.foundation.CallbackResults().size();
      BeginStretch("callback");
      board_.foundation.InstallMemoryDiscovered();
      bool ran = board_.foundation.CallbackResults().size() > before;
      EndStretch(ran);
      if (ran) {
        result.callbackStatus = board_.foundation.CallbackResults()[before];
      }
    }

    for (size_t i = 0; i < s.calls.size(); ++i) {
      step = "calls[" + std::to_string(i) + "] (" + ToString(s.calls[i].service) + ")";
      BeginStretch(StretchName(s.calls[i]));
      result.calls.push_back(Call(s.calls[i]));
      // Call reports EFI_NOT_FOUND when the PPI or its function is missing, in which case no
      // module code ran in this stretch.
      EndStretch(result.calls.back().status != EFI_NOT_FOUND);
    }
  } catch (const RunStopped& stopped) {
    throw RunStopped(step + ": " + stopped.what());
  }
  return result;
}

// Looks the PPI up afresh for each call, so a service installed or replaced during the run is the
// one used.
CallResult ScenarioRun::Call(const CallSpec& spec) {
  CallResult result;
  result.service = spec.service;
  result.spec = spec;
  const EFI_PEI_SERVICES** services = board_.PeiServices();
  auto locate = [&](const EFI_GUID& guid) { return board_.foundation.Locate(guid); };

  switch (spec.service) {
    case Service::Stall: {
      auto* ppi = static_cast<const EFI_PEI_STALL_PPI*>(locate(gEfiPeiStallPpiGuid));
      if (ppi == nullptr || ppi->Stall == nullptr) {
        result.status = EFI_NOT_FOUND;
        break;
      }
      // The counter runs on over the whole run, so the difference gives this stall's share: 100
      // before and 140 after is 40 reads.
      uint64_t before = board_.pm.timerReads;
      result.status = ppi->Stall(services, ppi, spec.microseconds);
      result.timerReads = board_.pm.timerReads - before;
      break;
    }
    case Service::Reset: {
      auto* ppi = static_cast<const EFI_PEI_RESET_PPI*>(locate(gEfiPeiResetPpiGuid));
      if (ppi == nullptr || ppi->ResetSystem == nullptr) {
        result.status = EFI_NOT_FOUND;
        break;
      }
      result.status = ppi->ResetSystem(services);
      break;
    }
    case Service::MemoryTest: {
      auto* ppi = static_cast<const BASE_MEMORY_TEST_PPI*>(locate(gBaseMemoryTestPpiGuid));
      if (ppi == nullptr || ppi->BaseMemoryTest == nullptr) {
        result.status = EFI_NOT_FOUND;
        break;
      }
      EFI_PHYSICAL_ADDRESS errorAddress = kErrorAddressUnwritten;
      result.status = ppi->BaseMemoryTest(services, ppi, spec.begin, spec.length, spec.operation,
                                          &errorAddress);
      if (errorAddress != kErrorAddressUnwritten) {
        result.errorAddress = errorAddress;
      }
      break;
    }
    case Service::FixedValue:
    case Service::TopOfLowUsableMemory: {
      auto* ppi = static_cast<const PLATFORM_MEMORY_INFO_PPI*>(locate(gPlatformMemoryInfoPpiGuid));
      // Both services live in one PPI, and only the function asked for is checked; a PPI lacking
      // the other one still answers.
      bool fixed = spec.service == Service::FixedValue;
      if (ppi == nullptr ||
          (fixed ? ppi->GetFixedValue == nullptr : ppi->GetTopOfLowUsableMemory == nullptr)) {
        result.status = EFI_NOT_FOUND;
        break;
      }
      result.value = fixed ? ppi->GetFixedValue() : ppi->GetTopOfLowUsableMemory(services);
      break;
    }
  }
  return result;
}

}  // namespace sim
