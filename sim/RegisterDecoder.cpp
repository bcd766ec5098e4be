/*
 * Names the registers behind a raw port or memory access by working out which block it falls in
 * and splitting it over that block's name table. RegisterDecoder::Decode picks the block and turns
 * the address into an offset; DecodeRange walks the bytes from there, and DecodeFields spells out
 * the bits. Two kinds of access depend on earlier ones: CONFIG_DATA on the last CONFIG_ADDRESS
 * written, and a Super I/O data port on the last index. The decoder keeps both, so one decoder
 * must be fed one trace, in order.
 */
#include "RegisterDecoder.h"

#include <span>

#include "sim/ReportNames.h"
#include "sim/Trace.h"

namespace sim {
namespace {

using Names = std::span<const REGISTER_NAME>;

// Offset 0 because this register is decoded as a block of its own, whose base is the port RST_CNT.
constexpr REGISTER_NAME kResetControl = {0, 1, "RST_CNT", mRstCntFields, FieldCount(mRstCntFields)};
constexpr uint16_t kConfigDataLast = CONFIG_DATA + 3;

const REGISTER_NAME* Find(Names names, uint32_t offset) {
  for (const REGISTER_NAME& name : names) {
    // The end is exclusive, and where two entries overlap the earlier one in the table wins.
    if (offset >= name.Offset && offset < name.Offset + name.Bytes) {
      return &name;
    }
  }
  return nullptr;
}

Names PciNames(uint32_t bus, uint32_t device, uint32_t function) {
  if (bus == 0 && device == HOST_BRIDGE.Device && function == HOST_BRIDGE.Function) {
    return mHostBridgeRegisterNames;
  }
  if (bus == 0 && device == LPC_BRIDGE.Device && function == LPC_BRIDGE.Function) {
    return mLpcBridgeRegisterNames;
  }
  // An empty table is no error: DecodeRange then shows the bytes by their offsets.
  return {};
}

std::string PciFunctionText(uint32_t bus, uint32_t device, uint32_t function) {
  return std::to_string(bus) + ":" + std::to_string(device) + "." + std::to_string(function);
}

uint64_t ByteMask(uint32_t bytes) {
  return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

// The access of `bytes` at `offset` of a block, split over the registers it covers: each
// with its part of the value, and bytes that no register names by their offsets.
std::string DecodeRange(const std::string& prefix, Names names, uint32_t offset, uint32_t bytes,
                        uint64_t value, bool write) {
  // For example, one byte 0x2C written at 0x83, the upper half of the two-byte LPC_EN at 0x82,
  // gives "LPC_EN[1] <- 0x2C", with the fields taken from 0x2C00.
  const char* arrow = write ? " <- " : " -> ";
  std::string text;
  uint32_t end = offset + bytes;
  uint32_t at = offset;
  while (at < end) {
    const REGISTER_NAME* name = Find(names, at);
    uint32_t stop = end;
    if (name != nullptr) {
      stop = std::min(end, name->Offset + name->Bytes);
    } else {
      // Looks ahead to the next named byte, so that a run of unnamed bytes makes one item instead
      // of one per byte. `stop` always lies beyond `at`, which keeps the outer loop moving.
      for (uint32_t next = at + 1; next < end; ++next) {
        if (Find(names, next) != nullptr) {
          stop = next;
          break;
        }
      }
    }
    // The lowest address holds the lowest byte of the value, so the bytes already shown are
    // shifted out first.
    uint64_t part = (value >> (8 * (at - offset))) & ByteMask(stop - at);
    text += text.empty() ? "" : ", ";
    if (name != nullptr) {
      uint32_t within = at - name->Offset;
      text += name->Name;
      // The index marks an access to part of a register, even when that part starts at its first
      // byte: "[0]" tells it from a full one.
      if (within != 0 || stop - at != name->Bytes) {
        text.append("[").append(std::to_string(within)).append("]");
      }
      text += arrow + HexPadded(part, 2 * (stop - at));
      // Moved back to its place in the register, as the fields count their bits from there. Bytes
      // outside the access are zero and so show no fields.
      std::string fields = DecodeFields(*name, part << (8 * within));
      if (!fields.empty()) {
        text += " (" + fields + ")";
      }
    } else {
      text += Hex(at) + arrow + HexPadded(part, 2 * (stop - at));
    }
    at = stop;
  }
  return prefix + text;
}

std::string DecodePci(uint32_t bus, uint32_t device, uint32_t function, uint32_t offset,
                      uint32_t bytes, uint64_t value, bool write) {
  return DecodeRange(PciFunctionText(bus, device, function) + " ", PciNames(bus, device, function),
                     offset, bytes, value, write);
}

// CONFIG_ADDRESS's value: the function and dword it selects, and the registers there.
std::string DescribeConfigAddress(uint32_t address) {
  if ((address & CONFIG_ADDRESS_ENABLE) == 0) {
    return Hex(address) + " (disabled)";
  }
  // 0x8000F880 gives bus 0, device 31, function 0 and dword 0x80.
  uint32_t bus = (address >> 16) & 0xFF;
  uint32_t device = (address >> 11) & 0x1F;
  uint32_t function = (address >> 8) & 0x7;
  uint32_t dword = address & 0xFC;
  std::string text = PciFunctionText(bus, device, function) + " " + Hex(dword);
  std::string covered;
  Names names = PciNames(bus, device, function);
  for (uint32_t at = dword; at < dword + 4; ++at) {
    const REGISTER_NAME* name = Find(names, at);
    // A register is named at its first byte, so it appears once and not for each byte it covers.
    // One that began before the dword is named at the dword's first byte.
    if (name != nullptr && (name->Offset == at || at == dword)) {
      covered.append(covered.empty() ? "" : " ").append(name->Name);
    }
  }
  return covered.empty() ? text : text + " (" + covered + ")";
}

}  // namespace

std::string DecodeFields(const REGISTER_NAME& name, uint64_t value) {
  std::string text;
  for (uint32_t i = 0; i < name.FieldCount; ++i) {
    const REGISTER_FIELD& field = name.Fields[i];
    // The shift by field.Bits needs a field narrower than 64 bits.
    uint64_t bits = (value >> field.Low) & ((uint64_t{1} << field.Bits) - 1);
    if (bits == 0) {
      continue;
    }
    text += text.empty() ? "" : " ";
    text += field.Name;
    // A single bit is told by its name alone. A wider field is put back to scale with Shift: 12
    // bits from bit 4 of 0x281 are 0x28, and a Shift of 4 shows them as 0x280.
    if (field.Bits > 1) {
      text.append("=").append(Hex(bits << field.Shift));
    }
  }
  return text;
}

const REGISTER_NAME* PciRegisterName(uint32_t device, uint32_t function, uint32_t offset) {
  return Find(PciNames(0, device, function), offset);
}

std::string DescribeRegister(const REGISTER_NAME& name, uint64_t value) {
  std::string text = std::string(name.Name) + " " + HexPadded(value, 2 * name.Bytes);
  std::string fields = DecodeFields(name, value);
  return fields.empty() ? text : text + " (" + fields + ")";
}

std::optional<RegisterAccess> AccessOf(const Event& e) {
  switch (e.op) {
    case Op::MmioRead:
    case Op::MmioWrite:
    case Op::IoRead:
    case Op::IoWrite:
      return RegisterAccess{.io = e.op == Op::IoRead || e.op == Op::IoWrite,
                            .write = e.op == Op::MmioWrite || e.op == Op::IoWrite,
                            .width = e.width,
                            .address = e.address,
                            .value = e.value};
    // Calls, MSR writes and the like reach no register here, and Decode leaves its state as it was
    // for them.
    default:
      return std::nullopt;
  }
}

std::string RegisterDecoder::Decode(const Event& e) {
  std::optional<RegisterAccess> access = AccessOf(e);
  return access ? Decode(*access) : std::string();
}

void RegisterDecoder::AddSuperIo(uint16_t indexPort) {
  // There is room for two chips; a further one is ignored and its ports stay unnamed.
  if (superIoCount_ < std::size(superIo_)) {
    superIo_[superIoCount_++] = {indexPort, std::nullopt};
  }
}

std::string RegisterDecoder::DecodeSuperIo(SuperIoPorts& chip, const RegisterAccess& a) {
  std::string text = "Super I/O " + Hex(chip.indexPort) + " ";
  const char* arrow = a.write ? " <- " : " -> ";
  if (a.address == chip.indexPort) {
    // A read of the index port is shown but doesn't change the index the data port is decoded by.
    if (a.write) {
      chip.index = static_cast<uint8_t>(a.value);
    }
    return text.append("INDEX").append(arrow).append(HexPadded(a.value, 2));
  }
  // Until an index write has been seen, the register behind the data port is unknown.
  if (!chip.index) {
    return text.append("DATA").append(arrow).append(HexPadded(a.value, 2));
  }
  // substr(2) cuts the "0x", so index 0x07 reads "CR07".
  text.append("CR").append(HexPadded(*chip.index, 2).substr(2)).append(arrow);
  text.append(HexPadded(a.value, 2));
  if (*chip.index == 0x07) {
    text.append(" (LDN)");
  }
  return text;
}

std::string RegisterDecoder::Decode(const RegisterAccess& a) {
  uint32_t bytes = a.width / 8;
  // A width below 8, such as the default 0, covers no whole byte.
  if (bytes == 0) {
    return "";
  }
  const char* arrow = a.write ? " <- " : " -> ";
  if (a.io) {
    uint64_t port = a.address;
    // A narrower access at this port is not taken for CONFIG_ADDRESS: it leaves the stored value
    // alone and goes on to the checks below.
    if (port == CONFIG_ADDRESS && bytes == 4) {
      if (a.write) {
        configAddress_ = static_cast<uint32_t>(a.value);
      }
      std::string text = "CONFIG_ADDRESS";
      return text.append(arrow).append(DescribeConfigAddress(static_cast<uint32_t>(a.value)));
    }
    // Both ends must lie in the four-byte window, so an access running out of it isn't split as
    // configuration space.
    if (port >= CONFIG_DATA && port + bytes - 1 <= kConfigDataLast) {
      if (!configAddress_ || (*configAddress_ & CONFIG_ADDRESS_ENABLE) == 0) {
        return std::string("CONFIG_DATA") + arrow + Hex(a.value) + " (no function selected)";
      }
      uint32_t address = *configAddress_;
      // The port's distance from CONFIG_DATA picks the byte in the dword: two bytes at CONFIG_DATA
      // + 2 with dword 0x80 selected are offset 0x82.
      return DecodePci((address >> 16) & 0xFF, (address >> 11) & 0x1F, (address >> 8) & 0x7,
                       (address & 0xFC) + static_cast<uint32_t>(port - CONFIG_DATA), bytes, a.value,
                       a.write);
    }
    // Super I/O ports are a byte wide, so a wider access to the same ports isn't matched. It must
    // come after the configuration ports, which return before this.
    for (size_t i = 0; i < superIoCount_ && bytes == 1; ++i) {
      if (port == superIo_[i].indexPort || port == superIo_[i].indexPort + 1u) {
        return DecodeSuperIo(superIo_[i], a);
      }
    }
    if (port == RST_CNT && bytes == 1) {
      return DecodeRange("", std::span(&kResetControl, 1), 0, 1, a.value, a.write);
    }
    if (port >= PmBase && port < PmBase + PM_BLOCK_SIZE) {
      return DecodeRange("PM ", mPmBlockRegisterNames, static_cast<uint32_t>(port - PmBase), bytes,
                         a.value, a.write);
    }
    if (port >= GpioBase && port < GpioBase + GPIO_BLOCK_SIZE) {
      return DecodeRange("GPIO ", mGpioBlockRegisterNames, static_cast<uint32_t>(port - GpioBase),
                         bytes, a.value, a.write);
    }
    return "";
  }
  uint64_t address = a.address;
  // The sum is made in 64 bits, since a window that ends at 4 GiB would wrap to 0 in 32.
  if (address >= PcieConfigBase && address < uint64_t{PcieConfigBase} + PcieConfigSize) {
    uint32_t offset = static_cast<uint32_t>(address - PcieConfigBase);
    // One megabyte per bus, 32 KiB per device and 4 KiB per function: 0xF8082 is 0:31.0 at offset
    // 0x82.
    return DecodePci(offset >> 20, (offset >> 15) & 0x1F, (offset >> 12) & 0x7, offset & 0xFFF,
                     bytes, a.value, a.write);
  }
  if (address >= RootComplexBlockBase && address < uint64_t{RootComplexBlockBase} + RCRB_SIZE) {
    return DecodeRange("RCRB ", mRootComplexRegisterNames,
                       static_cast<uint32_t>(address - RootComplexBlockBase), bytes, a.value,
                       a.write);
  }
  return "";
}

}  // namespace sim
