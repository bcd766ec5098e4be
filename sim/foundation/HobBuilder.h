// Builds a PI HOB list: a handoff HOB first, then the HOBs added in order, then the end
// HOB.
//
//   sim::HobBuilder hobs;
//   hobs.AddResource(EFI_RESOURCE_SYSTEM_MEMORY, 0x100000, 0x7F700000);
//   board.foundation.hobList = hobs.Build();
#pragma once

#include <cstdint>
#include <vector>

#include "module/platform/Hob.h"

namespace sim {

class HobBuilder {
 public:
  explicit HobBuilder(EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION);

  HobBuilder& AddResource(EFI_RESOURCE_TYPE type, uint64_t start, uint64_t length);
  // A HOB of any type and length (at least the generic header), its body zero-filled.
  HobBuilder& AddRaw(uint16_t type, uint16_t length);
  std::vector<uint8_t> Build() const;

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace sim
