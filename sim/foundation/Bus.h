// What the foundation's CPU I/O and PCI configuration PPIs reach: the board's port
// accesses, recorded in the trace like the processor's own.
#pragma once

#include <cstdint>

#include "sim/Trace.h"

namespace sim {

class Bus {
 public:
  virtual uint32_t IoRead(uint64_t port, int bytes, Via via) = 0;
  virtual void IoWrite(uint64_t port, int bytes, uint32_t value, Via via) = 0;

 protected:
  ~Bus() = default;
};

}  // namespace sim
