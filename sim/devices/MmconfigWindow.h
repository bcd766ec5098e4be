// The MMCONFIG window: 256 MiB of memory at PcieConfigBase, 1 MiB a bus, that reaches the
// PCI configuration space. Only bus 0 is modelled: the board claims the window's first
// MiB for bus 0's configuration space itself (the offset in the window is then the
// configuration-space address, device << 15 | function << 12 | register), and this
// device the whole window behind it, so that the other buses read all ones and ignore
// writes.
#pragma once

#include <cstdint>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"

namespace sim {

class MmconfigWindow : public Device {
 public:
  static constexpr uint32_t kBase = PcieConfigBase;
  static constexpr uint32_t kSize = PcieConfigSize;
  static constexpr uint32_t kBusSize = 1u << 20;

  bool Read(const Access& access, uint64_t* value) override {
    *value = AllOnes(access.bytes);
    return true;
  }
  bool Write(const Access&, uint64_t) override { return true; }
};

}  // namespace sim
