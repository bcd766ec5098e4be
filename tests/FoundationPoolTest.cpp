// The foundation's pool: every allocation a block of its own, filled with the pool pattern;
// after a reset, the blocks of earlier boots serve again by size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "BoardFixture.h"

namespace {

using test::BoardTest;

class FoundationPoolTest : public BoardTest {
 protected:
  void* Allocate(UINTN size) {
    void* buffer = nullptr;
    EXPECT_EQ((*Services())->AllocatePool(Services(), size, &buffer), EFI_SUCCESS);
    return buffer;
  }

  // Allocates each size in turn, checks the pool's blocks against them, and scribbles over
  // every block so that the next boot shows whether its blocks are filled again.
  std::vector<void*> Boot(const std::vector<UINTN>& sizes) {
    std::vector<void*> buffers;
    for (UINTN size : sizes) {
      buffers.push_back(Allocate(size));
    }
    std::span<const sim::Foundation::PoolBlock> pool = board.foundation.Pool();
    EXPECT_EQ(pool.size(), sizes.size());
    for (size_t i = 0; i < pool.size() && i < sizes.size(); ++i) {
      EXPECT_EQ(pool[i].size, sizes[i]) << "block " << i;
      EXPECT_EQ(pool[i].bytes.get(), buffers[i]) << "block " << i;
      EXPECT_TRUE(board.foundation.IsPool(buffers[i]));
      const auto* bytes = static_cast<const uint8_t*>(buffers[i]);
      EXPECT_TRUE(std::all_of(bytes, bytes + sizes[i], [](uint8_t b) { return b == 0xAF; }))
          << "block " << i << " is not filled with the pool pattern";
    }
    std::set<void*> distinct(buffers.begin(), buffers.end());
    EXPECT_EQ(distinct.size(), buffers.size()) << "a block was handed out twice in one boot";
    for (size_t i = 0; i < buffers.size(); ++i) {
      std::memset(buffers[i], 0x5A, sizes[i]);
    }
    return buffers;
  }
};

TEST_F(FoundationPoolTest, BlocksOfEarlierBootsServeAgainBySize) {
  std::vector<void*> first = Boot({12, 32, 12});

  board.Reset();
  EXPECT_TRUE(board.foundation.Pool().empty());
  EXPECT_FALSE(board.foundation.IsPool(first[0]));
  // The same sizes in another order, one more of a size seen, and a new size.
  std::vector<void*> second = Boot({32, 12, 12, 12, 7});
  EXPECT_EQ(second[0], first[1]);
  EXPECT_EQ(std::set<void*>(second.begin() + 1, second.begin() + 3),
            std::set<void*>({first[0], first[2]}));

  board.Reset();
  std::vector<void*> third = Boot({7, 12, 32, 12, 12});
  EXPECT_EQ(std::set<void*>(third.begin(), third.end()),
            std::set<void*>(second.begin(), second.end()))
      << "a boot of sizes seen before allocates no new block";
}

TEST_F(FoundationPoolTest, FailedAllocationTakesNoBlock) {
  Boot({12});
  board.Reset();
  board.faultInjector.faults.push_back({sim::CallName::AllocatePool, 1, EFI_OUT_OF_RESOURCES});
  void* buffer = nullptr;
  EXPECT_EQ((*Services())->AllocatePool(Services(), 12, &buffer), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_TRUE(board.foundation.Pool().empty());
  Boot({12});
}

}  // namespace
