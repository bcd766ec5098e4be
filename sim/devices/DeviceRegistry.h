// The board's registry of devices: each device claims ranges of an address space with
// the widths it accepts, and every access is dispatched to the first claim that covers
// it. An access that no claim covers, or whose width its claim refuses, or that its
// device refuses, is not answered: the caller records it as unclaimed.
//
// A range can be fixed or placed by a decoder that says where it answers now (the PM
// block at PMBASE while ACPI decode is on); a device can also claim every access of every
// space ahead of all claims (a device that replays a recorded trace). The I/O space's
// 64 K ports are decided by a table of the claim that covers each port, painted again
// where a claim moved; other addresses by a walk through the claims in order. A register
// file's bytes and the devices of a few classes the registry knows are reached without a
// virtual call.
//
//   registry.Claim({sim::Space::Io, 0xCF9, 1, sim::kBytes1}, resetControl);
//   registry.ClaimPlaced({sim::Space::Io, 0, PM_BLOCK_SIZE, sim::kBytes124}, pm, PmDecoder, &pci);
//   uint64_t value;
//   bool answered = registry.Read(sim::Space::Io, 0xCF9, 1, &value);
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "sim/devices/Device.h"
#include "sim/devices/GpioBlock.h"
#include "sim/devices/MsrFile.h"
#include "sim/devices/RegisterFile.h"
#include "sim/devices/SuperIoChip.h"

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
  // A device of a class that the registry knows (the Super I/O chips, the GPIO block, the
  // MSR file) is reached without a virtual call; any other through Device::Read and Write,
  // or its register file's bytes when it has one (Device::Registers).
  template <class D>
  void Claim(const Range& range, D& device) {
    Add(range, device, FormOf(device), nullptr, nullptr, nullptr);
  }
  // `generation` changes whenever what the decoder reads may have changed: the decoder is
  // asked again only then.
  template <class D>
  void ClaimPlaced(const Range& range, D& device, Decoder decoder, const void* context,
                   const uint32_t* generation) {
    Add(range, device, FormOf(device), decoder, context, generation);
  }
  // `device` answers every access of every space before any claim; null: none does. It
  // reaches the claimed devices beneath it through ReadClaims and WriteClaims.
  void ClaimEverything(Device* device) { everything_ = device; }

  // True when a device answered; *value is all ones otherwise (or, with a device that
  // claims everything, what that device answered).
  bool Read(Space space, uint64_t address, int bytes, uint64_t* value, Via via = Via::None) {
    Reply reply = Ask(space, address, bytes, via);
    *value = reply.value;
    return reply.answered;
  }
  // A read's answer as a value: what it gives, and whether a device answered it.
  struct Reply {
    uint64_t value;
    bool answered;
  };
  Reply Ask(Space space, uint64_t address, int bytes, Via via = Via::None) {
    if (everything_ != nullptr) {
      Reply reply;
      reply.answered = everything_->Read(
          {space, via, bytes, address, static_cast<uint32_t>(address)}, &reply.value);
      return reply;
    }
    return AskClaims(space, address, bytes);
  }
  bool Write(Space space, uint64_t address, int bytes, uint64_t value, Via via = Via::None) {
    if (everything_ != nullptr) {
      return everything_->Write({space, via, bytes, address, static_cast<uint32_t>(address)},
                                value);
    }
    return WriteClaims(space, address, bytes, value);
  }

  // The claims alone, passing over a device that claims everything.
  bool ReadClaims(Space space, uint64_t address, int bytes, uint64_t* value) {
    Reply reply = AskClaims(space, address, bytes);
    *value = reply.value;
    return reply.answered;
  }
  Reply AskClaims(Space space, uint64_t address, int bytes) {
    uint32_t offset;
    const Claimed* claim = Find(space, address, bytes, &offset);
    if (claim == nullptr) {
      return {AllOnes(bytes), false};
    }
    if (claim->form == Form::Registers) {
      return {claim->registers->Read(offset, bytes), true};
    }
    uint64_t value;
    if (!DeviceRead(space, *claim, bytes, address, offset, &value)) {
      return {AllOnes(bytes), false};
    }
    return {value, true};
  }
  bool WriteClaims(Space space, uint64_t address, int bytes, uint64_t value) {
    uint32_t offset;
    const Claimed* claim = Find(space, address, bytes, &offset);
    if (claim == nullptr) {
      return false;
    }
    if (claim->form == Form::Registers) {
      claim->registers->Write(offset, bytes, static_cast<uint32_t>(value));
      return true;
    }
    return DeviceWrite(space, *claim, bytes, address, offset, value);
  }

 private:
  // How the registry reaches a claim's device.
  enum class Form : uint8_t { Device, Registers, SuperIo, Gpio, Msrs };
  static Form FormOf(Device&) { return Form::Device; }
  static Form FormOf(SuperIoChip&) { return Form::SuperIo; }
  static Form FormOf(GpioBlock&) { return Form::Gpio; }
  static Form FormOf(MsrFile&) { return Form::Msrs; }
  void Add(const Range& range, Device& device, Form form, Decoder decoder, const void* context,
           const uint32_t* generation);
  // A placed range's size and decoder.
  struct Placement {
    uint32_t size;
    Decoder decoder;
    const void* context;
  };
  // A claim where it answers now: a placed range's base is its decoder's last answer, and
  // its reach 0 while it is not decoded. The reach is the size, but never past 4 GiB, so
  // that one unsigned compare of the offset finds an address inside.
  struct Claimed {
    uint32_t base;
    uint32_t reach;
    uint32_t size;
    uint8_t widths;
    bool whole;
    Form form;
    Device* device;
    RegisterFile* registers;  // the device's, when it is a plain register file
    // What the placement was decided at; a fixed range's never changes.
    const uint32_t* generation;
    uint32_t placedGeneration;
    const Placement* placement;  // null for a fixed range
    // Where the port table has it (the I/O space only).
    uint32_t paintedBase;
    uint32_t paintedReach;
  };
  // A generation that placed claims of the I/O space follow, and its value when the port
  // table was painted.
  struct Followed {
    const uint32_t* generation;
    uint32_t paintedAt;
  };
  static constexpr uint32_t kFixed = 0;
  // The range at `base`, or answering nowhere when there is none.
  static void Answer(Claimed& claim, uint32_t size, std::optional<uint32_t> base);
  // Asks the decoder again, its generation having changed.
  [[gnu::noinline]] static void Place(Claimed& claim);

  // True while every port has the claim that covers it where the claims stand now.
  bool PortsCurrent() const {
    if (!portsPainted_) {
      return false;
    }
    for (const Followed& followed : portGenerations_) {
      if (*followed.generation != followed.paintedAt) {
        return false;
      }
    }
    return true;
  }
  // Places the I/O claims again and paints the ports where any of them moved.
  [[gnu::noinline]] void PaintPorts();
  // Gives each port in [first, end) the first claim that covers it.
  void PaintRange(uint64_t first, uint64_t end);

  // The claim that covers the access and its offset in it; null when none does. Every
  // space's addresses fit 32 bits.
  const Claimed* Find(Space space, uint64_t address, int bytes, uint32_t* offset) {
    if (address > UINT32_MAX) {
      return nullptr;
    }
    auto at = static_cast<uint32_t>(address);
    std::vector<Claimed>& claims = claims_[static_cast<int>(space)];
    if (space == Space::Io && at < kPorts) {
      if (!PortsCurrent()) {
        PaintPorts();
      }
      uint16_t owner = portOwners_[at];
      if (owner == 0) {
        return nullptr;
      }
      const Claimed& claim = claims[owner - 1u];
      uint32_t inside = at - claim.base;
      // One that runs past the end of a claim it must lie inside goes the long way.
      if (!claim.whole || static_cast<uint32_t>(bytes) <= claim.size - inside) {
        if ((claim.widths & bytes) == 0) {
          return nullptr;
        }
        *offset = inside;
        return &claim;
      }
    }
    // The fixed claims ahead of the first placed one need no look at a generation.
    Claimed* claim = claims.data();
    Claimed* lead = claim + fixedLead_[static_cast<int>(space)];
    Claimed* end = claim + claims.size();
    for (; claim != lead; ++claim) {
      if (Covers(*claim, at, bytes)) {
        return Reached(*claim, at, bytes, offset);
      }
    }
    for (; claim != end; ++claim) {
      // A placed claim is placed again when it is reached, not when its generation changes:
      // most accesses end at a claim before the placed ones.
      if (claim->placedGeneration != *claim->generation) {
        Place(*claim);
      }
      if (Covers(*claim, at, bytes)) {
        return Reached(*claim, at, bytes, offset);
      }
    }
    return nullptr;
  }
  // True when the claim covers the access, at a width it takes or not.
  static bool Covers(const Claimed& claim, uint32_t at, int bytes) {
    uint32_t inside = at - claim.base;
    // inside < size once inside the reach, so the room left cannot underflow.
    return inside < claim.reach &&
           !(claim.whole && static_cast<uint32_t>(bytes) > claim.size - inside);
  }
  // The claim that covers the access, or null when it refuses its width: a width the claim
  // refuses is not offered to a later claim, the range is this one's.
  static const Claimed* Reached(const Claimed& claim, uint32_t at, int bytes, uint32_t* offset) {
    if ((claim.widths & bytes) == 0) {
      return nullptr;
    }
    *offset = at - claim.base;
    return &claim;
  }

  // The device's answer, by a call of its class's own member where the registry knows the
  // class. The space is a constant wherever an access path inlines this, so that each path
  // holds only the classes that claim its space: the chips and the GPIO block ports, the
  // MSR file MSRs; elsewhere they are reached by the virtual call.
  static bool DeviceRead(Space space, const Claimed& claim, int bytes, uint64_t address,
                         uint32_t offset, uint64_t* value) {
    if (space == Space::Io && claim.form == Form::SuperIo) {
      return static_cast<SuperIoChip*>(claim.device)
          ->SuperIoChip::Read({space, Via::None, bytes, address, offset}, value);
    }
    if (space == Space::Io && claim.form == Form::Gpio) {
      return static_cast<GpioBlock*>(claim.device)
          ->GpioBlock::Read({space, Via::None, bytes, address, offset}, value);
    }
    if (space == Space::Msr && claim.form == Form::Msrs) {
      return static_cast<MsrFile*>(claim.device)
          ->MsrFile::Read({space, Via::None, bytes, address, offset}, value);
    }
    return claim.device->Read({space, Via::None, bytes, address, offset}, value);
  }
  static bool DeviceWrite(Space space, const Claimed& claim, int bytes, uint64_t address,
                          uint32_t offset, uint64_t value) {
    if (space == Space::Io && claim.form == Form::SuperIo) {
      return static_cast<SuperIoChip*>(claim.device)
          ->SuperIoChip::Write({space, Via::None, bytes, address, offset}, value);
    }
    if (space == Space::Io && claim.form == Form::Gpio) {
      return static_cast<GpioBlock*>(claim.device)
          ->GpioBlock::Write({space, Via::None, bytes, address, offset}, value);
    }
    if (space == Space::Msr && claim.form == Form::Msrs) {
      return static_cast<MsrFile*>(claim.device)
          ->MsrFile::Write({space, Via::None, bytes, address, offset}, value);
    }
    return claim.device->Write({space, Via::None, bytes, address, offset}, value);
  }

  std::vector<Claimed> claims_[kSpaceCount];
  // How many of each space's claims come before its first placed one.
  size_t fixedLead_[kSpaceCount] = {};
  static constexpr uint32_t kPorts = 0x10000;
  // Each port's claim, its index in the I/O claims plus one, 0 for none.
  std::vector<uint16_t> portOwners_;
  std::vector<Followed> portGenerations_;
  bool portsPainted_ = false;  // false: every port is painted at the next port access
  // Each placed claim's decoder; a deque, so that the claims' pointers stay put.
  std::deque<Placement> placements_;
  Device* everything_ = nullptr;
};

}  // namespace sim
