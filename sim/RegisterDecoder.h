// Turns an access into the registers it reaches and their bits, by the one register map
// (module/platform/RegisterMap.h): a CONFIG_DATA access after its CONFIG_ADDRESS write, an
// MMCONFIG address, a chipset-block address, a PM or GPIO block port. A wide access that
// covers two registers names both, each with its part of the value. The report, --trace,
// peisim diff and the replay's model differences all read their names from here.
//
//   sim::RegisterDecoder decoder;
//   decoder.Decode({.io = true, .write = true, .width = 32, .address = 0xCF8,
//                   .value = 0x8000F880});   // "CONFIG_ADDRESS <- 0:31.0 0x80 (LPC_IO_DEC)"
//   decoder.Decode({.io = true, .write = true, .width = 32, .address = 0xCFC,
//                   .value = 0x2C010000});
//   // "0:31.0 LPC_IO_DEC <- 0x0000, LPC_EN <- 0x2C01 (COMA KBC MC CNF2)"
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "module/platform/RegisterMap.h"

namespace sim {

struct Event;

struct RegisterAccess {
  bool io = false;  // a port access; else memory
  bool write = false;
  uint8_t width = 0;     // 8, 16 or 32
  uint64_t address = 0;  // port or physical address
  uint64_t value = 0;
};

// The set bits and the non-zero fields of a register's value, as the manual names them:
// "COMA KBC MC CNF2", "GEN_EN IOBAR=0x280 IOADDR_MASK=0x7C", "SLP_TYP=0x5"; "" for none.
std::string DecodeFields(const REGISTER_NAME& name, uint64_t value);

// The register at `offset` of bus 0's function device:function, or null.
const REGISTER_NAME* PciRegisterName(uint32_t device, uint32_t function, uint32_t offset);

// "LPC_EN 0x3C03 (COMA KBC MC CNF2)": a register and its value as a report line shows it.
std::string DescribeRegister(const REGISTER_NAME& name, uint64_t value);

// The memory or port access an event is; nothing for any other event.
std::optional<struct RegisterAccess> AccessOf(const Event& e);

class RegisterDecoder {
 public:
  // The registers one access reaches, "" where the map names no register there. It must
  // see every access of a trace in order: a CONFIG_DATA access is decoded by the last
  // CONFIG_ADDRESS written before it.
  std::string Decode(const RegisterAccess& access);
  // The same for a trace event; "" for an event that is no access.
  std::string Decode(const Event& e);
  // A Super I/O chip at that index port (the data port follows it): its index writes and
  // the configuration register (CR) each data access reaches are named. The chips are the
  // board's, not the register map's.
  void AddSuperIo(uint16_t indexPort);

 private:
  struct SuperIoPorts {
    uint16_t indexPort = 0;
    std::optional<uint8_t> index;
  };
  std::string DecodeSuperIo(SuperIoPorts& chip, const RegisterAccess& a);

  std::optional<uint32_t> configAddress_;
  SuperIoPorts superIo_[2];
  size_t superIoCount_ = 0;
};

}  // namespace sim
