/*
 * Parses a recording's JSON text in one pass, checking its events one by one and handing them to
 * the caller instead of storing them. ReadRecording sets up a JsonReadPlan whose trace callback
 * runs CheckEvent and then onEvent, while ReadJson is still at work. The remaining members are
 * checked once the text has been read, because the stretches are measured against the number of
 * events seen. The small helpers fail by throwing RecordingError through Fail, with a key path
 * that grows as the checks go deeper, so the callers have no error codes to pass on.
 */
#include "Recording.h"

#include "sim/ErrorText.h"
#include "sim/JsonInput.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// A shift by the full 64 bits is undefined in C++, hence the separate case; Mask(8) is 0xFF.
uint64_t Mask(int bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

bool IsIo(Op op) {
  return op == Op::IoRead || op == Op::IoWrite;
}

// The key may be empty or begin with a dot: CheckEvent gets "" and fails with ".width: ...", to
// which ReadRecording prepends "trace[5]".
[[noreturn]] void Fail(const std::string& key, const std::string& problem) {
  throw RecordingError(key + ": " + problem);
}

// The result refers into `object`, so it must not outlive it.
const Json& Member(const Json& object, const char* name, const std::string& key) {
  auto it = object.find(name);
  if (it == object.end()) {
    Fail(key, std::string("no \"") + name + "\"");
  }
  return *it;
}

uint64_t Integer(const Json& value, const std::string& key) {
  std::optional<uint64_t> parsed = JsonInteger(value);
  if (!parsed) {
    Fail(key, "expected an integer, got " + DescribeJson(value));
  }
  return *parsed;
}

void CheckString(const Json& value, const std::string& key) {
  if (!value.is_string()) {
    Fail(key, "expected a string, got " + DescribeJson(value));
  }
}

// A bad field leaves by exception, so a return from here holds an access. The optional is there to
// suit CheckEvent.
std::optional<ReplayAccess> CheckAccess(const Json& e, Op op, const std::string& key) {
  ReplayAccess access;
  access.op = op;
  uint64_t width = Integer(Member(e, "width", key), key + ".width");
  // Checked on the 64-bit value, before the narrowing to uint8_t: a width of 264 would otherwise
  // turn into 8.
  if (width != 8 && width != 16 && width != 32) {
    Fail(key + ".width", "expected 8, 16 or 32");
  }
  access.width = static_cast<uint8_t>(width);
  const char* where = IsIo(op) ? "port" : "address";
  access.address = Integer(Member(e, where, key), key + "." + where);
  if (access.address > (IsIo(op) ? 0xFFFFu : 0xFFFF'FFFFu)) {
    Fail(key + "." + where,
         IsIo(op) ? "a port is at most 0xFFFF" : "an address is at most 0xFFFFFFFF");
  }
  access.value = Integer(Member(e, "value", key), key + ".value");
  // With width 8 the mask is 0xFF, so 0x1FF is refused rather than cut to 0xFF.
  if (access.value > Mask(access.width)) {
    Fail(key + ".value", "wider than " + std::to_string(width) + " bits");
  }
  // A `via` on a memory access is ignored, not refused; a port access without one keeps Via::None.
  if (auto via = e.find("via"); via != e.end() && IsIo(op)) {
    if (*via == "cpuio") {
      access.via = Via::CpuIo;
    } else if (*via == "cpu") {
      access.via = Via::Cpu;
    } else {
      Fail(key + ".via", "expected \"cpuio\" or \"cpu\", got " + DescribeJson(*via));
    }
  }
  return access;
}

// Checks one event as the report writes it; its access, when it is one.
std::optional<ReplayAccess> CheckEvent(const Json& e, const std::string& key) {
  if (!e.is_object()) {
    Fail(key, "expected an object, got " + DescribeJson(e));
  }
  const Json& opJson = Member(e, "op", key);
  CheckString(opJson, key + ".op");
  // Checked ahead of the dispatch on `op`, so it holds for events of every kind.
  if (auto unclaimed = e.find("unclaimed"); unclaimed != e.end() && !unclaimed->is_boolean()) {
    Fail(key + ".unclaimed", "expected true or false, got " + DescribeJson(*unclaimed));
  }
  const std::string& op = opJson.get_ref<const std::string&>();
  if (op == "mmio.read") return CheckAccess(e, Op::MmioRead, key);
  if (op == "mmio.write") return CheckAccess(e, Op::MmioWrite, key);
  if (op == "io.read") return CheckAccess(e, Op::IoRead, key);
  if (op == "io.write") return CheckAccess(e, Op::IoWrite, key);
  if (op == "call") {
    CheckString(Member(e, "name", key), key + ".name");
    if (auto args = e.find("args"); args != e.end() && !args->is_object()) {
      Fail(key + ".args", "expected an object, got " + DescribeJson(*args));
    }
    // `name` is required of a call, while `args` and `status` may be missing.
    if (auto status = e.find("status"); status != e.end()) {
      Integer(*status, key + ".status");
    }
  } else if (op == "msr.write") {
    Integer(Member(e, "index", key), key + ".index");
    Integer(Member(e, "value", key), key + ".value");
  } else if (op != "invd") {
    Fail(key + ".op", "unknown operation " + DescribeJson(opJson));
  }
  // A valid event that is no access. ReadRecording still passes it on and counts it, so indexes
  // stay positions in the whole trace.
  return std::nullopt;
}

std::vector<RecordedStretch> Stretches(const Json& list, size_t events) {
  if (!list.is_array()) {
    Fail("stretches", "expected a list of {\"stretch\", \"first\", \"events\"}");
  }
  std::vector<RecordedStretch> stretches;
  // The sum of the counts so far, which is also the `first` the next stretch must have. With 10
  // events, a stretch of 4 from 0 must be followed by one from 4, and that one may hold at most 6.
  size_t next = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string key = "stretches[" + std::to_string(i) + "]";
    const Json& s = list[i];
    if (!s.is_object()) {
      Fail(key, "expected an object, got " + DescribeJson(s));
    }
    const Json& name = Member(s, "stretch", key);
    CheckString(name, key + ".stretch");
    uint64_t first = Integer(Member(s, "first", key), key + ".first");
    uint64_t count = Integer(Member(s, "events", key), key + ".events");
    // The stretches hold the trace back to back: each begins where the one before ends.
    if (first != next) {
      Fail(key + ".first", "expected " + std::to_string(next) + ", where the stretch before ends");
    }
    // `next` never exceeds `events`, so the subtraction can't wrap, whereas next + count could for
    // a huge count.
    if (count > events - next) {
      Fail(key + ".events", "runs past the trace's " + std::to_string(events) + " events");
    }
    next += static_cast<size_t>(count);
    stretches.push_back(
        {name.get<std::string>(), static_cast<size_t>(first), static_cast<size_t>(count)});
  }
  // An empty list is accepted for a trace of any length, but once stretches are named they must
  // reach its end.
  if (!stretches.empty() && next != events) {
    Fail("stretches",
         "cover " + std::to_string(next) + " of the trace's " + std::to_string(events) + " events");
  }
  return stretches;
}

std::vector<AddressRange> Untraced(const Json& list) {
  if (!list.is_array()) {
    Fail("untraced", "expected a list of {\"start\", \"length\"}");
  }
  std::vector<AddressRange> untraced;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string key = "untraced[" + std::to_string(i) + "]";
    const Json& range = list[i];
    if (!range.is_object()) {
      Fail(key, "expected an object, got " + DescribeJson(range));
    }
    // Ranges may be empty, overlap or come in any order here; Replay sorts and merges them. Braces
    // evaluate left to right, so a bad start is reported before a bad length.
    untraced.push_back({Integer(Member(range, "start", key), key + ".start"),
                        Integer(Member(range, "length", key), key + ".length")});
  }
  return untraced;
}

}  // namespace

RecordingParts ReadRecording(std::string_view text,
                             const std::function<void(const RecordedEvent&)>& onEvent) {
  if (text.size() > kMaxRecordingBytes) {
    std::string limit = std::to_string(kMaxRecordingBytes >> 20) + " MiB";
    throw RecordingError("recording: larger than " + limit);
  }
  RecordingParts parts;
  JsonReadPlan plan;
  plan.keep = {
      {"trace", "stretches", "untraced", "hardware"}
  };
  // Runs inside ReadJson and writes to `parts` by reference, so `parts` must exist before the read
  // starts.
  plan.eachElement["trace"] = [&](size_t index, Json& event) {
    std::optional<ReplayAccess> access;
    // The try covers the check alone: an exception from onEvent passes through without a trace key
    // put before it.
    try {
      access = CheckEvent(event, "");
    } catch (const RecordingError& e) {
      // The key is made only for the error line: most events have none.
      throw RecordingError("trace[" + std::to_string(index) + "]" + e.what());
    }
    onEvent({index, event, access});
    parts.events = index + 1;
  };
  Json root;
  try {
    root = ReadJson(text, plan);
  } catch (const JsonInputError& e) {
    throw RecordingError(e.what());
  }
  if (!root.is_object()) {
    Fail("recording", "expected a JSON object, got " + DescribeJson(root));
  }
  const Json& trace = Member(root, "trace", "recording");
  if (!trace.is_array()) {
    Fail("trace", "expected a list of events, got " + DescribeJson(trace));
  }
  // Must follow ReadJson, when parts.events is final; the place of `stretches` in the text then
  // makes no difference.
  if (auto it = root.find("stretches"); it != root.end()) {
    parts.stretches = Stretches(*it, parts.events);
  }
  if (auto it = root.find("untraced"); it != root.end()) {
    parts.untraced = Untraced(*it);
  }
  // A `hardware` that is no object is passed over without an error, and parts.hardware stays null.
  if (auto it = root.find("hardware"); it != root.end() && it->is_object()) {
    parts.hardware = std::move(*it);
  }
  return parts;
}

}  // namespace sim
