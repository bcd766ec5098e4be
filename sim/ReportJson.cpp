/*
 * Builds the JSON report from the state the board is in when called, its trace and the run's
 * result. ReportSummary gathers everything but the trace into one object, and WriteJsonReport
 * reopens that object's text to stream the events into it, one a line. TraceEventText writes
 * accesses by hand and leaves other events to TraceEventJson, so a change to an access's keys has
 * to be made in both. The objects keep insertion order, so the order of the assignments is the
 * order of the keys in the report.
 */
#include <algorithm>

#include "module/platform/RegisterMap.h"
#include "sim/MtrrReport.h"
#include "sim/ReplayReport.h"
#include "sim/Report.h"
#include "sim/ReportNames.h"

namespace sim {
namespace {

OrderedJson HexValue(uint64_t value) {
  return Hex(value);
}

// An event keeps its arguments in general slots (args, value, guid, pointer), and the call decides
// what each slot means. The cases here must therefore match the way each call was recorded:
// SetCache, for example, has its base in args[0], its length in args[1] and its type in args[2].
OrderedJson CallArgs(const Trace& trace, const Event& e) {
  OrderedJson args = OrderedJson::object();
  switch (e.call) {
    case CallName::InstallPpi: {
      OrderedJson guids = OrderedJson::array();
      // The GUIDs lie in one list shared by the trace, and the event holds only its slice:
      // guidFirst 5 with guidCount 2 names entries 5 and 6.
      for (uint32_t i = 0; i < e.guidCount; ++i) {
        guids.push_back(GuidName(trace.Guids()[e.guidFirst + i]));
      }
      args["guids"] = std::move(guids);
      args["list"] = ListName(e.pointer);
      break;
    }
    case CallName::LocatePpi:
      args["guid"] = GuidName(e.guid);
      args["instance"] = HexValue(e.args[0]);
      break;
    case CallName::NotifyPpi:
      args["guid"] = GuidName(e.guid);
      args["flags"] = HexValue(e.args[0]);
      args["descriptor"] = e.args[1] ? "pool" : "constant";
      break;
    case CallName::GetBootMode:
      // The mode is what the call gave back, so it comes from e.value; SetBootMode passes its mode
      // in and has it in args[0].
      args["mode"] = HexValue(e.value);
      break;
    case CallName::SetBootMode:
      args["mode"] = HexValue(e.args[0]);
      break;
    case CallName::AllocatePool:
      args["size"] = HexValue(e.args[0]);
      break;
    case CallName::ReportStatusCode:
      args["type"] = HexValue(e.args[0]);
      args["value"] = HexValue(e.args[1]);
      args["instance"] = HexValue(e.args[2]);
      break;
    case CallName::GetVariable:
      args["name"] = std::string(trace.Text(e));
      args["guid"] = GuidName(e.guid);
      args["size"] = HexValue(e.args[0]);
      args["size_returned"] = HexValue(e.args[1]);
      break;
    case CallName::SetFlag:
      args["guid"] = GuidName(e.guid);
      args["value"] = HexValue(e.args[0]);
      args["reserved"] = HexValue(e.args[1]);
      break;
    case CallName::SetCache:
      args["base"] = HexValue(e.args[0]);
      args["length"] = HexValue(e.args[1]);
      args["type"] = CacheTypeName(static_cast<uint32_t>(e.args[2]));
      break;
    case CallName::PciCfgRead:
      args["width"] = HexValue(e.args[0]);
      args["address"] = HexValue(e.args[1]);
      args["value"] = HexValue(e.value);
      break;
    default:
      // Hooks share hook_status, and three of them add one more key. A call that is neither listed
      // above nor a hook keeps an empty args object, so "args" is present for it too.
      if (IsHook(e.call)) {
        args["hook_status"] = HexValue(e.args[0]);
        if (e.call == CallName::HookBootState) args["flag"] = HexValue(e.args[1]);
        if (e.call == CallName::HookAfterChipsetControl) args["phase"] = HexValue(e.args[1]);
        if (e.call == CallName::HookRegisterNotify) args["guid"] = GuidName(e.guid);
      }
      break;
  }
  return args;
}

// Searches from the end, so the latest of several calls wins. The result points into the trace's
// own events and is null when the call was never made; callers must test it.
const Event* LastCall(const Trace& trace, CallName name) {
  const auto& events = trace.Events();
  auto found = std::find_if(events.rbegin(), events.rend(),
                            [&](const Event& e) { return e.op == Op::Call && e.call == name; });
  return found == events.rend() ? nullptr : &*found;
}

OrderedJson SuperIoJson(const SuperIoChip& chip) {
  OrderedJson registers = OrderedJson::object();
  for (const auto& [ldn, values] : chip.DeviceRegisters()) {
    OrderedJson device = OrderedJson::object();
    for (const auto& [reg, value] : values) {
      device[Hex(reg)] = Hex(value);
    }
    registers[Hex(ldn)] = std::move(device);
  }
  OrderedJson global = OrderedJson::object();
  for (const auto& [reg, value] : chip.GlobalRegisters()) {
    global[Hex(reg)] = Hex(value);
  }
  // Added beside the logical devices, whose keys are hex numbers, so the name cannot clash with
  // one of them.
  registers["global"] = std::move(global);
  // The JSON library turns a braced list into an object when each element is a pair that starts
  // with a string; an element of another shape would make the whole list an array.
  return {
      {"present",     chip.Present()         },
      {"entry_key",   Hex(chip.EntryKey())   },
      {"config_mode", chip.configMode        },
      {"ldn",         Hex(chip.logicalDevice)},
      {"index",       Hex(chip.index)        },
      {"registers",   std::move(registers)   },
  };
}

OrderedJson HardwareJson(const Board& board) {
  OrderedJson lpc = OrderedJson::object();
  // The module's own register table drives this loop, as another does for rcrb below, so a
  // register added to a table appears in the report without a change here. Each is read at its
  // table width. The offset is the key, so a second entry with the same offset would replace the
  // first.
  for (const LPC_REGISTER& r : mLpcBridgeRegisters) {
    lpc[Hex(r.Offset)] = Hex(board.pci.Read(kLpcBridge, r.Offset, r.Bytes));
  }
  // Each chip the board has by its index port; the default board's are 0x2E and 0x4E.
  OrderedJson superio = OrderedJson::object();
  for (const SuperIoChip* chip : {&board.superIo2E, &board.superIo4E}) {
    // A chip that is not present gets no key; with neither present, superio is an empty object and
    // not null.
    if (chip->Present()) {
      superio[Hex(chip->IndexPort())] = SuperIoJson(*chip);
    }
  }
  OrderedJson rcrb = OrderedJson::object();
  for (const REGISTER_NAME& r : mRootComplexRegisterNames) {
    rcrb[Hex(r.Offset)] = Hex(board.rcrb.Read(r.Offset, r.Bytes));
  }
  OrderedJson gpio = OrderedJson::object();
  for (const auto& [port, value] : board.gpio.LastWritten()) {
    gpio[Hex(port)] = Hex(value);
  }
  OrderedJson resetWrites = OrderedJson::array();
  for (uint8_t value : board.resetControl.writes) {
    resetWrites.push_back(Hex(value));
  }
  return {
      {"lpc",                  std::move(lpc)                   },
      {"rcrb",                 std::move(rcrb)                  },
      {"pm1a_cnt",             Hex(board.pm.pm1aControl)        },
      {"pm1a_sts",             Hex(board.pm.pm1aStatus)         },
      {"gpio",                 std::move(gpio)                  },
      {"cf8",                  Hex(board.configPorts.Selected())},
      {"reset_requested",      board.resetControl.requested     },
      {"reset_control_writes", std::move(resetWrites)           },
      {"superio",              std::move(superio)               },
  };
}

}  // namespace

// Builds one event as a JSON object whose keys depend on the operation. MSR writes keep their
// index in e.address.
OrderedJson TraceEventJson(const Trace& trace, const Event& e) {
  OrderedJson event = OrderedJson::object();
  switch (e.op) {
    case Op::MmioRead:
    case Op::MmioWrite:
      event["op"] = e.op == Op::MmioRead ? "mmio.read" : "mmio.write";
      event["width"] = e.width;
      event["address"] = Hex(e.address);
      event["value"] = Hex(e.value);
      break;
    case Op::IoRead:
    case Op::IoWrite:
      event["op"] = e.op == Op::IoRead ? "io.read" : "io.write";
      event["width"] = e.width;
      event["port"] = Hex(e.address);
      event["value"] = Hex(e.value);
      // Any route other than CpuIo is written as "cpu", where ReplayAccessJson leaves out
      // Via::None.
      event["via"] = e.via == Via::CpuIo ? "cpuio" : "cpu";
      break;
    case Op::MsrWrite:
      event["op"] = "msr.write";
      event["index"] = Hex(e.address);
      event["value"] = Hex(e.value);
      break;
    case Op::Invd:
      event["op"] = "invd";
      break;
    case Op::UnexpectedCall:
      event["op"] = "unexpected_call";
      event["member"] = std::string(trace.Text(e));
      break;
    case Op::Call:
      event["op"] = "call";
      event["name"] = ToString(e.call);
      event["args"] = CallArgs(trace, e);
      // A call recorded without a status gets no key, which keeps it apart from one that returned
      // zero.
      if (e.hasStatus) {
        event["status"] = Hex(e.status);
      }
      break;
  }
  // Tested after the switch so that it applies whatever the operation, and written only when true.
  if (e.unclaimed) {
    event["unclaimed"] = true;
  }
  return event;
}

// Gives the same text as a compact dump of TraceEventJson, so key order, spelling and the optional
// "unclaimed" must stay equal in the two. A port read comes out as
// {"op":"io.read","width":32,"port":"0x408","value":"0x1234","via":"cpu"}. Nothing is escaped on
// the direct path, which holds only because its strings are fixed names and hex numbers.
std::string TraceEventText(const Trace& trace, const Event& e) {
  // Accesses make up nearly all of a long trace: written directly, byte for byte as the
  // JSON library would write them.
  const char* op = nullptr;
  switch (e.op) {
    case Op::MmioRead:
      op = "mmio.read";
      break;
    case Op::MmioWrite:
      op = "mmio.write";
      break;
    case Op::IoRead:
      op = "io.read";
      break;
    case Op::IoWrite:
      op = "io.write";
      break;
    default:
      // The other events can carry recorded text. The replace handler puts U+FFFD for invalid
      // UTF-8, where the default handler would throw and end the report midway.
      return TraceEventJson(trace, e).dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  }
  bool io = e.op == Op::IoRead || e.op == Op::IoWrite;
  std::string text;
  text.reserve(112);  // the longest access, in one allocation
  text = "{\"op\":\"";
  text += op;
  text += "\",\"width\":";
  text += std::to_string(e.width);
  text += io ? ",\"port\":\"" : ",\"address\":\"";
  text += Hex(e.address);
  text += "\",\"value\":\"";
  text += Hex(e.value);
  text += '"';
  if (io) text += e.via == Via::CpuIo ? ",\"via\":\"cpuio\"" : ",\"via\":\"cpu\"";
  if (e.unclaimed) text += ",\"unclaimed\":true";
  text += '}';
  return text;
}

OrderedJson ReportSummary(const Board& board, const RunResult& result) {
  const Trace& trace = board.trace;
  const Foundation& foundation = board.foundation;
  OrderedJson report = OrderedJson::object();
  report["board"] = result.board;
  report["entry_status"] = Hex(result.entryStatus);
  report["boot_mode"] = Hex(foundation.bootMode);

  OrderedJson installed = OrderedJson::array();
  for (const Foundation::InstalledPpi& ppi : foundation.Ppis()) {
    // PPIs that the module did not install itself are left out. The GUID is read through the
    // descriptor at this point, so the descriptor must still be alive when the report is made.
    if (ppi.byModule) {
      installed.push_back(GuidName(*ppi.descriptor->Guid));
    }
  }
  report["installed_ppis"] = std::move(installed);

  OrderedJson notifications = OrderedJson::array();
  for (const EFI_PEI_NOTIFY_DESCRIPTOR* notify : foundation.Notifications()) {
    notifications.push_back({
        {"guid",       GuidName(*notify->Guid)                        },
        {"flags",      Hex(notify->Flags)                             },
        {"descriptor", foundation.IsPool(notify) ? "pool" : "constant"},
    });
  }
  report["notifications"] = std::move(notifications);

  // Only the last SetFlag call is summarised; earlier ones remain visible in the trace. Without
  // any call the key is still written, as null.
  if (const Event* setFlag = LastCall(trace, CallName::SetFlag)) {
    report["set_flag"] = {
        {"guid",     GuidName(setFlag->guid)},
        {"value",    Hex(setFlag->args[0])  },
        {"reserved", Hex(setFlag->args[1])  },
        {"status",   Hex(setFlag->status)   },
    };
  } else {
    report["set_flag"] = nullptr;
  }

  OrderedJson requests = OrderedJson::array();
  OrderedJson msrWrites = OrderedJson::array();
  int resetCacheCalls = 0;
  // One pass collects cache requests, cache resets and MSR writes in trace order. A cache request
  // is listed whatever its status, so a refused one shows up too. The invd_count below comes from
  // the board's own counter instead.
  for (const Event& e : trace.Events()) {
    if (e.op == Op::Call && e.call == CallName::SetCache) {
      requests.push_back({
          {"base",   Hex(e.args[0])                                 },
          {"length", Hex(e.args[1])                                 },
          {"type",   CacheTypeName(static_cast<uint32_t>(e.args[2]))},
          {"status", Hex(e.status)                                  },
      });
    } else if (e.op == Op::Call && e.call == CallName::ResetCache) {
      ++resetCacheCalls;
    } else if (e.op == Op::MsrWrite) {
      msrWrites.push_back({
          {"index", Hex(e.address)},
          {"value", Hex(e.value)  },
      });
    }
  }
  report["cache_requests"] = std::move(requests);
  report["reset_cache_calls"] = resetCacheCalls;
  report["invd_count"] = board.invdCount;
  report["msr_writes"] = std::move(msrWrites);

  OrderedJson codes = OrderedJson::array();
  for (const Foundation::StatusCode& code : foundation.StatusCodes()) {
    codes.push_back({
        {"type",  Hex(code.type) },
        {"value", Hex(code.value)},
    });
  }
  report["status_codes"] = std::move(codes);

  OrderedJson pool = OrderedJson::array();
  for (const Foundation::PoolBlock& block : foundation.Pool()) {
    // Both pairs of braces are needed: the inner one is a key and its value, the outer one the
    // object around it. With a single pair, the array would receive ["size", "0x..."] instead of
    // an object.
    pool.push_back({
        {"size", Hex(block.size)}
    });
  }
  report["pool"] = std::move(pool);

  // Both branches are wrapped because the conditional needs one common type; null means that there
  // is no callback status.
  report["callback_status"] =
      result.callbackStatus ? OrderedJson(Hex(*result.callbackStatus)) : OrderedJson(nullptr);

  OrderedJson calls = OrderedJson::array();
  for (const CallResult& call : result.calls) {
    OrderedJson entry = {
        {"service", ToString(call.service)},
        {"status",  Hex(call.status)      },
    };
    // These three keys appear only where the call has such a result. The test is for presence, so
    // a value of zero is still written.
    if (call.value) entry["value"] = Hex(*call.value);
    if (call.errorAddress) entry["error_address"] = Hex(*call.errorAddress);
    if (call.timerReads) entry["timer_reads"] = Hex(*call.timerReads);
    calls.push_back(std::move(entry));
  }
  report["calls"] = std::move(calls);
  report["hardware"] = HardwareJson(board);

  OrderedJson effective = OrderedJson::array();
  for (const CacheRange& range : board.otherPpis.EffectiveMap()) {
    effective.push_back({
        {"base",   Hex(range.base)            },
        {"length", Hex(range.end - range.base)},
        {"type",   CacheTypeName(range.type)  },
    });
  }
  report["effective_cache"] = std::move(effective);
  report["mtrrs"] = MtrrsJson(board);
  report["mtrr_effective"] = MtrrEffectiveJson(board);
  report["unclaimed_accesses"] = std::count_if(trace.Events().begin(), trace.Events().end(),
                                               [](const Event& e) { return e.unclaimed; });
  // Only a run that called a member the board does not implement has this key.
  if (trace.UnexpectedCalls() != 0) {
    report["unexpected_calls"] = trace.UnexpectedCalls();
  }
  // The key exists only when the board is playing back a recording, so its absence says that
  // nothing was compared.
  if (const Replay* replay = board.Replaying()) {
    report["replay"] = ReplayJson(*replay);
  }
  return report;
}

// Writes the summary as an indented object, then the events one by one, so that the whole trace
// never has to exist as a JSON tree or a single string.
void WriteJsonReport(std::ostream& out, const Board& board, const RunResult& result) {
  std::string summary =
      ReportSummary(board, result).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
  // The indented dump ends in a newline and a brace. Both are removed so that the comma written
  // next follows the last value directly; this relies on the summary having at least one key, as a
  // comma after a bare opening brace would not be valid JSON.
  summary.pop_back();  // the closing brace: the trace follows
  while (!summary.empty() && summary.back() == '\n') {
    summary.pop_back();
  }
  out << summary << ",\n  \"trace\": [";
  const auto& events = board.trace.Events();
  for (size_t i = 0; i < events.size(); ++i) {
    // The separator goes before each event, so no comma is left after the last one. An empty trace
    // closes on the same line, as "trace": [].
    out << (i == 0 ? "\n    " : ",\n    ") << TraceEventText(board.trace, events[i]);
  }
  out << (events.empty() ? "],\n" : "\n  ],\n");
  out << "  \"trace_truncated\": " << (board.trace.Truncated() ? "true" : "false") << "\n}\n";
}

}  // namespace sim
