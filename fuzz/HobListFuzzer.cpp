// The HOB list handed to MemoryDiscoveredNotify: the input, byte for byte, between the two
// HOBs that a PI Foundation always provides: the handoff HOB first, whose EfiEndOfHobList
// gives the address of the end HOB, and the end HOB last. Those bytes are the whole
// allocation, so AddressSanitizer reports any read past the list, for instance when the
// input's lengths step over the end HOB.
//
// Every input: the callback ends, reads only the list, makes the six fixed requests first
// and the ten fixed-range MTRR writes last, and returns the status of GetHobList. A
// well-formed list whose system-memory totals are whole MiB also gets exactly the plan:
// powers of two aligned to their lengths, write-back over [0, rounded low total) and
// [4 GiB, 4 GiB + rounded high total), uncacheable back down to each real top.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "FuzzSupport.h"
#include "module/memory/CacheConfiguration.h"
#include "module/platform/Hob.h"
#include "sim/Board.h"

namespace {

constexpr uint64_t k1MiB = 0x10'0000;
constexpr uint64_t k512MiB = 0x2000'0000;
constexpr uint64_t k4GiB = 0x1'0000'0000;

struct Totals {
  uint64_t low;
  uint64_t high;
};

template <typename T>
T Load(const std::vector<uint8_t>& list, size_t at) {
  T value;
  std::memcpy(&value, list.data() + at, sizeof(T));
  return value;
}

// The totals of a list that a PI Foundation could hand over: every HOB at least a header
// long, a multiple of eight bytes and inside the list, resource HOBs long enough for their
// fields, an end HOB reached, no sum that overflows. Empty for any other list.
std::optional<Totals> WellFormedTotals(const std::vector<uint8_t>& list) {
  Totals totals = {k1MiB, 0};
  size_t at = 0;
  while (at + sizeof(EFI_HOB_GENERIC_HEADER) <= list.size()) {
    auto header = Load<EFI_HOB_GENERIC_HEADER>(list, at);
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return totals;
    }
    if (header.HobLength < sizeof(header) || header.HobLength % 8 != 0 ||
        header.HobLength > list.size() - at) {
      return std::nullopt;
    }
    if (header.HobType == EFI_HOB_TYPE_RESOURCE_DESCRIPTOR) {
      if (header.HobLength < sizeof(EFI_HOB_RESOURCE_DESCRIPTOR)) {
        return std::nullopt;
      }
      auto resource = Load<EFI_HOB_RESOURCE_DESCRIPTOR>(list, at);
      if (resource.ResourceType == EFI_RESOURCE_SYSTEM_MEMORY) {
        uint64_t* total = resource.PhysicalStart >= k4GiB   ? &totals.high
                          : resource.PhysicalStart >= k1MiB ? &totals.low
                                                            : nullptr;
        if (total != nullptr) {
          if (resource.ResourceLength > UINT64_MAX - *total) {
            return std::nullopt;
          }
          *total += resource.ResourceLength;
        }
      }
    }
    at += header.HobLength;
  }
  return std::nullopt;
}

bool IsPowerOfTwo(uint64_t value) {
  return value != 0 && (value & (value - 1)) == 0;
}

uint64_t RoundUp512MiB(uint64_t total) {
  return (total + k512MiB - 1) & ~(k512MiB - 1);
}

// Checks one of the plan's four runs starting at requests[*next]: write-back runs go up
// from `from` to `to`, uncacheable runs go down from `from` to `to`; `decreasing` when
// each request must be smaller than the one before.
void CheckRun(const sim::Board& board, const std::vector<sim::CacheRequest>& requests, size_t* next,
              uint32_t type, uint64_t offset, uint64_t from, uint64_t to, bool decreasing) {
  uint64_t at = from;
  uint64_t previous = UINT64_MAX;
  while (at != to) {
    fuzz::Require(board, *next < requests.size(), "the plan stops short of a total");
    const sim::CacheRequest& r = requests[(*next)++];
    fuzz::Require(board, r.type == type, "a planned request has the wrong type");
    fuzz::Require(board, IsPowerOfTwo(r.length), "a planned length is not a power of two");
    fuzz::Require(board, r.base % r.length == 0, "a planned base is not aligned to its length");
    fuzz::Require(board, !decreasing || r.length < previous, "planned lengths do not decrease");
    previous = r.length;
    if (type == CacheTypeWriteBack) {
      fuzz::Require(board, r.base == at + offset && r.length <= to - at,
                    "write-back requests do not cover the rounded total exactly");
      at += r.length;
    } else {
      fuzz::Require(board, r.length <= at - to && r.base == at - r.length + offset,
                    "uncacheable requests do not cover the overshoot exactly");
      at -= r.length;
    }
  }
}

void CheckPlan(const sim::Board& board, const Totals& totals) {
  const std::vector<sim::CacheRequest>& all = board.otherPpis.cacheRequests;
  std::vector<sim::CacheRequest> plan(all.begin() + 6, all.end());
  uint64_t roundedLow = RoundUp512MiB(totals.low);
  uint64_t roundedHigh = RoundUp512MiB(totals.high);
  size_t next = 0;
  CheckRun(board, plan, &next, CacheTypeWriteBack, 0, 0, roundedLow, true);
  CheckRun(board, plan, &next, CacheTypeUncacheable, 0, roundedLow, totals.low, true);
  CheckRun(board, plan, &next, CacheTypeWriteBack, k4GiB, 0, roundedHigh, false);
  CheckRun(board, plan, &next, CacheTypeUncacheable, k4GiB, roundedHigh, totals.high, true);
  fuzz::Require(board, next == plan.size(), "requests beyond the plan");

  // With uncacheable precedence, memory is write-back exactly up to each real top (while
  // the low total stays below 4 GiB, where the two halves of the plan cannot overlap).
  if (totals.low > k4GiB) {
    return;
  }
  for (const sim::CacheRange& range : sim::EffectiveCacheMap(plan)) {
    // Each half of the address space on its own: a range may run on across 4 GiB.
    for (uint64_t base : {range.base, std::max(range.base, k4GiB)}) {
      uint64_t end = base < k4GiB ? std::min(range.end, k4GiB) : range.end;
      if (base >= end) {
        continue;
      }
      uint64_t top = base < k4GiB ? totals.low : k4GiB + totals.high;
      bool writeBack = range.type == CacheTypeWriteBack;
      fuzz::Require(board, writeBack ? end <= top : base >= top,
                    "the effective map differs from the memory the list describes");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  sim::Board board;
  sim::BoardScope scope(board);
  board.InstallOtherModulePpis(false, false, true);
  std::vector<uint8_t>& list = board.foundation.hobList;
  constexpr size_t kHandoffSize = sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  constexpr EFI_HOB_GENERIC_HEADER kEnd = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof(kEnd), 0};
  list.resize(kHandoffSize + size + sizeof(kEnd));
  list.shrink_to_fit();
  EFI_HOB_HANDOFF_INFO_TABLE handoff = {};
  handoff.Header = {EFI_HOB_TYPE_HANDOFF, kHandoffSize, 0};
  handoff.Version = 0x0009;
  handoff.BootMode = BOOT_WITH_FULL_CONFIGURATION;
  handoff.EfiEndOfHobList = reinterpret_cast<uintptr_t>(list.data()) + kHandoffSize + size;
  std::memcpy(list.data(), &handoff, kHandoffSize);
  if (size != 0) {
    std::memcpy(list.data() + kHandoffSize, data, size);
  }
  std::memcpy(list.data() + kHandoffSize + size, &kEnd, sizeof(kEnd));

  EFI_STATUS status = MemoryDiscoveredNotify(board.PeiServices(), nullptr, nullptr);
  fuzz::Require(board, status == EFI_SUCCESS,
                "the callback does not return the status of GetHobList");

  const std::vector<sim::CacheRequest>& requests = board.otherPpis.cacheRequests;
  fuzz::Require(board, board.otherPpis.resetCacheCalls == 1 && board.invdCount == 1,
                "INVD and ResetCache not made once each");
  fuzz::Require(board, requests.size() >= 6, "fewer than the six fixed requests");
  constexpr sim::CacheRequest kFixed[6] = {
      {0xFFE0'0000, 0x20'0000, CacheTypeWriteProtected},
      {0xFFE0'0000, 0x20'0000, CacheTypeWriteProtected},
      {0x0000'0000, 0x0A'0000, CacheTypeWriteBack     },
      {0x000C'0000, 0x01'0000, CacheTypeWriteProtected},
      {0x000D'0000, 0x01'0000, CacheTypeWriteProtected},
      {0x000E'0000, 0x02'0000, CacheTypeWriteProtected},
  };
  for (size_t i = 0; i < 6; ++i) {
    fuzz::Require(board,
                  requests[i].base == kFixed[i].base && requests[i].length == kFixed[i].length &&
                      requests[i].type == kFixed[i].type,
                  "the fixed requests differ");
  }
  fuzz::Require(board, board.msrs.WrittenCount() == 10, "not the ten fixed-range MTRR writes");
  fuzz::Require(board, board.trace.Events().back().op == sim::Op::MsrWrite,
                "the MTRR writes are not the last thing the callback does");

  std::optional<Totals> totals = WellFormedTotals(list);
  if (totals && totals->low % k1MiB == 0 && totals->high % k1MiB == 0 &&
      totals->low <= UINT64_MAX / 2 && totals->high <= UINT64_MAX / 4) {
    CheckPlan(board, *totals);
  }
  return 0;
}
