#include <algorithm>
#include <sstream>

#include "module/platform/PiTypes.h"
#include "module/platform/RegisterMap.h"
#include "sim/MtrrReport.h"
#include "sim/RegisterDecoder.h"
#include "sim/ReplayReport.h"
#include "sim/Report.h"
#include "sim/ReportNames.h"

namespace sim {
namespace {

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

std::string PadLeft(std::string text, size_t width) {
  if (text.size() < width) {
    text.insert(0, width - text.size(), ' ');
  }
  return text;
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The status codes the module reports, by name; others by their numbers only.
std::string StatusCodeText(uint32_t type, uint32_t value) {
  std::string text = "type " + Hex(type) + "  value " + Hex(value);
  if (type == EFI_PROGRESS_CODE && value == (EFI_COMPUTING_UNIT_MEMORY | EFI_CU_MEMORY_PC_TEST)) {
    text += "  (progress: memory test)";
  } else if (type == (EFI_ERROR_CODE | EFI_ERROR_UNRECOVERED) &&
             value == (EFI_COMPUTING_UNIT_MEMORY | EFI_CU_MEMORY_EC_UNCORRECTABLE)) {
    text += "  (unrecovered error: uncorrectable memory)";
  }
  return text;
}

std::string BootModeText(uint32_t mode) {
  std::string name = BootModeName(mode);
  return name.empty() ? Hex(mode) : Hex(mode) + " " + name;
}

// Hex digits enough for every address of the plan: 8 below 4 GiB, more above.
int AddressDigits(const std::vector<CacheRange>& map, const Trace& trace) {
  uint64_t top = 0;
  for (const CacheRange& r : map) top = std::max(top, r.end - 1);
  for (const Event& e : trace.Events()) {
    if (e.op == Op::Call && e.call == CallName::SetCache) top = std::max(top, e.args[0]);
  }
  int digits = 8;
  while (digits < 16 && (top >> (4 * digits)) != 0) ++digits;
  return digits;
}

const char* MemoryTestOpName(uint32_t op) {
  switch (op) {
    case 0:
      return "ignore";
    case 1:
      return "quick";
    case 2:
      return "sparse";
    case 3:
      return "extensive";
    default:
      return nullptr;
  }
}

std::string CallDescription(const CallSpec& spec) {
  switch (spec.service) {
    case Service::Stall:
      return "stall " + std::to_string(spec.microseconds) + " us";
    case Service::MemoryTest: {
      const char* op = MemoryTestOpName(spec.operation);
      return std::string("memory_test ") + (op ? op : ("op " + Hex(spec.operation)).c_str()) + " " +
             Hex(spec.begin) + " + " + HumanSize(spec.length);
    }
    default:
      return ToString(spec.service);
  }
}

const char* PpiOfService(Service service) {
  switch (service) {
    case Service::Stall:
      return "stall PPI";
    case Service::Reset:
      return "reset PPI";
    case Service::MemoryTest:
      return "memory test PPI";
    default:
      return "memory information PPI";
  }
}

void WriteHeader(std::ostream& out, const Board& board, const RunResult& result) {
  const Foundation& foundation = board.foundation;
  out << "Board            " << result.board << "\n";
  out << "Entry status     " << StatusText(result.entryStatus) << "\n";
  out << "Boot mode        " << BootModeText(foundation.bootMode);
  if (foundation.bootMode != result.bootModeAtEntry) {
    out << "  (was " << BootModeText(result.bootModeAtEntry) << " at entry)";
  } else {
    out << "  (unchanged)";
  }
  out << "\n";

  std::vector<std::string> installed;
  for (const Foundation::InstalledPpi& ppi : foundation.Ppis()) {
    if (ppi.byModule) installed.push_back(GuidName(*ppi.descriptor->Guid));
  }
  out << "PPIs installed   ";
  if (installed.empty()) out << "none";
  for (size_t i = 0; i < installed.size(); ++i) {
    out << (i == 0 ? "" : "\n                 ") << installed[i];
  }
  out << "\n";

  out << "Notification     ";
  if (foundation.Notifications().empty()) out << "none";
  bool first = true;
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* notify : foundation.Notifications()) {
    out << (first ? "" : "\n                 ") << GuidName(*notify->Guid) << "  flags "
        << Hex(notify->Flags) << "  descriptor "
        << (foundation.IsPool(notify) ? "in pool" : "constant");
    first = false;
  }
  out << "\n";

  out << "Flag handed on   ";
  const Event* setFlag = nullptr;
  for (const Event& e : board.trace.Events()) {
    if (e.op == Op::Call && e.call == CallName::SetFlag) setFlag = &e;
  }
  if (setFlag == nullptr) {
    out << "none (SetFlag was not called)";
  } else {
    out << Hex(setFlag->args[0]) << " with " << GuidName(setFlag->guid) << ", reserved "
        << Hex(setFlag->args[1]) << "  -> " << StatusText(setFlag->status);
  }
  out << "\n";

  int resetCacheCalls = 0;
  for (const Event& e : board.trace.Events()) {
    if (e.op == Op::Call && e.call == CallName::ResetCache) ++resetCacheCalls;
  }
  out << "Memory callback  ";
  if (result.callbackStatus) {
    out << "-> " << StatusText(*result.callbackStatus) << "  (INVD " << board.invdCount
        << ", ResetCache " << resetCacheCalls << ")";
  } else {
    out << "did not run";
  }
  out << "\n";
}

// A column at least `minimum` wide, and as wide as its widest cell and two spaces more.
size_t ColumnWidth(size_t minimum, const std::vector<std::string>& cells) {
  size_t width = minimum;
  for (const std::string& cell : cells) width = std::max(width, cell.size() + 2);
  return width;
}

void WriteCachePlan(std::ostream& out, const Board& board) {
  std::vector<CacheRange> map = board.otherPpis.EffectiveMap();
  int digits = AddressDigits(map, board.trace);
  size_t column = static_cast<size_t>(digits) + 4;

  // The effective ranges with the gaps that no request covers.
  struct PlanRow {
    uint64_t base;
    uint64_t end;  // exclusive
    std::string type;
  };
  std::vector<PlanRow> rows;
  uint64_t previousEnd = 0;
  for (const CacheRange& r : map) {
    if (r.base > previousEnd) rows.push_back({previousEnd, r.base, "-   (no request)"});
    rows.push_back({r.base, r.end, CacheTypeName(r.type)});
    previousEnd = r.end;
  }
  std::vector<std::string> sizes;
  for (const PlanRow& row : rows) sizes.push_back(HumanSize(row.end - row.base));
  size_t sizeWidth = ColumnWidth(11, sizes);

  out << "\nCache plan: effective type of each range\n";
  if (rows.empty()) {
    out << "  no range has a cache type\n";
  } else {
    out << "  " << Pad("Base", column) << Pad("End", column) << Pad("Size", sizeWidth) << "Type\n";
    for (size_t i = 0; i < rows.size(); ++i) {
      out << "  " << Pad(HexPadded(rows[i].base, digits), column)
          << Pad(HexPadded(rows[i].end - 1, digits), column) << Pad(sizes[i], sizeWidth)
          << rows[i].type << "\n";
    }
    out << "  (End is the last byte of the range.)\n";
  }

  out << "\nCache requests, in order\n";
  std::vector<const Event*> requests;
  for (const Event& e : board.trace.Events()) {
    if (e.op == Op::Call && e.call == CallName::SetCache) requests.push_back(&e);
  }
  std::vector<std::string> numbers, lengths, requestSizes, types;
  for (const Event* e : requests) {
    numbers.push_back(std::to_string(numbers.size() + 1));
    lengths.push_back(Hex(e->args[1]));
    requestSizes.push_back(HumanSize(e->args[1]));
    types.push_back(CacheTypeName(static_cast<uint32_t>(e->args[2])));
  }
  size_t numberWidth = ColumnWidth(5, numbers) - 2;
  size_t lengthWidth = ColumnWidth(column, lengths);
  size_t requestSizeWidth = ColumnWidth(11, requestSizes);
  size_t typeWidth = ColumnWidth(6, types);
  if (requests.empty()) {
    out << "  none\n";
  } else {
    out << "  " << PadLeft("#", numberWidth) << "  " << Pad("Base", column)
        << Pad("Length", lengthWidth) << Pad("Size", requestSizeWidth) << Pad("Type", typeWidth)
        << "Status\n";
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    out << "  " << PadLeft(numbers[i], numberWidth) << "  "
        << Pad(HexPadded(requests[i]->args[0], digits), column) << Pad(lengths[i], lengthWidth)
        << Pad(requestSizes[i], requestSizeWidth) << Pad(types[i], typeWidth)
        << StatusText(requests[i]->status) << "\n";
  }

  bool any = false;
  out << "\nMSR writes\n";
  any = false;
  for (const Event& e : board.trace.Events()) {
    if (e.op != Op::MsrWrite) continue;
    any = true;
    out << "  " << Pad(Hex(e.address), 7) << Pad(MsrName(static_cast<uint32_t>(e.address)), 24)
        << HexPadded(e.value, 16) << "\n";
  }
  if (!any) out << "  none\n";
}

void WriteServices(std::ostream& out, const Board& board, const RunResult& result) {
  const Foundation& foundation = board.foundation;
  out << "\nStatus codes     ";
  if (foundation.StatusCodes().empty()) out << "none";
  bool first = true;
  for (const Foundation::StatusCode& code : foundation.StatusCodes()) {
    out << (first ? "" : "\n                 ") << StatusCodeText(code.type, code.value);
    first = false;
  }
  out << "\nPool             ";
  size_t blocks = foundation.Pool().size();
  out << blocks << (blocks == 1 ? " allocation" : " allocations");
  first = true;
  for (const Foundation::PoolBlock& block : foundation.Pool()) {
    out << (first ? ": " : ", ") << block.size << " bytes";
    first = false;
  }
  out << "\n";

  out << "\nService calls\n";
  if (result.calls.empty()) out << "  none\n";
  size_t width = 0;
  for (const CallResult& call : result.calls) {
    width = std::max(width, CallDescription(call.spec).size());
  }
  for (const CallResult& call : result.calls) {
    std::string line = "  " + Pad(CallDescription(call.spec), width + 2) + "-> " +
                       Pad(StatusText(call.status), 24);
    if (call.status == EFI_NOT_FOUND && !call.value && !call.timerReads) {
      line += "  (" + std::string(PpiOfService(call.service)) + " not installed)";
    }
    if (call.value) line += "  value " + Hex(*call.value);
    if (call.timerReads) line += "  " + std::to_string(*call.timerReads) + " timer reads";
    if (call.errorAddress) line += "  first failing address " + Hex(*call.errorAddress);
    out << TrimRight(line) << "\n";
  }
}

void WriteSuperIo(std::ostream& out, const SuperIoChip& chip) {
  std::string name = "Super I/O " + Hex(chip.IndexPort());
  out << "  " << Pad(name, 16) << "entry key " << Hex(chip.EntryKey()) << ", configuration mode "
      << (chip.configMode ? "open (as the board init leaves it)" : "closed") << ", LDN "
      << Hex(chip.logicalDevice) << ", index " << Hex(chip.index) << "\n";
  auto registers = [&](const std::string& label, const std::map<uint8_t, uint8_t>& values) {
    out << "                  " << label << ":";
    for (const auto& [reg, value] : values) out << "  " << Hex(reg) << " = " << Hex(value);
    out << "\n";
  };
  std::map<uint8_t, uint8_t> global = chip.GlobalRegisters();
  if (!global.empty()) registers("global", global);
  for (const auto& [ldn, values] : chip.DeviceRegisters()) {
    registers("LDN " + Hex(ldn), values);
  }
}

void WriteHardware(std::ostream& out, const Board& board) {
  out << "\nHardware at the end\n";
  out << "  LPC bridge 0:31.0\n";
  for (const LPC_REGISTER& row : mLpcBridgeRegisters) {
    uint32_t value = board.pci.Read(kLpcBridge, row.Offset, row.Bytes);
    std::string fields;
    if (const REGISTER_NAME* name =
            PciRegisterName(LPC_BRIDGE.Device, LPC_BRIDGE.Function, row.Offset)) {
      fields = DecodeFields(*name, value);
    }
    out << "    " << Pad(Hex(row.Offset), 6) << Pad(row.Name, 13) << Pad(row.Purpose, 30)
        << HexPadded(value, 2 * row.Bytes) << (fields.empty() ? "" : "  " + fields) << "\n";
  }
  out << "  Chipset block  ";
  for (const REGISTER_NAME& r : mRootComplexRegisterNames) {
    out << " " << DescribeRegister(r, board.rcrb.Read(r.Offset, r.Bytes));
  }
  out << "\n";
  out << "  PM1a            status " << HexPadded(board.pm.pm1aStatus, 4) << "  control "
      << HexPadded(board.pm.pm1aControl, 4) << "\n";
  out << "  GPIO            ";
  if (!board.gpio.present) {
    out << "none on this board";
  } else if (board.gpio.NothingWritten()) {
    out << "nothing written";
  }
  int column = 0;
  for (const auto& [port, value] : board.gpio.LastWritten()) {
    if (column == 4) {
      out << "\n                  ";
      column = 0;
    }
    out << (column == 0 ? "" : "   ") << Hex(port) << " = " << HexPadded(value, 8);
    ++column;
  }
  out << "\n";
  out << "  CF8             " << HexPadded(board.configPorts.Selected(), 8) << "\n";
  out << "  Reset (0xCF9)   "
      << (board.resetControl.requested ? "reset requested" : "no reset requested");
  if (!board.resetControl.writes.empty()) {
    out << "  (written:";
    for (uint8_t value : board.resetControl.writes) out << " " << Hex(value);
    out << ")";
  }
  out << "\n";
  bool anySuperIo = false;
  for (const SuperIoChip* chip : {&board.superIo2E, &board.superIo4E}) {
    if (chip->Present()) {
      WriteSuperIo(out, *chip);
      anySuperIo = true;
    }
  }
  if (!anySuperIo) {
    out << "  Super I/O       none on this board\n";
  }
  long unclaimed = std::count_if(board.trace.Events().begin(), board.trace.Events().end(),
                                 [](const Event& e) { return e.unclaimed; });
  out << "  Unclaimed       " << unclaimed << (unclaimed == 1 ? " access" : " accesses")
      << (unclaimed ? " (marked in the trace)" : "") << "\n";
}

}  // namespace

void WriteTextReport(std::ostream& out, const Board& board, const RunResult& result,
                     bool withTrace) {
  WriteHeader(out, board, result);
  WriteCachePlan(out, board);
  WriteMtrrSection(out, board);
  WriteServices(out, board, result);
  WriteHardware(out, board);
  if (const Replay* replay = board.Replaying()) {
    out << ReplayLine(*replay) << "\n";
  }
  if (withTrace) {
    const auto& events = board.trace.Events();
    out << "\nTrace: " << events.size() << " events"
        << (board.trace.Truncated() ? " (truncated at the limit)" : "") << "\n";
    // Each access with the registers it reaches, by the register map.
    RegisterDecoder decoder;
    for (const SuperIoChip* chip : {&board.superIo2E, &board.superIo4E}) {
      if (chip->Present()) decoder.AddSuperIo(chip->IndexPort());
    }
    for (const Event& e : events) {
      std::string registers = decoder.Decode(e);
      out << "  " << FormatEvent(board.trace, e) << (registers.empty() ? "" : "  ; " + registers)
          << "\n";
    }
  }
}

}  // namespace sim
