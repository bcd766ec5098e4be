// The simulated cache PPI's view of the address space: uncacheable wins wherever it
// overlaps, otherwise the later request wins; ResetCache forgets what came before it.
#include <gtest/gtest.h>

#include <vector>

#include "CacheConfigurationSupport.h"
#include "module/interface/Guids.h"

namespace test {
namespace {

using Ranges = std::vector<sim::CacheRange>;

// Requests are given as base, length and type, but the map comes back as start, end and type, with
// the end exclusive. So the request {0x1000, 0x1000} shows up as {0x1000, 0x2000}, and it cuts the
// write-back request of 0x4000 bytes into a part below and a part above.
TEST(EffectiveCacheMap, UncacheableWinsWhicheverComesFirst) {
  const Ranges expected = {
      {0x0,    0x1000, kWB},
      {0x1000, 0x2000, kUC},
      {0x2000, 0x4000, kWB}
  };
  EXPECT_EQ(sim::EffectiveCacheMap({
                {0x0,    0x4000, kWB},
                {0x1000, 0x1000, kUC}
  }),
            expected);
  // The same two requests in reverse order must give the same map. A rule that simply let the
  // later request win would pass the check above and fail here.
  EXPECT_EQ(sim::EffectiveCacheMap({
                {0x1000, 0x1000, kUC},
                {0x0,    0x4000, kWB}
  }),
            expected);
}

TEST(EffectiveCacheMap, OtherwiseTheLaterRequestWins) {
  EXPECT_EQ(sim::EffectiveCacheMap({
                {0x0,    0x4000, kWP},
                {0x1000, 0x1000, kWB}
  }),
            (Ranges{{0x0, 0x1000, kWP}, {0x1000, 0x2000, kWB}, {0x2000, 0x4000, kWP}}));
  // The later request covers the whole of the earlier one, so nothing of the write-back range is
  // left and a single entry remains.
  EXPECT_EQ(sim::EffectiveCacheMap({
                {0x1000, 0x1000, kWB},
                {0x0,    0x4000, kWP}
  }),
            (Ranges{{0x0, 0x4000, kWP}}));
}

TEST(EffectiveCacheMap, LeavesGapsUncoveredAndMergesNeighboursOfOneType) {
  // The first two ranges touch at 0x1000 and become one entry, while 0x2000 to 0x3000 was never
  // requested and gets none. The request of length 0 adds nothing, although its uncacheable type
  // would win over any byte it covered.
  EXPECT_EQ(sim::EffectiveCacheMap({
                {0x0,    0x1000, kWB},
                {0x1000, 0x1000, kWB},
                {0x3000, 0x1000, kWB},
                {0x0,    0,      kUC}
  }),
            (Ranges{{0x0, 0x2000, kWB}, {0x3000, 0x4000, kWB}}));
}

TEST(EffectiveCacheMap, ARangeReachingTheTopStopsJustBelow2To64) {
  // Base plus length is exactly 2^64, which wraps to 0 in 64 bits. The end is therefore reported
  // as the largest 64-bit value, one short of the true end.
  EXPECT_EQ(sim::EffectiveCacheMap({
                {0x8000'0000'0000'0000, 0x8000'0000'0000'0000, kUC}
  }),
            (Ranges{{0x8000'0000'0000'0000, 0xFFFF'FFFF'FFFF'FFFF, kUC}}));
}

class CachePpiModelTest : public BoardTest {
 protected:
  void SetUp() override { board.InstallOtherModulePpis(); }
  const CACHE_PPI* Cache() {
    // The look-up goes by GUID, so it depends on SetUp having installed the PPIs of the other
    // modules first.
    return static_cast<const CACHE_PPI*>(board.foundation.Locate(gCachePpiGuid));
  }
};

TEST_F(CachePpiModelTest, ResetCacheForgetsEarlierRequestsButTheirRecordStays) {
  const CACHE_PPI* cache = Cache();
  ASSERT_NE(cache, nullptr);
  cache->SetCache(Services(), cache, 0x0, 0x1000, kUC);
  cache->ResetCache(Services(), cache);
  cache->SetCache(Services(), cache, 0x1000, 0x1000, kWB);
  // Both SetCache calls stay on record, the one before the reset included. Only the effective map
  // below starts afresh, so the uncacheable range at 0x0 is missing from it.
  EXPECT_EQ(board.otherPpis.cacheRequests.size(), 2u);
  EXPECT_EQ(board.otherPpis.resetCacheCalls, 1);
  EXPECT_EQ(board.otherPpis.EffectiveMap(), (Ranges{
                                                {0x1000, 0x2000, kWB}
  }));
}

}  // namespace
}  // namespace test
