#include "DeviceRegistry.h"

namespace sim {

void DeviceRegistry::Claim(const Range& range, Device& device) {
  claims_[static_cast<int>(range.space)].push_back(
      {range, &device, nullptr, nullptr, nullptr, 0, std::nullopt});
}

void DeviceRegistry::ClaimPlaced(const Range& range, Device& device, Decoder decoder,
                                 const void* context, const uint32_t* generation) {
  claims_[static_cast<int>(range.space)].push_back(
      {range, &device, decoder, context, generation, *generation, decoder(context)});
}

}  // namespace sim
