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

Device* DeviceRegistry::Find(Space space, uint64_t address, int bytes, uint64_t* offset) {
  for (Claimed& claim : claims_[static_cast<int>(space)]) {
    uint64_t base = claim.range.base;
    if (claim.decoder != nullptr) {
      if (claim.placedGeneration != *claim.generation) {
        claim.placedGeneration = *claim.generation;
        claim.placedBase = claim.decoder(claim.context);
      }
      if (!claim.placedBase) {
        continue;
      }
      base = *claim.placedBase;
    }
    if (address < base || address - base >= claim.range.size) {
      continue;
    }
    if (claim.range.whole && address - base + bytes > claim.range.size) {
      continue;
    }
    // A width the claim refuses is not offered to a later claim: the range is this one's.
    if ((claim.range.widths & bytes) == 0) {
      return nullptr;
    }
    *offset = address - base;
    return claim.device;
  }
  return nullptr;
}

bool DeviceRegistry::Read(Space space, uint64_t address, int bytes, uint64_t* value) {
  Access access = {space, address, address, bytes};
  if (everything_ != nullptr) {
    return everything_->Read(access, value);
  }
  Device* device = Find(space, address, bytes, &access.offset);
  if (device == nullptr || !device->Read(access, value)) {
    *value = AllOnes(bytes);
    return false;
  }
  return true;
}

bool DeviceRegistry::Write(Space space, uint64_t address, int bytes, uint64_t value) {
  Access access = {space, address, address, bytes};
  if (everything_ != nullptr) {
    return everything_->Write(access, value);
  }
  Device* device = Find(space, address, bytes, &access.offset);
  return device != nullptr && device->Write(access, value);
}

}  // namespace sim
