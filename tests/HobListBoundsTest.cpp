// The HOB walk stays inside the list: it reads nothing past the end HOB that the handoff
// HOB names, whatever the lengths on the way say, and stops at a length that would put
// the next HOB off the alignment of the HOB structures.
#include <gtest/gtest.h>

#include <cstring>

#include "CacheConfigurationSupport.h"

namespace {

using test::kUC;
using test::kWB;
using test::Requests;

constexpr size_t kHandoffSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
constexpr size_t kEndField = offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList);

// The plan when only the first MiB counts: write-back up to 512 MiB, the rest carved out.
const Requests kFirstMegabyteAlone = {
    {0x0,         0x2000'0000, kWB},
    {0x1000'0000, 0x1000'0000, kUC},
    {0x0800'0000, 0x0800'0000, kUC},
    {0x0400'0000, 0x0400'0000, kUC},
    {0x0200'0000, 0x0200'0000, kUC},
    {0x0100'0000, 0x0100'0000, kUC},
    {0x0080'0000, 0x0080'0000, kUC},
    {0x0040'0000, 0x0040'0000, kUC},
    {0x0020'0000, 0x0020'0000, kUC},
    {0x0010'0000, 0x0010'0000, kUC},
};

class HobListBoundsTest : public test::CacheConfigurationTest {
 protected:
  std::vector<uint8_t>& List() { return board.foundation.hobList; }

  void SetHobLength(size_t at, uint16_t length) {
    std::memcpy(&List()[at + offsetof(EFI_HOB_GENERIC_HEADER, HobLength)], &length, sizeof(length));
  }
  void SetEndOfHobList(uint64_t address) {
    std::memcpy(&List()[kEndField], &address, sizeof(address));
  }
  uint64_t AddressOf(size_t at) { return reinterpret_cast<uintptr_t>(List().data()) + at; }
};

TEST_F(HobListBoundsTest, ALengthThatStepsOverTheEndHobEndsTheWalkThere) {
  // handoff | GUID HOB | end HOB | 1 GiB of system memory | end HOB
  SetHobs(sim::HobBuilder()
              .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 8)
              .AddRaw(EFI_HOB_TYPE_END_OF_HOB_LIST, 8)
              .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, 0x4000'0000));
  const size_t guidHob = kHandoffSize;
  const size_t endHob = guidHob + 8;
  SetEndOfHobList(AddressOf(endHob));
  SetHobLength(guidHob, 16);  // the next HOB would be the resource behind the end HOB

  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  Requests plan = PlanRequests();
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.front().base, 0x0u);
  EXPECT_EQ(plan.front().length, 0x2000'0000u) << "the resource behind the end HOB counted";
  EXPECT_EQ(plan.size(), 10u);
}

// The list stops right behind a HOB that lies past the named end HOB, with no end HOB of
// its own: a walk that went on past the end would read outside the list (the sanitized
// build reports it).
TEST_F(HobListBoundsTest, NothingPastTheNamedEndHobIsRead) {
  // handoff | GUID HOB | end HOB | GUID HOB, and nothing more
  SetHobs(sim::HobBuilder()
              .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 8)
              .AddRaw(EFI_HOB_TYPE_END_OF_HOB_LIST, 8)
              .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 8));
  List().resize(List().size() - sizeof(EFI_HOB_GENERIC_HEADER));  // no closing end HOB
  List() = std::vector<uint8_t>(List().begin(), List().end());    // and no spare capacity
  const size_t guidHob = kHandoffSize;
  const size_t endHob = guidHob + 8;
  SetEndOfHobList(AddressOf(endHob));
  SetHobLength(guidHob, 16);  // the next HOB would be the one behind the end HOB

  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  Requests plan = PlanRequests();
  ASSERT_FALSE(plan.empty());
  EXPECT_EQ(plan.front().length, 0x2000'0000u);  // the first MiB alone, rounded up
}

TEST_F(HobListBoundsTest, AHandoffHobThatNamesNoEndLeavesTheListToItsEndHob) {
  SetHobs(sim::HobBuilder()
              .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, 0x3FF0'0000)
              .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x1'0000'0000, 0x4000'0000));
  SetEndOfHobList(0);

  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  EXPECT_EQ(PlanRequests(), (Requests{
                                {0x0,           0x4000'0000, kWB},
                                {0x1'0000'0000, 0x4000'0000, kWB},
  }));
}

TEST_F(HobListBoundsTest, ALengthOffTheHobAlignmentEndsTheWalk) {
  SetHobs(sim::HobBuilder()
              .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, 0x1FF0'0000)
              .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 16)
              .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x2010'0000, 0x2000'0000));
  SetHobLength(kHandoffSize + sizeof(EFI_HOB_RESOURCE_DESCRIPTOR), 13);

  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  EXPECT_EQ(PlanRequests(), (Requests{
                                {0x0, 0x2000'0000, kWB},
  }));
}

// A length of 8 or more that is not a multiple of 8 ends the walk as surely as a short one:
// the resource right behind the 30-byte HOB sits off the alignment and never counts.
TEST_F(HobListBoundsTest, ALengthOfEightOrMoreOffTheHobAlignmentEndsTheWalk) {
  SetHobs(sim::HobBuilder()
              .AddRaw(EFI_HOB_TYPE_GUID_EXTENSION, 30)
              .AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, 0x1000'0000));

  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  EXPECT_EQ(PlanRequests(), kFirstMegabyteAlone);
}

// A handoff HOB that puts the end HOB right behind itself bounds the list there, even when
// more HOBs follow: the resource in that place is past the end and does not count.
TEST_F(HobListBoundsTest, AnEndRightBehindTheHandoffHobBoundsTheList) {
  SetHobs(sim::HobBuilder().AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x10'0000, 0x4000'0000));
  SetEndOfHobList(AddressOf(kHandoffSize));

  EXPECT_EQ(RunCallback(), EFI_SUCCESS);
  EXPECT_EQ(PlanRequests(), kFirstMegabyteAlone);
}

}  // namespace
