// Shared set-up of the cache configuration tests: a board with the other modules' PPIs,
// a HOB list built from a memory map, the callback run directly, and the requests that
// follow the six fixed ones.
//
//   class MyTest : public test::CacheConfigurationTest {};
//   TEST_F(MyTest, Something) {
//     SetHobs(sim::HobBuilder().AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x1FF00000));
//     EXPECT_EQ(RunCallback(), EFI_SUCCESS);
//     EXPECT_EQ(PlanRequests(), (Requests{{0x0, 0x20000000, kWB}}));
//   }
#pragma once

#include <ostream>
#include <vector>

#include "BoardFixture.h"
#include "module/memory/CacheConfiguration.h"
#include "sim/foundation/HobBuilder.h"
#include "sim/foundation/OtherModulePpis.h"

namespace sim {

inline const char* CacheTypeName(uint32_t type) {
  switch (type) {
    case 0:
      return "UC";
    case 5:
      return "WP";
    case 6:
      return "WB";
    default:
      return "?";
  }
}

// "(0x7F800000, 0x800000, UC)" in failure messages.
inline void PrintTo(const CacheRequest& r, std::ostream* os) {
  *os << "(" << Hex(r.base) << ", " << Hex(r.length) << ", " << CacheTypeName(r.type) << ")";
}

inline void PrintTo(const CacheRange& r, std::ostream* os) {
  *os << "[" << Hex(r.base) << ", " << Hex(r.end) << ") " << CacheTypeName(r.type);
}

}  // namespace sim

namespace test {

// The x86 memory type encodings.
constexpr uint32_t kUC = 0;
constexpr uint32_t kWP = 5;
constexpr uint32_t kWB = 6;

using Requests = std::vector<sim::CacheRequest>;

// Requests 1 to 6, whatever the HOB list holds.
constexpr size_t kFixedRequestCount = 6;

class CacheConfigurationTest : public BoardTest {
 protected:
  void SetUp() override { board.InstallOtherModulePpis(); }

  void SetHobs(const sim::HobBuilder& hobs) { board.foundation.hobList = hobs.Build(); }

  EFI_STATUS RunCallback() { return MemoryDiscoveredNotify(Services(), nullptr, nullptr); }

  const Requests& AllRequests() const { return board.otherPpis.cacheRequests; }

  // The requests planned from the HOB list: everything after the fixed six.
  Requests PlanRequests() const {
    const Requests& all = AllRequests();
    if (all.size() < kFixedRequestCount) {
      ADD_FAILURE() << "only " << all.size() << " requests";
      return {};
    }
    return Requests(all.begin() + kFixedRequestCount, all.end());
  }
};

}  // namespace test
