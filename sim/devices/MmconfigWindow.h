// The MMCONFIG window: 256 MiB of memory at PcieConfigBase, 1 MiB a bus, that reaches the
// PCI configuration space. Bus 0 goes through the registry to whatever claims that
// function's configuration space; other buses read all ones and ignore writes.
#pragma once

#include <cstdint>

#include "module/platform/RegisterMap.h"
#include "sim/devices/DeviceRegistry.h"

namespace sim {

class MmconfigWindow : public Device {
 public:
  static constexpr uint32_t kBase = PcieConfigBase;
  static constexpr uint32_t kSize = PcieConfigSize;
  static constexpr uint32_t kBusSize = 1u << 20;

  explicit MmconfigWindow(DeviceRegistry& registry) : registry_(registry) {}

  bool Read(const Access& access, uint64_t* value) override {
    if (access.offset >= kBusSize ||
        !registry_.Read(Space::PciConfig, access.offset, access.bytes, value)) {
      *value = AllOnes(access.bytes);
    }
    return true;
  }
  bool Write(const Access& access, uint64_t value) override {
    if (access.offset < kBusSize) {
      registry_.Write(Space::PciConfig, access.offset, access.bytes, value);
    }
    return true;
  }

 private:
  DeviceRegistry& registry_;
};

}  // namespace sim
