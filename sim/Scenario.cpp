#include "Scenario.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "module/platform/Hob.h"
#include "module/platform/PublishedPpis.h"
#include "module/platform/RegisterMap.h"
#include "mtrr/MtrrRegisters.h"
#include "sim/ErrorText.h"
#include "sim/JsonInput.h"
#include "sim/devices/Ram.h"
#include "sim/foundation/HobBuilder.h"

namespace sim {
namespace {

using Json = nlohmann::json;

constexpr const char* kServiceNames[] = {"stall", "reset", "memory_test", "fixed_value",
                                         "top_of_low_usable_memory"};

std::string Join(const std::string& path, const std::string& key) {
  return path.empty() ? key : path + "." + key;
}

std::string Index(const std::string& path, size_t i) {
  return path + "[" + std::to_string(i) + "]";
}

std::string Describe(const Json& value) {
  return DescribeJson(value);
}

[[noreturn]] void Fail(const std::string& path, const std::string& problem) {
  throw ScenarioError(path + ": " + problem);
}

[[noreturn]] void Expected(const std::string& path, const std::string& what, const Json& got) {
  Fail(path, "expected " + what + ", got " + Describe(got));
}

std::string IntegerWhat(int bits, uint64_t min, uint64_t max) {
  if (min == 0) {
    return "an integer of at most " + std::to_string(bits) + " bits";
  }
  return "an integer from " + Hex(min) + " to " + Hex(max);
}

// An integer as a JSON number or a string ("0x1C01", "7"), within `bits` bits and not
// below `min`.
uint64_t Integer(const Json& value, const std::string& path, int bits, uint64_t min = 0) {
  uint64_t max = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  std::optional<uint64_t> parsed = JsonInteger(value);
  bool ok = parsed.has_value();
  uint64_t result = parsed.value_or(0);
  if (!ok || result > max || result < min) {
    Expected(path, IntegerWhat(bits, min, max), value);
  }
  return result;
}

bool Boolean(const Json& value, const std::string& path) {
  if (!value.is_boolean()) {
    Expected(path, "true or false", value);
  }
  return value.get<bool>();
}

const std::string& String(const Json& value, const std::string& path) {
  if (!value.is_string()) {
    Expected(path, "a string", value);
  }
  return value.get_ref<const std::string&>();
}

const Json& Object(const Json& value, const std::string& path,
                   std::initializer_list<const char*> keys) {
  if (!value.is_object()) {
    Expected(path, "an object", value);
  }
  for (const auto& [key, member] : value.items()) {
    const std::string& name = key;  // a lambda may not capture a structured binding in clang 14
    if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return name == k; }) ==
        keys.end()) {
      std::string known;
      for (const char* k : keys) {
        known += known.empty() ? k : std::string(", ") + k;
      }
      Fail(Join(path, Excerpt(key)), "unknown key (known here: " + known + ")");
    }
  }
  return value;
}

const Json& Array(const Json& value, const std::string& path, size_t maxEntries) {
  if (!value.is_array()) {
    Expected(path, "an array", value);
  }
  if (value.size() > maxEntries) {
    Fail(path,
         "at most " + std::to_string(maxEntries) + " entries, got " + std::to_string(value.size()));
  }
  return value;
}

const Json* Member(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const Json& Required(const Json& object, const std::string& path, const char* key) {
  const Json* member = Member(object, key);
  if (member == nullptr) {
    Fail(Join(path, key), "missing");
  }
  return *member;
}

std::vector<uint8_t> HexBytes(const Json& value, const std::string& path, size_t maxBytes) {
  const std::string& text = String(value, path);
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) {
    Fail(path,
         "expected hex digits in pairs, got an odd count (" + std::to_string(text.size()) + ")");
  }
  if (text.size() / 2 > maxBytes) {
    Fail(path,
         "at most " + std::to_string(maxBytes) + " bytes, got " + std::to_string(text.size() / 2));
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = nibble(text[i]);
    int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) {
      Fail(path, "expected hex digits, got a character that is not one at offset " +
                     std::to_string(high < 0 ? i : i + 1));
    }
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

// The module walks a HOB list until its end HOB (or a HOB shorter than its header),
// trusting every length: a list that would lead it past the end of its bytes is refused.
void CheckHobList(const std::vector<uint8_t>& bytes, const std::string& path) {
  if (bytes.empty()) {
    return;  // no HOB list at all: GetHobList fails
  }
  size_t offset = 0;
  while (true) {
    if (bytes.size() - offset < sizeof(EFI_HOB_GENERIC_HEADER)) {
      Fail(path, "the HOB at offset " + Hex(offset) +
                     " is cut short: the list must end with a HOB of type 0xFFFF");
    }
    uint16_t type = static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    uint16_t length = static_cast<uint16_t>(bytes[offset + 2] | bytes[offset + 3] << 8);
    if (type == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return;
    }
    if (length < sizeof(EFI_HOB_GENERIC_HEADER)) {
      return;  // the module's walk cannot go past a HOB shorter than its header
    }
    if (length > bytes.size() - offset) {
      Fail(path, "the HOB at offset " + Hex(offset) + " has length " + Hex(length) +
                     ", past the end of the list");
    }
    offset += length;
  }
}

uint32_t ResourceType(const Json& value, const std::string& path) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "system") return EFI_RESOURCE_SYSTEM_MEMORY;
    if (text == "reserved") return EFI_RESOURCE_MEMORY_RESERVED;
    if (text == "mmio") return EFI_RESOURCE_MEMORY_MAPPED_IO;
    uint64_t number;
    if (!ParseIntegerText(text, &number) || number > UINT32_MAX) {
      Expected(path, "\"system\", \"reserved\", \"mmio\" or an integer of at most 32 bits", value);
    }
    return static_cast<uint32_t>(number);
  }
  return static_cast<uint32_t>(Integer(value, path, 32));
}

uint32_t MemoryTestOperation(const Json& value, const std::string& path) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "ignore") return MemoryTestOpIgnore;
    if (text == "quick") return MemoryTestOpQuick;
    if (text == "sparse") return MemoryTestOpSparse;
    if (text == "extensive") return MemoryTestOpExtensive;
    uint64_t number;
    if (!ParseIntegerText(text, &number) || number > UINT32_MAX) {
      Expected(path,
               "\"ignore\", \"quick\", \"sparse\", \"extensive\" or an integer of at most 32 bits",
               value);
    }
    return static_cast<uint32_t>(number);
  }
  return static_cast<uint32_t>(Integer(value, path, 32));
}

void ParsePpis(const Json& value, const std::string& path, Scenario& s) {
  Object(value, path, {"read_only_variable", "boot_state_consumer", "cache"});
  if (const Json* v = Member(value, "read_only_variable"))
    s.variablePpi = Boolean(*v, Join(path, "read_only_variable"));
  if (const Json* v = Member(value, "boot_state_consumer"))
    s.consumerPpi = Boolean(*v, Join(path, "boot_state_consumer"));
  if (const Json* v = Member(value, "cache")) s.cachePpi = Boolean(*v, Join(path, "cache"));
}

void ParseCpu(const Json& value, const std::string& path, Scenario& s) {
  Object(value, path, {"variable_mtrrs", "physical_address_bits", "fixed_mtrrs"});
  if (const Json* v = Member(value, "variable_mtrrs")) {
    uint64_t count = Integer(*v, Join(path, "variable_mtrrs"), 8);
    if (count > mtrr::kMaxVariablePairs) {
      Fail(Join(path, "variable_mtrrs"),
           "at most " + std::to_string(mtrr::kMaxVariablePairs) + " pairs, got " + Describe(*v));
    }
    s.cpu.variableMtrrs = static_cast<uint32_t>(count);
  }
  if (const Json* v = Member(value, "physical_address_bits")) {
    uint64_t bits = Integer(*v, Join(path, "physical_address_bits"), 8);
    if (bits < 32 || bits > 52) {
      Fail(Join(path, "physical_address_bits"), "expected 32 to 52, got " + Describe(*v));
    }
    s.cpu.physicalAddressBits = static_cast<uint32_t>(bits);
  }
  if (const Json* v = Member(value, "fixed_mtrrs")) {
    std::string listPath = Join(path, "fixed_mtrrs");
    if (!v->is_object()) {
      Expected(listPath, "an object of MSR index to value", *v);
    }
    for (const auto& [key, member] : v->items()) {
      uint64_t index = 0;
      bool fixed = false;
      if (ParseIntegerText(key, &index)) {
        for (const mtrr::FixedRangeRegister& r : mtrr::kFixedRangeRegisters) {
          fixed = fixed || r.index == index;
        }
      }
      if (!fixed) {
        Fail(listPath, "\"" + Excerpt(key) +
                           "\" is not a fixed-range MTRR (0x250, 0x258, 0x259, 0x268 to 0x26F)");
      }
      s.cpu.fixedMtrrs.emplace_back(static_cast<uint32_t>(index),
                                    Integer(member, listPath + "." + key, 64));
    }
  }
}

void ParseBootState(const Json& value, const std::string& path, Scenario& s) {
  Object(value, path, {"value", "size", "bytes", "absent", "status"});
  const Json* number = Member(value, "value");
  const Json* size = Member(value, "size");
  const Json* bytes = Member(value, "bytes");
  const Json* absent = Member(value, "absent");
  bool isAbsent = absent != nullptr && Boolean(*absent, Join(path, "absent"));
  if ((number != nullptr) + (bytes != nullptr) + isAbsent > 1) {
    Fail(path, "give only one of value, bytes and absent");
  }
  if (absent != nullptr && !isAbsent && number == nullptr && bytes == nullptr) {
    Fail(Join(path, "absent"), "false needs value or bytes beside it");
  }
  if (size != nullptr && number == nullptr) {
    Fail(Join(path, "size"), "goes only with value");
  }
  if (const Json* status = Member(value, "status")) {
    s.bootState.status = static_cast<EFI_STATUS>(Integer(*status, Join(path, "status"), 32));
  }
  if (number != nullptr) {
    uint64_t n = Integer(*number, Join(path, "value"), 64);
    uint64_t bytesCount = 4;
    if (size != nullptr) {
      bytesCount = Integer(*size, Join(path, "size"), 32);
      if (bytesCount > kMaxVariableBytes) {
        Fail(Join(path, "size"), "at most " + std::to_string(kMaxVariableBytes) + " bytes, got " +
                                     std::to_string(bytesCount));
      }
    }
    if (bytesCount < 8 && (n >> (8 * bytesCount)) != 0) {
      Fail(Join(path, "value"),
           Hex(n) + " does not fit in " + std::to_string(bytesCount) + " bytes");
    }
    s.bootState.present = true;
    s.bootState.data.assign(bytesCount, 0);
    for (uint64_t i = 0; i < bytesCount && i < 8; ++i) {
      s.bootState.data[i] = static_cast<uint8_t>(n >> (8 * i));
    }
  } else if (bytes != nullptr) {
    s.bootState.present = true;
    s.bootState.data = HexBytes(*bytes, Join(path, "bytes"), kMaxVariableBytes);
  }
}

void ParseHardware(const Json& value, const std::string& path, Scenario& s) {
  Object(value, path,
         {"pm1a_sts", "pm1a_cnt", "lpc_a2", "lpc_a4", "rcrb_1aa", "rcba_readback", "mch_b0"});
  auto take = [&](const char* key, int bits, auto* field) {
    if (const Json* v = Member(value, key)) {
      *field =
          static_cast<std::remove_pointer_t<decltype(field)>>(Integer(*v, Join(path, key), bits));
    }
  };
  take("pm1a_sts", 16, &s.pm1aStatus);
  take("pm1a_cnt", 16, &s.pm1aControl);
  take("lpc_a2", 8, &s.lpcA2);
  take("lpc_a4", 8, &s.lpcA4);
  take("rcrb_1aa", 8, &s.rcrb1AA);
  take("mch_b0", 16, &s.mchB0);
  if (const Json* v = Member(value, "rcba_readback"); v != nullptr && !v->is_null()) {
    s.rcbaReadback = static_cast<uint32_t>(Integer(*v, Join(path, "rcba_readback"), 32));
  }
}

constexpr size_t kMaxSuperIoChips = 2;

void ParseSuperIo(const Json& value, const std::string& path, Scenario& s) {
  Array(value, path, kMaxSuperIoChips);
  s.superIo.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    std::string at = Index(path, i);
    const Json& entry = Object(value[i], at, {"index_port", "entry_key"});
    SuperIoSpec chip;
    chip.indexPort = static_cast<uint16_t>(
        Integer(Required(entry, at, "index_port"), Join(at, "index_port"), 16));
    chip.entryKey =
        static_cast<uint8_t>(Integer(Required(entry, at, "entry_key"), Join(at, "entry_key"), 8));
    for (const SuperIoSpec& other : s.superIo) {
      // Each chip has an index and a data port of its own.
      if (chip.indexPort + 1 >= other.indexPort && chip.indexPort <= other.indexPort + 1) {
        Fail(Join(at, "index_port"), Hex(chip.indexPort) + " overlaps the chip at " +
                                         Hex(other.indexPort) + " (each takes two ports)");
      }
    }
    s.superIo.push_back(chip);
  }
}

// A GPIO block register by its name in the register map.
uint32_t GpioRegisterOffset(const std::string& name, const std::string& path) {
  for (const REGISTER_NAME& r : mGpioBlockRegisterNames) {
    if (name == r.Name) {
      return r.Offset;
    }
  }
  std::string known;
  for (const REGISTER_NAME& r : mGpioBlockRegisterNames) {
    known += known.empty() ? r.Name : std::string(", ") + r.Name;
  }
  Fail(Join(path, Excerpt(name)), "unknown GPIO register (known: " + known + ")");
}

void ParseGpio(const Json& value, const std::string& path, Scenario& s) {
  Object(value, path, {"present", "inputs", "power_on"});
  if (const Json* v = Member(value, "present")) {
    s.gpioPresent = Boolean(*v, Join(path, "present"));
  }
  if (const Json* v = Member(value, "inputs")) {
    std::string at = Join(path, "inputs");
    Object(*v, at, {"GP_LVL", "GP_LVL2"});
    if (const Json* level = Member(*v, "GP_LVL")) {
      s.gpioInputs = static_cast<uint32_t>(Integer(*level, Join(at, "GP_LVL"), 32));
    }
    if (const Json* level = Member(*v, "GP_LVL2")) {
      s.gpioInputs2 = static_cast<uint32_t>(Integer(*level, Join(at, "GP_LVL2"), 32));
    }
  }
  if (const Json* v = Member(value, "power_on")) {
    std::string at = Join(path, "power_on");
    if (!v->is_object()) {
      Expected(at, "an object of GPIO registers", *v);
    }
    for (const auto& [name, reg] : v->items()) {
      uint32_t offset = GpioRegisterOffset(name, at);
      s.gpioPowerOn.push_back({offset, static_cast<uint32_t>(Integer(reg, Join(at, name), 32))});
    }
  }
}

void ParseTimer(const Json& value, const std::string& path, Scenario& s) {
  Object(value, path, {"start", "step", "reads"});
  if (const Json* v = Member(value, "start")) {
    s.timerStart = static_cast<uint32_t>(Integer(*v, Join(path, "start"), 24));
  }
  if (const Json* v = Member(value, "step")) {
    // A timer that stands still would hold a stall forever.
    s.timerStep = static_cast<uint32_t>(Integer(*v, Join(path, "step"), 24, 1));
  }
  if (const Json* v = Member(value, "reads")) {
    std::string at = Join(path, "reads");
    Array(*v, at, kMaxTimerReadings);
    for (size_t i = 0; i < v->size(); ++i) {
      s.timerReads.push_back(static_cast<uint32_t>(Integer((*v)[i], Index(at, i), 32)));
    }
  }
}

void ParseMemory(const Json& value, const std::string& path, Scenario& s) {
  Array(value, path, kMaxListEntries);
  s.memory.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    std::string at = Index(path, i);
    const Json& entry = Object(value[i], at, {"start", "length", "type"});
    MemoryRegion region;
    region.start = Integer(Required(entry, at, "start"), Join(at, "start"), 64);
    region.length = Integer(Required(entry, at, "length"), Join(at, "length"), 64);
    const Json* type = Member(entry, "type");
    region.type = type ? ResourceType(*type, Join(at, "type")) : EFI_RESOURCE_SYSTEM_MEMORY;
    s.memory.push_back(region);
  }
}

void ParseFaults(const Json& value, const std::string& path, bool afterWork, Scenario& s) {
  Array(value, path, kMaxListEntries);
  for (size_t i = 0; i < value.size(); ++i) {
    std::string at = Index(path, i);
    const Json& entry = Object(value[i], at, {"service", "nth", "status"});
    std::string servicePath = Join(at, "service");
    const std::string& name = String(Required(entry, at, "service"), servicePath);
    CallName call;
    if (!ParseCallName(name, &call)) {
      Expected(servicePath, "the name of a service or PPI operation (InstallPpi, GetVariable, ...)",
               Required(entry, at, "service"));
    }
    if (IsHook(call)) {
      Fail(servicePath, name + " is a hook point: script it under hooks");
    }
    Fault fault{call, 0, 0, afterWork};
    if (const Json* nth = Member(entry, "nth")) {
      fault.nth = static_cast<uint32_t>(Integer(*nth, Join(at, "nth"), 32, 1));
    }
    fault.status =
        static_cast<EFI_STATUS>(Integer(Required(entry, at, "status"), Join(at, "status"), 32));
    s.faults.push_back(fault);
  }
}

HookAnswer ParseHookAnswer(const Json& value, const std::string& path, CallName hook) {
  const Json& entry = Object(value, path, {"result", "status", "flag"});
  HookAnswer answer;
  if (const Json* v = Member(entry, "result")) {
    answer.result = static_cast<EFI_STATUS>(Integer(*v, Join(path, "result"), 32));
  }
  if (const Json* v = Member(entry, "status")) {
    answer.status = static_cast<EFI_STATUS>(Integer(*v, Join(path, "status"), 32));
  }
  if (const Json* v = Member(entry, "flag")) {
    if (hook != CallName::HookBootState) {
      Fail(Join(path, "flag"), "only HookBootState has a flag");
    }
    answer.flag = static_cast<UINT32>(Integer(*v, Join(path, "flag"), 32));
  }
  return answer;
}

void ParseHooks(const Json& value, const std::string& path, Scenario& s) {
  if (!value.is_object()) {
    Expected(path, "an object", value);
  }
  for (const auto& [name, answers] : value.items()) {
    std::string at = Join(path, Excerpt(name));
    CallName hook;
    if (!ParseCallName(name, &hook) || !IsHook(hook)) {
      Fail(at,
           "unknown key (known here: the hook points HookModuleEntry, HookInstallStallPpi, "
           "HookProgramGpio, HookBootState, HookInstallPlatformPpis, HookRegisterNotify, "
           "HookAfterChipsetControl, HookBoardInit)");
    }
    HookSpec spec{hook, {}, false};
    if (answers.is_array()) {
      Array(answers, at, kMaxListEntries);
      for (size_t i = 0; i < answers.size(); ++i) {
        spec.answers.push_back(ParseHookAnswer(answers[i], Index(at, i), hook));
      }
    } else if (answers.is_object()) {
      spec.answers.push_back(ParseHookAnswer(answers, at, hook));
      spec.repeat = true;
    } else {
      Expected(at, "an object or an array of objects", answers);
    }
    s.hooks.push_back(std::move(spec));
  }
}

void ParseRamFaults(const Json& value, const std::string& path, Scenario& s) {
  Array(value, path, kMaxRamFaults);
  for (size_t i = 0; i < value.size(); ++i) {
    std::string at = Index(path, i);
    const Json& entry = Object(value[i], at, {"address", "value", "start", "length", "read_only"});
    bool stuck = Member(entry, "address") != nullptr || Member(entry, "value") != nullptr;
    bool readOnly = Member(entry, "start") != nullptr || Member(entry, "length") != nullptr ||
                    Member(entry, "read_only") != nullptr;
    if (stuck == readOnly) {
      Fail(at,
           "expected either address and value (a stuck word) or start, length and "
           "read_only (a read-only range)");
    }
    RamFaultSpec fault{stuck, 0, 0, 0};
    if (stuck) {
      std::string addressPath = Join(at, "address");
      fault.start = Integer(Required(entry, at, "address"), addressPath, 32);
      if (fault.start % 4 != 0 || fault.start + 4 > Ram::kLimit) {
        Expected(
            addressPath,
            "the address of a 32-bit RAM word (a multiple of 4 below " + Hex(Ram::kLimit) + ")",
            entry["address"]);
      }
      fault.value =
          static_cast<uint32_t>(Integer(Required(entry, at, "value"), Join(at, "value"), 32));
    } else {
      fault.start = Integer(Required(entry, at, "start"), Join(at, "start"), 64);
      fault.length = Integer(Required(entry, at, "length"), Join(at, "length"), 64);
      if (!Boolean(Required(entry, at, "read_only"), Join(at, "read_only"))) {
        Expected(Join(at, "read_only"), "true", entry["read_only"]);
      }
    }
    s.ramFaults.push_back(fault);
  }
}

void ParseCalls(const Json& value, const std::string& path, Scenario& s) {
  Array(value, path, kMaxListEntries);
  uint64_t testedAddresses = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    std::string at = Index(path, i);
    if (!value[i].is_object()) {
      Expected(at, "an object", value[i]);
    }
    std::string servicePath = Join(at, "service");
    const Json& serviceValue = Required(value[i], at, "service");
    const std::string& name = String(serviceValue, servicePath);
    auto found = std::find_if(std::begin(kServiceNames), std::end(kServiceNames),
                              [&](const char* n) { return name == n; });
    if (found == std::end(kServiceNames)) {
      Expected(servicePath,
               "one of \"stall\", \"reset\", \"memory_test\", \"fixed_value\", "
               "\"top_of_low_usable_memory\"",
               serviceValue);
    }
    CallSpec call;
    call.service = static_cast<Service>(found - std::begin(kServiceNames));
    switch (call.service) {
      case Service::Stall: {
        Object(value[i], at, {"service", "microseconds"});
        std::string usPath = Join(at, "microseconds");
        // The timer reads a stall takes are counted as it runs (sim/RunBounds.h): a
        // script of readings can end a long stall in a few.
        call.microseconds =
            static_cast<uint32_t>(Integer(Required(value[i], at, "microseconds"), usPath, 32));
        break;
      }
      case Service::MemoryTest: {
        Object(value[i], at, {"service", "begin", "length", "operation"});
        call.begin = Integer(Required(value[i], at, "begin"), Join(at, "begin"), 64);
        call.length = Integer(Required(value[i], at, "length"), Join(at, "length"), 64);
        call.operation =
            MemoryTestOperation(Required(value[i], at, "operation"), Join(at, "operation"));
        testedAddresses += TestedAddresses(call.begin, call.length, call.operation);
        if (testedAddresses > kMaxTestedAddresses) {
          Fail(Join(at, "length"), "the memory tests of a run may touch at most " +
                                       std::to_string(kMaxTestedAddresses) +
                                       " addresses, and the tests up to this one touch " +
                                       std::to_string(testedAddresses));
        }
        break;
      }
      default:
        Object(value[i], at, {"service"});
        break;
    }
    s.calls.push_back(call);
  }
}

}  // namespace

const char* ToString(Service service) {
  return kServiceNames[static_cast<int>(service)];
}

uint64_t TestedAddresses(uint64_t begin, uint64_t length, uint32_t operation) {
  if (operation == MemoryTestOpIgnore || length == 0 || begin + length < begin) {
    return 0;  // nothing to test, or an end that wraps below the begin
  }
  uint64_t distance =
      operation == MemoryTestOpQuick || operation == MemoryTestOpSparse ? 0x40000 : 4;
  return (length - 1) / distance + 1;
}

std::vector<MemoryRegion> DefaultMemoryMap() {
  std::vector<MemoryRegion> map;
  for (const MemoryResource& resource : kDefaultMemoryMap) {
    map.push_back({resource.start, resource.length, resource.type});
  }
  return map;
}

namespace {

// The default scenario's memory list, one region a line, from the board's default map.
std::string DefaultMemoryJson() {
  std::string lines;
  for (const MemoryResource& r : kDefaultMemoryMap) {
    const char* type = r.type == EFI_RESOURCE_MEMORY_MAPPED_IO  ? "mmio"
                       : r.type == EFI_RESOURCE_MEMORY_RESERVED ? "reserved"
                                                                : "system";
    lines += lines.empty() ? "" : ",\n";
    lines += "    {\"start\": \"" + Hex(r.start) + "\", \"length\": \"" + Hex(r.length) +
             "\", \"type\": \"" + type + "\"}";
  }
  return lines;
}

std::string DefaultScenarioText() {
  std::string text = R"({
  "boot_mode": "0x0",
  "ppis": {"read_only_variable": true, "boot_state_consumer": true, "cache": true},
  "boot_state": {"absent": true},
  "hardware": {
    "pm1a_sts": "0x0",
    "pm1a_cnt": "0x0",
    "lpc_a2": "0x0",
    "lpc_a4": "0x0",
    "rcrb_1aa": "0x0",
    "rcba_readback": null,
    "mch_b0": "@TOLUD@"
  },
  "superio": [{"index_port": "0x2E", "entry_key": "0x87"}, {"index_port": "0x4E", "entry_key": "0x77"}],
  "gpio": {"present": true, "inputs": {"GP_LVL": "0x0", "GP_LVL2": "0x0"}, "power_on": {}},
  "pm_timer": {"start": "0x0", "step": "0x1", "reads": []},
  "memory": [
@MEMORY@
  ],
  "hobs": null,
  "memory_discovered": true,
  "faults": [],
  "faults_after_work": [],
  "hooks": {},
  "ram_faults": [],
  "calls": [
    {"service": "stall", "microseconds": 1000},
    {"service": "memory_test", "begin": "0x1000000", "length": "0x1000000", "operation": "quick"},
    {"service": "fixed_value"},
    {"service": "top_of_low_usable_memory"}
  ],
  "cpu": {"variable_mtrrs": 8, "physical_address_bits": 36, "fixed_mtrrs": {}}
}
)";
  // The board's own power-on values, so that they are written once.
  text.replace(text.find("@TOLUD@"), 7, Hex(kToludAtPowerOn));
  text.replace(text.find("@MEMORY@"), 8, DefaultMemoryJson());
  return text;
}

}  // namespace

const std::string& DefaultScenarioJson() {
  static const std::string text = DefaultScenarioText();
  return text;
}

Scenario DefaultScenario() {
  return ParseScenario(DefaultScenarioJson());
}

Scenario ParseScenario(std::string_view text) {
  if (text.size() > kMaxScenarioBytes) {
    throw ScenarioError("larger than " + std::to_string(kMaxScenarioBytes) + " bytes");
  }
  Json root;
  try {
    JsonReadPlan plan;
    plan.maxValues = kMaxScenarioValues;
    root = ReadJson(text, plan);
  } catch (const JsonInputError& e) {
    throw ScenarioError(e.what());
  }
  if (!root.is_object()) {
    throw ScenarioError("expected a JSON object, got " + Describe(root));
  }
  Object(root, "",
         {"boot_mode", "ppis", "boot_state", "hardware", "superio", "gpio", "pm_timer", "memory",
          "hobs", "memory_discovered", "faults", "faults_after_work", "hooks", "ram_faults",
          "calls", "cpu"});

  Scenario s;
  s.memory = DefaultMemoryMap();
  if (const Json* v = Member(root, "boot_mode")) {
    s.bootMode = static_cast<EFI_BOOT_MODE>(Integer(*v, "boot_mode", 32));
  }
  if (const Json* v = Member(root, "ppis")) ParsePpis(*v, "ppis", s);
  if (const Json* v = Member(root, "boot_state")) ParseBootState(*v, "boot_state", s);
  if (const Json* v = Member(root, "hardware")) ParseHardware(*v, "hardware", s);
  if (const Json* v = Member(root, "superio")) ParseSuperIo(*v, "superio", s);
  if (const Json* v = Member(root, "gpio")) ParseGpio(*v, "gpio", s);
  if (const Json* v = Member(root, "pm_timer")) ParseTimer(*v, "pm_timer", s);
  if (const Json* v = Member(root, "memory")) ParseMemory(*v, "memory", s);
  if (const Json* v = Member(root, "hobs"); v != nullptr && !v->is_null()) {
    s.hobs = HexBytes(*v, "hobs", kMaxHobBytes);
    CheckHobList(*s.hobs, "hobs");
  }
  if (const Json* v = Member(root, "memory_discovered")) {
    s.memoryDiscovered = Boolean(*v, "memory_discovered");
  }
  if (const Json* v = Member(root, "faults")) ParseFaults(*v, "faults", false, s);
  if (const Json* v = Member(root, "faults_after_work")) {
    ParseFaults(*v, "faults_after_work", true, s);
  }
  if (const Json* v = Member(root, "hooks")) ParseHooks(*v, "hooks", s);
  if (const Json* v = Member(root, "ram_faults")) ParseRamFaults(*v, "ram_faults", s);
  if (const Json* v = Member(root, "calls")) ParseCalls(*v, "calls", s);
  if (const Json* v = Member(root, "cpu")) ParseCpu(*v, "cpu", s);
  return s;
}

}  // namespace sim
