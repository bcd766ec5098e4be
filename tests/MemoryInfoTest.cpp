// The memory-information service: the fixed value and the top of low usable memory read
// from register 0xB0 of the host bridge.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "BoardFixture.h"
#include "module/interface/PpiLists.h"

namespace {

using MemoryInfoTest = test::BoardTest;

TEST_F(MemoryInfoTest, FixedValueTouchesNothing) {
  EXPECT_EQ(mPlatformMemoryInfoPpi.GetFixedValue(), 0x4000u);
  EXPECT_EQ(mPlatformMemoryInfoPpi.GetFixedValue(), 0x4000u);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(MemoryInfoTest, BoardPresetGivesItsTop) {
  EXPECT_EQ(mPlatformMemoryInfoPpi.GetTopOfLowUsableMemory(Services()), 0x7F00'0000u);
  // The foundation's PciCfg reads through CF8/CFC, as on the board.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "call PciCfg.Read width=0x1 address=0xB0 value=0x7F01 -> 0x0",
                         "io w32 cpu 0xCF8 = 0x800000B0", "io r16 cpu 0xCFC -> 0x7F01"}));
}

struct TopCase {
  const char* name;
  uint16_t reg;
  uint32_t top;
};

// Names the case in test listings.
void PrintTo(const TopCase& c, std::ostream* os) {
  *os << c.name;
}

const TopCase kTopCases[] = {
    {"LowNibbleIgnored", 0x7F01, 0x7F00'0000},
    {"AllOnes",          0xFFFF, 0xFFF0'0000},
    {"Zero",             0x0000, 0x0000'0000},
};

class TopOfLowUsableMemory : public MemoryInfoTest,
                             public ::testing::WithParamInterface<TopCase> {};

TEST_P(TopOfLowUsableMemory, IsTheRegistersUpperTwelveBitsInMegabytes) {
  board.pci.Write(sim::kHostBridge, 0xB0, 2, GetParam().reg);
  EXPECT_EQ(mPlatformMemoryInfoPpi.GetTopOfLowUsableMemory(Services()), GetParam().top);
  EXPECT_EQ(CallNames(), std::vector<std::string>{"PciCfg.Read"});
  // The only accesses are the foundation's, inside the PciCfg call.
  EXPECT_EQ(AccessLines(),
            (std::vector<std::string>{"io w32 cpu 0xCF8 = 0x800000B0",
                                      "io r16 cpu 0xCFC -> " + sim::Hex(GetParam().reg)}));
}

INSTANTIATE_TEST_SUITE_P(MemoryInfo, TopOfLowUsableMemory, ::testing::ValuesIn(kTopCases),
                         [](const ::testing::TestParamInfo<TopCase>& info) {
                           return std::string(info.param.name);
                         });

// Leaves ones where the next call's frame will be, so that a buffer the service does not
// set itself shows.
[[gnu::noinline]] void FillStackWithOnes() {
  volatile uint8_t area[4096];
  for (auto& byte : area) {
    byte = 0xFF;
  }
}

TEST_F(MemoryInfoTest, FailingReadGivesZero) {
  board.pci.Write(sim::kHostBridge, 0xB0, 2, 0xFFFF);
  board.faultInjector.faults.push_back({sim::CallName::PciCfgRead, 1, EFI_DEVICE_ERROR});

  FillStackWithOnes();
  EXPECT_EQ(mPlatformMemoryInfoPpi.GetTopOfLowUsableMemory(Services()), 0u);
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "call PciCfg.Read width=0x1 address=0xB0 value=0x0 -> 0x80000007"});
}

// A read that reports an error gives no usable memory, also when it wrote the register's
// value first; a warning still delivers the value.
struct FailedReadCase {
  const char* name;
  sim::Fault fault;
  uint32_t top;
};

void PrintTo(const FailedReadCase& c, std::ostream* os) {
  *os << c.name;
}

const FailedReadCase kFailedReadCases[] = {
    {"ErrorAfterWritingTheValue",
     {sim::CallName::PciCfgRead, 1, EFI_DEVICE_ERROR, true},
     0x0000'0000                                                                  },
    {"WarningWithTheValue",       {sim::CallName::PciCfgRead, 1, 0x4}, 0xFFF0'0000},
};

class FailedTopRead : public MemoryInfoTest,
                      public ::testing::WithParamInterface<FailedReadCase> {};

TEST_P(FailedTopRead, GivesZeroUnlessTheReadSucceeded) {
  board.pci.Write(sim::kHostBridge, 0xB0, 2, 0xFFFF);
  board.faultInjector.faults.push_back(GetParam().fault);

  EXPECT_EQ(mPlatformMemoryInfoPpi.GetTopOfLowUsableMemory(Services()), GetParam().top);
  EXPECT_EQ(CallLines(), std::vector<std::string>{"call PciCfg.Read width=0x1 address=0xB0 "
                                                  "value=0xFFFF -> " +
                                                  sim::Hex(GetParam().fault.status)});
}

INSTANTIATE_TEST_SUITE_P(MemoryInfo, FailedTopRead, ::testing::ValuesIn(kFailedReadCases),
                         [](const ::testing::TestParamInfo<FailedReadCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
