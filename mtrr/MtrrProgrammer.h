// Turns a CachePpi's requests into MTRR values: the fixed-range registers of the first
// MiB and the fewest variable pairs above it, refusing what the processor cannot hold.
// Freestanding (no allocation, no exceptions); the host's simulated CachePpi and every
// q35 run's CachePpi use this one code. The caller writes State() to the processor.
//
//   mtrr::MtrrState cpu = ...;                 // the registers as they stand, with VCNT
//   static mtrr::Programmer programmer;       // about 11 KiB: keep it out of a small stack
//   programmer.Start(cpu);
//   programmer.ResetCache();                   // MTRRs off, pairs clear, default UC
//   programmer.SetCache(0xFFE0'0000, 0x20'0000, mtrr::kWriteProtected);
//   programmer.SetCache(0x0, 0x8000'0000, mtrr::kWriteBack);
//   EFI_STATUS status = programmer.SetCache(0x7F80'0000, 0x80'0000, mtrr::kUncacheable);
//   WriteToCpu(programmer.State());            // E and FE set, 3 pairs used
//
// Every SetCache first updates the map that the requests since ResetCache describe
// (uncacheable wins where requests overlap, otherwise the later request), then gives the
// registers that the whole map takes:
//   - a request that lies wholly in the first MiB claims the fixed-range units it covers
//     (it must cover each unit whole); a claimed unit holds the map's type, and a unit that
//     no such request claimed keeps its value;
//   - above 1 MiB each run of one type other than UC becomes write-back-style blocks
//     (aligned powers of two) of its type, and the default type UC covers the rest. A run
//     may be widened to aligned bounds over uncacheable neighbours when carving those back
//     out with UC pairs takes fewer pairs in all (UC wins over any type); the first MiB
//     below costs nothing, since the fixed ranges decide there.
// A request whose map needs more pairs than VCNT, or a claimed unit that the map splits,
// changes nothing and returns EFI_OUT_OF_RESOURCES.
// Only what a request can change is worked out again: the fixed-range registers it reaches
// (a claimed unit elsewhere keeps its type, since the map there has not changed), and the
// pairs only when the runs above 1 MiB have changed, from the first run whose cover may
// differ (a run's cover depends on the run and the bounds of its neighbouring runs). A
// request that the map already holds changes no more than the claims; one within the first
// MiB that reaches no run leaves the pairs alone.
#pragma once

#include "module/platform/PiTypes.h"
#include "mtrr/MtrrRegisters.h"

namespace mtrr {

// A range of the requested map; `end` is exclusive.
struct MapRange {
  uint64_t base;
  uint64_t end;
  uint8_t type;
};

// The fixed-range units claimed since ResetCache: bit n of units[reg] is unit n.
struct FixedClaims {
  uint8_t units[kFixedRangeCount];
};

// A range of the map as the programmer holds it while the address width allows: in 4 KiB
// pages, 32 bits wide.
struct PageRange {
  uint32_t base;
  uint32_t end;
  uint8_t type;
};

// The blocks of one run of the map while a request is worked out: [from, to) in the run's
// type, and UC over what they take beyond the run; in the units of the map's ranges.
template <typename Range>
struct PlannedCover {
  const Range* run;
  decltype(Range::base) from;
  decltype(Range::base) to;
  uint32_t pairs;  // in all, the carves' included
};

class Programmer {
 public:
  // Called before anything else. Begins with the registers as they stand (VCNT and the address
  // width, 32 to 52, included; VCNT clamped to kMaxVariablePairs) and no requests.
  void Start(const MtrrState& current);

  // MTRRs off (E and FE clear), every variable pair clear, default type UC, no requests.
  // The fixed-range registers keep their values.
  EFI_STATUS ResetCache();

  // EFI_INVALID_PARAMETER: base or length not a multiple of 4 KiB, a length of 0, or a
  // type that is not UC, WC, WT, WP or WB. EFI_UNSUPPORTED: the range reaches past the
  // physical address width. EFI_OUT_OF_RESOURCES: the map no longer fits. On success E
  // and FE are set.
  EFI_STATUS SetCache(uint64_t base, uint64_t length, uint32_t type);

  const MtrrState& State() const { return state_; }
  // The map in bytes (held in pages, it is written out in bytes on each call).
  const MapRange* Map() const;
  uint32_t MapCount() const { return mapCount_; }
  // Whether unit `unit` of fixed-range register `reg` was claimed since ResetCache.
  bool Claimed(uint32_t reg, uint32_t unit) const { return (claims_.units[reg] >> unit) & 1; }

  // Map ranges the programmer can hold: every range above 1 MiB other than UC needs a
  // pair, and the first MiB has 88 units.
  static constexpr uint32_t kMapCapacity = 4 * kMaxVariablePairs + 96;

 private:
  // The map and the covers being worked out, in one form of ranges.
  template <typename Range>
  struct MapBuffers {
    Range maps[2][kMapCapacity];  // the map, and the next one while a request is worked out
    PlannedCover<Range> covers[kMaxVariablePairs];  // the runs' covers from the first worked out
  };
  // Pages while the address width allows (every page number fits 32 bits), with room for
  // the map written out in bytes.
  struct PageBuffers : MapBuffers<PageRange> {
    mutable MapRange bytes[kMapCapacity];
  };
  template <typename Range>
  MapBuffers<Range>& Buffers();

  // SetCache past its checks, in pages or in bytes: a request within the first MiB that can
  // change no pair, and every other.
  template <typename Range>
  EFI_STATUS Request(decltype(Range::base) base, decltype(Range::base) end, uint8_t type);
  template <typename Range>
  EFI_STATUS SetFirstMiB(decltype(Range::base) base, decltype(Range::base) end, uint8_t type);
  template <typename Range>
  EFI_STATUS Apply(decltype(Range::base) base, decltype(Range::base) end, uint8_t type);

  EFI_STATUS Refuse(bool claiming, const FixedClaims& before);

  MtrrState state_;
  uint64_t addressLimit_;  // 2^physicalAddressBits
  uint64_t addressMask_;   // 2^physicalAddressBits - 1
  bool inPages_;           // the map is held in pages
  union {
    PageBuffers pages_;
    MapBuffers<MapRange> bytes_;
  };
  uint32_t mapIndex_;
  uint32_t mapCount_;
  FixedClaims claims_;
  // The runs of the map (ranges above 1 MiB other than UC) and the pairs each takes: run n
  // takes pairs firstPair_[n] to firstPair_[n + 1] - 1.
  uint32_t runCount_;
  uint8_t firstPair_[kMaxVariablePairs + 1];
  bool pairsPlanned_;  // the pairs are those of the map's runs
};

}  // namespace mtrr
