// The memory-discovered callback's fixed part: the order of its calls and register writes,
// how it treats the answers of the services and PPIs it calls, and a whole simulated boot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CacheConfigurationSupport.h"
#include "module/interface/Guids.h"

namespace test {
namespace {

using TextLines = std::vector<std::string>;

// 640 KiB, memory up to 0x7F800000, an MMIO range and 6 GiB above 4 GiB.
sim::HobBuilder ExampleOneHobs() {
  sim::HobBuilder hobs;
  // The 640 KiB entry starts in the first MiB and the MMIO entry is no system memory, so neither
  // adds to the totals that the plan is made from.
  hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x0, 0xA0000)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x7F700000)
      .AddResource(EFI_RESOURCE_MEMORY_MAPPED_IO, 0xFED00000, 0x100000)
      .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000000, 0x180000000);
  return hobs;
}

// The low total is the first MiB plus 0x7F700000, which is 0x7F800000. Rounded up to a multiple of
// 512 MiB it gives 0x80000000 of write-back, and the 0x800000 too many is trimmed as uncacheable.
// The high total, 0x180000000, is already such a multiple, so it needs no trim and only splits
// into 4 GiB and 2 GiB.
const Requests kExampleOnePlan = {
    {0x0,         0x80000000,  kWB},
    {0x7F800000,  0x800000,    kUC},
    {0x100000000, 0x100000000, kWB},
    {0x200000000, 0x80000000,  kWB},
};

// The flash window is listed twice because the callback asks for it twice, and the comparisons are
// exact. The length must agree with kFixedRequestCount, which PlanRequests() uses to skip these
// entries.
const Requests kFixedRequests = {
    {0xFFE00000, 0x200000, kWP},
    {0xFFE00000, 0x200000, kWP},
    {0x0,        0xA0000,  kWB},
    {0xC0000,    0x10000,  kWP},
    {0xD0000,    0x10000,  kWP},
    {0xE0000,    0x20000,  kWP},
};

// Each register holds eight one-byte memory types, 06 for write-back and 05 for write-protected;
// the trace drops the leading zero. 0x259, which covers 0xA0000 to 0xBFFFF, is absent because the
// callback leaves it alone.
const TextLines kFixedRangeMtrrWrites = {
    "msr w 0x250 = 0x606060606060606", "msr w 0x258 = 0x606060606060606",
    "msr w 0x268 = 0x505050505050505", "msr w 0x269 = 0x505050505050505",
    "msr w 0x26A = 0x505050505050505", "msr w 0x26B = 0x505050505050505",
    "msr w 0x26C = 0x505050505050505", "msr w 0x26D = 0x505050505050505",
    "msr w 0x26E = 0x505050505050505", "msr w 0x26F = 0x505050505050505",
};

// Takes `a` by value, so the shared constants can be passed in without being changed.
TextLines Concat(TextLines a, const TextLines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class CacheCallbackTest : public CacheConfigurationTest {
 protected:
  // Only the MSR writes, in order.
  TextLines MsrLines() const {
    // Keeps writes to every MSR, so a write to an unexpected register also fails the comparison.
    return LinesWhere([](const sim::Event& e) { return e.op == sim::Op::MsrWrite; });
  }
};

// Compares the whole trace, so an extra, missing or moved event fails. The MTRR writes have to
// follow the requests because the cache PPI programs the fixed ranges too, and the last write
// stays.
TEST_F(CacheCallbackTest, RunsItsStepsInOrderAndWritesTheFixedRangeMtrrsLast) {
  SetHobs(ExampleOneHobs());
  EXPECT_EQ(RunCallback(), EFI_SUCCESS);

  const TextLines expected = Concat(
      {
          "call LocatePpi gCachePpiGuid -> 0x0",
          "invd",
          "call ResetCache -> 0x0",
          "call SetCache base=0xFFE00000 length=0x200000 type=0x5 -> 0x0",
          "call SetCache base=0xFFE00000 length=0x200000 type=0x5 -> 0x0",
          "call SetCache base=0x0 length=0xA0000 type=0x6 -> 0x0",
          "call SetCache base=0xC0000 length=0x10000 type=0x5 -> 0x0",
          "call SetCache base=0xD0000 length=0x10000 type=0x5 -> 0x0",
          "call SetCache base=0xE0000 length=0x20000 type=0x5 -> 0x0",
          "call GetHobList -> 0x0",
          "call SetCache base=0x0 length=0x80000000 type=0x6 -> 0x0",
          "call SetCache base=0x7F800000 length=0x800000 type=0x0 -> 0x0",
          "call SetCache base=0x100000000 length=0x100000000 type=0x6 -> 0x0",
          "call SetCache base=0x200000000 length=0x80000000 type=0x6 -> 0x0",
      },
      kFixedRangeMtrrWrites);
  EXPECT_EQ(Lines(), expected);

  // The first instance of the cache PPI is the one asked for.
  const sim::Event& locate = board.trace.Events().front();
  // The trace line does not show the instance argument, so it is checked on the event itself.
  EXPECT_EQ(locate.args[0], 0u);
  EXPECT_EQ(board.otherPpis.resetCacheCalls, 1);
  EXPECT_EQ(board.invdCount, 1);
}

TEST_F(CacheCallbackTest, IgnoresTheAnswersOfTheCachePpi) {
  SetHobs(ExampleOneHobs());
  board.faultInjector.faults.push_back({sim::CallName::ResetCache, 0, EFI_DEVICE_ERROR});
  board.faultInjector.faults.push_back({sim::CallName::SetCache, 1, EFI_UNSUPPORTED});
  // Calls count from 1, so the 7th is the first planned request; together with the fault on the
  // 1st, both the fixed part and the plan meet a refusal.
  board.faultInjector.faults.push_back({sim::CallName::SetCache, 7, EFI_OUT_OF_RESOURCES});
  EXPECT_EQ(RunCallback(), EFI_SUCCESS);

  // Every request is still made, with the same arguments; the refused ones are not kept.
  std::vector<sim::CacheRequest> asked;
  // Read from the trace because AllRequests() lacks the two refused requests.
  for (const sim::Event& e : board.trace.Events()) {
    if (e.op == sim::Op::Call && e.call == sim::CallName::SetCache) {
      asked.push_back({e.args[0], e.args[1], static_cast<uint32_t>(e.args[2])});
    }
  }
  Requests expected = kFixedRequests;
  expected.insert(expected.end(), kExampleOnePlan.begin(), kExampleOnePlan.end());
  EXPECT_EQ(asked, expected);
  EXPECT_EQ(MsrLines(), kFixedRangeMtrrWrites);
}

TEST_F(CacheCallbackTest, UsesTheCachePpiWhateverStatusLocatePpiGives) {
  SetHobs(ExampleOneHobs());
  // The high bit is clear, which makes this a warning and not an error; the PPI pointer is still
  // handed out.
  constexpr EFI_STATUS kWarning = 0x0000'0004;
  board.faultInjector.faults.push_back({sim::CallName::LocatePpi, 1, kWarning});
  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  EXPECT_EQ(board.otherPpis.resetCacheCalls, 1);
  EXPECT_EQ(AllRequests().size(), kFixedRequests.size() + kExampleOnePlan.size());
}

TEST_F(CacheCallbackTest, ReturnsAGetHobListWarningAndStillPlans) {
  SetHobs(ExampleOneHobs());
  constexpr EFI_STATUS kWarning = 0x0000'0002;
  board.faultInjector.faults.push_back({sim::CallName::GetHobList, 1, kWarning});
  EXPECT_EQ(RunCallback(), kWarning);
  EXPECT_EQ(PlanRequests(), kExampleOnePlan);
}

// The failure must not end the callback early: the fixed-range writes come after the HOB list step
// and are still expected.
TEST_F(CacheCallbackTest, WithoutAHobListMakesOnlyTheFixedRequestsAndReturnsThatStatus) {
  SetHobs(ExampleOneHobs());
  board.faultInjector.faults.push_back({sim::CallName::GetHobList, 1, EFI_DEVICE_ERROR});
  EXPECT_EQ(RunCallback(), EFI_DEVICE_ERROR);
  EXPECT_EQ(AllRequests(), kFixedRequests);
  EXPECT_EQ(MsrLines(), kFixedRangeMtrrWrites);
  EXPECT_EQ(board.invdCount, 1);
}

// A check of the status alone would let the walk start here, since a warning is not an error; the
// list pointer has to be checked as well.
TEST_F(CacheCallbackTest, AWarningWithoutAListPlansNothingAndReturnsTheWarning) {
  // The Foundation warns but hands out no list: there is nothing to walk.
  board.foundation.hobList.clear();
  constexpr EFI_STATUS kWarning = 0x0000'0003;
  board.faultInjector.faults.push_back({sim::CallName::GetHobList, 1, kWarning});
  EXPECT_EQ(RunCallback(), kWarning);
  EXPECT_EQ(AllRequests(), kFixedRequests);
  EXPECT_EQ(MsrLines(), kFixedRangeMtrrWrites);
}

// A Foundation that reports a GetHobList failure yet writes a list pointer all the same,
// with a cache PPI that only records: a failed GetHobList must not be walked whatever
// pointer came back.
struct StalePointerFoundation {
  // Static because the service and PPI tables hold plain function pointers with no context. The
  // contents outlive a test, so each user clears them first.
  static inline std::vector<sim::CacheRequest> requests;
  // Not owned; the buffer must stay alive until the callback returns.
  static inline const void* staleList = nullptr;

  static EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES**, const EFI_GUID*, UINTN,
                                     EFI_PEI_PPI_DESCRIPTOR**, VOID** Ppi) {
    *Ppi = const_cast<CACHE_PPI*>(&kCachePpi);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetHobList(const EFI_PEI_SERVICES**, VOID** HobList) {
    *HobList = const_cast<void*>(staleList);
    return EFI_DEVICE_ERROR;
  }
  static EFI_STATUS EFIAPI SetCache(const EFI_PEI_SERVICES**, const CACHE_PPI*,
                                    EFI_PHYSICAL_ADDRESS Base, UINT64 Length,
                                    EFI_MEMORY_CACHE_TYPE Type) {
    requests.push_back({Base, Length, Type});
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI ResetCache(const EFI_PEI_SERVICES**, const CACHE_PPI*) {
    return EFI_SUCCESS;
  }
  // The third entry stays null, so the callback can use only SetCache and ResetCache here.
  static constexpr CACHE_PPI kCachePpi = {SetCache, ResetCache, nullptr};
};

TEST_F(CacheCallbackTest, DoesNotWalkAListThatCameWithAFailure) {
  // A well-formed list, so that walking it would show up as four planned requests after the fixed
  // six.
  std::vector<uint8_t> list = ExampleOneHobs().Build();
  StalePointerFoundation::staleList = list.data();
  StalePointerFoundation::requests.clear();
  // Entries other than the two set below stay null, so this test also relies on the callback
  // calling no other service.
  EFI_PEI_SERVICES table = {};
  table.LocatePpi = StalePointerFoundation::LocatePpi;
  table.GetHobList = StalePointerFoundation::GetHobList;
  const EFI_PEI_SERVICES* services = &table;

  EXPECT_EQ(MemoryDiscoveredNotify(&services, nullptr, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(StalePointerFoundation::requests, kFixedRequests);
  EXPECT_EQ(MsrLines(), kFixedRangeMtrrWrites);
}

class NoCachePpiTest : public BoardTest {
 protected:
  // The last argument leaves the cache PPI out, so LocatePpi answers EFI_NOT_FOUND.
  void SetUp() override { board.InstallOtherModulePpis(true, true, false); }
};

TEST_F(NoCachePpiTest, MakesNoRequestButStillInvalidatesWalksAndWritesTheMtrrs) {
  board.foundation.hobList = ExampleOneHobs().Build();
  EXPECT_EQ(MemoryDiscoveredNotify(Services(), nullptr, nullptr), EFI_SUCCESS);
  const TextLines expected = Concat(
      {
          "call LocatePpi gCachePpiGuid -> 0x8000000E",
          "invd",
          "call GetHobList -> 0x0",
      },
      kFixedRangeMtrrWrites);
  EXPECT_EQ(Lines(), expected);
}

// LocatePpi fails with the same status here, but the test above returns EFI_SUCCESS despite that
// failure, so this value comes from GetHobList.
TEST_F(NoCachePpiTest, ReturnsTheGetHobListStatus) {
  board.foundation.hobList.clear();
  EXPECT_EQ(MemoryDiscoveredNotify(Services(), nullptr, nullptr), EFI_NOT_FOUND);
  EXPECT_EQ(board.msrs.WrittenCount(), 10u);
}

// A cold boot with the board's default memory map: the entry registers the callback, and
// installing permanent memory runs it.
TEST_F(CacheConfigurationTest, DefaultBootPlansTheDefaultMemoryMap) {
  // Must be in place before InstallMemoryDiscovered(), which runs the callback that reads it.
  board.foundation.hobList = sim::HobBuilder().AddResources(sim::kDefaultMemoryMap).Build();
  RunEntry();
  EXPECT_TRUE(board.otherPpis.cacheRequests.empty()) << "nothing is cached before memory exists";

  board.foundation.InstallMemoryDiscovered();
  // Comparing with a one-element vector also checks that the callback ran exactly once.
  EXPECT_EQ(board.foundation.CallbackResults(), std::vector<EFI_STATUS>{EFI_SUCCESS});
  EXPECT_EQ(board.otherPpis.resetCacheCalls, 1);
  EXPECT_EQ(Requests(AllRequests().begin(), AllRequests().begin() + kFixedRequestCount),
            kFixedRequests);
  // The default memory map has to give the same plan as ExampleOneHobs(); a change to either one
  // shows up here.
  EXPECT_EQ(PlanRequests(), kExampleOnePlan);
  EXPECT_EQ(board.msrs.WrittenCount(), 10u);
}

}  // namespace
}  // namespace test
