#include "DeviceRegistry.h"

#include <algorithm>

namespace sim {

void DeviceRegistry::Answer(Claimed& claim, uint32_t size, std::optional<uint32_t> base) {
  claim.base = base.value_or(0);
  claim.size = size;
  // Past 4 GiB nothing answers.
  uint64_t room = base ? (uint64_t{1} << 32) - *base : 0;
  claim.reach = static_cast<uint32_t>(std::min<uint64_t>(size, room));
}

void DeviceRegistry::Claim(const Range& range, Device& device) {
  Claimed claim = {0,       0,      0,      range.widths, range.whole, &device, device.Registers(),
                   &kFixed, kFixed, nullptr};
  Answer(claim, range.size, range.base);
  claims_[static_cast<int>(range.space)].push_back(claim);
}

void DeviceRegistry::ClaimPlaced(const Range& range, Device& device, Decoder decoder,
                                 const void* context, const uint32_t* generation) {
  const Placement& placement = placements_.emplace_back(Placement{range.size, decoder, context});
  Claimed claim = {0,          0, 0,         range.widths, range.whole, &device, device.Registers(),
                   generation, 0, &placement};
  claim.placedGeneration = *generation;
  Answer(claim, range.size, decoder(context));
  claims_[static_cast<int>(range.space)].push_back(claim);
}

void DeviceRegistry::Place(Claimed& claim) {
  const Placement& placement = *claim.placement;
  claim.placedGeneration = *claim.generation;
  Answer(claim, placement.size, placement.decoder(placement.context));
}

}  // namespace sim
