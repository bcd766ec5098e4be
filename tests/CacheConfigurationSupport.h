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

// One HOB of a case: a resource descriptor, or a HOB of another type whose bytes are laid
// out like a system-memory resource (so that a walk that ignores HobType would count it).
struct Hob {
  uint16_t hobType;
  EFI_RESOURCE_TYPE resourceType;
  uint64_t start;
  uint64_t length;
};

inline Hob System(uint64_t start, uint64_t length) {
  return {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, EFI_RESOURCE_SYSTEM_MEMORY, start, length};
}
inline Hob Resource(EFI_RESOURCE_TYPE type, uint64_t start, uint64_t length) {
  return {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, type, start, length};
}
inline Hob NotAResource(uint16_t hobType, uint64_t start, uint64_t length) {
  return {hobType, EFI_RESOURCE_SYSTEM_MEMORY, start, length};
}

// A HOB list holding `hobs` in order, between the handoff HOB and the end HOB.
inline sim::HobBuilder BuildHobs(const std::vector<Hob>& hobs) {
  sim::HobBuilder builder;
  for (const Hob& hob : hobs) {
    if (hob.hobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      builder.AddResource(hob.resourceType, hob.start, hob.length);
      continue;
    }
    // The resource descriptor's bytes after the header, under another HOB type.
    EFI_HOB_RESOURCE_DESCRIPTOR shaped = {};
    shaped.ResourceType = hob.resourceType;
    shaped.PhysicalStart = hob.start;
    shaped.ResourceLength = hob.length;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&shaped);
    builder.AddRaw(hob.hobType, sizeof(shaped),
                   std::vector<uint8_t>(bytes + sizeof(shaped.Header), bytes + sizeof(shaped)));
  }
  return builder;
}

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
