// The reset control register at RST_CNT: write-only, 8 bits. Records every value written;
// RST_CPU starts the reset that SYS_RST and FULL_RST choose.
#pragma once

#include <cstdint>
#include <vector>

#include "module/platform/RegisterMap.h"
#include "sim/devices/Device.h"

namespace sim {

class ResetControl : public Device {
 public:
  std::vector<uint8_t> writes;
  bool requested = false;

  void Reset() {
    writes.clear();
    requested = false;
  }

  bool Read(const Access&, uint64_t*) override { return false; }
  bool Write(const Access&, uint64_t value) override {
    writes.push_back(static_cast<uint8_t>(value));
    if ((value & RST_CPU) != 0) {
      requested = true;
    }
    return true;
  }
};

}  // namespace sim
