// A device model as the board's registry sees it: it answers the accesses of the ranges
// it claimed (see DeviceRegistry.h), or refuses one it has no register for.
//
//   class ResetControl : public sim::Device {
//     bool Read(const sim::Access&, uint64_t*) override { return false; }  // write-only
//     bool Write(const sim::Access& a, uint64_t value) override { ...; return true; }
//   };
#pragma once

#include <cstdint>
#include <cstring>

namespace sim {

class RegisterFile;

// The address spaces a device can claim ranges in. PciConfig addresses are bus 0's
// configuration space as the MMCONFIG window lays it out: device << 15 | function << 12
// | register.
enum class Space : uint8_t { Memory, Io, PciConfig, Msr };
constexpr int kSpaceCount = 4;

// The access widths a claim accepts, as a mask of byte counts.
constexpr uint8_t kBytes1 = 1;
constexpr uint8_t kBytes2 = 2;
constexpr uint8_t kBytes4 = 4;
constexpr uint8_t kBytes8 = 8;
constexpr uint8_t kBytes124 = kBytes1 | kBytes2 | kBytes4;

// Which path a port access took: the CPU I/O PPI or the processor's own instructions.
enum class Via : uint8_t { None, CpuIo, Cpu };

struct Access {
  // Member by member: an aggregate's initialiser would clear its padding first, on every
  // access.
  Access(Space space, Via via, int bytes, uint64_t address, uint32_t offset)
      : space(space), via(via), bytes(bytes), address(address), offset(offset) {}

  Space space;
  Via via;  // a port access's path; the models answer alike on both
  int bytes;
  uint64_t address;  // in the space
  uint32_t offset;   // from the claimed range's base, where it stands now
};

class Device {
 public:
  virtual ~Device() = default;
  // False when the device has no register for this access (a width or an alignment it
  // does not take, a write-only port): the access is then recorded as unclaimed.
  virtual bool Read(const Access& access, uint64_t* value) = 0;
  virtual bool Write(const Access& access, uint64_t value) = 0;
  // A device whose every access is a plain access of a register file at the claim's offset
  // (Read and Write do nothing else) returns that file: the registry then reaches its bytes
  // without a call. Null: every access goes through Read and Write.
  virtual RegisterFile* Registers() { return nullptr; }
};

// A register of 1, 2 or 4 bytes in a model's byte array, little-endian as the bus and the
// host are (the widths are constants here, so that each becomes one load or store).
constexpr bool IsRegisterWidth(int bytes) {
  return bytes == 1 || bytes == 2 || bytes == 4;
}
inline uint32_t LoadRegister(const uint8_t* at, int bytes) {
  uint32_t value = 0;
  switch (bytes) {
    case 1:
      return *at;
    case 2:
      std::memcpy(&value, at, 2);
      return value;
    default:
      std::memcpy(&value, at, 4);
      return value;
  }
}
inline void StoreRegister(uint8_t* at, int bytes, uint32_t value) {
  switch (bytes) {
    case 1:
      *at = static_cast<uint8_t>(value);
      return;
    case 2:
      std::memcpy(at, &value, 2);
      return;
    default:
      std::memcpy(at, &value, 4);
      return;
  }
}

// The value a read that no device answers returns: all ones at its width.
constexpr uint64_t AllOnes(int bytes) {
  return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

}  // namespace sim
