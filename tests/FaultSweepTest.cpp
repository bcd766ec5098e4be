// The fault sweep: every service and PPI call of the default boot (entry, then permanent
// memory and the callback, then the published services called as another module would),
// each with its number among the calls of that name, is listed in a table that a test
// holds to the calls the boot really makes. Then each call in turn fails on a fresh
// board: with an error, with a warning, with an error followed by a failure that the
// entry's last step reports, and with an error after the call has done its work and
// written its outputs. The boot must still end, the faulted call must really have
// returned the injected status, the entry's status must follow its recording rules for
// wherever the failed call sits, the memory-discovered notification must be registered
// unless the entry returned an error, the callback must run exactly as often as its
// notification got registered, the services must give their results, and no access may
// go unclaimed. Under the sanitized build a call through a null pointer, or any other
// memory fault, fails the case too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "module/interface/Guids.h"
#include "module/interface/PpiLists.h"
#include "module/platform/PublishedPpis.h"
#include "sim/foundation/HobBuilder.h"

namespace {

using sim::CallName;

constexpr EFI_STATUS kError = EFI_OUT_OF_RESOURCES;
constexpr EFI_STATUS kWarning = 0x0000'0004;   // nonzero with bit 31 clear
constexpr EFI_STATUS kLate = EFI_UNSUPPORTED;  // what a handled HookBoardInit reports

// Where a call sits decides what its failure does to the entry's status.
enum class Site {
  EntryRecorded,      // InstallPpi of the stall list, the entry's GetBootMode, NotifyPpi of
                      // the constant list: an error is the entry's status
  PlatformInstall,    // InstallPpi of the platform list: recorded, and without it no services
  VariableLookup,     // the entry's LocatePpi of the variable PPI: an error that leaves no PPI
                      // ends the entry
  NotifyCopyPool,     // AllocatePool of the notify copy: an error that leaves no block
                      // registers the constant list
  NotifyCopy,         // NotifyPpi of the copy: an error registers the constant list
  NotRecorded,        // inside PublishBootState: never reaches the entry's status
  Callback,           // the memory-discovered callback: never reaches the entry's status
  CallbackHobList,    // the callback's GetHobList: its status is the callback's result
  ServiceBootMode,    // the memory test's GetBootMode: an error tests as a full-configuration boot
  ServiceStatusCode,  // the memory test's ReportStatusCode: never changes its result
  ServiceConfigRead,  // the memory information's PciCfg.Read: an error gives the top 0
};

// How the call fails.
enum class Mode {
  Error,                 // returns an error and does nothing else
  Warning,               // does its work and returns a warning
  ErrorThenLateFailure,  // an error, and HookBoardInit, the entry's last step, reports kLate
  ErrorAfterWork,        // does its work, writes its outputs, then returns an error
};

struct SweptCall {
  CallName call;
  uint32_t nth;  // 1-based, among the calls of that name, in the order of the default boot
  Site site;

  bool operator==(const SweptCall&) const = default;
};

const char* const kSiteNames[] = {
    "EntryRecorded",   "PlatformInstall",   "VariableLookup",    "NotifyCopyPool",
    "NotifyCopy",      "NotRecorded",       "Callback",          "CallbackHobList",
    "ServiceBootMode", "ServiceStatusCode", "ServiceConfigRead",
};

void PrintTo(const SweptCall& c, std::ostream* os) {
  *os << sim::ToString(c.call) << " #" << c.nth << " at " << kSiteNames[static_cast<int>(c.site)];
}

// The calls of the default boot, in order. The cases are made from this table, not from a
// boot at program start: a module that breaks the boot fails the tests, and the list of
// tests can still be read.
const SweptCall kDefaultBootCalls[] = {
  // The entry.
    {CallName::InstallPpi,       1,  Site::EntryRecorded    }, // the stall list
    {CallName::GetBootMode,      1,  Site::EntryRecorded    },
    {CallName::LocatePpi,        1,  Site::VariableLookup   },
    {CallName::LocatePpi,        2,  Site::NotRecorded      }, // the consumer, in PublishBootState
    {CallName::GetVariable,      1,  Site::NotRecorded      },
    {CallName::GetBootMode,      2,  Site::NotRecorded      },
    {CallName::SetBootMode,      1,  Site::NotRecorded      },
    {CallName::SetFlag,          1,  Site::NotRecorded      },
    {CallName::InstallPpi,       2,  Site::PlatformInstall  },
    {CallName::AllocatePool,     1,  Site::NotifyCopyPool   },
    {CallName::NotifyPpi,        1,  Site::NotifyCopy       },
 // The memory-discovered callback.
    {CallName::LocatePpi,        3,  Site::Callback         }, // the cache PPI
    {CallName::ResetCache,       1,  Site::Callback         },
    {CallName::SetCache,         1,  Site::Callback         },
    {CallName::SetCache,         2,  Site::Callback         },
    {CallName::SetCache,         3,  Site::Callback         },
    {CallName::SetCache,         4,  Site::Callback         },
    {CallName::SetCache,         5,  Site::Callback         },
    {CallName::SetCache,         6,  Site::Callback         },
    {CallName::GetHobList,       1,  Site::CallbackHobList  },
    {CallName::SetCache,         7,  Site::Callback         },
    {CallName::SetCache,         8,  Site::Callback         },
    {CallName::SetCache,         9,  Site::Callback         },
    {CallName::SetCache,         10, Site::Callback         },
 // The published services: the good memory test, the bad one, the top of low memory.
    {CallName::GetBootMode,      3,  Site::ServiceBootMode  },
    {CallName::ReportStatusCode, 1,  Site::ServiceStatusCode},
    {CallName::GetBootMode,      4,  Site::ServiceBootMode  },
    {CallName::ReportStatusCode, 2,  Site::ServiceStatusCode},
    {CallName::ReportStatusCode, 3,  Site::ServiceStatusCode},
    {CallName::PciCfgRead,       1,  Site::ServiceConfigRead},
};

std::vector<uint8_t> DefaultHobList() {
  return sim::HobBuilder()
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x0, 0xA'0000)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, 0x7F70'0000)
      .AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED0'0000, 0x10'0000)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x1'0000'0000, 0x1'8000'0000)
      .Build();
}

// The memory tests that another module runs: a quick one over 1 MiB of good memory, and
// one over 1 MiB whose second tested word is stuck at 0, so that both status codes are
// reported.
constexpr EFI_PHYSICAL_ADDRESS kGoodRange = 0x100'0000;
constexpr EFI_PHYSICAL_ADDRESS kBadRange = 0x200'0000;
constexpr EFI_PHYSICAL_ADDRESS kStuckWord = kBadRange + 0x4'0000;
constexpr UINT64 kRangeLength = 0x10'0000;
constexpr EFI_PHYSICAL_ADDRESS kUntouched = 0xAFAF'AFAF'AFAF'AFAF;
constexpr UINT32 kTopOfLowUsableMemory = 0x7F00'0000;  // the board's register 0xB0, 0x7F01

// What the published services gave, when the module installed them.
struct ServiceResults {
  bool installed = false;
  EFI_STATUS goodTest = EFI_SUCCESS;
  EFI_PHYSICAL_ADDRESS goodErrorAddress = kUntouched;
  EFI_STATUS badTest = EFI_SUCCESS;
  EFI_PHYSICAL_ADDRESS badErrorAddress = kUntouched;
  UINT32 top = 0;
};

// Where the phases of a boot end in its trace.
struct BootPhases {
  size_t entryEnd = 0;
  size_t callbackEnd = 0;
};

// The default boot on `board`: "BootState" holds 1, every other module's PPI is there.
EFI_STATUS DefaultBoot(sim::Board& board, BootPhases* phases, ServiceResults* services) {
  board.InstallOtherModulePpis();
  board.otherPpis.SetBootState({1, 0, 0, 0});
  board.foundation.hobList = DefaultHobList();
  board.ram.AddStuckWord(kStuckWord, 0);
  EFI_STATUS status =
      PlatformPeimEntryWithHooks(nullptr, board.PeiServices(), &sim::kRecordingHooks);
  phases->entryEnd = board.trace.Events().size();
  board.foundation.InstallMemoryDiscovered();
  phases->callbackEnd = board.trace.Events().size();

  const auto* memoryTest =
      static_cast<const BASE_MEMORY_TEST_PPI*>(board.foundation.Locate(gBaseMemoryTestPpiGuid));
  const auto* memoryInfo = static_cast<const PLATFORM_MEMORY_INFO_PPI*>(
      board.foundation.Locate(gPlatformMemoryInfoPpiGuid));
  if (memoryTest != nullptr && memoryInfo != nullptr) {
    services->installed = true;
    services->goodTest =
        memoryTest->BaseMemoryTest(board.PeiServices(), memoryTest, kGoodRange, kRangeLength,
                                   MemoryTestOpQuick, &services->goodErrorAddress);
    services->badTest =
        memoryTest->BaseMemoryTest(board.PeiServices(), memoryTest, kBadRange, kRangeLength,
                                   MemoryTestOpQuick, &services->badErrorAddress);
    services->top = memoryInfo->GetTopOfLowUsableMemory(board.PeiServices());
  }
  return status;
}

Site SiteOf(const sim::Event& e, size_t index, const BootPhases& phases, bool variableLocated) {
  if (index >= phases.callbackEnd) {
    switch (e.call) {
      case CallName::GetBootMode:
        return Site::ServiceBootMode;
      case CallName::ReportStatusCode:
        return Site::ServiceStatusCode;
      default:
        return Site::ServiceConfigRead;
    }
  }
  if (index >= phases.entryEnd) {
    return e.call == CallName::GetHobList ? Site::CallbackHobList : Site::Callback;
  }
  switch (e.call) {
    case CallName::InstallPpi:
      return e.pointer == mStallPpiList      ? Site::EntryRecorded
             : e.pointer == mPlatformPpiList ? Site::PlatformInstall
                                             : Site::NotRecorded;
    case CallName::GetBootMode:
      return variableLocated ? Site::NotRecorded : Site::EntryRecorded;
    case CallName::LocatePpi:
      return sim::GuidEquals(e.guid, gEfiPeiReadOnlyVariablePpiGuid) ? Site::VariableLookup
                                                                     : Site::NotRecorded;
    case CallName::AllocatePool:
      return Site::NotifyCopyPool;
    case CallName::NotifyPpi:
      return e.args[1] != 0 ? Site::NotifyCopy : Site::EntryRecorded;
    default:
      return Site::NotRecorded;
  }
}

// Every service and PPI call of the default boot, in order.
std::vector<SweptCall> DefaultBootCalls() {
  sim::Board board;
  sim::BoardScope scope(board);
  BootPhases phases;
  ServiceResults services;
  DefaultBoot(board, &phases, &services);

  std::vector<SweptCall> calls;
  uint32_t counts[sim::kCallNameCount] = {};
  bool variableLocated = false;
  std::span<const sim::Event> events = board.trace.Events();
  for (size_t i = 0; i < events.size(); ++i) {
    const sim::Event& e = events[i];
    if (e.op != sim::Op::Call || sim::IsHook(e.call)) {
      continue;
    }
    uint32_t nth = ++counts[static_cast<int>(e.call)];
    Site site = SiteOf(e, i, phases, variableLocated);
    variableLocated = variableLocated || site == Site::VariableLookup;
    calls.push_back({e.call, nth, site});
  }
  return calls;
}

struct SweepCase {
  SweptCall swept;
  Mode mode;
};

EFI_STATUS FaultStatus(Mode mode) {
  return mode == Mode::Warning ? kWarning : kError;
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Error:
      return "Error";
    case Mode::Warning:
      return "Warning";
    case Mode::ErrorThenLateFailure:
      return "ErrorThenLateFailure";
    case Mode::ErrorAfterWork:
      return "ErrorAfterWork";
  }
  return "?";
}

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << sim::ToString(c.swept.call) << " #" << c.swept.nth << " -> "
      << sim::Hex(FaultStatus(c.mode))
      << (c.mode == Mode::ErrorThenLateFailure ? ", then HookBoardInit reports " + sim::Hex(kLate)
                                               : "")
      << (c.mode == Mode::ErrorAfterWork ? " after its work" : "");
}

std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const SweptCall& swept : kDefaultBootCalls) {
    for (Mode mode :
         {Mode::Error, Mode::Warning, Mode::ErrorThenLateFailure, Mode::ErrorAfterWork}) {
      cases.push_back({swept, mode});
    }
  }
  return cases;
}

std::string CaseName(const testing::TestParamInfo<SweepCase>& info) {
  std::string name;
  for (const char* c = sim::ToString(info.param.swept.call); *c != 0; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c))) {
      name += *c;
    }
  }
  return name + std::to_string(info.param.swept.nth) + ModeName(info.param.mode);
}

class FaultSweepTest : public test::BoardTest, public testing::WithParamInterface<SweepCase> {};

TEST_P(FaultSweepTest, BootEndsAndTheEntryStatusFollowsTheRecordingRules) {
  const SweptCall& swept = GetParam().swept;
  const Mode mode = GetParam().mode;
  const EFI_STATUS fault = FaultStatus(mode);
  const bool error = EFI_ERROR(fault);
  const bool lateFailure = mode == Mode::ErrorThenLateFailure;
  board.faultInjector.faults.push_back(
      {swept.call, swept.nth, fault, mode == Mode::ErrorAfterWork});
  if (lateFailure) {
    script.Add(CallName::HookBoardInit, sim::HookAnswer::Handled(kLate));
  }
  board.hookScript = &script;

  BootPhases phases;
  ServiceResults services;
  EFI_STATUS status = DefaultBoot(board, &phases, &services);

  // The fault hit the call it was meant for: the nth call of that name returned it.
  const sim::Event* faulted = nullptr;
  uint32_t seen = 0;
  for (const sim::Event& e : board.trace.Events()) {
    if (e.op == sim::Op::Call && e.call == swept.call && ++seen == swept.nth) {
      faulted = &e;
      break;
    }
  }
  ASSERT_NE(faulted, nullptr) << "the boot no longer makes that call";
  EXPECT_EQ(faulted->status, fault) << sim::FormatEvent(board.trace, *faulted);

  // A recorded error is returned unless the later failure overwrites it, a warning never
  // is, and a missing variable PPI ends the entry with EFI_LOAD_ERROR before either. A
  // look-up or an allocation is judged by the pointer it leaves, not by its status: one
  // that delivered and then failed counts as delivered.
  const bool noOutput = error && mode != Mode::ErrorAfterWork;
  EFI_STATUS expected = lateFailure ? kLate : EFI_SUCCESS;
  if (noOutput && swept.site == Site::VariableLookup) {
    expected = EFI_LOAD_ERROR;
  } else if (error && !lateFailure &&
             (swept.site == Site::EntryRecorded || swept.site == Site::PlatformInstall)) {
    expected = fault;
  }
  EXPECT_EQ(status, expected);

  // Without a registered pool copy the entry registers its constant list, and that works.
  bool copyFailed =
      (noOutput && swept.site == Site::NotifyCopyPool) || (error && swept.site == Site::NotifyCopy);
  bool constantListRegistered = false;
  for (const sim::Event& e : board.trace.Events()) {
    constantListRegistered =
        constantListRegistered || (e.op == sim::Op::Call && e.call == CallName::NotifyPpi &&
                                   e.pointer == mMemoryDiscoveredNotifyList);
  }
  EXPECT_EQ(constantListRegistered, copyFailed);
  bool notificationRegistered = false;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* notify : board.foundation.Notifications()) {
    notificationRegistered =
        notificationRegistered || sim::GuidEquals(*notify->Guid, gEfiPeiMemoryDiscoveredPpiGuid);
  }
  EXPECT_TRUE(notificationRegistered || EFI_ERROR(status))
      << "the entry returned " << sim::Hex(status) << " without a registered notification";

  // The callback runs once for each registration the Foundation kept: twice where the copy
  // was kept although NotifyPpi reported an error, so that the entry registered the
  // constant list as well. Only GetHobList's status reaches its result.
  size_t callbacks = 1;
  if (noOutput && swept.site == Site::VariableLookup) {
    callbacks = 0;
  } else if (mode == Mode::ErrorAfterWork && swept.site == Site::NotifyCopy) {
    callbacks = 2;
  }
  const std::vector<EFI_STATUS>& results = board.foundation.CallbackResults();
  ASSERT_EQ(results.size(), callbacks);
  for (EFI_STATUS result : results) {
    EXPECT_EQ(result, swept.site == Site::CallbackHobList ? fault : EFI_SUCCESS);
  }

  // The services work whatever their own calls answer: a boot mode that could not be read
  // tests as on a full-configuration boot, a status code that fails changes nothing, and
  // a register that could not be read gives no usable memory.
  bool installed = !(noOutput && swept.site == Site::VariableLookup) &&
                   !(noOutput && swept.site == Site::PlatformInstall);
  ASSERT_EQ(services.installed, installed);
  if (installed) {
    EXPECT_EQ(services.goodTest, EFI_SUCCESS);
    EXPECT_EQ(services.goodErrorAddress, kUntouched);
    EXPECT_EQ(services.badTest, EFI_DEVICE_ERROR);
    EXPECT_EQ(services.badErrorAddress, kStuckWord);
    EXPECT_EQ(services.top,
              error && swept.site == Site::ServiceConfigRead ? 0u : kTopOfLowUsableMemory);
  }

  for (const sim::Event& e : board.trace.Events()) {
    EXPECT_FALSE(e.unclaimed) << sim::FormatEvent(board.trace, e);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweepTest, testing::ValuesIn(SweepCases()), CaseName);

// The sweep is only as good as its list: the default boot's calls, each where it sits.
TEST(FaultSweepListTest, TheTableHoldsTheCallsOfTheDefaultBoot) {
  EXPECT_EQ(DefaultBootCalls(),
            std::vector<SweptCall>(std::begin(kDefaultBootCalls), std::end(kDefaultBootCalls)));
}

TEST(FaultSweepListTest, CoversEveryKindOfCallOfTheDefaultBoot) {
  std::vector<SweptCall> calls = DefaultBootCalls();
  auto count = [&](CallName call) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const SweptCall& c) { return c.call == call; });
  };
  EXPECT_EQ(count(CallName::InstallPpi), 2);
  EXPECT_EQ(count(CallName::GetBootMode), 4);
  EXPECT_EQ(count(CallName::LocatePpi), 3);
  EXPECT_EQ(count(CallName::GetVariable), 1);
  EXPECT_EQ(count(CallName::SetBootMode), 1);
  EXPECT_EQ(count(CallName::SetFlag), 1);
  EXPECT_EQ(count(CallName::AllocatePool), 1);
  EXPECT_EQ(count(CallName::NotifyPpi), 1);
  EXPECT_EQ(count(CallName::ResetCache), 1);
  EXPECT_EQ(count(CallName::GetHobList), 1);
  EXPECT_EQ(count(CallName::SetCache), 10);
  EXPECT_EQ(count(CallName::ReportStatusCode), 3);
  EXPECT_EQ(count(CallName::PciCfgRead), 1);
}

}  // namespace
