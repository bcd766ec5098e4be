#include "Replay.h"

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

namespace sim {
namespace {

using Json = nlohmann::json;

bool IsRead(Op op) {
  return op == Op::MmioRead || op == Op::IoRead;
}
bool IsIo(Op op) {
  return op == Op::IoRead || op == Op::IoWrite;
}

uint64_t Mask(int bits) {
  return bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
}

bool SameAccess(const ReplayAccess& recorded, const ReplayAccess& actual) {
  return recorded.op == actual.op && recorded.width == actual.width &&
         recorded.address == actual.address &&
         (IsRead(actual.op) || recorded.value == actual.value);
}

[[noreturn]] void Fail(const std::string& key, const std::string& problem) {
  throw RecordingError(key + ": " + problem);
}

uint64_t Integer(const Json& value, const std::string& key) {
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>();
  }
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    char* end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(digits, &end, hex ? 16 : 10);
    if (*digits != '\0' && *end == '\0' && errno == 0 && digits[0] != '-' && digits[0] != '+') {
      return parsed;
    }
  }
  std::string shown = value.dump();
  if (shown.size() > 60) shown = shown.substr(0, 57) + "...";
  Fail(key, "expected an integer, got " + shown);
}

const Json& Member(const Json& object, const char* name, const std::string& key) {
  auto it = object.find(name);
  if (it == object.end()) {
    Fail(key, std::string("no \"") + name + "\"");
  }
  return *it;
}

std::optional<ReplayAccess> ParseEvent(const Json& e, const std::string& key) {
  if (!e.is_object()) {
    Fail(key, "expected an object");
  }
  const Json& opJson = Member(e, "op", key);
  if (!opJson.is_string()) {
    Fail(key + ".op", "expected a string");
  }
  const std::string& op = opJson.get_ref<const std::string&>();
  ReplayAccess access;
  if (op == "mmio.read") {
    access.op = Op::MmioRead;
  } else if (op == "mmio.write") {
    access.op = Op::MmioWrite;
  } else if (op == "io.read") {
    access.op = Op::IoRead;
  } else if (op == "io.write") {
    access.op = Op::IoWrite;
  } else if (op == "call" || op == "msr.write" || op == "invd") {
    return std::nullopt;
  } else {
    Fail(key + ".op", "unknown operation \"" + op.substr(0, 40) + "\"");
  }
  uint64_t width = Integer(Member(e, "width", key), key + ".width");
  if (width != 8 && width != 16 && width != 32) {
    Fail(key + ".width", "expected 8, 16 or 32");
  }
  access.width = static_cast<uint8_t>(width);
  const char* where = IsIo(access.op) ? "port" : "address";
  access.address = Integer(Member(e, where, key), key + "." + where);
  if (access.address > (IsIo(access.op) ? 0xFFFFu : 0xFFFF'FFFFu)) {
    Fail(key + "." + where,
         IsIo(access.op) ? "a port is at most 0xFFFF" : "an address is at most 0xFFFFFFFF");
  }
  access.value = Integer(Member(e, "value", key), key + ".value");
  if (auto via = e.find("via"); via != e.end() && IsIo(access.op)) {
    if (*via == "cpuio") {
      access.via = Via::CpuIo;
    } else if (*via == "cpu") {
      access.via = Via::Cpu;
    } else {
      Fail(key + ".via", "expected \"cpuio\" or \"cpu\"");
    }
  }
  if (access.value > Mask(access.width)) {
    Fail(key + ".value", "wider than " + std::to_string(width) + " bits");
  }
  return access;
}

}  // namespace

Replay::Replay(std::vector<std::optional<ReplayAccess>> events, std::vector<AddressRange> untraced)
    : events_(std::move(events)), untraced_(std::move(untraced)) {
  for (const auto& e : events_) {
    if (e && !Untraced(e->op, e->address, e->width / 8)) {
      ++accessCount_;
    }
  }
}

bool Replay::Untraced(Op op, uint64_t address, int bytes) const {
  if (IsIo(op)) {
    return false;
  }
  for (const AddressRange& range : untraced_) {
    if (address >= range.start && address - range.start + bytes <= range.length) {
      return true;
    }
  }
  return false;
}

size_t Replay::NextAccess(size_t from) const {
  while (from < events_.size() &&
         (!events_[from] ||
          Untraced(events_[from]->op, events_[from]->address, events_[from]->width / 8))) {
    ++from;
  }
  return from;
}

void Replay::Diverge(size_t index, const ReplayAccess& actual) {
  ReplayDivergence d;
  d.index = index;
  if (index < events_.size()) {
    d.recorded = events_[index];
  }
  d.actual = actual;
  divergence_ = d;
}

// A read across its alignment, as two aligned reads of its width.
bool Replay::MatchSplitRead(const ReplayAccess& actual, uint64_t* value, size_t* after) {
  const uint64_t bytes = actual.width / 8;
  const uint64_t offset = actual.address % bytes;
  if (offset == 0) {
    return false;
  }
  const uint64_t low = actual.address - offset;
  size_t first = NextAccess(next_);
  size_t second = first < events_.size() ? NextAccess(first + 1) : first;
  if (second >= events_.size()) {
    return false;
  }
  const ReplayAccess& a = *events_[first];
  const ReplayAccess& b = *events_[second];
  if (a.op != actual.op || b.op != actual.op || a.width != actual.width ||
      b.width != actual.width || a.address != low || b.address != low + bytes) {
    return false;
  }
  *value = ((a.value >> (8 * offset)) | (b.value << (8 * (bytes - offset)))) & Mask(actual.width);
  *after = second + 1;
  return true;
}

// A write across its alignment, as one write per byte in address order.
bool Replay::MatchSplitWrite(const ReplayAccess& actual, size_t* after) {
  const uint64_t bytes = actual.width / 8;
  if (actual.address % bytes == 0) {
    return false;
  }
  size_t at = next_;
  for (uint64_t i = 0; i < bytes; ++i) {
    at = NextAccess(at);
    if (at >= events_.size()) {
      return false;
    }
    const ReplayAccess& piece = *events_[at];
    if (piece.op != actual.op || piece.width != 8 || piece.address != actual.address + i ||
        piece.value != ((actual.value >> (8 * i)) & 0xFF)) {
      return false;
    }
    ++at;
  }
  *after = at;
  return true;
}

void Replay::ClaimEverything(DeviceRegistry& registry) {
  models_ = &registry;
  registry.ClaimEverything(this);
}

bool Replay::Read(const Access& access, uint64_t* value) {
  bool claimed = models_->ReadClaims(access.space, access.address, access.bytes, value);
  if (access.space == Space::Memory || access.space == Space::Io) {
    Op op = access.space == Space::Memory ? Op::MmioRead : Op::IoRead;
    *value = Answer(op, access.address, access.bytes, static_cast<uint32_t>(*value), access.via);
  }
  return claimed;
}

bool Replay::Write(const Access& access, uint64_t value) {
  bool claimed = models_->WriteClaims(access.space, access.address, access.bytes, value);
  if (access.space == Space::Memory || access.space == Space::Io) {
    Op op = access.space == Space::Memory ? Op::MmioWrite : Op::IoWrite;
    Check(op, access.address, access.bytes, static_cast<uint32_t>(value), access.via);
  }
  return claimed;
}

uint32_t Replay::Answer(Op op, uint64_t address, int bytes, uint32_t modelValue, Via via) {
  if (divergence_ || Untraced(op, address, bytes)) {
    return modelValue;
  }
  ReplayAccess actual{op, static_cast<uint8_t>(8 * bytes), address, modelValue, via};
  size_t at = NextAccess(next_);
  uint64_t value = 0;
  size_t after = 0;
  size_t pieces = 1;
  if (at < events_.size() && SameAccess(*events_[at], actual)) {
    value = events_[at]->value;
    after = at + 1;
  } else if (MatchSplitRead(actual, &value, &after)) {
    pieces = 2;
  } else {
    Diverge(at, actual);
    return modelValue;
  }
  if (value != modelValue) {
    auto [it, first] =
        differenceOf_.try_emplace({op, actual.width, address}, modelDifferences_.size());
    if (first) {
      ReplayAccess recorded = actual;
      recorded.value = value;
      modelDifferences_.push_back({0, at, recorded, modelValue});
    }
    ++modelDifferences_[it->second].count;
  }
  next_ = after;
  matched_ += pieces;
  return static_cast<uint32_t>(value);
}

void Replay::Check(Op op, uint64_t address, int bytes, uint32_t value, Via via) {
  if (divergence_ || Untraced(op, address, bytes)) {
    return;
  }
  ReplayAccess actual{op, static_cast<uint8_t>(8 * bytes), address, value, via};
  size_t at = NextAccess(next_);
  size_t after = 0;
  size_t pieces = 1;
  if (at < events_.size() && SameAccess(*events_[at], actual)) {
    after = at + 1;
  } else if (MatchSplitWrite(actual, &after)) {
    pieces = static_cast<size_t>(bytes);
  } else {
    Diverge(at, actual);
    return;
  }
  next_ = after;
  matched_ += pieces;
}

void Replay::Finish() {
  if (divergence_) {
    return;
  }
  size_t at = NextAccess(next_);
  if (at < events_.size()) {
    ReplayDivergence d;
    d.index = at;
    d.recorded = events_[at];
    divergence_ = d;
  }
}

Replay ParseRecording(const std::string& text) {
  if (text.size() > kMaxRecordingBytes) {
    Fail("recording", "larger than " + std::to_string(kMaxRecordingBytes >> 20) + " MiB");
  }
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    Fail("recording", std::string("not JSON (") + e.what() + ")");
  }
  if (!root.is_object()) {
    Fail("recording", "expected a JSON object");
  }
  const Json& trace = Member(root, "trace", "recording");
  if (!trace.is_array()) {
    Fail("trace", "expected a list of events");
  }
  std::vector<std::optional<ReplayAccess>> events;
  events.reserve(trace.size());
  for (size_t i = 0; i < trace.size(); ++i) {
    events.push_back(ParseEvent(trace[i], "trace[" + std::to_string(i) + "]"));
  }
  std::vector<AddressRange> untraced;
  if (auto it = root.find("untraced"); it != root.end()) {
    if (!it->is_array()) {
      Fail("untraced", "expected a list of {\"start\", \"length\"}");
    }
    for (size_t i = 0; i < it->size(); ++i) {
      std::string key = "untraced[" + std::to_string(i) + "]";
      const Json& range = (*it)[i];
      if (!range.is_object()) {
        Fail(key, "expected an object");
      }
      untraced.push_back({Integer(Member(range, "start", key), key + ".start"),
                          Integer(Member(range, "length", key), key + ".length")});
    }
  }
  return Replay(std::move(events), std::move(untraced));
}

std::string FormatAccess(const ReplayAccess& a) {
  const char* op = a.op == Op::MmioRead    ? "mmio.read"
                   : a.op == Op::MmioWrite ? "mmio.write"
                   : a.op == Op::IoRead    ? "io.read"
                                           : "io.write";
  return std::string(op) + " w" + std::to_string(a.width) + " " + Hex(a.address) + " = " +
         Hex(a.value);
}

}  // namespace sim
