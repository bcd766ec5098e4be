/*
 * Records the claims and keeps up to date where they answer. Add appends a claim to its space's
 * list, whose order decides which claim wins; Place asks a placed claim's decoder again.
 * PaintPorts brings the I/O claims up to date first and then has PaintRange rewrite the table
 * entries that may have changed.
 */
#include "DeviceRegistry.h"

#include <algorithm>

namespace sim {

void DeviceRegistry::Answer(Claimed& claim, uint32_t size, std::optional<uint32_t> base) {
  claim.base = base.value_or(0);
  claim.size = size;
  // Past 4 GiB nothing answers.
  uint64_t room = base ? (uint64_t{1} << 32) - *base : 0;
  // Compared in 64 bits, since the room at base 0 is 2^32. A size of 0x2000 at 0xFFFFF000 gets a
  // reach of 0x1000; without a base the reach is 0 and no address matches.
  claim.reach = static_cast<uint32_t>(std::min<uint64_t>(size, room));
}

void DeviceRegistry::Add(const Range& range, Device& device, Form form, Decoder decoder,
                         const void* context, const uint32_t* generation) {
  Claimed claim = {};
  claim.widths = range.widths;
  claim.whole = range.whole;
  claim.device = &device;
  claim.registers = device.Registers();
  claim.form = claim.registers != nullptr ? Form::Registers : form;
  std::vector<Claimed>& claims = claims_[static_cast<int>(range.space)];
  if (decoder == nullptr) {
    // Pointing at kFixed keeps the generation test equal for good, so Place, which needs a
    // placement, is not called for a fixed claim.
    claim.generation = &kFixed;
    claim.placedGeneration = kFixed;
    Answer(claim, range.size, range.base);
    size_t& lead = fixedLead_[static_cast<int>(range.space)];
    // Grows only while all earlier claims are fixed: fixed, fixed, placed, fixed gives 2.
    if (lead == claims.size()) {
      ++lead;
    }
  } else {
    claim.generation = generation;
    claim.placedGeneration = *generation;
    claim.placement = &placements_.emplace_back(Placement{range.size, decoder, context});
    Answer(claim, range.size, decoder(context));
  }
  claims.push_back(claim);
  if (range.space != Space::Io) {
    return;
  }
  portsPainted_ = false;
  if (decoder == nullptr) {
    return;
  }
  // PortsCurrent goes through this list at each port access, so a shared generation is listed
  // once.
  for (const Followed& followed : portGenerations_) {
    if (followed.generation == generation) {
      return;
    }
  }
  portGenerations_.push_back({generation, *generation});
}

void DeviceRegistry::Place(Claimed& claim) {
  const Placement& placement = *claim.placement;
  claim.placedGeneration = *claim.generation;
  Answer(claim, placement.size, placement.decoder(placement.context));
}

void DeviceRegistry::PaintPorts() {
  std::vector<Claimed>& claims = claims_[static_cast<int>(Space::Io)];
  // All claims are placed before any painting, because PaintRange reads the base and reach of
  // every one.
  for (Claimed& claim : claims) {
    if (claim.placedGeneration != *claim.generation) {
      Place(claim);
    }
  }
  for (Followed& followed : portGenerations_) {
    followed.paintedAt = *followed.generation;
  }
  if (!portsPainted_) {
    portOwners_.assign(kPorts, 0);
    for (Claimed& claim : claims) {
      claim.paintedBase = claim.base;
      claim.paintedReach = claim.reach;
    }
    PaintRange(0, kPorts);
    portsPainted_ = true;
    return;
  }
  // Only the ports a moved claim left or reached can have another claim now.
  for (Claimed& claim : claims) {
    if (claim.paintedBase == claim.base && claim.paintedReach == claim.reach) {
      continue;
    }
    // The old range is painted too, so that a later claim can take over the ports left behind. A
    // claim of 0x80 ports moving from 0x400 to 0x500 repaints 0x400 to 0x47F and 0x500 to 0x57F.
    uint64_t left = claim.paintedBase;
    uint64_t leftEnd = left + claim.paintedReach;
    claim.paintedBase = claim.base;
    claim.paintedReach = claim.reach;
    PaintRange(left, leftEnd);
    PaintRange(claim.base, uint64_t{claim.base} + claim.reach);
  }
}

void DeviceRegistry::PaintRange(uint64_t first, uint64_t end) {
  // A claim may lie partly or wholly above the 64 K ports; the table holds only the part below.
  end = std::min<uint64_t>(end, kPorts);
  if (first >= end) {
    return;
  }
  std::fill(portOwners_.begin() + first, portOwners_.begin() + end, 0);
  // The last claim first, so that an earlier one that covers the same ports wins.
  const std::vector<Claimed>& claims = claims_[static_cast<int>(Space::Io)];
  for (size_t i = claims.size(); i-- > 0;) {
    uint64_t from = std::max<uint64_t>(first, claims[i].base);
    uint64_t to = std::min<uint64_t>(end, uint64_t{claims[i].base} + claims[i].reach);
    if (from < to) {
      std::fill(portOwners_.begin() + from, portOwners_.begin() + to, static_cast<uint16_t>(i + 1));
    }
  }
}

}  // namespace sim
