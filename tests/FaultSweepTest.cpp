// The fault sweep: the default boot (entry, then permanent memory and the callback) is run
// once to list every service and PPI call it makes, each with its number among the calls
// of that name. Then each call in turn fails, once with an error, once with a warning, and
// once with an error followed by a failure that the entry's last step reports, on a fresh
// board. The boot must still end, the entry's status must follow its recording
// rules for wherever the failed call sits, the callback must run exactly when its
// notification got registered, and no access may go unclaimed. Under the sanitized build a
// call through a null pointer, or any other memory fault, fails the case too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "module/interface/Guids.h"
#include "module/interface/PpiLists.h"
#include "sim/foundation/HobBuilder.h"

namespace {

using sim::CallName;

constexpr EFI_STATUS kError = EFI_OUT_OF_RESOURCES;
constexpr EFI_STATUS kWarning = 0x0000'0004;   // nonzero with bit 31 clear
constexpr EFI_STATUS kLate = EFI_UNSUPPORTED;  // what a handled HookBoardInit reports

// Where a call sits decides what its failure does to the entry's status.
enum class Site {
  EntryRecorded,    // InstallPpi of the module's lists, the entry's GetBootMode, NotifyPpi of
                    // the constant list: an error is the entry's status
  VariableLookup,   // the entry's LocatePpi of the variable PPI: an error ends the entry
  NotifyCopyPool,   // AllocatePool of the notify copy: an error registers the constant list
  NotifyCopy,       // NotifyPpi of the copy: an error goes unnoticed, nothing is registered
  NotRecorded,      // inside PublishBootState: never reaches the entry's status
  Callback,         // the memory-discovered callback: never reaches the entry's status
  CallbackHobList,  // the callback's GetHobList: its status is the callback's result
};

struct SweptCall {
  CallName call;
  uint32_t nth;  // 1-based, among the calls of that name, in the order of the default boot
  Site site;
};

std::vector<uint8_t> DefaultHobList() {
  return sim::HobBuilder()
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x0, 0xA'0000)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, 0x7F70'0000)
      .AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED0'0000, 0x10'0000)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x1'0000'0000, 0x1'8000'0000)
      .Build();
}

// The default boot on `board`; returns the number of trace events the entry made.
EFI_STATUS DefaultBoot(sim::Board& board, size_t* entryEvents) {
  board.InstallOtherModulePpis();
  board.foundation.hobList = DefaultHobList();
  EFI_STATUS status =
      PlatformPeimEntryWithHooks(nullptr, board.PeiServices(), &sim::kRecordingHooks);
  *entryEvents = board.trace.Events().size();
  board.foundation.InstallMemoryDiscovered();
  return status;
}

Site SiteOf(const sim::Event& e, bool inEntry, bool variableLocated) {
  if (!inEntry) {
    return e.call == CallName::GetHobList ? Site::CallbackHobList : Site::Callback;
  }
  switch (e.call) {
    case CallName::InstallPpi:
      return e.pointer == mStallPpiList || e.pointer == mPlatformPpiList ? Site::EntryRecorded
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
  size_t entryEvents = 0;
  DefaultBoot(board, &entryEvents);

  std::vector<SweptCall> calls;
  uint32_t counts[sim::kCallNameCount] = {};
  bool variableLocated = false;
  const std::vector<sim::Event>& events = board.trace.Events();
  for (size_t i = 0; i < events.size(); ++i) {
    const sim::Event& e = events[i];
    if (e.op != sim::Op::Call || sim::IsHook(e.call)) {
      continue;
    }
    uint32_t nth = ++counts[static_cast<int>(e.call)];
    Site site = SiteOf(e, i < entryEvents, variableLocated);
    variableLocated = variableLocated || site == Site::VariableLookup;
    calls.push_back({e.call, nth, site});
  }
  return calls;
}

struct SweepCase {
  SweptCall swept;
  EFI_STATUS status;
  bool laterFailure;  // HookBoardInit, the entry's last step, also reports kLate
};

void PrintTo(const SweepCase& c, std::ostream* os) {
  *os << sim::ToString(c.swept.call) << " #" << c.swept.nth << " -> " << sim::Hex(c.status)
      << (c.laterFailure ? ", then HookBoardInit reports " + sim::Hex(kLate) : "");
}

std::vector<SweepCase> SweepCases() {
  std::vector<SweepCase> cases;
  for (const SweptCall& swept : DefaultBootCalls()) {
    cases.push_back({swept, kError, false});
    cases.push_back({swept, kWarning, false});
    cases.push_back({swept, kError, true});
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
  return name + std::to_string(info.param.swept.nth) +
         (EFI_ERROR(info.param.status) ? "Error" : "Warning") +
         (info.param.laterFailure ? "ThenLateFailure" : "");
}

class FaultSweepTest : public test::BoardTest, public testing::WithParamInterface<SweepCase> {};

TEST_P(FaultSweepTest, BootEndsAndTheEntryStatusFollowsTheRecordingRules) {
  const SweptCall& swept = GetParam().swept;
  const EFI_STATUS fault = GetParam().status;
  const bool error = EFI_ERROR(fault);
  board.faultInjector.faults.push_back({swept.call, swept.nth, fault});
  if (GetParam().laterFailure) {
    script.Add(CallName::HookBoardInit, sim::HookAnswer::Handled(kLate));
  }
  board.hookScript = &script;

  size_t entryEvents = 0;
  EFI_STATUS status = DefaultBoot(board, &entryEvents);

  // The fault hit the call it was meant for: the nth call of that name returned it (a
  // warning lets the call do its work, and where that work fails, as GetVariable of the
  // absent "BootState" does, the failure stands).
  const sim::Event* faulted = nullptr;
  uint32_t seen = 0;
  for (const sim::Event& e : board.trace.Events()) {
    if (e.op == sim::Op::Call && e.call == swept.call && ++seen == swept.nth) {
      faulted = &e;
      break;
    }
  }
  ASSERT_NE(faulted, nullptr) << "the boot no longer makes that call";
  EXPECT_TRUE(faulted->status == fault || (!error && EFI_ERROR(faulted->status)))
      << sim::FormatEvent(board.trace, *faulted);

  // A recorded error is returned unless the later failure overwrites it, a warning never
  // is, and a missing variable PPI ends the entry with EFI_LOAD_ERROR before either.
  EFI_STATUS expected = GetParam().laterFailure ? kLate : EFI_SUCCESS;
  if (error && swept.site == Site::VariableLookup) {
    expected = EFI_LOAD_ERROR;
  } else if (error && swept.site == Site::EntryRecorded && !GetParam().laterFailure) {
    expected = fault;
  }
  EXPECT_EQ(status, expected);

  // Without a pool copy the entry registers its constant list, and that works.
  bool constantListRegistered = false;
  for (const sim::Event& e : board.trace.Events()) {
    constantListRegistered =
        constantListRegistered || (e.op == sim::Op::Call && e.call == CallName::NotifyPpi &&
                                   e.pointer == mMemoryDiscoveredNotifyList);
  }
  EXPECT_EQ(constantListRegistered, error && swept.site == Site::NotifyCopyPool);

  // The callback runs once its notification is registered, and only GetHobList's status
  // reaches its result.
  bool registered =
      !(error && (swept.site == Site::VariableLookup || swept.site == Site::NotifyCopy));
  const std::vector<EFI_STATUS>& results = board.foundation.CallbackResults();
  ASSERT_EQ(results.size(), registered ? 1u : 0u);
  if (registered) {
    EXPECT_EQ(results[0], swept.site == Site::CallbackHobList ? fault : EFI_SUCCESS);
  }

  for (const sim::Event& e : board.trace.Events()) {
    EXPECT_FALSE(e.unclaimed) << sim::FormatEvent(board.trace, e);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryCall, FaultSweepTest, testing::ValuesIn(SweepCases()), CaseName);

// The sweep is only as good as its list: the default boot's calls, each kind present.
TEST(FaultSweepListTest, CoversEveryKindOfCallOfTheDefaultBoot) {
  std::vector<SweptCall> calls = DefaultBootCalls();
  auto count = [&](CallName call) {
    return std::count_if(calls.begin(), calls.end(),
                         [&](const SweptCall& c) { return c.call == call; });
  };
  EXPECT_EQ(count(CallName::InstallPpi), 2);
  EXPECT_EQ(count(CallName::GetBootMode), 2);
  EXPECT_EQ(count(CallName::LocatePpi), 3);
  EXPECT_EQ(count(CallName::GetVariable), 1);
  EXPECT_EQ(count(CallName::SetBootMode), 1);
  EXPECT_EQ(count(CallName::SetFlag), 1);
  EXPECT_EQ(count(CallName::AllocatePool), 1);
  EXPECT_EQ(count(CallName::NotifyPpi), 1);
  EXPECT_EQ(count(CallName::ResetCache), 1);
  EXPECT_EQ(count(CallName::GetHobList), 1);
  EXPECT_EQ(count(CallName::SetCache), 10);
}

}  // namespace
