// The board's registry of devices: each device claims ranges of an address space with
// the widths it accepts, and every access is dispatched to the first claim that covers
// it. An access that no claim covers, or whose width its claim refuses, or that its
// device refuses, is not answered: the caller records it as unclaimed.
//
// A range can be fixed or placed by a decoder that says where it answers now (the PM
// block at PMBASE while ACPI decode is on); a device can also claim every access of every
// space ahead of all claims (a device that replays a recorded trace).
//
//   registry.Claim({sim::Space::Io, 0xCF9, 1, sim::kBytes1}, resetControl);
//   registry.ClaimPlaced({sim::Space::Io, 0, PM_BLOCK_SIZE, sim::kBytes124}, pm, PmDecoder, &pci);
//   uint64_t value;
//   bool answered = registry.Read(sim::Space::Io, 0xCF9, 1, &value);
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "sim/devices/Device.h"

namespace sim {

struct Range {
  Space space;
  uint32_t base;  // ignored for a placed range
  uint32_t size;
  uint8_t widths;  // kBytes1 | ...
  // When set, an access must lie wholly inside the range; one that runs past its end is
  // offered to the next claim. Otherwise the first byte decides.
  bool whole = false;
};

// Where a placed range answers now, or nothing while it is not decoded.
using Decoder = std::optional<uint32_t> (*)(const void* context);

class DeviceRegistry {
 public:
  void Claim(const Range& range, Device& device);
  // `generation` changes whenever what the decoder reads may have changed: the decoder is
  // asked again only then.
  void ClaimPlaced(const Range& range, Device& device, Decoder decoder, const void* context,
                   const uint32_t* generation);
  // `device` answers every access of every space before any claim; null: none does. It
  // reaches the claimed devices beneath it through ReadClaims and WriteClaims.
  void ClaimEverything(Device* device) { everything_ = device; }

  // True when a device answered; *value is all ones otherwise (or, with a device that
  // claims everything, what that device answered).
  bool Read(Space space, uint64_t address, int bytes, uint64_t* value, Via via = Via::None) {
    if (everything_ != nullptr) {
      return everything_->Read({space, via, bytes, address, address}, value);
    }
    return ReadClaims(space, address, bytes, value);
  }
  bool Write(Space space, uint64_t address, int bytes, uint64_t value, Via via = Via::None) {
    if (everything_ != nullptr) {
      return everything_->Write({space, via, bytes, address, address}, value);
    }
    return WriteClaims(space, address, bytes, value);
  }

  // The claims alone, passing over a device that claims everything.
  bool ReadClaims(Space space, uint64_t address, int bytes, uint64_t* value) {
    Access access = {space, Via::None, bytes, address, 0};
    Device* device = Find(space, address, bytes, &access.offset);
    if (device == nullptr || !device->Read(access, value)) {
      *value = AllOnes(bytes);
      return false;
    }
    return true;
  }
  bool WriteClaims(Space space, uint64_t address, int bytes, uint64_t value) {
    Access access = {space, Via::None, bytes, address, 0};
    Device* device = Find(space, address, bytes, &access.offset);
    return device != nullptr && device->Write(access, value);
  }

 private:
  struct Claimed {
    Range range;
    Device* device;
    Decoder decoder;
    const void* context;
    const uint32_t* generation;
    uint32_t placedGeneration;
    std::optional<uint32_t> placedBase;
  };
  // The claim that covers the access and its offset in it; null when none does. Every
  // space's addresses fit 32 bits.
  Device* Find(Space space, uint64_t address, int bytes, uint64_t* offset) {
    if (address > UINT32_MAX) {
      return nullptr;
    }
    auto at = static_cast<uint32_t>(address);
    for (Claimed& claim : claims_[static_cast<int>(space)]) {
      uint32_t base = claim.range.base;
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
      uint32_t inside = at - base;
      if (at < base || inside >= claim.range.size) {
        continue;
      }
      // inside < size here, so the room left cannot underflow.
      if (claim.range.whole && static_cast<uint32_t>(bytes) > claim.range.size - inside) {
        continue;
      }
      // A width the claim refuses is not offered to a later claim: the range is this one's.
      if ((claim.range.widths & bytes) == 0) {
        return nullptr;
      }
      *offset = inside;
      return claim.device;
    }
    return nullptr;
  }

  std::vector<Claimed> claims_[kSpaceCount];
  Device* everything_ = nullptr;
};

}  // namespace sim
