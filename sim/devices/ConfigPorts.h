// PCI configuration mechanism #1: CONFIG_ADDRESS (32 bits at 0xCF8) selects a register of
// a function, CONFIG_DATA (ports 0xCFC to 0xCFF) reaches it, the port's byte lane picking
// the byte within the selected dword. Data accesses go through the registry to whatever
// claims that function's configuration space; with the enable bit clear, another bus than
// 0 selected, or an access that runs past 0xCFF, a read gives all ones and a write goes
// nowhere.
//
//   registry.Claim({Space::Io, CONFIG_ADDRESS, 1, kBytes4}, configPorts.address);
//   registry.Claim({Space::Io, CONFIG_DATA, 4, kBytes124}, configPorts.data);
#pragma once

#include <cstdint>

#include "module/platform/RegisterMap.h"
#include "sim/devices/DeviceRegistry.h"

namespace sim {

class ConfigPorts {
 public:
  explicit ConfigPorts(DeviceRegistry& registry) : data(*this, registry) {}
  ConfigPorts(const ConfigPorts&) = delete;
  ConfigPorts& operator=(const ConfigPorts&) = delete;

  uint32_t Selected() const { return address.value; }
  void Reset() { address.value = 0; }

  class AddressPort : public Device {
   public:
    uint32_t value = 0;
    bool Read(const Access&, uint64_t* out) override {
      *out = value;
      return true;
    }
    bool Write(const Access&, uint64_t in) override {
      value = static_cast<uint32_t>(in);
      return true;
    }
  };

  class DataPorts : public Device {
   public:
    DataPorts(ConfigPorts& owner, DeviceRegistry& registry) : owner_(owner), registry_(registry) {}
    bool Read(const Access& access, uint64_t* value) override {
      uint32_t config;
      if (!Selects(access, &config) ||
          !registry_.Read(Space::PciConfig, config, access.bytes, value)) {
        *value = AllOnes(access.bytes);
      }
      return true;
    }
    bool Write(const Access& access, uint64_t value) override {
      uint32_t config;
      if (Selects(access, &config)) {
        registry_.Write(Space::PciConfig, config, access.bytes, value);
      }
      return true;
    }

   private:
    // The configuration-space address the data access reaches; false when it reaches none.
    bool Selects(const Access& access, uint32_t* config) const {
      uint32_t selected = owner_.address.value;
      if (access.offset + access.bytes > 4 || (selected & CONFIG_ADDRESS_ENABLE) == 0) {
        return false;
      }
      if (((selected >> 16) & 0xFF) != 0) {
        return false;  // only bus 0 is modelled
      }
      uint32_t device = (selected >> 11) & 31;
      uint32_t function = (selected >> 8) & 7;
      *config = (device << 15) | (function << 12) | ((selected & 0xFC) + access.offset);
      return true;
    }
    ConfigPorts& owner_;
    DeviceRegistry& registry_;
  };

  AddressPort address;
  DataPorts data;
};

}  // namespace sim
